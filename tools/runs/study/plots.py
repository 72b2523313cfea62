"""The figures of a study page, each a PNG file for the page and a PDF beside it for print,
in the study folder.

Every figure is drawn at the width it is printed at, a column (3.5 inches) or a text width
(7 inches), so that its sizes in points are the printed ones: no text below 7 points. The
PDF embeds its fonts as TrueType (no Type 3 font, which publishers' checks refuse). Colours
come from a ramp whose lightness rises step by step, so that they stay apart in grey and for
readers who do not tell red from green, and markers or line styles tell the same apart
again. Tick labels on log axes are chosen from the printed length of the axis: the densest
set whose drawn labels keep apart."""

import math
import os
import re
import textwrap
from typing import Callable, Dict, List, Optional, Sequence, Tuple

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib.axes import Axes  # noqa: E402
from matplotlib.axis import Axis  # noqa: E402
from matplotlib.figure import Figure  # noqa: E402
from matplotlib.lines import Line2D  # noqa: E402
from matplotlib.ticker import (
    FixedLocator,
    FuncFormatter,
    LogLocator,
    MaxNLocator,  # noqa: E402
    NullFormatter,
)

from runs import output_file  # noqa: E402

from . import analyse  # noqa: E402
from .analyse import Config, Family, Row, Run  # noqa: E402

COLUMN = 3.5
TEXT_WIDTH = 7.0
SMALLEST_POINTS = 7.0
matplotlib.rcParams.update(
    {
        "pdf.fonttype": 42,
        "ps.fonttype": 42,
        "font.family": "DejaVu Sans",
        "font.size": 8,
        "axes.titlesize": 8,
        "axes.labelsize": 8,
        "xtick.labelsize": 7,
        "ytick.labelsize": 7,
        "legend.fontsize": 7,
        "legend.title_fontsize": 7,
        "figure.titlesize": 8,
        "lines.linewidth": 1.2,
        "lines.markersize": 4,
        "errorbar.capsize": 3,
    }
)
# No dates or versions in the files, so that the same runs give the same figures.
METADATA = {
    ".png": {"Software": None},
    ".pdf": {"Creator": None, "Producer": None, "CreationDate": None},
}
LINE_STYLES = ("-", "--", ":", "-.")
MARKERS = ("o", "s", "^", "D", "v", "P", "X", "h")
FORMATS = (".png", ".pdf")
# Points between two tick labels at least, so that they neither overlap nor touch.
LABEL_GAP = 2.0
# Labelled ticks per decade, densest first; the last labels every other decade.
LOG_TICKS: Tuple[Tuple[float, Tuple[float, ...]], ...] = (
    (10.0, (1, 1.5, 2, 3, 5, 7)),
    (10.0, (1, 2, 3, 5)),
    (10.0, (1, 2, 5)),
    (10.0, (1, 3)),
    (10.0, (1,)),
    (100.0, (1,)),
)

Point = Tuple[int, float, Optional[float], Optional[float], int]


def palette(count: int) -> List[Tuple[float, float, float, float]]:
    """count colours of viridis from dark to light, stopping short of its palest yellow,
    which hardly shows on white; a single colour is black."""
    if count <= 1:
        return [(0.0, 0.0, 0.0, 1.0)]
    return [plt.get_cmap("viridis")(0.85 * i / (count - 1)) for i in range(count)]


def grey(colour: Sequence[float]) -> float:
    """The colour's CIE lightness L* (0 black to 100 white): its shade as a reader sees it
    printed in grey."""
    linear = [c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4 for c in colour[:3]]
    y = 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2]
    return 116 * y ** (1 / 3) - 16 if y > 216 / 24389 else y * 24389 / 27


def save(fig: Figure, folder: str, name: str) -> str:
    """Writes name.png and name.pdf at the figure's size; returns the PNG's file name."""
    for suffix in FORMATS:
        fig.savefig(os.path.join(folder, name + suffix), dpi=200, metadata=METADATA[suffix])
    plt.close(fig)
    return name + ".png"


def new_figure(width: float, height: float) -> Figure:
    return plt.figure(figsize=(width, height), layout="constrained")


def plain_number(value: float, _position: Optional[int] = None) -> str:
    return f"{value:g}" if value < 1e6 else f"{value:.0e}".replace("e+0", "e")


def label_boxes(axis: Axis) -> List[Tuple[float, float, float, float]]:
    """The drawn boxes (x0, y0, x1, y1, in points) of the axis's tick labels that show."""
    fig = axis.figure
    renderer = fig.canvas.get_renderer()
    low, high = sorted(axis.get_view_interval())
    boxes = []
    for tick in axis.get_major_ticks():
        label = tick.label1
        if not (label.get_visible() and label.get_text() and low <= tick.get_loc() <= high):
            continue
        box = label.get_window_extent(renderer)
        scale = 72 / fig.dpi
        boxes.append((box.x0 * scale, box.y0 * scale, box.x1 * scale, box.y1 * scale))
    return boxes


def labels_apart(axis: Axis) -> bool:
    """True when no two of the axis's drawn tick labels overlap or come within LABEL_GAP."""
    along = 0 if axis.axis_name == "x" else 1
    boxes = sorted(label_boxes(axis), key=lambda b: b[along])
    return all(b[along] - a[along + 2] >= LABEL_GAP for a, b in zip(boxes, boxes[1:]))


def fit_log_ticks(fig: Figure, axes: Sequence[Axis]) -> None:
    """Gives each log axis the densest labelled ticks of LOG_TICKS whose drawn labels keep
    apart at the axis's printed length; minor ticks stay at every integer multiple."""
    for axis in axes:
        axis.set_major_formatter(FuncFormatter(plain_number))
        axis.set_minor_locator(LogLocator(base=10, subs=tuple(range(1, 10))))
        axis.set_minor_formatter(NullFormatter())
        for base, subs in LOG_TICKS:
            axis.set_major_locator(LogLocator(base=base, subs=subs, numticks=100))
            fig.canvas.draw()
            if labels_apart(axis):
                break


def thin_fixed_ticks(fig: Figure, axis: Axis, values: Sequence[int]) -> None:
    """Labels the given values (the lengths), every second one and so on when their drawn
    labels would touch, always keeping the first."""
    for step in range(1, len(values) + 1):
        shown = list(values)[::step]
        axis.set_major_locator(FixedLocator(shown))
        axis.set_major_formatter(FuncFormatter(lambda v, _p: f"{v:g}"))
        axis.set_minor_locator(FixedLocator([v for v in values if v not in shown]))
        axis.set_minor_formatter(NullFormatter())
        fig.canvas.draw()
        if labels_apart(axis):
            return


def points_by_family(summary: Sequence[Row]) -> Dict[Family, List[Point]]:
    """{family: [(length, mean, low, high, successful runs)]} of the configurations with a
    success; low and high, the 95 % interval of the mean, are None with a single success."""
    table: Dict[Family, List[Point]] = {}
    for row in summary:
        if row.get("mean_evaluations") is None:
            continue
        table.setdefault(analyse.family_key(analyse.row_config(row)), []).append(
            (
                row["length"],
                row["mean_evaluations"],
                row.get("mean_low_95"),
                row.get("mean_high_95"),
                row["successes"],
            )
        )
    return {f: sorted(points) for f, points in sorted(table.items())}


def runs_per_point(points: Sequence[Point]) -> str:
    """'100 runs' or '95 to 100 runs': the successful runs behind each mean."""
    counts = sorted({p[4] for p in points})
    unit = "run" if counts == [1] else "runs"
    return f"{counts[0]} {unit}" if len(counts) == 1 else f"{counts[0]} to {counts[-1]} runs"


def guide_anchor(summary: Sequence[Row]) -> Optional[Tuple[Family, int, float]]:
    """(family, length, mean) through which the n^3 guide is drawn: the first family's
    mean at its shortest length."""
    for family, points in points_by_family(summary).items():
        return family, points[0][0], points[0][1]
    return None


def interval_bars(
    points: Sequence[Point], scale: Callable[[int], float] = lambda n: 1.0
) -> List[np.ndarray]:
    """Error bar lengths below and above each mean, zero where there is no interval."""
    low = [0.0 if p[2] is None else (p[1] - p[2]) / scale(p[0]) for p in points]
    high = [0.0 if p[3] is None else (p[3] - p[1]) / scale(p[0]) for p in points]
    return [np.maximum(low, 0), np.maximum(high, 0)]


def means_with_bars(
    ax: Axes,
    xs: np.ndarray,
    ys: np.ndarray,
    bars: List[np.ndarray],
    colour: Tuple[float, ...],
    marker: str,
    label: str,
) -> None:
    """Hollow markers with the interval bars drawn over them and caps wider than a marker,
    so that a bar shorter than the marker still shows beside it."""
    ax.errorbar(
        xs,
        ys,
        yerr=bars,
        fmt=marker,
        mfc="white",
        mec=colour,
        ms=4,
        color=colour,
        ecolor=colour,
        elinewidth=1.0,
        capsize=3.5,
        capthick=1.0,
        barsabove=True,
        label=label,
        zorder=3,
    )


def lower_order_curves(
    ax: Axes, fit: Row, xs: np.ndarray, colour: Tuple[float, ...], name: str
) -> None:
    """The weighted fits of mean / n^3 = a + c n^(-k) at k = 1 and 1/2, and with k free."""
    for key, k, style, what in (
        ("k1", 1.0, "--", "k = 1"),
        ("k05", 0.5, ":", "k = 1/2"),
        ("k", None, "-", "k free"),
    ):
        if fit.get(f"a_{key}") is None:
            continue
        exponent = fit["k"] if k is None else k
        label = (
            f"{name}: {what}"
            + (f" ({exponent:.2f})" if k is None else "")
            + f", χ² = {fit[f'chi2_{key}']:.1f} on {fit[f'dof_{key}']}"
        )
        ax.plot(
            xs,
            fit[f"a_{key}"] + fit[f"c_{key}"] * xs**-exponent,
            style,
            color=colour,
            lw=0.9,
            label=label,
        )


# Characters of a legend entry on one line, so that it fits under a panel of a text width.
KEY_LINE = 46


def wrap(text: str, width: int, indent: str = "") -> str:
    """The text in lines of at most width characters, never broken inside a term such as
    "N = n + 1" or "χ² = 4.5": the spaces around its signs do not break (no-break spaces)."""
    kept = re.sub(r" ([=+−×]) ", "\u00a0\\1\u00a0", text)
    return textwrap.fill(kept, width, subsequent_indent=indent)


def wrapped(labels: Sequence[str]) -> List[str]:
    return [wrap(label, KEY_LINE, "  ") for label in labels]


def key(place: Axes, handles: Sequence, labels: Sequence[str], title: Optional[str] = None) -> None:
    """A legend in an axes of its own (no frame, no ticks), when it has two entries or more:
    the layout then keeps it clear of the panels and their labels."""
    place.axis("off")
    if len(handles) >= 2:
        place.legend(
            handles,
            wrapped(labels),
            loc="upper left",
            borderaxespad=0.0,
            frameon=False,
            title=title,
        )


def key_height(labels: Sequence[str]) -> float:
    """Inches of a legend of these entries, wrapped, in 7-point lines."""
    return 0.15 * sum(label.count("\n") + 1 for label in wrapped(labels)) + 0.12


def runtime_family(
    left: Axes,
    right: Axes,
    index: int,
    count: int,
    family: Family,
    points: Sequence[Point],
    fit: Optional[Row],
) -> List[float]:
    """One family's means on both panels, its power law on the left and its fits of
    mean / n^3 on the right; returns the values drawn on the left, for its limits."""
    name = analyse.readable_name(family)
    colour = palette(count)[index]
    runs_text = f", {runs_per_point(points)} per point" if len({p[4] for p in points}) > 1 else ""
    shown = [v for p in points for v in p[1:4] if v is not None and v > 0]
    lengths = np.array([p[0] for p in points], dtype=float)
    means = np.array([p[1] for p in points])
    # Each family's points a little aside, so that bars at one length stay apart.
    aside = lengths * (1 + 0.02 * (index - (count - 1) / 2))
    marker = MARKERS[index % len(MARKERS)]
    means_with_bars(
        left,
        aside,
        means,
        interval_bars(points),
        colour,
        marker,
        f"{name}: mean, 95 % CI{runs_text}",
    )
    means_with_bars(
        right,
        aside,
        means / lengths**3,
        interval_bars(points, lambda n: n**3),
        colour,
        marker,
        "_nolegend_",
    )
    if not fit or fit["slope"] is None:
        return shown
    xs = np.linspace(lengths.min(), lengths.max(), 60)
    interval = (
        "" if fit["slope_low"] is None else f" [{fit['slope_low']:.2f}, {fit['slope_high']:.2f}]"
    )
    power_law = np.exp(fit["intercept"]) * xs ** fit["slope"]
    left.plot(
        xs,
        power_law,
        LINE_STYLES[index % len(LINE_STYLES)],
        color=colour,
        lw=0.9,
        label=f"{name}: slope {fit['slope']:.2f}{interval}",
    )
    lower_order_curves(right, fit, xs, colour, name)
    return shown + [power_law[0], power_law[-1]]


def draw_runtime(plan: Dict, summary: Sequence[Row], scaling: Sequence[Row]) -> Figure:
    """Left: mean evaluations against length on log-log axes with the 95 % intervals of the
    means, the fitted power laws and an n^3 guide. Right: the same means divided by n^3 with
    the weighted fits of a + c n^(-k). The keys go under the panels, as tall as they need."""
    table = points_by_family(summary)
    fits = {row["family"]: row for row in scaling}
    fig = new_figure(TEXT_WIDTH, 3.0)
    grid = fig.add_gridspec(2, 2)
    left, right = fig.add_subplot(grid[0, 0]), fig.add_subplot(grid[0, 1])
    shown: List[float] = []
    for index, (family, points) in enumerate(table.items()):
        shown += runtime_family(
            left, right, index, len(table), family, points, fits.get(analyse.family_name(family))
        )
    shown += n3_guide(left, plan, summary)
    left.set_yscale("log")
    if shown:
        left.set_ylim(min(shown) / 1.25, max(shown) * 1.25)
    room = max(key_height(ax.get_legend_handles_labels()[1]) for ax in (left, right))
    grid.set_height_ratios((2.5, room))
    fig.set_size_inches(TEXT_WIDTH, 2.5 + room)
    for ax, place in ((left, grid[1, 0]), (right, grid[1, 1])):
        ax.set_xscale("log")
        ax.set_xlabel("length n (bits)")
        key(fig.add_subplot(place), *ax.get_legend_handles_labels())
    right.set_ylim(bottom=0)
    left.set_ylabel("evaluations to cover the front\n(mean of the successful runs)")
    left.set_title("Runtime against length (log-log)")
    right.set_ylabel("mean evaluations / n³")
    right.set_title("Runtime divided by n³")
    for ax in (left, right):
        thin_fixed_ticks(
            fig, ax.xaxis, sorted({p[0] for ps in table.values() for p in ps}) or plan["lengths"]
        )
    fit_log_ticks(fig, [left.yaxis])
    return fig


def n3_guide(ax: Axes, plan: Dict, summary: Sequence[Row]) -> List[float]:
    """Draws a line proportional to n^3 through the guide's anchor; returns its ends."""
    anchor = guide_anchor(summary)
    if anchor is None:
        return []
    family, at, mean = anchor
    xs = np.linspace(min(plan["lengths"]), max(plan["lengths"]), 60)
    guide = mean * (xs / at) ** 3
    ax.plot(
        xs,
        guide,
        color="0.45",
        lw=0.9,
        dashes=(1.5, 1.5, 5, 1.5),
        label=f"n³ guide, through {analyse.readable_name(family)} at n = {at}",
    )
    return [guide[0], guide[-1]]


def runtime(plan: Dict, runs: Dict[Config, List[Run]], scaling: Sequence[Row], folder: str) -> str:
    return save(draw_runtime(plan, analyse.summary_rows(plan, runs), scaling), folder, "runtime")


def draw_ecdf(plan: Dict, runs: Dict[Config, List[Run]]) -> Figure:
    """Fraction of runs that have covered the front after so many evaluations; a curve
    stops below 1 by the share of unsuccessful runs. Colour and marker tell the length, the
    line style the configuration family; a key of one entry is left out and said in the
    title instead."""
    families = sorted({analyse.family_key(c) for c in runs})
    lengths = sorted({c[1] for c in runs})
    colours = palette(len(lengths))
    fig = new_figure(TEXT_WIDTH, 3.0)
    grid = fig.add_gridspec(1, 2, width_ratios=(4.5, 2.5))
    ax = fig.add_subplot(grid[0, 0])
    for config in sorted(runs):
        group = runs[config]
        won = sorted(analyse.successful_costs(plan, group))
        if not won:
            continue
        at = lengths.index(config[1])
        ys = np.arange(1, len(won) + 1) / len(group)
        ax.step(
            [max(won[0], 1)] + won,
            [0.0] + list(ys),
            where="post",
            lw=1.0,
            linestyle=LINE_STYLES[families.index(analyse.family_key(config)) % len(LINE_STYLES)],
            color=colours[at],
            marker=MARKERS[at % len(MARKERS)],
            markevery=0.15,
            ms=3.5,
            mfc="white",
        )
    ax.set_xscale("log")
    ax.set_ylim(0, 1.02)
    handles = []
    if len(families) > 1:
        handles += [
            Line2D(
                [],
                [],
                color="k",
                linestyle=LINE_STYLES[i % len(LINE_STYLES)],
                label=analyse.readable_name(f),
            )
            for i, f in enumerate(families)
        ]
    if len(lengths) > 1:
        handles += [
            Line2D(
                [],
                [],
                color=colours[i],
                marker=MARKERS[i % len(MARKERS)],
                mfc="white",
                label=f"n = {n}",
            )
            for i, n in enumerate(lengths)
        ]
    key(
        fig.add_subplot(grid[0, 1]),
        handles,
        [h.get_label() for h in handles],
        "line style: configuration;\ncolour and marker: length" if len(families) > 1 else None,
    )
    one = ", ".join(
        ([analyse.readable_name(families[0])] if len(families) == 1 else [])
        + ([f"n = {lengths[0]}"] if len(lengths) == 1 else [])
    )
    ax.set_xlabel("evaluations (log scale)")
    ax.set_ylabel("fraction of runs with the whole front")
    ax.set_title("Runtime distributions (empirical CDF)" + (f": {one}" if one else ""))
    fit_log_ticks(fig, [ax.xaxis])
    return fig


def ecdf(plan: Dict, runs: Dict[Config, List[Run]], folder: str) -> str:
    return save(draw_ecdf(plan, runs), folder, "ecdf")


def progress_matrix(group: Sequence[Run], length: int, column: int) -> np.ndarray:
    """Per run, the trace column as a fraction of its maximum at every generation of
    offspring; a run that stopped keeps its last value."""
    best = length + 1 if column == 1 else (length + 1) * (length + 2) / 2
    span = max(r.trace[-1][0] for r in group)
    table = np.empty((len(group), span))
    for i, r in enumerate(group):
        values = np.array([t[column] for t in r.trace], dtype=float) / best
        table[i, : len(values)] = values
        table[i, len(values) :] = values[-1]
    return table


def progress_panel(
    ax: Axes, runs: Dict[Config, List[Run]], family: Family, lengths: Sequence[int], column: int
) -> None:
    """The median and quartile band of one trace column over generations, a line per
    length."""
    colours = palette(len(lengths))
    for at, length in enumerate(lengths):
        group = runs.get(analyse.family_config(family, length), [])
        if not group:
            continue
        table = progress_matrix(group, length, column)[:, 1:]
        if table.shape[1] == 0:
            continue
        q1, median, q3 = np.quantile(table, [0.25, 0.5, 0.75], axis=0)
        xs = np.arange(1, table.shape[1] + 1)
        ax.plot(
            xs,
            median,
            color=colours[at],
            linestyle=LINE_STYLES[at % len(LINE_STYLES)],
            label=f"n = {length}",
        )
        ax.fill_between(xs, q1, q3, color=colours[at], alpha=0.2, lw=0)


def draw_progress(plan: Dict, runs: Dict[Config, List[Run]]) -> Figure:
    """Median front coverage and hypervolume over generations with quartile bands, one row
    of two panels per configuration family, a line per length. The x axis is logarithmic
    throughout, so it starts at the first generation of offspring."""
    families = sorted({analyse.family_key(c) for c in runs})
    lengths = sorted({c[1] for c in runs})
    rows = max(1, len(families))
    room = key_height(["length"] + [f"n = {n}" for n in lengths])
    fig = new_figure(TEXT_WIDTH, max(2.1 * rows + 0.4, room))
    grid = fig.add_gridspec(rows, 3, width_ratios=(3, 3, 0.8))
    axes = np.array([[fig.add_subplot(grid[r, c]) for c in range(2)] for r in range(rows)])
    for row, family in zip(axes, families):
        for ax, column, what in zip(row, (1, 2), ("true front points covered", "hypervolume")):
            progress_panel(ax, runs, family, lengths, column)
            ax.set_title(f"{analyse.readable_name(family)}: {what}")
            ax.set_xscale("log")
            ax.set_xlim(left=1)
            ax.set_ylim(0, 1.02)
        row[0].set_ylabel("fraction of the maximum\n(median, quartile band)")
        row[1].tick_params(labelleft=False)
    for ax in axes[-1]:
        ax.set_xlabel("generations of offspring (log scale)")
    handles, labels = axes[0][0].get_legend_handles_labels()
    key(fig.add_subplot(grid[:, 2]), handles, labels, "length")
    fit_log_ticks(fig, [ax.xaxis for ax in axes.flat])
    return fig


def progress(plan: Dict, runs: Dict[Config, List[Run]], folder: str) -> str:
    return save(draw_progress(plan, runs), folder, "progress")


def read_front(path: str) -> List[Tuple[float, float]]:
    """(f1, f2) of each line of an output file: identity, leading ones, trailing zeros,
    bits; both objectives are length minus a count."""
    try:
        return [(x.f1, x.f2) for x in output_file.read(path)[1]]
    except output_file.OutputFileError:
        return []


def unsuccessful(plan: Dict, runs: Dict[Config, List[Run]]) -> Dict[Config, Run]:
    """{config: the unsuccessful run that ended with the fewest front points (ties by
    seed)} for every configuration with an unsuccessful run."""
    worst = {}
    for config in analyse.all_configs(plan):
        missed = [r for r in runs.get(config, []) if not r.cost(plan["budget"], r.covered)[1]]
        if missed:
            worst[config] = min(missed, key=lambda r: (r.trace[-1][1], r.seed))
    return worst


def draw_fronts(worst: Dict[Config, Run]) -> Figure:
    """The final front of each run of worst against the true front, four panels a row."""
    columns = min(4, len(worst))
    rows = math.ceil(len(worst) / columns)
    fig = new_figure(TEXT_WIDTH if columns > 2 else COLUMN, 2.4 * rows)
    axes = fig.subplots(rows, columns, squeeze=False)
    for ax in axes.flat[len(worst) :]:
        ax.axis("off")
    for ax, (config, run) in zip(axes.flat, worst.items()):
        length = config[1]
        ax.plot(
            range(length + 1),
            range(length, -1, -1),
            "o",
            mfc="none",
            ms=6,
            color="0.55",
            label="true front",
        )
        path = os.path.join(run.folder, "output.txt")
        found = read_front(path) if os.path.exists(path) else []
        if found:
            ax.plot(*zip(*found), "s", ms=2.5, color="k", label="final front")
        ax.set_xlim(-0.08 * length - 0.5, 1.08 * length + 0.5)
        ax.set_ylim(-0.08 * length - 0.5, 1.08 * length + 0.5)
        ax.set_aspect("equal")
        # A panel is 1.75 inches wide: about 28 characters of 7-point text a line.
        ax.set_title(
            wrap(
                f"{analyse.readable_config(config)}, seed {run.seed}: "
                f"{run.trace[-1][1]} of {length + 1} points",
                28,
            ),
            fontsize=7,
        )
        ax.set_xlabel("f1 = n − leading ones", fontsize=7)
        ax.set_ylabel("f2 = n − trailing zeros", fontsize=7)
        ax.xaxis.set_major_locator(MaxNLocator(4, integer=True))
        ax.yaxis.set_major_locator(MaxNLocator(4, integer=True))
    # One key, in the first panel that shows both kinds of point.
    for ax in axes.flat:
        if len(ax.get_legend_handles_labels()[0]) >= 2:
            ax.legend(loc="upper right", borderaxespad=0.3, handletextpad=0.2, frameon=False)
            break
    return fig


def fronts(plan: Dict, runs: Dict[Config, List[Run]], folder: str) -> Optional[str]:
    """The final front of the worst unsuccessful run of each configuration that had one,
    against the true front. When every run covered the whole front there is nothing to
    show beyond the true front itself: no figure, and None."""
    worst = unsuccessful(plan, runs)
    for suffix in FORMATS:
        stale = os.path.join(folder, "fronts" + suffix)
        if not worst and os.path.exists(stale):
            os.remove(stale)
    if not worst:
        return None
    return save(draw_fronts(worst), folder, "fronts")


def draw_all(plan: Dict, runs: Dict[Config, List[Run]]) -> List[Tuple[str, Figure]]:
    """(name, figure) of every figure of the page, as the report draws them, the final fronts
    only when some run was unsuccessful."""
    summary = analyse.summary_rows(plan, runs)
    drawn = [
        ("runtime", draw_runtime(plan, summary, analyse.scaling_rows(plan, runs))),
        ("ecdf", draw_ecdf(plan, runs)),
        ("progress", draw_progress(plan, runs)),
    ]
    worst = unsuccessful(plan, runs)
    if worst:
        drawn.append(("fronts", draw_fronts(worst)))
    return drawn
