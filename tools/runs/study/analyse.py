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

from runs import catalogue
from runs import row as run_row

from . import plan as study_plan
from . import stats

FRACTIONS = (0.25, 0.5, 0.75, 1.0)
# The settings that tell two configurations apart; length is never one of them, since
# configurations are compared only at the same length.
SETTINGS = ("algorithm", "mu", "mutation_type", "recombination_type")


class Run:
    """One finished run: its settings, its trace and where it stopped."""

    def __init__(self, config, seed, folder, trace):
        self.config = config
        self.seed = seed
        self.folder = folder
        self.trace = trace  # [(generation, front_points, hypervolume)]

    @property
    def length(self):
        return self.config[1]

    @property
    def lam(self):
        return self.config[2]

    def first_generation(self, reached):
        """Generations of offspring until the trace first meets the condition, or None."""
        for generation, points, volume in self.trace:
            if reached(points, volume):
                return generation - 1
        return None

    def cost(self, budget, reached):
        generations = self.first_generation(reached)
        if generations is None:
            return budget * self.lam, False
        return generations * self.lam, True

    def covered(self, points, _volume):
        return points == self.length + 1


def outcomes(plan, group):
    """(evaluations, covered) of each run of a configuration."""
    return [r.cost(plan["budget"], r.covered) for r in group]


def successful_costs(plan, group):
    return [c for c, covered in outcomes(plan, group) if covered]


def config_key(group, length, pop):
    """(algorithm, length, mu, mutation type, recombination type); lambda = mu."""
    _, algorithm, mutation, recombination = group
    return (algorithm, length, pop, mutation, recombination)


def config_name(config):
    algorithm, length, mu, mutation, recombination = config
    return f"{algorithm} n={length} mu={mu} m{mutation} r{recombination}"


def family_key(config):
    """A configuration apart from its length."""
    algorithm, _, mu, mutation, recombination = config
    return (algorithm, mu, mutation, recombination)


def family_name(family):
    algorithm, mu, mutation, recombination = family
    return f"{algorithm} mu={mu} m{mutation} r{recombination}"


# The names a reader of the page sees, from protocol/operators.tsv and selectors.tsv. The semo
# selector with one-bit mutation and no crossover is SEMO, with bit-wise mutation GSEMO; any
# other setting is spelt out after the selector's name, and mu (= lambda) is given wherever it
# is not SEMO's 1.
TERMS = {
    "SEMO": "SEMO: the semo selector (an archive of every non-dominated point found, parents "
            "drawn from it uniformly) with one-bit mutation (one bit, chosen uniformly, "
            "flipped) and no crossover",
    "GSEMO": "GSEMO: the semo selector with bit-wise mutation (each bit flipped "
             "independently with chance 1/n) and no crossover",
    **{o.label: f"{o.label}: {o.term}" for o in catalogue.OPERATORS if o.term},
    "μ": "μ: parents per generation, equal to λ, the offspring per generation",
}


def readable_terms(family):
    """The parts of a family's readable name, each a key of TERMS or a selector's name."""
    algorithm, mu, mutation, recombination = family
    parts = []
    semo = catalogue.operator("mutation", mutation).semo
    if algorithm == "semo" and semo:
        parts.append(semo)
    else:
        chosen = catalogue.SELECTORS.get(algorithm)
        parts += [chosen.label if chosen else algorithm,
                  catalogue.operator("mutation", mutation).label]
    crossover = catalogue.operator("recombination", recombination).label
    if crossover:
        parts.append(crossover)
    if algorithm != "semo" or mu != 1:
        parts.append(f"μ = {mu}")
    return parts


def readable_name(family):
    """SEMO, GSEMO, 'GSEMO, μ = 4', 'NSGA-II, bit-wise, 1-point cx, μ = 20'."""
    return ", ".join(readable_terms(family))


def readable_config(config):
    return f"{readable_name(family_key(config))}, n = {config[1]}"


def glossary(families):
    """One sentence that explains every name and abbreviation the families' names use."""
    used = []
    for family in families:
        for part in readable_terms(family):
            term = "μ" if part.startswith("μ = ") else part
            if term in TERMS and term not in used:
                used.append(term)
    return "; ".join(TERMS[t] for t in sorted(used, key=list(TERMS).index)) + "." if used else ""


def read_trace(path):
    rows = []
    with open(path, newline="", encoding="utf-8") as f:
        for row in csv.DictReader(f):
            rows.append((int(row["generation"]), int(row["front_points"]),
                         float(row["hypervolume"])))
    return rows


def load(plan, study_dir):
    """The runs of the study that have finished, and those that failed, by configuration.
    A run has finished when the sweep wrote its row; a row whose status is not 0 is a
    failed run, kept out of every statistic and listed on the page."""
    runs, failed = {}, []
    for group in study_plan.groups(plan):
        for row_file in sorted(glob.glob(os.path.join(study_dir, "runs", group[0], "*.row"))):
            fields = run_row.read(row_file)
            # A row cut short (the sweep was stopped while writing it) is no finished run.
            if fields is None:
                continue
            seed, length, pop = int(fields["seed"]), int(fields["length"]), int(fields["mu"])
            status = fields["status"]
            if (seed not in plan["seeds"] or length not in plan["lengths"]
                    or pop not in plan["pops"]):
                continue
            config = config_key(group, length, pop)
            folder = row_file[:-len(".row")]
            trace_path = os.path.join(folder, "trace.csv")
            if status != "0" or not os.path.exists(trace_path):
                failed.append((config, seed, folder, status))
                continue
            runs.setdefault(config, []).append(Run(config, seed, folder, read_trace(trace_path)))
    for config in runs:
        runs[config].sort(key=lambda r: r.seed)
    return runs, failed


def all_configs(plan):
    return sorted(config_key(g, n, p) for g in study_plan.groups(plan)
                  for n in plan["lengths"] for p in plan["pops"])


def summary_rows(plan, runs):
    rows = []
    for config in all_configs(plan):
        group = runs.get(config, [])
        algorithm, length, mu, mutation, recombination = config
        costs, hits = zip(*outcomes(plan, group)) if group else ((), ())
        won = [c for c, s in zip(costs, hits) if s]
        gens = [r.first_generation(r.covered) for r in group]
        gens = [g for g in gens if g is not None]
        row = {"algorithm": algorithm, "length": length, "mu": mu, "lambda": mu,
               "mutation_type": mutation, "recombination_type": recombination,
               "runs": len(group), "successes": len(won),
               "ert_evaluations": stats.ert(costs, hits) if group else None}
        if won:
            q1, median, q3 = stats.quartiles(won)
            mean = sum(won) / len(won)
            sd = stats.sample_sd(won)
            interval = stats.mean_interval(won)
            if interval:
                # Evaluations are never negative: the interval is cut at 0.
                row.update(mean_low_95=max(interval[0], 0.0), mean_high_95=interval[1])
            row.update(mean_evaluations=mean, sd_evaluations=sd, median_evaluations=median,
                       q1_evaluations=q1, q3_evaluations=q3,
                       mean_generations=sum(gens) / len(gens),
                       evaluations_per_n3=mean / length ** 3)
        rows.append(row)
    return rows


# The interval of the mean comes last, so that every column of earlier studies keeps its place.
SUMMARY_COLUMNS = ["algorithm", "length", "mu", "lambda", "mutation_type", "recombination_type",
                   "runs", "successes", "ert_evaluations", "mean_evaluations", "sd_evaluations",
                   "median_evaluations", "q1_evaluations", "q3_evaluations", "mean_generations",
                   "evaluations_per_n3", "mean_low_95", "mean_high_95"]


def fixed_target_rows(plan, runs):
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
                    ("hypervolume", lambda p, v, t=volume: v >= t - 1e-9)):
                outcome = [r.cost(plan["budget"], reached) for r in group]
                value = stats.ert(*zip(*outcome)) if outcome else None
                row[f"ert_{kind}_{label}"] = value
        rows.append(row)
    return rows


FIXED_TARGET_COLUMNS = (["configuration", "runs"]
                        + [f"ert_points_{round(f * 100)}" for f in FRACTIONS]
                        + [f"ert_hypervolume_{round(f * 100)}" for f in FRACTIONS])


def scaling_rows(plan, runs):
    """One fit per configuration family over the lengths at which some run succeeded and
    the successes took at least one evaluation on average (a mean of 0, a front covered by
    the initial population, has no logarithm)."""
    rows = []
    families = sorted({family_key(c) for c in all_configs(plan)})
    for family in families:
        lengths, samples = [], []
        for length in plan["lengths"]:
            config = (family[0], length, family[1], family[2], family[3])
            won = successful_costs(plan, runs.get(config, []))
            if won and sum(won) > 0:
                lengths.append(length)
                samples.append(won)
        row = {"family": family_name(family), "lengths": " ".join(map(str, lengths)),
               "slope": None, "slope_low": None, "slope_high": None, "intercept": None}
        if len(lengths) >= 2:
            means = [sum(s) / len(s) for s in samples]
            row["slope"], row["intercept"] = stats.loglog_slope(lengths, means)
            interval = stats.slope_interval(lengths, samples, plan["bootstrap_seed"])
            row["slope_low"], row["slope_high"] = interval
            row.update(two_term(lengths, means))
        row["theory"] = 3
        rows.append(row)
    return rows


def two_term(lengths, means):
    """The fit mean = a n^3 + b n^2, the log-log slope of that fit over the same lengths
    (what the straight-line slope shows of it) and its largest deviation from a mean,
    relative to the mean."""
    a, b = stats.two_term_fit(lengths, means)
    fitted = [a * n ** 3 + b * n ** 2 for n in lengths]
    row = {"a_n3": a, "b_n2": b,
           "two_term_deviation": max(abs(f - m) / m for f, m in zip(fitted, means))}
    if min(fitted) > 0:
        row["two_term_slope"] = stats.loglog_slope(lengths, fitted)[0]
    return row


# The two-term fit comes last, so that every column of earlier studies keeps its place.
SCALING_COLUMNS = ["family", "lengths", "slope", "slope_low", "slope_high", "intercept", "theory",
                   "a_n3", "b_n2", "two_term_slope", "two_term_deviation"]


def comparison_rows(plan, runs):
    """Every pair of configurations at one length that differ in exactly one setting, with
    Holm's correction over all of them."""
    configs = [c for c in all_configs(plan) if runs.get(c)]
    rows = []
    for a, b in combinations(configs, 2):
        if a[1] != b[1]:
            continue
        sa, sb = dict(zip(SETTINGS, family_key(a))), dict(zip(SETTINGS, family_key(b)))
        differ = [s for s in SETTINGS if sa[s] != sb[s]]
        if len(differ) != 1:
            continue
        outcome_a, outcome_b = outcomes(plan, runs[a]), outcomes(plan, runs[b])
        ranked = stats.ranked_costs([c for c, _ in outcome_a + outcome_b],
                                    [s for _, s in outcome_a + outcome_b])
        xa, xb = ranked[:len(outcome_a)], ranked[len(outcome_a):]
        u, p = stats.mann_whitney(xa, xb)
        rows.append({"length": a[1], "setting": differ[0], "first": config_name(a),
                     "second": config_name(b), "runs_first": len(xa), "runs_second": len(xb),
                     "u": u, "p": p, "p_holm": None, "a12": stats.a12(xa, xb)})
    for row, adjusted in zip(rows, stats.holm([r["p"] for r in rows])):
        row["p_holm"] = adjusted
    return rows


COMPARISON_COLUMNS = ["length", "setting", "first", "second", "runs_first", "runs_second", "u",
                      "p", "p_holm", "a12"]


def number(value):
    """The one number format of the tables: integers as such, other numbers with ten
    significant digits, nothing for an unknown value."""
    if value is None:
        return ""
    if isinstance(value, float):
        if math.isfinite(value) and value == int(value) and abs(value) < 1e15:
            return str(int(value))
        return f"{value:.10g}"
    return str(value)


def write_csv(path, columns, rows):
    with open(path, "w", newline="", encoding="utf-8") as f:
        f.write(",".join(columns) + "\n")
        for row in rows:
            f.write(",".join(number(row.get(c)) for c in columns) + "\n")


def median_run(plan, group):
    """The run at the median of the costs, unsuccessful runs ranked last (the lower of the
    two middle runs for an even count, ties broken by seed)."""
    ordered = sorted(group, key=lambda r: (not r.cost(plan["budget"], r.covered)[1],
                                           r.cost(plan["budget"], r.covered)[0], r.seed))
    return ordered[(len(ordered) - 1) // 2]
