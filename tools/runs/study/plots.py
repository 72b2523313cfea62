"""The figures of a study page, each a PNG file for the page and a PDF beside it for print,
in the study folder."""

import math
import os
from typing import List, Tuple

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib.lines import Line2D  # noqa: E402
from matplotlib.ticker import FuncFormatter, LogLocator, NullFormatter  # noqa: E402

from runs import output_file  # noqa: E402

from . import analyse  # noqa: E402

# No dates or versions in the files, so that the same runs give the same figures.
METADATA = {".png": {"Software": None},
            ".pdf": {"Creator": None, "Producer": None, "CreationDate": None}}
LINE_STYLES = ("-", "--", ":", "-.")
FORMATS = (".png", ".pdf")


def save(fig, folder, name):
    """Writes name.png and name.pdf; returns the PNG's file name."""
    fig.tight_layout()
    for suffix in FORMATS:
        fig.savefig(os.path.join(folder, name + suffix), dpi=110, metadata=METADATA[suffix])
    plt.close(fig)
    return name + ".png"


def plain_number(value, _position=None):
    return f"{value:g}" if value < 1e6 else f"{value:.0e}"


def log_ticks(axis, low, high):
    """Labelled ticks on a log axis from low to high: at 1, 2 and 5 times each power of ten,
    and more finely where the axis spans less than two decades, so that at least four or so
    values read without guessing."""
    decades = math.log10(high / low) if low > 0 and high > low else 1
    subs = (1, 1.5, 2, 3, 5, 7) if decades < 2 else (1, 2, 5) if decades < 5 else (1,)
    axis.set_major_locator(LogLocator(base=10, subs=subs))
    axis.set_major_formatter(FuncFormatter(plain_number))
    axis.set_minor_locator(LogLocator(base=10, subs=tuple(range(1, 10))))
    axis.set_minor_formatter(NullFormatter())


def family_of(row):
    return (row["algorithm"], row["mu"], row["mutation_type"], row["recombination_type"])


def means_by_family(summary):
    """{family: [(length, mean, low, high)]} of the configurations with a success; low and
    high, the 95 % interval of the mean, are None with a single success."""
    table = {}
    for row in summary:
        if row.get("mean_evaluations") is None:
            continue
        table.setdefault(family_of(row), []).append(
            (row["length"], row["mean_evaluations"], row.get("mean_low_95"),
             row.get("mean_high_95")))
    return {f: sorted(points) for f, points in sorted(table.items())}


def guide_anchor(summary):
    """(family, length, mean) through which the n^3 guide is drawn: the first family's
    mean at its shortest length."""
    table = means_by_family(summary)
    for family, points in table.items():
        return family, points[0][0], points[0][1]
    return None


def interval_bars(points, scale=lambda n: 1.0):
    """Error bar lengths below and above each mean, zero where there is no interval."""
    low = [0.0 if lo is None else (m - lo) / scale(n) for n, m, lo, _ in points]
    high = [0.0 if hi is None else (hi - m) / scale(n) for n, m, _, hi in points]
    return [np.maximum(low, 0), np.maximum(high, 0)]


def runtime(plan, runs, scaling, folder):
    """Left: mean evaluations against length on log-log axes with the 95 % intervals of the
    means, the fitted power laws and an n^3 guide. Right: the same means divided by n^3
    with the fit a n^3 + b n^2, which there is the curve a + b / n."""
    summary = analyse.summary_rows(plan, runs)
    fits = {row["family"]: row for row in scaling}
    fig, (left, right) = plt.subplots(1, 2, figsize=(11.5, 4.8))
    # The log axis spans what is drawn above 0; a bar down to 0 runs off its bottom.
    shown = []
    table = means_by_family(summary)
    for index, (family, points) in enumerate(table.items()):
        shown += [v for p in points for v in p[1:] if v is not None and v > 0]
        colour = f"C{index % 10}"
        name = analyse.readable_name(family)
        lengths = np.array([p[0] for p in points], dtype=float)
        means = np.array([p[1] for p in points])
        # Each family's points a little aside, so that bars at one length stay apart.
        aside = lengths * (1 + 0.012 * (index - (len(table) - 1) / 2))
        left.errorbar(aside, means, yerr=interval_bars(points), fmt="o", capsize=3,
                      color=colour, label=f"{name}: mean, 95 % CI")
        right.errorbar(aside, means / lengths ** 3,
                       yerr=interval_bars(points, lambda n: n ** 3), fmt="o", capsize=3,
                       color=colour, label=f"{name}: mean / n³, 95 % CI")
        fit = fits.get(analyse.family_name(family))
        if not fit or fit["slope"] is None:
            continue
        xs = np.linspace(lengths.min(), lengths.max(), 60)
        interval = ("" if fit["slope_low"] is None
                    else f" [{fit['slope_low']:.2f}, {fit['slope_high']:.2f}]")
        power_law = np.exp(fit["intercept"]) * xs ** fit["slope"]
        shown += [power_law[0], power_law[-1]]
        left.plot(xs, power_law, "-", color=colour,
                  alpha=0.7, label=f"{name}: fitted slope {fit['slope']:.2f}{interval}")
        right.plot(xs, fit["a_n3"] + fit["b_n2"] / xs, "-", color=colour, alpha=0.7,
                   label=f"{name}: a·n³ + b·n², a = {fit['a_n3']:.3g}, b = {fit['b_n2']:.3g}")
    anchor = guide_anchor(summary)
    if anchor is not None:
        family, at, mean = anchor
        xs = np.linspace(min(plan["lengths"]), max(plan["lengths"]), 60)
        guide = mean * (xs / at) ** 3
        shown += [guide[0], guide[-1]]
        left.plot(xs, guide, "k--", alpha=0.6,
                  label=f"n³ guide, through {analyse.readable_name(family)} at n = {at}")
    left.set_xscale("log")
    left.set_yscale("log")
    if shown:
        left.set_ylim(min(shown) / 1.25, max(shown) * 1.25)
    log_ticks(left.yaxis, *left.get_ylim())
    for ax in (left, right):
        ax.set_xticks(plan["lengths"], [str(n) for n in plan["lengths"]])
        ax.xaxis.set_minor_formatter(NullFormatter())
        ax.set_xlabel("length n (bits)")
        if ax.get_legend_handles_labels()[0]:
            ax.legend(fontsize=7)
    right.set_ylim(bottom=0)
    left.set_ylabel("evaluations to cover the front\n(mean of the successful runs)")
    left.set_title("Runtime against length (log-log)", fontsize=10)
    right.set_ylabel("mean evaluations / n³")
    right.set_title("Runtime divided by n³", fontsize=10)
    return save(fig, folder, "runtime")


def ecdf(plan, runs, folder):
    """Fraction of runs that have covered the front after so many evaluations; a curve
    stops below 1 by the share of unsuccessful runs. Colour tells the length, the line
    style the configuration family."""
    fig, ax = plt.subplots(figsize=(7.5, 4.8))
    families = sorted({analyse.family_key(c) for c in analyse.all_configs(plan)})
    drawn_families, drawn_lengths = set(), set()
    for config in analyse.all_configs(plan):
        group = runs.get(config, [])
        won = sorted(analyse.successful_costs(plan, group)) if group else []
        if not won:
            continue
        family = analyse.family_key(config)
        ys = np.arange(1, len(won) + 1) / len(group)
        ax.step([max(won[0], 1)] + won, [0.0] + list(ys), where="post",
                linestyle=LINE_STYLES[families.index(family) % len(LINE_STYLES)],
                color=f"C{plan['lengths'].index(config[1]) % 10}")
        drawn_families.add(family)
        drawn_lengths.add(config[1])
    ax.set_xscale("log")
    log_ticks(ax.xaxis, *ax.get_xlim())
    ax.set_ylim(0, 1.02)
    style_key = [Line2D([], [], color="k", linestyle=LINE_STYLES[families.index(f) %
                                                                  len(LINE_STYLES)],
                        label=analyse.readable_name(f)) for f in families if f in drawn_families]
    colour_key = [Line2D([], [], color=f"C{i % 10}", label=f"n = {n}")
                  for i, n in enumerate(plan["lengths"]) if n in drawn_lengths]
    if style_key:
        first = ax.legend(handles=style_key, fontsize=7, loc="upper left",
                          title="line style", title_fontsize=7)
        ax.add_artist(first)
        ax.legend(handles=colour_key, fontsize=7, loc="lower right", title="colour",
                  title_fontsize=7)
    ax.set_xlabel("evaluations (log scale)")
    ax.set_ylabel("fraction of runs with the whole front")
    ax.set_title("Runtime distributions (empirical CDF)", fontsize=10)
    return save(fig, folder, "ecdf")


def progress_matrix(group, length, column):
    """Per run, the trace column as a fraction of its maximum at every generation of
    offspring; a run that stopped keeps its last value."""
    best = length + 1 if column == 1 else (length + 1) * (length + 2) / 2
    span = max(r.trace[-1][0] for r in group)
    table = np.empty((len(group), span))
    for i, r in enumerate(group):
        values = np.array([t[column] for t in r.trace], dtype=float) / best
        table[i, :len(values)] = values
        table[i, len(values):] = values[-1]
    return table


def progress(plan, runs, folder):
    """Median front coverage and hypervolume over generations with quartile bands, one row
    of two panels per configuration family, a line per length. The x axis is logarithmic
    throughout, so it starts at the first generation of offspring."""
    families = sorted({analyse.family_key(c) for c in runs})
    fig, axes = plt.subplots(max(1, len(families)), 2, figsize=(11, 3.6 * max(1, len(families))),
                             sharey=True, squeeze=False)
    for row, family in zip(axes, families):
        for length in plan["lengths"]:
            config = (family[0], length, family[1], family[2], family[3])
            group = runs.get(config, [])
            if not group:
                continue
            for ax, column in zip(row, (1, 2)):
                table = progress_matrix(group, length, column)[:, 1:]
                if table.shape[1] == 0:
                    continue
                q1, median, q3 = np.quantile(table, [0.25, 0.5, 0.75], axis=0)
                xs = np.arange(1, table.shape[1] + 1)
                line, = ax.plot(xs, median, label=f"n = {length}")
                ax.fill_between(xs, q1, q3, color=line.get_color(), alpha=0.2)
        for ax, what in zip(row, ("true front points covered", "hypervolume")):
            ax.set_title(f"{analyse.readable_name(family)}: {what}", fontsize=9)
            ax.set_xscale("log")
            ax.set_xlim(left=1)
            log_ticks(ax.xaxis, *ax.get_xlim())
            ax.set_ylim(0, 1.02)
        row[0].set_ylabel("fraction of the maximum\n(median, quartile band)")
        if row[0].get_legend_handles_labels()[0]:
            row[0].legend(fontsize=7, title="length", title_fontsize=7)
    for ax in axes[-1]:
        ax.set_xlabel("generations of offspring (log scale)")
    return save(fig, folder, "progress")


def read_front(path: str) -> List[Tuple[float, float]]:
    """(f1, f2) of each line of an output file: identity, leading ones, trailing zeros,
    bits; both objectives are length minus a count."""
    try:
        return [(x.f1, x.f2) for x in output_file.read(path)[1]]
    except output_file.OutputFileError:
        return []


def unsuccessful(plan, runs):
    """{config: the unsuccessful run that ended with the fewest front points (ties by
    seed)} for every configuration with an unsuccessful run."""
    worst = {}
    for config in analyse.all_configs(plan):
        missed = [r for r in runs.get(config, []) if not r.cost(plan["budget"], r.covered)[1]]
        if missed:
            worst[config] = min(missed, key=lambda r: (r.trace[-1][1], r.seed))
    return worst


def fronts(plan, runs, folder):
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
    columns = min(4, len(worst))
    rows = math.ceil(len(worst) / columns)
    fig, axes = plt.subplots(rows, columns, figsize=(3.4 * columns, 3.3 * rows), squeeze=False)
    for ax in axes.flat[len(worst):]:
        ax.axis("off")
    for ax, (config, run) in zip(axes.flat, worst.items()):
        length = config[1]
        ax.plot(range(length + 1), range(length, -1, -1), "o", mfc="none", ms=9, color="0.5",
                label="true front")
        path = os.path.join(run.folder, "output.txt")
        found = read_front(path) if os.path.exists(path) else []
        if found:
            ax.plot(*zip(*found), "o", ms=4, color="C3", label="final front")
        ax.set_xlim(-0.08 * length - 0.5, 1.08 * length + 0.5)
        ax.set_ylim(-0.08 * length - 0.5, 1.08 * length + 0.5)
        ax.set_aspect("equal")
        ax.set_title(f"{analyse.readable_config(config)}, seed {run.seed}:\n"
                     f"{run.trace[-1][1]} of {length + 1} front points", fontsize=8)
        ax.set_xlabel("f1 = n − leading ones", fontsize=8)
        ax.set_ylabel("f2 = n − trailing zeros", fontsize=8)
        ax.legend(fontsize=6, loc="upper right")
    return save(fig, folder, "fronts")
