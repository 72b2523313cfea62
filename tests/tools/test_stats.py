"""The study's statistics against tables worked out by hand."""

import math
import os
import re
from pathlib import Path
from typing import Any, List, Sequence, Tuple

import pytest

from runs import row
from runs.study import analyse, plots, stats
from runs.study import plan as study_plan


@pytest.mark.parametrize(
    "costs, successes, expected",
    [
        # Two successes at 10 and 20, two runs stopped at a budget of 100: 230 / 2.
        ([10, 20, 100, 100], [True, True, False, False], 115.0),
        ([3, 5], [True, True], 4.0),
        ([7], [True], 7.0),
        # Nothing succeeded: the expectation is unknown.
        ([100, 100, 100], [False, False, False], None),
        ([], [], None),
    ],
)
def test_ert(costs: List[float], successes: List[bool], expected: Any) -> None:
    assert stats.ert(costs, successes) == expected


def test_ert_needs_a_flag_per_run() -> None:
    with pytest.raises(ValueError):
        stats.ert([1, 2], [True])


@pytest.mark.parametrize(
    "first, second, expected",
    [
        # x > y in 2 of 12 pairs (3 beats both 2s), x = y in 4 (each 2 of x ties each 2 of y):
        # (2 + 4 / 2) / 12.
        ([1, 2, 2, 3], [2, 2, 4], 1 / 3),
        ([2, 2, 4], [1, 2, 2, 3], 2 / 3),
        ([5, 5], [5], 0.5),
        ([9, 8], [1, 2, 3], 1.0),
        ([1], [2], 0.0),
    ],
)
def test_a12(first: List[float], second: List[float], expected: Any) -> None:
    assert stats.a12(first, second) == pytest.approx(expected)


def test_a12_needs_both_sides() -> None:
    with pytest.raises(ValueError):
        stats.a12([], [1])


@pytest.mark.parametrize(
    "pvalues, expected",
    [
        # Sorted 0.005, 0.01, 0.03, 0.04 times 4, 3, 2, 1 gives 0.02, 0.03, 0.06, 0.04; the
        # step-down keeps them rising, so the last becomes 0.06.
        ([0.01, 0.04, 0.03, 0.005], [0.03, 0.06, 0.06, 0.02]),
        # 0.5 times 2 is 1; the larger p may not fall below it.
        ([0.5, 0.6], [1.0, 1.0]),
        ([0.2], [0.2]),
        ([], []),
    ],
)
def test_holm(pvalues: List[float], expected: Any) -> None:
    assert stats.holm(pvalues) == pytest.approx(expected)


@pytest.mark.parametrize(
    "values, expected",
    [
        ([1, 2, 3, 4], (1.75, 2.5, 3.25)),
        ([10], (10, 10, 10)),
        ([4, 1, 3], (2.0, 3.0, 3.5)),
    ],
)
def test_quartiles_interpolate(values: List[float], expected: Any) -> None:
    assert stats.quartiles(values) == pytest.approx(expected)


def test_sample_sd() -> None:
    assert stats.sample_sd([3, 7]) == pytest.approx(math.sqrt(8))
    assert stats.sample_sd([3]) is None


def test_unsuccessful_runs_rank_last_and_tied() -> None:
    assert stats.ranked_costs([5, 7, 3], [True, False, True]) == [5, 8, 3]
    ranked = stats.ranked_costs([100, 100, 1, 2], [False, False, True, True])
    # Both unsuccessful runs above both successful ones: U of the first pair is 2 x 2. The
    # tie sends scipy to the normal approximation: variance 4/12 (5 - 6/12) = 1.5 with the
    # tie correction, z = (4 - 2 - 0.5) / sqrt(1.5) with the continuity correction.
    u, p = stats.mann_whitney(ranked[:2], ranked[2:])
    assert u == 4
    assert p == pytest.approx(math.erfc(1.5 / math.sqrt(1.5) / math.sqrt(2)))


def test_mann_whitney_exact_small_case() -> None:
    u, p = stats.mann_whitney([1, 2, 3], [4, 5, 6])
    assert u == 0
    assert p == pytest.approx(2 / 20)


def test_slope_of_a_power_law() -> None:
    lengths = [8, 16, 32]
    slope, intercept = stats.loglog_slope(lengths, [0.5 * n**3 for n in lengths])
    assert slope == pytest.approx(3)
    assert intercept == pytest.approx(math.log(0.5))
    assert stats.slope_interval(lengths, [[0.5 * n**3] * 3 for n in lengths], 1) == pytest.approx(
        (3, 3)
    )


def test_slope_interval_is_seeded_and_holds_the_fit() -> None:
    lengths = [8, 12, 16]
    samples = [[n**3 * f for f in (0.3, 0.5, 0.4, 0.7, 0.45)] for n in lengths]
    slope, _ = stats.loglog_slope(lengths, [sum(s) / len(s) for s in samples])
    low, high = stats.slope_interval(lengths, samples, seed=7)
    assert low is not None and high is not None and low <= slope <= high
    assert (low, high) == stats.slope_interval(lengths, samples, seed=7)
    assert stats.slope_interval(lengths, [[1.0], [2.0], [3.0]], seed=7) == (None, None)
    # Many resamples of the first length are all zeros, whose mean has no logarithm.
    assert stats.slope_interval(lengths[:2], [[0, 0, 4], [10, 20, 30]], seed=7) == (None, None)


@pytest.mark.parametrize(
    "values, expected",
    [
        # Mean 3, s = sqrt(2.5), s / sqrt(5) = sqrt(0.5); t(4) at 97.5 % is 2.776445 (table).
        ([1, 2, 3, 4, 5], (3 - 2.776445 * math.sqrt(0.5), 3 + 2.776445 * math.sqrt(0.5))),
        # Mean 10, s = sqrt(32), s / sqrt(2) = 4; t(1) at 97.5 % is 12.706205.
        ([6, 14], (10 - 12.706205 * 4, 10 + 12.706205 * 4)),
        ([7, 7, 7], (7, 7)),
        ([7], None),
    ],
)
def test_mean_interval(values: List[float], expected: Any) -> None:
    if expected is None:
        assert stats.mean_interval(values) is None
    else:
        assert stats.mean_interval(values) == pytest.approx(expected, abs=1e-5)


@pytest.mark.parametrize(
    "lengths, means, expected",
    [
        # Exact: 0.5 n^3 + 2 n^2 at two lengths.
        ([4, 10], [0.5 * 64 + 2 * 16, 0.5 * 1000 + 2 * 100], (0.5, 2)),
        # mean / n^3 = 3, 2, 2 at 1/n = 1, 1/2, 1/4: the line through them by least squares has
        # slope Sxz / Sxx = (5/12) / (7/24) = 10/7 and passes through the centroid (7/12, 7/3),
        # so b = 10/7 and a = 7/3 - 10/7 * 7/12 = 3/2.
        ([1, 2, 4], [3, 16, 128], (1.5, 10 / 7)),
    ],
)
def test_two_term_fit(lengths: List[int], means: List[float], expected: Any) -> None:
    assert stats.two_term_fit(lengths, means) == pytest.approx(expected)


def test_two_term_row_says_what_the_straight_line_sees_of_it() -> None:
    """0.5 n^3 + 4 n^2 at 4 and 8: 96 and 512. Its log-log slope over those two lengths is
    log2(512 / 96) = 2.415, well below 3; the fit is exact, so it deviates by nothing."""
    row = analyse.two_term([4, 8], [96, 512])
    assert (row["a_n3"], row["b_n2"]) == pytest.approx((0.5, 4))
    assert row["two_term_slope"] == pytest.approx(math.log2(512 / 96))
    assert row["two_term_deviation"] == pytest.approx(0, abs=1e-12)
    # Means 1, 1, 64 at 1, 2, 4 are 1, 1/8, 1 over n^3, on no line in 1/n: the fit misses.
    assert analyse.two_term([1, 2, 4], [1, 1, 64])["two_term_deviation"] > 0.1


@pytest.mark.parametrize(
    "family, name",
    [
        (("semo", 1, 1, 0, ""), "SEMO"),
        (("semo", 1, 2, 0, ""), "GSEMO"),
        (("semo", 4, 2, 0, ""), "GSEMO, μ = 4"),
        (("semo", 1, 2, 2, ""), "GSEMO, uniform cx"),
        (("semo", 1, 0, 1, ""), "SEMO, no mutation, 1-point cx"),
        (("nsga2", 20, 2, 1, ""), "NSGA-II, bit-wise, 1-point cx, μ = 20"),
        (("deap-spea2", 8, 1, 0, ""), "SPEA2 (DEAP), 1-bit, μ = 8"),
        (("nsga2", 0, 2, 0, "4n+4"), "NSGA-II, bit-wise, N = 4(n + 1)"),
        (("nsga2", 0, 2, 0, "n+1"), "NSGA-II, bit-wise, N = n + 1"),
        (("nsga2", 0, 2, 0, "2n"), "NSGA-II, bit-wise, N = 2n"),
    ],
)
def test_readable_names(family: analyse.Family, name: str) -> None:
    assert analyse.readable_name(family) == name


def test_the_glossary_explains_every_name_used_and_no_other() -> None:
    text = analyse.glossary([("semo", 1, 1, 0, ""), ("nsga2", 20, 2, 1, "")])
    for term in ("SEMO:", "bit-wise:", "1-point cx:", "μ:"):
        assert term in text
    for term in ("GSEMO:", "uniform cx:", "1-bit:", "N:"):
        assert term not in text
    assert "N: the population" in analyse.glossary([("nsga2", 0, 2, 0, "n+1")])
    assert analyse.glossary([]) == ""


@pytest.mark.parametrize(
    "fraction, length, points",
    [(0.25, 8, 3), (0.5, 7, 4), (0.75, 16, 13), (1.0, 16, 17), (0.5, 9, 5), (0.25, 15, 4)],
)
def test_target_points(fraction: float, length: int, points: int) -> None:
    assert stats.target_points(fraction, length) == points


def test_plan_errors_name_the_problem() -> None:
    base = "lengths 4\npops 1\nseeds 1-3\nbudget 10\n"
    assert study_plan.parse(base)["seeds"] == [1, 2, 3]
    for text, message in [
        (base + "lengths 5\n", "given twice"),
        (base + "colour red\n", "unknown keyword 'colour'"),
        ("pops 1\nseeds 1\nbudget 10\n", "'lengths' is required"),
        (base.replace("1-3", "3-"), "numbers and ranges"),
        (base.replace("lengths 4", "lengths 016"), "without leading zeros"),
        (base.replace("budget 10", "budget 08"), "without leading zeros"),
        (base.replace("1-3", "3-1"), "runs backwards"),
        (base + "mutation_types 1,3\n", "takes 0, 1 and 2"),
        (base + "mutation_probability 1.5\n", "from 0 to 1"),
        (base.replace("budget 10", "budget 0"), "at least one generation"),
    ]:
        with pytest.raises(study_plan.PlanError, match=message):
            study_plan.parse(text)


def write_run(
    folder: str,
    seed: int,
    length: int,
    pop: int,
    trace: Sequence[Tuple[int, int, float]],
    status: str = "0",
) -> None:
    """A run as the sweep leaves it: a folder with the trace and a row beside it."""
    name = os.path.join(folder, f"s{seed}-l{length}-p{pop}")
    os.makedirs(name)
    with open(os.path.join(name, "trace.csv"), "w") as f:
        f.write("run,generation,archive_size,front_points,hypervolume,elapsed_s\n")
        for generation, points, volume in trace:
            f.write(f"1,{generation},{points},{points},{volume},0.0\n")
    row.write(
        name + ".row",
        {
            "seed": seed,
            "variator_seed": seed,
            "length": length,
            "alpha": pop,
            "mu": pop,
            "lambda": pop,
            "algorithm": "semo",
            "wall_s": "1.0",
            "status": status,
        },
    )


def test_summary_and_fixed_targets_from_traces(tmp_path: Path) -> None:
    """Length 4 (5 front points, hypervolume at most 15), lambda 2, budget 10: seed 1 covers
    the front in trace generation 4 (3 generations of offspring, 6 evaluations), seed 2 in
    generation 8 (14 evaluations), seed 3 never (budget: 20), seed 4 failed."""
    plan = study_plan.parse("lengths 4\npops 2\nseeds 1-4\nbudget 10\nmutation_types 1\n")
    group = os.path.join(tmp_path, "runs", "semo-m1-r0")
    write_run(group, 1, 4, 2, [(1, 1, 4), (2, 2, 8), (3, 4, 12), (4, 5, 15)])
    write_run(group, 2, 4, 2, [(1, 2, 4), (5, 3, 10), (8, 5, 15)])
    write_run(group, 3, 4, 2, [(1, 1, 2)] + [(g, 4, 14) for g in range(2, 12)])
    write_run(group, 4, 4, 2, [(1, 1, 2)], status="124")
    runs, failed = analyse.load(plan, str(tmp_path))
    assert [f[1] for f in failed] == [4]
    (row,) = analyse.summary_rows(plan, runs)
    assert row["runs"] == 3 and row["successes"] == 2
    assert row["ert_evaluations"] == (6 + 14 + 20) / 2
    assert row["mean_evaluations"] == 10 and row["median_evaluations"] == 10
    assert row["sd_evaluations"] == pytest.approx(math.sqrt(32))
    # 10 -/+ 12.706205 * 4, the lower end cut at 0.
    assert (row["mean_low_95"], row["mean_high_95"]) == pytest.approx(
        (0, 10 + 12.706205 * 4), abs=1e-5
    )
    assert (row["q1_evaluations"], row["q3_evaluations"]) == (8, 12)
    assert row["mean_generations"] == 5
    assert row["evaluations_per_n3"] == 10 / 64
    (targets,) = analyse.fixed_target_rows(plan, runs)
    # 25 %: 2 points; seed 1 after 1 generation (2), seed 2 at once (0), seed 3 at 1 (2).
    assert targets["ert_points_25"] == pytest.approx((2 + 0 + 2) / 3)
    # 75 %: 4 points: 4, 14 and 2 evaluations.
    assert targets["ert_points_75"] == pytest.approx((4 + 14 + 2) / 3)
    # 100 %: what the summary says.
    assert targets["ert_points_100"] == row["ert_evaluations"]
    # 50 % of 15 is 7.5: seed 1 at 2, seed 2 at 8, seed 3 at 2 evaluations.
    assert targets["ert_hypervolume_50"] == pytest.approx(12 / 3)
    # Seed 3 never reaches 15.
    assert targets["ert_hypervolume_100"] == pytest.approx((6 + 14 + 20) / 2)


def test_comparisons_pair_one_setting_at_one_length(tmp_path: Path) -> None:
    """Two mutation types by two populations at one length: four pairs differ in one
    setting, the two diagonal pairs in two and are not compared."""
    plan = study_plan.parse("lengths 2\npops 1,2\nseeds 1-2\nbudget 5\nmutation_types 1,2\n")
    for m in (1, 2):
        for p in (1, 2):
            group = os.path.join(tmp_path, "runs", f"semo-m{m}-r0")
            for seed in (1, 2):
                write_run(group, seed, 2, p, [(1, 1, 1), (seed + m, 3, 6)])
    runs, _ = analyse.load(plan, str(tmp_path))
    rows = analyse.comparison_rows(plan, runs)
    assert sorted(r["setting"] for r in rows) == ["mu", "mu", "mutation_type", "mutation_type"]
    assert all(r["p_holm"] >= r["p"] for r in rows)
    assert stats.holm([r["p"] for r in rows]) == [r["p_holm"] for r in rows]


def test_fronts_show_the_worst_unsuccessful_run_or_nothing(tmp_path: Path) -> None:
    """Length 4, budget 10: seed 1 covers the front, seeds 2 and 3 end with 3 and 2 of its 5
    points. The figure shows seed 3; with seed 1 alone every run succeeded, and an earlier
    figure in the folder goes, so that the page cannot show a stale one."""
    plan = study_plan.parse("lengths 4\npops 1\nseeds 1-3\nbudget 10\nmutation_types 1\n")
    group = os.path.join(tmp_path, "runs", "semo-m1-r0")
    write_run(group, 1, 4, 1, [(1, 1, 4), (5, 5, 15)])
    write_run(group, 2, 4, 1, [(1, 1, 4)] + [(g, 3, 12) for g in range(2, 12)])
    write_run(group, 3, 4, 1, [(1, 1, 4)] + [(g, 2, 10) for g in range(2, 12)])
    runs, _ = analyse.load(plan, str(tmp_path))
    (config,) = runs
    assert {c: r.seed for c, r in plots.unsuccessful(plan, runs).items()} == {config: 3}
    assert plots.fronts(plan, runs, str(tmp_path)) == "fronts.png"
    for name in ("fronts.png", "fronts.pdf"):
        assert os.path.getsize(os.path.join(tmp_path, name)) > 0
    only_won = {config: [r for r in runs[config] if r.seed == 1]}
    assert plots.unsuccessful(plan, only_won) == {}
    assert plots.fronts(plan, only_won, str(tmp_path)) is None
    assert not os.path.exists(os.path.join(tmp_path, "fronts.png"))
    assert not os.path.exists(os.path.join(tmp_path, "fronts.pdf"))


def test_the_lower_order_fits_find_the_exponent_that_made_the_means() -> None:
    """Means of exactly 0.26 + 0.67 n^-1/2 (times n^3) with 1 % errors: k free lands on 1/2
    with an interval that holds it, k = 1/2 fits with chi-square 0 and k = 1 is rejected."""
    lengths = [8, 12, 16, 24, 32, 48, 64]
    ratios = [0.26 + 0.67 / math.sqrt(n) for n in lengths]
    errors = [0.01 * r for r in ratios]
    free = stats.free_exponent(lengths, ratios, errors)
    assert free is not None
    assert free["k"] == pytest.approx(0.5)
    assert free["k_low"] < 0.5 < free["k_high"]
    assert (free["a"], free["c"]) == pytest.approx((0.26, 0.67), rel=1e-6)
    half = stats.lower_order_fit(lengths, ratios, errors, 0.5)
    assert half["chi2"] == pytest.approx(0, abs=1e-9) and half["dof"] == 5
    assert stats.lower_order_fit(lengths, ratios, errors, 1.0)["p"] < 0.05
    # Errors a hundred times larger: both candidates pass and k is bounded on neither side.
    loose = [100 * e for e in errors]
    assert stats.lower_order_fit(lengths, ratios, loose, 1.0)["p"] > 0.05
    wide = stats.free_exponent(lengths, ratios, loose)
    assert wide is not None
    assert wide["k_low"] is None and wide["k_high"] is None
    assert stats.free_exponent(lengths[:3], ratios[:3], errors[:3]) is None


def test_weighted_line_by_hand() -> None:
    """y = 1, 3, 4 at x = 0, 1, 2 with the middle point weighted 4 times: the normal
    equations 6a + 6c = 17 and 6a + 8c = 20 give c = 3/2 and a = 4/3, residuals -1/3, 1/6
    and -1/3, and chi-square 1/9 + 4/36 + 1/9 = 1/3."""
    a, c, chi2 = stats.weighted_line([0, 1, 2], [1, 3, 4], [1, 0.5, 1])
    assert (a, c, chi2) == pytest.approx((4 / 3, 3 / 2, 1 / 3))


def test_local_slopes_come_from_consecutive_means() -> None:
    """Means 100 and 800 at n = 10 and 20 give slope 3; standard errors of 1 % on each make
    the half-width 1.96 * sqrt(2) * 0.01 / log 2."""
    ((n1, n2, slope, low, high),) = stats.local_slopes([10, 20], [100, 800], [1, 8])
    assert (n1, n2, slope) == (10, 20, pytest.approx(3))
    half = 1.959964 * math.sqrt(2) * 0.01 / math.log(2)
    assert (low, high) == pytest.approx((3 - half, 3 + half), rel=1e-6)
    assert len(stats.local_slopes([8, 12, 16], [1, 2, 3], [0.1] * 3)) == 2


def test_pops_may_follow_the_length() -> None:
    plan = study_plan.parse(
        "lengths 8,16\npops 4n+4,n+1,2\nseeds 1-2\nbudget 10\n" "algorithms nsga2\n"
    )
    assert study_plan.pops_at(plan, 8) == [36, 9, 2]
    assert [p.readable for p in study_plan.forms(plan)] == ["4(n + 1)", "n + 1"]
    sweeps = study_plan.sweeps(plan, study_plan.groups(plan)[0])
    assert [s.folder for s in sweeps] == [
        "runs/nsga2-m2-r0",
        "runs/nsga2-m2-r0/pop-4n+4-l8",
        "runs/nsga2-m2-r0/pop-4n+4-l16",
        "runs/nsga2-m2-r0/pop-n+1-l8",
        "runs/nsga2-m2-r0/pop-n+1-l16",
    ]
    # N is the archive too, one setting per sweep.
    assert sweeps[2].options == {"alpha": "68"} and sweeps[2].runs == ((1, 16, 68), (2, 16, 68))
    assert study_plan.run_count(plan) == 12
    for text, message in [
        ("pops n+01", "forms of n"),
        ("pops 4m", "forms of n"),
        ("pops n+1,n+1", "lists a value twice"),
        ("pops 0n", "at least 1"),
    ]:
        with pytest.raises(study_plan.PlanError, match=message):
            study_plan.parse(f"lengths 8\n{text}\nseeds 1\nbudget 10\n")


def test_a_population_form_is_one_family_across_lengths(tmp_path: Path) -> None:
    """Runs of N = n + 1 at lengths 2 and 4 (pop 3 and 5) load as one family whose scaling
    row and local slope span both lengths, named by its form."""
    plan = study_plan.parse("lengths 2,4\npops n+1\nseeds 1-3\nbudget 50\nmutation_types 1\n")
    for length in (2, 4):
        folder = os.path.join(tmp_path, "runs", "semo-m1-r0", f"pop-n+1-l{length}")
        for seed in (1, 2, 3):
            write_run(
                folder, seed, length, length + 1, [(1, 1, 1), (1 + seed * length, length + 1, 9)]
            )
    runs, failed = analyse.load(plan, str(tmp_path))
    assert failed == [] and sorted(runs) == [
        ("semo", 2, 3, 1, 0, "n+1"),
        ("semo", 4, 5, 1, 0, "n+1"),
    ]
    (scaling,) = analyse.scaling_rows(plan, runs)
    assert scaling["family"] == "semo mu=n+1 m1 r0" and scaling["lengths"] == "2 4"
    (local,) = analyse.local_slope_rows(plan, runs)
    # Means 3 * 2 * 2 = 12 at n = 2 and 5 * 2 * 4 = 40 at n = 4.
    assert local["slope"] == pytest.approx(math.log(40 / 12) / math.log(2))
    assert analyse.readable_config(("semo", 2, 3, 1, 0, "n+1")) == "SEMO, N = n + 1, n = 2"


def test_the_page_reports_the_fits_and_local_slopes_and_claims_no_lower_order_form(
    tmp_path: Path,
) -> None:
    """Four lengths of made-up SEMO runs through the report: the page gives the free k, both
    candidates' chi-squares and the local slopes with intervals, bounds the slopes to the
    lengths measured and states no one lower-order term as the explanation."""
    from runs.study import main

    text = "name fits\nlengths 4,6,8,10\npops 1\nseeds 1-6\nbudget 5000\nmutation_types 1\n"
    plan_path = tmp_path / "fits.plan"
    plan_path.write_text(text)
    plan = study_plan.parse(text)
    group = os.path.join(tmp_path, "runs", "semo-m1-r0")
    for length in plan["lengths"]:
        for seed in plan["seeds"]:
            end = 2 + int(0.4 * length**3 * (0.5 + seed / 6))
            write_run(group, seed, length, 1, [(1, 1, 1), (end, length + 1, 9)])
    main.report(plan, str(plan_path), str(tmp_path), "runs")
    page = (tmp_path / "index.html").read_text()
    assert "with k free" in page and "95 % profile interval" in page
    assert re.search(r"k = 1, the form a·n³ \+ c·n², has χ² = [0-9.]+ on 2 degrees", page)
    assert re.search(r"k = 1/2, a·n³ \+ c·n\^2\.5, has χ² = [0-9.]+ on 2", page)
    assert ("cannot tell" in page) or ("rejected at the 5 % level" in page)
    for pair in ("n = 4 to 6", "n = 6 to 8", "n = 8 to 10"):
        assert pair in page
    assert re.search(r"<td>\d\.\d\d \(\d\.\d\d – \d\.\d\d\)</td>", page)
    assert "say nothing of lengths beyond n = 10" in page
    assert "plus a term in n²" not in page and "rises to" not in page
    with open(tmp_path / "local_slopes.csv") as f:
        assert f.readline().strip() == ",".join(analyse.LOCAL_SLOPE_COLUMNS)
        assert len(f.readlines()) == 3


def test_the_page_says_where_means_are_of_the_successful_runs_alone() -> None:
    from runs.study import page

    rows = [
        {
            "algorithm": "nsga2",
            "length": n,
            "mu": n + 1,
            "mutation_type": 2,
            "recombination_type": 0,
            "pop_form": "n+1",
            "runs": 10,
            "successes": s,
        }
        for n, s in ((8, 10), (16, 4), (24, 0), (32, 2))
    ]
    (said,) = page.partial_successes(rows)
    assert said.startswith("NSGA-II, bit-wise, N = n + 1: at n = 16, 32 some runs did not")
    assert page.partial_successes(rows[:1]) == []
