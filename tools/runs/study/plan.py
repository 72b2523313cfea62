"""A study plan: which runs a study makes.

A plan is a text file of `keyword value` lines, `#` starting a comment. Number lists are
numbers and ranges joined by commas (1-100, 8,12,16); word lists are words joined by
commas. Every combination of algorithm, mutation type and recombination type is one
group of runs, made by one sweep over the lengths, the populations and the seeds.
"""

import re

NUMBER_LIST = re.compile(r"^\d+(-\d+)?(,\d+(-\d+)?)*$")
WORD_LIST = re.compile(r"^[A-Za-z0-9_.-]+(,[A-Za-z0-9_.-]+)*$")
PROBABILITY = re.compile(r"^(0(\.\d+)?|1(\.0*)?|\.\d+)$")

# keyword: (kind, default or None when required)
KEYS = {
    "name": ("word", "study"),
    "lengths": ("numbers", None),
    "pops": ("numbers", None),
    "seeds": ("numbers", None),
    "budget": ("number", None),
    "algorithms": ("words", "semo"),
    "mutation_types": ("numbers", "2"),
    "recombination_types": ("numbers", "0"),
    "mutation_probability": ("probability", "1.0"),
    "recombination_probability": ("probability", "1.0"),
    "bootstrap_seed": ("number", "1"),
}


class PlanError(Exception):
    pass


def expand(text):
    """'1-3,7' gives [1, 2, 3, 7]."""
    values = []
    for part in text.split(","):
        low, _, high = part.partition("-")
        values.extend(range(int(low), int(high or low) + 1))
    return values


def read(path):
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        raise PlanError(f"cannot read the plan {path}: {e.strerror}") from None
    return parse(text, path)


def parse(text, where="plan"):
    raw = {}
    for number, line in enumerate(text.splitlines(), 1):
        words = line.split("#", 1)[0].split()
        if not words:
            continue
        key = words[0]
        if key not in KEYS:
            raise PlanError(f"{where}:{number}: unknown keyword '{key}' "
                            f"(known: {', '.join(KEYS)})")
        if key in raw:
            raise PlanError(f"{where}:{number}: '{key}' is given twice")
        if len(words) != 2:
            raise PlanError(f"{where}:{number}: '{key}' needs one value (lists without spaces)")
        raw[key] = words[1]
    plan = {}
    for key, (kind, default) in KEYS.items():
        value = raw.get(key, default)
        if value is None:
            raise PlanError(f"{where}: '{key}' is required")
        plan[key] = convert(key, kind, value, where)
    if plan["budget"] < 1:
        raise PlanError(f"{where}: 'budget' needs at least one generation")
    for key in ("lengths", "pops"):
        if min(plan[key]) < 1:
            raise PlanError(f"{where}: '{key}' needs values of at least 1")
    for key in ("mutation_types", "recombination_types"):
        if max(plan[key]) > 2:
            raise PlanError(f"{where}: '{key}' takes 0, 1 and 2")
    for key in ("lengths", "pops", "seeds", "algorithms", "mutation_types",
                "recombination_types"):
        if len(set(plan[key])) != len(plan[key]):
            raise PlanError(f"{where}: '{key}' lists a value twice")
    plan["raw"] = {k: raw.get(k, KEYS[k][1]) for k in KEYS}
    return plan


def convert(key, kind, value, where):
    if kind in ("word", "words"):
        if not WORD_LIST.match(value) or (kind == "word" and "," in value):
            raise PlanError(f"{where}: '{key}' needs {'a word' if kind == 'word' else 'words'}"
                            f" of letters, digits, '_', '-' and '.', got '{value}'")
        return value if kind == "word" else value.split(",")
    if kind == "probability":
        if not PROBABILITY.match(value):
            raise PlanError(f"{where}: '{key}' needs a number from 0 to 1, got '{value}'")
        return value
    if not NUMBER_LIST.match(value) or (kind == "number" and not value.isdigit()):
        wanted = "a whole number" if kind == "number" else "numbers and ranges such as 1-10,12"
        raise PlanError(f"{where}: '{key}' needs {wanted}, got '{value}'")
    return int(value) if kind == "number" else expand(value)


def groups(plan):
    """(name, algorithm, mutation type, recombination type) of every group, in plan order."""
    return [(f"{a}-m{m}-r{r}", a, m, r)
            for a in plan["algorithms"]
            for m in plan["mutation_types"]
            for r in plan["recombination_types"]]


def sweep_arguments(plan, group):
    """The options of the sweep that makes one group's runs. The selector's generation
    count includes the initial population, so a budget of B generations of offspring is
    a selector maxgen of B + 1; the variator's own limit stays out of the way."""
    _, algorithm, mutation, recombination = group
    raw = plan["raw"]
    return ["--seeds", raw["seeds"], "--lengths", raw["lengths"], "--pops", raw["pops"],
            "--algorithm", algorithm, "--mutation-type", str(mutation),
            "--recombination-type", str(recombination),
            "--mutation-probability", plan["mutation_probability"],
            "--recombination-probability", plan["recombination_probability"],
            "--maxgen", str(plan["budget"] + 1), "--variator-maxgen", str(plan["budget"] + 2),
            "--stop-on-front", "1"]


def run_count(plan):
    return (len(groups(plan)) * len(plan["lengths"]) * len(plan["pops"]) * len(plan["seeds"]))
