"""Checks a study's figures the way a journal's production would: each figure is a column
(3.5 inches) or a text width (7 inches) wide, no text is smaller than 7 points at that
width, no text runs off the figure or into another text, the tick labels of each axis keep
apart, no legend has a single entry, and no PDF embeds a Type 3 font (pdffonts, from
poppler-utils).

  cd tools && /usr/bin/python3 -m runs.study.check_figures STUDY_FOLDER
      draws the folder's figures again from its runs and checks them and its PDF files
      (their page widths, font sizes and fonts); exit status 0 when all pass
"""

import os
import re
import subprocess
import sys
import zlib
from typing import List, Set, Tuple

from matplotlib.figure import Figure
from matplotlib.legend import Legend
from matplotlib.text import Text

from . import analyse, plots
from . import plan as study_plan

WIDTHS = (plots.COLUMN, plots.TEXT_WIDTH)
Box = Tuple[float, float, float, float]


def drawn_texts(fig: Figure) -> List[Tuple[Text, Box]]:
    """Every text of the figure that shows, with its box in points; tick labels outside
    the axis's view are not drawn and are left out."""
    fig.canvas.draw()
    renderer = fig.canvas.get_renderer()
    scale = 72 / fig.dpi
    hidden: Set[int] = set()
    for ax in fig.axes:
        for axis in (ax.xaxis, ax.yaxis):
            low, high = sorted(axis.get_view_interval())
            for tick in axis.get_major_ticks() + axis.get_minor_ticks():
                if not low <= tick.get_loc() <= high:
                    hidden.update((id(tick.label1), id(tick.label2)))
    found = []
    for text in fig.findobj(Text):
        if not text.get_visible() or not text.get_text().strip() or id(text) in hidden:
            continue
        if any(not a.get_visible() for a in ancestors(text)):
            continue
        box = text.get_window_extent(renderer)
        found.append((text, (box.x0 * scale, box.y0 * scale, box.x1 * scale, box.y1 * scale)))
    return found


def ancestors(text: Text) -> List:
    """The axes or legend a text belongs to, when it is hidden with them."""
    found = []
    axes = text.axes
    if (
        axes is not None
        and not axes.axison
        and text in (axes.xaxis.get_ticklabels() + axes.yaxis.get_ticklabels())
    ):
        found.append(axes)
    return found


def overlap(a: Box, b: Box) -> bool:
    return a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]


def problems(fig: Figure, name: str) -> List[str]:
    """What a print production would object to in the figure; empty when it passes."""
    found = []
    width, height = fig.get_size_inches()
    if not any(abs(width - w) < 1e-6 for w in WIDTHS):
        found.append(f"{name}: {width:.2f} inches wide, not a column (3.5) or text width (7)")
    texts = drawn_texts(fig)
    for text, box in texts:
        size = text.get_fontsize()
        if size < plots.SMALLEST_POINTS:
            found.append(f"{name}: '{text.get_text()}' is {size:g} points")
        if (
            box[0] < -0.5
            or box[1] < -0.5
            or box[2] > width * 72 + 0.5
            or box[3] > height * 72 + 0.5
        ):
            found.append(f"{name}: '{text.get_text()}' runs off the figure")
    for i, (a, box_a) in enumerate(texts):
        for b, box_b in texts[i + 1 :]:
            if overlap(box_a, box_b):
                found.append(f"{name}: '{a.get_text()}' and '{b.get_text()}' overlap")
    for ax in (a for a in fig.axes if a.axison):
        for axis in (ax.xaxis, ax.yaxis):
            if not plots.labels_apart(axis):
                labels = [t.get_text() for t in axis.get_ticklabels() if t.get_text()]
                found.append(f"{name}: tick labels {labels} touch or overlap")
    for legend in fig.findobj(Legend):
        if len(legend.get_texts()) == 1:
            found.append(f"{name}: a legend of one entry, '{legend.get_texts()[0].get_text()}'")
    return found


def type3_fonts(pdf: str) -> List[str]:
    """The Type 3 fonts pdffonts lists in a PDF file."""
    listing = subprocess.run(["pdffonts", pdf], capture_output=True, text=True, check=True)
    return [line.split()[0] for line in listing.stdout.splitlines()[2:] if " Type 3 " in line]


def pdf_sizes(pdf: str) -> Tuple[float, List[float]]:
    """The page width in inches of a PDF as matplotlib writes it, and the sizes in points of
    every font its pages set (the Tf operators of its content streams, which it compresses
    with zlib): what the file itself says, apart from how the figure was drawn."""
    with open(pdf, "rb") as f:
        data = f.read()
    box = re.search(rb"/MediaBox \[ ?0 0 ([0-9.]+) ([0-9.]+)", data)
    sizes = []
    for stream in re.finditer(rb"stream\r?\n(.*?)\r?\nendstream", data, re.S):
        try:
            text = zlib.decompress(stream.group(1))
        except zlib.error:
            continue
        sizes += [float(s) for s in re.findall(rb"/F[0-9]+ ([0-9.]+) Tf", text)]
    return (float(box.group(1)) / 72 if box else 0.0), sizes


def pdf_problems(pdf: str) -> List[str]:
    """A PDF's Type 3 fonts, a page width that is neither print width and text set below
    7 points."""
    width, sizes = pdf_sizes(pdf)
    found = [f"{pdf}: Type 3 font {f}" for f in type3_fonts(pdf)]
    if not any(abs(width - w) < 1e-3 for w in WIDTHS):
        found.append(f"{pdf}: {width:.2f} inches wide")
    if not sizes or min(sizes) < plots.SMALLEST_POINTS:
        found.append(f"{pdf}: smallest text {min(sizes, default=0):g} points")
    return found


def figures(plan: dict, folder: str) -> List[Tuple[str, Figure]]:
    """The folder's figures drawn again from its runs, as the report draws them."""
    return plots.draw_all(plan, analyse.load(plan, folder)[0])


def check_folder(folder: str) -> List[str]:
    plan = study_plan.read(os.path.join(folder, "plan.txt"))
    found = []
    for name, fig in figures(plan, folder):
        found += problems(fig, name)
        plots.plt.close(fig)
        pdf = os.path.join(folder, name + ".pdf")
        if not os.path.exists(pdf):
            found.append(f"{name}: no {pdf}")
        else:
            found += pdf_problems(pdf)
    return found


def main(argv: List[str]) -> int:
    if len(argv) != 1:
        sys.stderr.write(__doc__)
        return 2
    found = check_folder(argv[0])
    for p in found:
        print(f"check_figures: {p}")
    print(f"check_figures: {argv[0]}: {'passes' if not found else 'fails'}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
