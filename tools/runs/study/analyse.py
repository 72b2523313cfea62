"""From the run folders of a study to its tables.

A run's cost is counted in evaluations: the offspring created up to and including the
generation in which the archive first held the whole true front. The initial population
is not counted. The selector's trace numbers its generations from 1, the generation of
the initial population, so trace generation g means g - 1 generations of offspring and
(g - 1) * lambda evaluations. A run that never covers the front within the budget is
unsuccessful and costs the budget.
"""

import csv
import glob
import math
import os
from itertools import combinations
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple

from runs import catalogue
from runs import row as run_row

from . import plan as study_plan
from . import stats
from .plan import Group, PopForm

# (algorithm, length, mu, mutation type, recombination type, population form or "")
Config = Tuple[str, int, int, int, int, str]
# A configuration apart from its length: (algorithm, mu, mutation, recombination, form)
Family = Tuple[str, int, int, int, str]
# (configuration, seed, run folder, status) of a run that failed
Failed = Tuple[Config, int, str, str]
Row = Dict[str, Any]
# Whether a trace line (front points, hypervolume) meets a target.
Reached = Callable[[int, float], bool]

FRACTIONS = (0.25, 0.5, 0.75, 1.0)
# The settings that tell two configurations apart; length is never one of them, since
# configurations are compared only at the same length.
SETTINGS = ("algorithm", "mu", "mutation_type", "recombination_type", "pop_form")


class Run:
    """One finished run: its settings, its trace and where it stopped."""

    def __init__(
        self, config: "Config", seed: int, folder: str, trace: List[Tuple[int, int, float]]
    ) -> None:
        self.config = config
        self.seed = seed
        self.folder = folder
        self.trace = trace  # [(generation, front_points, hypervolume)]

    @property
    def length(self) -> int:
        return self.config[1]

    @property
    def lam(self) -> int:
        return self.config[2]

    def first_generation(self, reached: Reached) -> Optional[int]:
        """Generations of offspring until the trace first meets the condition, or None."""
        for generation, points, volume in self.trace:
            if reached(points, volume):
                return generation - 1
        return None

    def cost(self, budget: int, reached: Reached) -> Tuple[int, bool]:
        generations = self.first_generation(reached)
        if generations is None:
            return budget * self.lam, False
        return generations * self.lam, True

    def covered(self, points: int, _volume: float) -> bool:
        return points == self.length + 1


Runs = Dict[Config, List[Run]]


def outcomes(plan: Dict, group: Sequence[Run]) -> List[Tuple[int, bool]]:
    """(evaluations, covered) of each run of a configuration."""
    return [r.cost(plan["budget"], r.covered) for r in group]


def successful_costs(plan: Dict, group: Sequence[Run]) -> List[int]:
    return [c for c, covered in outcomes(plan, group) if covered]


def config_key(group: Group, length: int, pop: int, form: Optional[PopForm] = None) -> Config:
    """(algorithm, length, mu, mutation type, recombination type, the form of n that mu
    follows or ""); lambda = mu."""
    _, algorithm, mutation, recombination = group
    return (algorithm, length, pop, mutation, recombination, form.text if form else "")


def config_name(config: Config) -> str:
    algorithm, length, mu, mutation, recombination, form = config
    return f"{algorithm} n={length} mu={mu} m{mutation} r{recombination}" + (
        f" pop={form}" if form else ""
    )


def family_key(config: Config) -> Family:
    """A configuration apart from its length: a population that follows a form of n is
    the form (and mu 0), since its number changes with the length."""
    algorithm, _, mu, mutation, recombination, form = config
    return (algorithm, 0 if form else mu, mutation, recombination, form)


def family_config(family: Family, length: int) -> Config:
    """The configuration of a family at one length."""
    algorithm, mu, mutation, recombination, form = family
    pop = study_plan.pop_form(form).at(length) if form else mu
    return (algorithm, length, pop, mutation, recombination, form)


def family_name(family: Family) -> str:
    algorithm, mu, mutation, recombination, form = family
    return f"{algorithm} mu={form or mu} m{mutation} r{recombination}"


def row_config(row: Dict[str, Any]) -> Config:
    """The configuration of a summary row."""
    return (
        row["algorithm"],
        row["length"],
        row["mu"],
        row["mutation_type"],
        row["recombination_type"],
        row.get("pop_form") or "",
    )


# The names a reader of the page sees, from the run tools' tables of operators and selectors.
# The semo selector with one-bit mutation and no crossover is SEMO, with bit-wise mutation
# GSEMO; any other setting is spelt out after the selector's name, and mu (= lambda) is given
# wherever it is not SEMO's 1.
TERMS = {
    "SEMO": "SEMO: the semo selector (an archive of every non-dominated point found, parents "
    "drawn from it uniformly) with one-bit mutation (one bit, chosen uniformly, "
    "flipped) and no crossover",
    "GSEMO": "GSEMO: the semo selector with bit-wise mutation (each bit flipped "
    "independently with chance 1/n) and no crossover",
    **{o.label: f"{o.label}: {o.term}" for o in catalogue.OPERATORS if o.term},
    "μ": "μ: parents per generation, equal to λ, the offspring per generation",
    "N": "N: the population, a size that grows with n: the archive α, the parents μ and the "
    "offspring λ per generation all hold N",
}


def readable_terms(family: Family) -> List[str]:
    """The parts of a family's readable name, each a key of TERMS or a selector's name."""
    algorithm, mu, mutation, recombination, form = family
    parts = []
    semo = catalogue.operator("mutation", mutation).semo
    if algorithm == "semo" and semo:
        parts.append(semo)
    else:
        chosen = catalogue.SELECTORS.get(algorithm)
        parts += [
            chosen.label if chosen else algorithm,
            catalogue.operator("mutation", mutation).label,
        ]
    crossover = catalogue.operator("recombination", recombination).label
    if crossover:
        parts.append(crossover)
    if form:
        parts.append(f"N = {study_plan.pop_form(form).readable}")
    elif algorithm != "semo" or mu != 1:
        parts.append(f"μ = {mu}")
    return parts


def readable_name(family: Family) -> str:
    """SEMO, GSEMO, 'GSEMO, μ = 4', 'NSGA-II, bit-wise, 1-point cx, μ = 20'."""
    return ", ".join(readable_terms(family))


def readable_config(config: Config) -> str:
    return f"{readable_name(family_key(config))}, n = {config[1]}"


def glossary(families: Sequence[Family]) -> str:
    """One sentence that explains every name and abbreviation the families' names use."""
    used = []
    for family in families:
        for part in readable_terms(family):
            term = part.split(" = ")[0] if part.startswith(("μ = ", "N = ")) else part
            if term in TERMS and term not in used:
                used.append(term)
    return "; ".join(TERMS[t] for t in sorted(used, key=list(TERMS).index)) + "." if used else ""


def read_trace(path: str) -> List[Tuple[int, int, float]]:
    rows = []
    with open(path, newline="", encoding="utf-8") as f:
        for row in csv.DictReader(f):
            rows.append(
                (int(row["generation"]), int(row["front_points"]), float(row["hypervolume"]))
            )
    return rows


def load(plan: Dict, study_dir: str) -> Tuple[Dict[Config, List[Run]], List[Failed]]:
    """The runs of the study that have finished, and those that failed, by configuration.
    A run has finished when the sweep wrote its row; a row whose status is not 0 is a
    failed run, kept out of every statistic and listed on the page."""
    runs: Dict[Config, List[Run]] = {}
    failed: List[Failed] = []
    for group in study_plan.groups(plan):
        for part in study_plan.sweeps(plan, group):
            planned = {(s, n, p) for s, n, p in part.runs}
            for row_file in sorted(glob.glob(os.path.join(study_dir, part.folder, "*.row"))):
                fields = run_row.read(row_file)
                # A row cut short (the sweep was stopped while writing it) is no finished run.
                if fields is None:
                    continue
                seed, length, pop = int(fields["seed"]), int(fields["length"]), int(fields["mu"])
                if (seed, length, pop) not in planned:
                    continue
                config = config_key(group, length, pop, part.form)
                folder = row_file[: -len(".row")]
                trace_path = os.path.join(folder, "trace.csv")
                if fields["status"] != "0" or not os.path.exists(trace_path):
                    failed.append((config, seed, folder, fields["status"]))
                    continue
                runs.setdefault(config, []).append(
                    Run(config, seed, folder, read_trace(trace_path))
                )
    for config in runs:
        runs[config].sort(key=lambda r: r.seed)
    return runs, failed


def all_configs(plan: Dict) -> List[Config]:
    return sorted(
        {
            config_key(g, n, p, part.form)
            for g in study_plan.groups(plan)
            for part in study_plan.sweeps(plan, g)
            for _, n, p in part.runs
        }
    )


def summary_rows(plan: Dict, runs: Runs) -> List[Row]:
    rows = []
    for config in all_configs(plan):
        group = runs.get(config, [])
        algorithm, length, mu, mutation, recombination, form = config
        costs, hits = zip(*outcomes(plan, group)) if group else ((), ())
        won = [c for c, s in zip(costs, hits) if s]
        gens = [g for g in (r.first_generation(r.covered) for r in group) if g is not None]
        row: Row = {
            "algorithm": algorithm,
            "length": length,
            "mu": mu,
            "lambda": mu,
            "mutation_type": mutation,
            "recombination_type": recombination,
            "runs": len(group),
            "successes": len(won),
            "pop_form": form,
            "ert_evaluations": stats.ert(costs, hits) if group else None,
        }
        if won:
            q1, median, q3 = stats.quartiles(won)
            mean = sum(won) / len(won)
            sd = stats.sample_sd(won)
            interval = stats.mean_interval(won)
            if interval:
                # Evaluations are never negative: the interval is cut at 0.
                row.update(mean_low_95=max(interval[0], 0.0), mean_high_95=interval[1])
            row.update(
                mean_evaluations=mean,
                sd_evaluations=sd,
                median_evaluations=median,
                q1_evaluations=q1,
                q3_evaluations=q3,
                mean_generations=sum(gens) / len(gens),
                evaluations_per_n3=mean / length**3,
            )
        rows.append(row)
    return rows


# The interval of the mean and the population's form come last, so that every column of
# earlier studies keeps its place.
SUMMARY_COLUMNS = [
    "algorithm",
    "length",
    "mu",
    "lambda",
    "mutation_type",
    "recombination_type",
    "runs",
    "successes",
    "ert_evaluations",
    "mean_evaluations",
    "sd_evaluations",
    "median_evaluations",
    "q1_evaluations",
    "q3_evaluations",
    "mean_generations",
    "evaluations_per_n3",
    "mean_low_95",
    "mean_high_95",
    "pop_form",
]


def fixed_target_rows(plan: Dict, runs: Runs) -> List[Row]:
    rows = []
    for config in all_configs(plan):
        group = runs.get(config, [])
        length = config[1]
        best = (length + 1) * (length + 2) / 2
        row = {"configuration": config_name(config), "runs": len(group)}
        for fraction in FRACTIONS:
            label = f"{round(fraction * 100)}"
            points = stats.target_points(fraction, length)
            volume = fraction * best
            for kind, reached in (
                ("points", lambda p, v, t=points: p >= t),
                ("hypervolume", lambda p, v, t=volume: v >= t - 1e-9),
            ):
                outcome = [r.cost(plan["budget"], reached) for r in group]
                value = stats.ert(*zip(*outcome)) if outcome else None
                row[f"ert_{kind}_{label}"] = value
        rows.append(row)
    return rows


FIXED_TARGET_COLUMNS = (
    ["configuration", "runs"]
    + [f"ert_points_{round(f * 100)}" for f in FRACTIONS]
    + [f"ert_hypervolume_{round(f * 100)}" for f in FRACTIONS]
)


def scaling_rows(plan: Dict, runs: Runs) -> List[Row]:
    """One fit per configuration family over the lengths at which some run succeeded and
    the successes took at least one evaluation on average (a mean of 0, a front covered by
    the initial population, has no logarithm)."""
    rows = []
    families = sorted({family_key(c) for c in all_configs(plan)})
    for family in families:
        lengths, samples = [], []
        for length in plan["lengths"]:
            won = successful_costs(plan, runs.get(family_config(family, length), []))
            if won and sum(won) > 0:
                lengths.append(length)
                samples.append(won)
        row: Row = {
            "family": family_name(family),
            "lengths": " ".join(map(str, lengths)),
            "slope": None,
            "slope_low": None,
            "slope_high": None,
            "intercept": None,
        }
        if len(lengths) >= 2:
            means = [sum(s) / len(s) for s in samples]
            row["slope"], row["intercept"] = stats.loglog_slope(lengths, means)
            interval = stats.slope_interval(lengths, samples, plan["bootstrap_seed"])
            row["slope_low"], row["slope_high"] = interval
            row.update(two_term(lengths, means))
            row.update(lower_order_forms(*weighed(lengths, samples)))
        # The order of the runtime analysis of SEMO and GSEMO on this problem; for other
        # selectors the study states none.
        row["theory"] = 3 if family[0] == "semo" and not family[4] else None
        rows.append(row)
    return rows


def weighed(
    lengths: Sequence[int], samples: Sequence[Sequence[int]]
) -> Tuple[List[int], List[float], List[float]]:
    """The lengths whose mean has a standard error (two successes or more that differ),
    with mean / n^3 and its standard error there, for the weighted fits."""
    kept, ratios, errors = [], [], []
    for n, won in zip(lengths, samples):
        sd = stats.sample_sd(won)
        if sd:
            kept.append(n)
            ratios.append(sum(won) / len(won) / n**3)
            errors.append(sd / math.sqrt(len(won)) / n**3)
    return kept, ratios, errors


def lower_order_forms(
    lengths: Sequence[int], ratios: Sequence[float], errors: Sequence[float]
) -> Row:
    """mean / n^3 = a + c n^(-k), weighted by the standard errors: with k free (from four
    lengths) and at the two candidates k = 1 and k = 1/2 (from three, so that each has a
    degree of freedom left to judge it by)."""
    row = {"weighted_lengths": " ".join(map(str, lengths))}
    if len(lengths) < 3:
        return row
    for k, name in CANDIDATES:
        fit = stats.lower_order_fit(lengths, ratios, errors, k)
        row.update(
            {
                f"a_{name}": fit["a"],
                f"c_{name}": fit["c"],
                f"chi2_{name}": fit["chi2"],
                f"dof_{name}": fit["dof"],
                f"p_{name}": fit["p"],
            }
        )
    free = stats.free_exponent(lengths, ratios, errors)
    if free:
        row.update(
            {
                "k": free["k"],
                "k_low": free["k_low"],
                "k_high": free["k_high"],
                "a_k": free["a"],
                "c_k": free["c"],
                "chi2_k": free["chi2"],
                "dof_k": free["dof"],
                "p_k": free["p"],
            }
        )
    return row


# The candidate exponents of the lower-order term and their names in the columns.
CANDIDATES = ((1.0, "k1"), (0.5, "k05"))


def two_term(lengths: Sequence[int], means: Sequence[float]) -> Row:
    """The fit mean = a n^3 + b n^2, the log-log slope of that fit over the same lengths
    (what the straight-line slope shows of it) and its largest deviation from a mean,
    relative to the mean."""
    a, b = stats.two_term_fit(lengths, means)
    fitted = [a * n**3 + b * n**2 for n in lengths]
    row = {
        "a_n3": a,
        "b_n2": b,
        "two_term_deviation": max(abs(f - m) / m for f, m in zip(fitted, means)),
    }
    if min(fitted) > 0:
        row["two_term_slope"] = stats.loglog_slope(lengths, fitted)[0]
    return row


# Each newer fit comes after the older ones, so that every column of earlier studies keeps its
# place.
SCALING_COLUMNS = [
    "family",
    "lengths",
    "slope",
    "slope_low",
    "slope_high",
    "intercept",
    "theory",
    "a_n3",
    "b_n2",
    "two_term_slope",
    "two_term_deviation",
    "weighted_lengths",
    "k",
    "k_low",
    "k_high",
    "a_k",
    "c_k",
    "chi2_k",
    "dof_k",
    "p_k",
] + [f"{column}_{name}" for _, name in CANDIDATES for column in ("a", "c", "chi2", "dof", "p")]


def local_slope_rows(plan: Dict, runs: Runs) -> List[Row]:
    """The log-log slope between each two consecutive lengths of a family at which the
    mean has a standard error, with its 95 % interval."""
    rows = []
    for family in sorted({family_key(c) for c in all_configs(plan)}):
        lengths, means, errors = [], [], []
        for length in plan["lengths"]:
            won = successful_costs(plan, runs.get(family_config(family, length), []))
            sd = stats.sample_sd(won)
            if sd:
                lengths.append(length)
                means.append(sum(won) / len(won))
                errors.append(sd / math.sqrt(len(won)))
        for n1, n2, slope, low, high in stats.local_slopes(lengths, means, errors):
            rows.append(
                {
                    "family": family_name(family),
                    "length_from": n1,
                    "length_to": n2,
                    "slope": slope,
                    "slope_low": low,
                    "slope_high": high,
                }
            )
    return rows


LOCAL_SLOPE_COLUMNS = ["family", "length_from", "length_to", "slope", "slope_low", "slope_high"]


def comparison_rows(plan: Dict, runs: Runs) -> List[Row]:
    """Every pair of configurations at one length that differ in exactly one setting, with
    Holm's correction over all of them."""
    configs = [c for c in all_configs(plan) if runs.get(c)]
    rows: List[Row] = []
    for a, b in combinations(configs, 2):
        if a[1] != b[1]:
            continue
        sa, sb = dict(zip(SETTINGS, family_key(a))), dict(zip(SETTINGS, family_key(b)))
        differ = [s for s in SETTINGS if sa[s] != sb[s]]
        if len(differ) != 1:
            continue
        outcome_a, outcome_b = outcomes(plan, runs[a]), outcomes(plan, runs[b])
        ranked = stats.ranked_costs(
            [c for c, _ in outcome_a + outcome_b], [s for _, s in outcome_a + outcome_b]
        )
        xa, xb = ranked[: len(outcome_a)], ranked[len(outcome_a) :]
        u, p = stats.mann_whitney(xa, xb)
        rows.append(
            {
                "length": a[1],
                "setting": differ[0],
                "first": config_name(a),
                "second": config_name(b),
                "runs_first": len(xa),
                "runs_second": len(xb),
                "u": u,
                "p": p,
                "p_holm": None,
                "a12": stats.a12(xa, xb),
            }
        )
    for row, adjusted in zip(rows, stats.holm([r["p"] for r in rows])):
        row["p_holm"] = adjusted
    return rows


COMPARISON_COLUMNS = [
    "length",
    "setting",
    "first",
    "second",
    "runs_first",
    "runs_second",
    "u",
    "p",
    "p_holm",
    "a12",
]


def number(value: Any) -> str:
    """The one number format of the tables: integers as such, other numbers with ten
    significant digits, nothing for an unknown value."""
    if value is None:
        return ""
    if isinstance(value, float):
        if math.isfinite(value) and value == int(value) and abs(value) < 1e15:
            return str(int(value))
        return f"{value:.10g}"
    return str(value)


def write_csv(path: str, columns: Sequence[str], rows: Sequence[Row]) -> None:
    with open(path, "w", newline="", encoding="utf-8") as f:
        f.write(",".join(columns) + "\n")
        for row in rows:
            f.write(",".join(number(row.get(c)) for c in columns) + "\n")
