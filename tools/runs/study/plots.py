"""The figures of a study page, each a PNG file in the study folder."""

import math
import os

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

from . import analyse  # noqa: E402

METADATA = {"Software": None}
LINE_STYLES = ("-", "--", ":", "-.")


def label(ax, xlabel, ylabel, title):
    ax.set_xlabel(xlabel)
    ax.set_ylabel(ylabel)
    ax.set_title(title)
    if ax.get_legend_handles_labels()[0]:
        ax.legend(fontsize=7)


def save(fig, folder, name):
    fig.tight_layout()
    fig.savefig(os.path.join(folder, name), dpi=110, metadata=METADATA)
    plt.close(fig)
    return name


def runtime(plan, runs, scaling, folder):
    """Mean evaluations against length on log-log axes, the fits, and an n^3 guide."""
    fig, ax = plt.subplots(figsize=(7, 4.8))
    fits = {row["family"]: row for row in scaling}
    anchor = None
    for family in sorted({analyse.family_key(c) for c in analyse.all_configs(plan)}):
        lengths, means, low, high = [], [], [], []
        for length in plan["lengths"]:
            config = (family[0], length, family[1], family[2], family[3])
            won = analyse.successful_costs(plan, runs.get(config, []))
            if won:
                q1, q3 = np.quantile(won, [0.25, 0.75])
                mean = float(np.mean(won))
                lengths.append(length)
                means.append(mean)
                low.append(mean - q1)
                high.append(q3 - mean)
        if not lengths:
            continue
        name = analyse.family_name(family)
        line = ax.errorbar(lengths, means, yerr=[np.maximum(low, 0), np.maximum(high, 0)],
                           fmt="o", capsize=3, label=name)
        fit = fits.get(name)
        if fit and fit["slope"] is not None:
            xs = np.linspace(min(lengths), max(lengths), 50)
            interval = ("" if fit["slope_low"] is None
                        else f" [{fit['slope_low']:.2f}, {fit['slope_high']:.2f}]")
            ax.plot(xs, np.exp(fit["intercept"]) * xs ** fit["slope"], "-",
                    color=line[0].get_color(), alpha=0.7,
                    label=f"fit: slope {fit['slope']:.2f}{interval}")
        if anchor is None:
            anchor = (lengths[0], means[0])
    if anchor is not None:
        xs = np.linspace(min(plan["lengths"]), max(plan["lengths"]), 50)
        ax.plot(xs, anchor[1] * (xs / anchor[0]) ** 3, "k--", alpha=0.6, label="n³ guide")
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xticks(plan["lengths"], [str(n) for n in plan["lengths"]])
    ax.minorticks_off()
    label(ax, "length n (bits)", "evaluations to cover the front (mean of successes)",
          "Runtime against length; bars: quartiles")
    return save(fig, folder, "runtime.png")


def ecdf(plan, runs, folder):
    """Fraction of runs that have covered the front after so many evaluations; a curve
    stops below 1 by the share of unsuccessful runs."""
    fig, ax = plt.subplots(figsize=(7, 4.8))
    families = sorted({analyse.family_key(c) for c in analyse.all_configs(plan)})
    for config in analyse.all_configs(plan):
        group = runs.get(config, [])
        if not group:
            continue
        won = sorted(analyse.successful_costs(plan, group))
        if not won:
            continue
        ys = np.arange(1, len(won) + 1) / len(group)
        style = LINE_STYLES[families.index(analyse.family_key(config)) % len(LINE_STYLES)]
        colour = f"C{plan['lengths'].index(config[1]) % 10}"
        ax.step([max(won[0], 1)] + won, [0.0] + list(ys), where="post", linestyle=style,
                color=colour, label=analyse.config_name(config))
    ax.set_xscale("log")
    ax.set_ylim(0, 1.02)
    label(ax, "evaluations", "fraction of runs with the whole front", "ECDF of the runtimes")
    return save(fig, folder, "ecdf.png")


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
    of two panels per configuration family, a line per length."""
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
                table = progress_matrix(group, length, column)
                q1, median, q3 = np.quantile(table, [0.25, 0.5, 0.75], axis=0)
                xs = np.arange(table.shape[1])
                line, = ax.plot(xs, median, label=f"n={length}")
                ax.fill_between(xs, q1, q3, color=line.get_color(), alpha=0.2)
        for ax, what in zip(row, ("true front points covered", "hypervolume")):
            ax.set_title(f"{analyse.family_name(family)}: {what}", fontsize=9)
            ax.set_xscale("symlog", linthresh=10)
            ax.set_xlim(left=0)
            ax.set_ylim(0, 1.02)
        row[0].set_ylabel("fraction of the maximum\n(median, quartile band)")
        if row[0].get_legend_handles_labels()[0]:
            row[0].legend(fontsize=7)
    for ax in axes[-1]:
        ax.set_xlabel("generations of offspring")
    return save(fig, folder, "progress.png")


def read_front(path):
    """(f1, f2) of each line of an output file: identity, leading ones, trailing zeros,
    bits; both objectives are length minus a count."""
    points = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            words = line.split()
            if len(words) == 4:
                length = len(words[3])
                points.append((length - float(words[1]), length - float(words[2])))
    return points


def fronts(plan, runs, folder):
    """The final front of each configuration's median run against the true front."""
    configs = [c for c in analyse.all_configs(plan) if runs.get(c)]
    columns = min(4, max(1, len(configs)))
    rows = max(1, math.ceil(len(configs) / columns))
    fig, axes = plt.subplots(rows, columns, figsize=(3.2 * columns, 3.0 * rows), squeeze=False)
    for ax in axes.flat[len(configs):]:
        ax.axis("off")
    for ax, config in zip(axes.flat, configs):
        length = config[1]
        ax.plot(range(length + 1), range(length, -1, -1), "o", mfc="none", color="0.6",
                label="true front")
        run = analyse.median_run(plan, runs[config])
        path = os.path.join(run.folder, "output.txt")
        found = read_front(path) if os.path.exists(path) else []
        if found:
            ax.plot(*zip(*found), "x", color="C3", label=f"seed {run.seed}")
        ax.set_title(analyse.config_name(config), fontsize=8)
        ax.set_xlabel("f1", fontsize=8)
        ax.set_ylabel("f2", fontsize=8)
        ax.legend(fontsize=6)
    return save(fig, folder, "fronts.png")
