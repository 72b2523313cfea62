"""The figures as print would take them, drawn from made-up runs of the example plans and of
a study whose axes span about two decades: widths, text sizes, tick labels that keep apart,
legends of two entries or more, a palette that stays apart in grey, and PDF fonts."""

import os
import shutil
import subprocess
from pathlib import Path
from typing import Dict, List, Tuple

import numpy as np
import pytest
from matplotlib.figure import Figure

from runs.programs import EXAMPLES
from runs.study import analyse, check_figures, plots
from runs.study import plan as study_plan

# n = 8 to 32 with GSEMO: progress over 4 decades of generations and runtimes over about two.
TWO_DECADES = """name two-decades
lengths 8,12,16,24,32
pops 1
algorithms semo
mutation_types 2
seeds 1-12
budget 200000
"""
PLANS = {
    name: os.path.join(EXAMPLES, name)
    for name in ("study.plan", "semo-scaling.plan", "gsemo-scaling.plan", "nsga2-lotz.plan")
}


def made_up_runs(plan: Dict, seeds: int, missed: float) -> Dict[analyse.Config, List[analyse.Run]]:
    """Runs whose traces cover the front after a gamma-distributed number of generations
    around 0.3 n^3 / lambda, a share of them never within the budget."""
    rng = np.random.default_rng(1)
    budget = min(plan["budget"], 150000)
    runs = {}
    for config in analyse.all_configs(plan):
        length, lam = config[1], config[2]
        group = []
        for seed in range(1, seeds + 1):
            hit = rng.random() >= missed
            generations = min(budget, max(2, int(rng.gamma(4, 0.3 * length**3 / lam / 4))))
            generations = generations if hit else budget
            top = length + 1 if hit else length - 1
            points = 1 + np.arange(generations + 1) * (top - 1) // generations
            trace = [(g + 1, int(p), float(p * (length + 2) / 2)) for g, p in enumerate(points)]
            group.append(analyse.Run(config, seed, "/nonexistent", trace))
        runs[config] = group
    return runs


def drawn(plan_text: str, seeds: int = 6, missed: float = 0.0) -> List[Tuple[str, Figure]]:
    plan = study_plan.parse(plan_text)
    return plots.draw_all(plan, made_up_runs(plan, seeds, missed))


@pytest.mark.parametrize("name", sorted(PLANS) + ["two decades"])
def test_every_figure_prints_at_its_width_with_readable_apart_labels(name: str) -> None:
    text = TWO_DECADES if name == "two decades" else open(PLANS[name]).read()
    figures = drawn(text, missed=0.2 if "nsga2" in name else 0.0)
    assert {n for n, _ in figures} >= {"runtime", "ecdf", "progress"}
    for figure_name, fig in figures:
        assert check_figures.problems(fig, figure_name) == []
        plots.plt.close(fig)


def test_the_check_finds_what_print_would_refuse() -> None:
    """A figure 11.5 inches wide with 6-point text, a legend of one entry and tick labels
    crowded on a narrow log axis."""
    fig = plots.plt.figure(figsize=(11.5, 1.5))
    ax = fig.subplots()
    ax.plot([1, 1e6], [1, 2], label="only")
    ax.set_xscale("log")
    ax.xaxis.set_major_locator(plots.LogLocator(base=10, subs=(1, 2, 3, 5, 7)))
    ax.xaxis.set_major_formatter(plots.FuncFormatter(plots.plain_number))
    ax.set_title("small", fontsize=6)
    ax.legend()
    fig.set_size_inches(11.5, 1.5)
    found = check_figures.problems(fig, "bad")
    assert any("11.50 inches wide" in p for p in found)
    assert any("'small' is 6 points" in p for p in found)
    assert any("one entry, 'only'" in p for p in found)
    assert any("tick labels" in p and "touch or overlap" in p for p in found)
    plots.plt.close(fig)


def test_log_ticks_thin_out_as_the_axis_narrows() -> None:
    """The same two decades on a wide and on a narrow axis: the wide one labels 1, 2 and 5
    (or more) per decade, the narrow one fewer, and both keep their labels apart."""
    counts = []
    for width in (7.0, 1.2):
        fig = plots.new_figure(width, 2.0)
        ax = fig.subplots()
        ax.plot([100, 10000], [0, 1])
        ax.set_xscale("log")
        plots.fit_log_ticks(fig, [ax.xaxis])
        assert plots.labels_apart(ax.xaxis)
        counts.append(len(plots.label_boxes(ax.xaxis)))
        plots.plt.close(fig)
    assert counts[0] >= 7 and counts[1] < counts[0]


@pytest.mark.parametrize("count", [2, 3, 5, 7, 8])
def test_the_palette_stays_apart_in_grey(count: int) -> None:
    """Lightness rises by at least 7 units of L* from one colour to the next, several times
    the least difference a reader sees in grey."""
    shades = [plots.grey(c) for c in plots.palette(count)]
    assert min(b - a for a, b in zip(shades, shades[1:])) >= 7


@pytest.mark.skipif(shutil.which("pdffonts") is None, reason="pdffonts (poppler-utils) missing")
def test_the_pdfs_embed_truetype_and_no_type3_font(tmp_path: Path) -> None:
    (name, fig), *_ = drawn(TWO_DECADES)
    plots.save(fig, str(tmp_path), name)
    pdf = str(tmp_path / f"{name}.pdf")
    listing = subprocess.run(["pdffonts", pdf], capture_output=True, text=True, check=True)
    assert "TrueType" in listing.stdout
    assert check_figures.pdf_problems(pdf) == []
    width, sizes = check_figures.pdf_sizes(pdf)
    assert width == pytest.approx(7.0) and min(sizes) == 7.0
    # The same check sees a Type 3 font when matplotlib is left at its default.
    with plots.matplotlib.rc_context({"pdf.fonttype": 3}):
        (name, fig), *_ = drawn(TWO_DECADES)
        plots.save(fig, str(tmp_path), "type3")
    assert check_figures.type3_fonts(str(tmp_path / "type3.pdf"))


@pytest.mark.parametrize(
    "text, width",
    [
        ("NSGA-II, bit-wise, N = n + 1, n = 16, seed 36: 12 of 17 points", 28),
        ("n³ guide, through NSGA-II, bit-wise, N = 4(n + 1) at n = 8", 46),
        ("GSEMO: k = 1/2, χ² = 19.9 on 3", 12),
    ],
)
def test_wrapped_text_never_breaks_inside_a_term(text: str, width: int) -> None:
    lines = plots.wrap(text, width).split("\n")
    assert len(lines) > 1
    for line in lines:
        assert not line.rstrip().endswith(("=", "+")) and not line.lstrip().startswith(("=", "+"))
    assert " ".join(lines).replace("\u00a0", " ") == text


def test_interval_bars_show_beside_and_over_their_markers() -> None:
    """Hollow markers, the bars drawn over them, and caps longer than a marker is wide, so
    that an interval shorter than the marker still shows at its sides."""
    (_, fig), *_ = drawn(open(PLANS["semo-scaling.plan"]).read())
    containers = [c for ax in fig.axes for c in ax.containers]
    assert containers
    for container in containers:
        marker, caps, (bars,) = container.lines
        assert marker.get_markerfacecolor() in ("white", (1.0, 1.0, 1.0, 1.0))
        assert all(cap.get_markersize() > marker.get_markersize() for cap in caps)
        assert bars.get_zorder() >= marker.get_zorder()
    plots.plt.close(fig)
