"""Sums up a variator output file against the true front and draws it: a PNG with gnuplot
when --png is given and gnuplot is on the PATH, a plot in the terminal otherwise."""

import os
import shutil
import subprocess
import sys
import tempfile
from typing import Optional, Sequence

from runs import programs
from runs.settings import Once, Parser, SettingsError, whole_number

DESCRIPTION = """A variator output file against the true front, and its plot. Hypervolume reference point:
(length + 1, length + 1); the whole true front scores (length + 1)(length + 2) / 2."""

FRONT_SCRIPT = os.path.join(programs.REPO, "tools", "front.gnuplot")


def draw_png(report: str, length_args: list[str], output: str, png: str) -> bool:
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
        result = subprocess.run(
            [report] + length_args + ["--csv", "--points", points, output],
            capture_output=True,
            text=True,
            check=False,
        )
        if result.returncode != 0:
            return False
        fields = result.stdout.strip().split("\n")[-1].split(",")
        found, size, n = int(fields[2]), int(fields[3]), int(fields[6])
        settings = f"png='{png}'; points='{points}'; n={n}; found={found}; size={size}"
        drawn = subprocess.run([gnuplot, "-e", settings, FRONT_SCRIPT], check=False).returncode == 0
    return drawn and os.path.exists(png) and os.path.getsize(png) > 0


def parser(cmd: str) -> Parser:
    p = Parser(f"{cmd} report", DESCRIPTION)
    p.add_argument("output", nargs="?", metavar="<variator output file>")
    p.add_argument(
        "--png",
        action=Once,
        metavar="FILE",
        help="draw the front into FILE with gnuplot (falls back to a terminal plot)",
    )
    p.add_argument(
        "--length",
        action=Once,
        metavar="N",
        help="bits per individual, when the file holds none to take it from",
    )
    return p


def main(args: Sequence[str], cmd: str) -> int:
    namespace = parser(cmd).words(args)
    if namespace.output is None:
        raise SettingsError("needs a variator output file (see --help)")
    length_args = (
        []
        if namespace.length is None
        else ["--length", str(whole_number("--length", namespace.length, 1))]
    )
    report = programs.binaries().front_report
    sys.stdout.flush()
    if subprocess.run([report] + length_args + [namespace.output], check=False).returncode != 0:
        return 1
    return draw(length_args, namespace.output, namespace.png)


def draw(length_args: list[str], output: str, png: Optional[str]) -> int:
    """The PNG when asked for and gnuplot can draw it, the terminal plot otherwise."""
    report = programs.binaries().front_report
    if png and draw_png(report, length_args, output, png):
        print(f"plot:              {png}")
        return 0
    if png:
        print(f"(no gnuplot on the PATH: plotting in the terminal instead of {png})")
    plot = subprocess.run(
        [report] + length_args + ["--plot", output], capture_output=True, text=True, check=False
    ).stdout.split("\n")
    start = next((i for i, line in enumerate(plot) if line.startswith("f2 = ")), len(plot))
    print()
    print("\n".join(plot[start:]), end="")
    return 0
