# The final front of a run against the true front, as a PNG. Called by the report with
#   gnuplot -e "png='FILE'; points='FILE'; n=LENGTH; found=K; size=N" tools/front.gnuplot
# where points holds "f1 f2 on-front" lines (front_report --points).
#
# The true front is drawn as large hollow circles under the output's small filled dots, so
# that both stay visible when every point is found; the ranges leave a margin around the end
# points. No point lies below the true front (f1 + f2 is never below the length), so the key
# goes there.

# Cairo draws the point shapes asked for; libgd's png terminal, the fallback, does not.
if (strstrt(GPVAL_TERMINALS, "pngcairo") > 0) {
  set terminal pngcairo size 800,760 font ',11'
} else {
  set terminal png size 800,760
}
set output png
margin = (n / 20.0 < 0.6) ? 0.6 : n / 20.0
set title sprintf('Output file against the true front, length %d: %d of %d true front points found', \
                  n, found, size)
set xlabel 'f1 = length - leading ones'
set ylabel 'f2 = length - trailing zeros'
set xrange [-margin:n + margin]
set yrange [-margin:n + margin]
set size ratio -1
set key bottom left box opaque
plot sample [t=0:n:1] '+' using (t):(n - t) with points lc rgb '#777777' lw 1.5 pt 6 ps 2.2 \
       title 'true front', \
     points using 1:($3 == 1 ? $2 : 1/0) with points lc rgb '#cc2222' pt 7 ps 1.0 \
       title 'output, on the true front', \
     points using 1:($3 == 1 ? 1/0 : $2) with points lc rgb '#2255cc' pt 9 ps 1.2 \
       title 'output, off the true front'
