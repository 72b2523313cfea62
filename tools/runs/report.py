"""Sums up a variator output file against the true front and draws it: a PNG with gnuplot
when --png is given and gnuplot is on the PATH, a plot in the terminal otherwise."""

import os
import shutil
import subprocess
import sys
import tempfile

from runs import programs
from runs.settings import SettingsError, option_value, whole_number
from variator_selector.errors import quoted

USAGE = """usage: {cmd} report [--png FILE] [--length N] <variator output file>
  --png FILE   draw the front into FILE with gnuplot (falls back to a terminal plot)
  --length N   bits per individual, when the file holds none to take it from
Hypervolume reference point: (length + 1, length + 1); the whole true front scores
(length + 1)(length + 2) / 2.
"""

FRONT_SCRIPT = os.path.join(programs.REPO, "tools", "front.gnuplot")


def draw_png(report, length_args, output, png):
    """Draws with gnuplot (tools/front.gnuplot); False when there is no gnuplot or it fails."""
    gnuplot = shutil.which("gnuplot")
    if not gnuplot:
        return False
    with tempfile.TemporaryDirectory() as work:
        points = os.path.join(work, "points")
        # The paths go into gnuplot's strings between single quotes: one that holds a quote
        # cannot.
        if any("'" in p or "\n" in p for p in (png, points)):
            return False
        result = subprocess.run([report] + length_args + ["--csv", "--points", points, output],
                                capture_output=True, text=True, check=False)
        if result.returncode != 0:
            return False
        fields = result.stdout.strip().split("\n")[-1].split(",")
        found, size, n = int(fields[2]), int(fields[3]), int(fields[6])
        settings = f"png='{png}'; points='{points}'; n={n}; found={found}; size={size}"
        drawn = subprocess.run([gnuplot, "-e", settings, FRONT_SCRIPT],
                               check=False).returncode == 0
    return drawn and os.path.exists(png) and os.path.getsize(png) > 0


def main(args: list[str], cmd: str) -> int:
    if any(a in ("-h", "--help") for a in args):
        print(USAGE.format(cmd=cmd), end="")
        return 0
    png, length_args, output = None, [], None
    rest = list(args)
    while rest:
        word = rest.pop(0)
        if word in ("--png", "--length"):
            value = option_value(word, rest)
            if word == "--png":
                png = value
            else:
                length_args = ["--length", str(whole_number(word, value, 1))]
        elif word.startswith("-") or output is not None:
            raise SettingsError(f"unexpected {quoted(word)} (see --help)")
        else:
            output = word
    if output is None:
        raise SettingsError("needs a variator output file (see --help)")
    report = programs.binaries()[2]
    sys.stdout.flush()
    if subprocess.run([report] + length_args + [output], check=False).returncode != 0:
        return 1
    return draw(length_args, output, png)


def draw(length_args, output, png):
    """The PNG when asked for and gnuplot can draw it, the terminal plot otherwise."""
    report = programs.binaries()[2]
    if png and draw_png(report, length_args, output, png):
        print(f"plot:              {png}")
        return 0
    if png:
        print(f"(no gnuplot on the PATH: plotting in the terminal instead of {png})")
    plot = subprocess.run([report] + length_args + ["--plot", output], capture_output=True,
                          text=True, check=False).stdout.split("\n")
    start = next((i for i, line in enumerate(plot) if line.startswith("f2 = ")), len(plot))
    print()
    print("\n".join(plot[start:]), end="")
    return 0
