"""A study plan: which runs a study makes.

A plan is a text file of `keyword value` lines, `#` starting a comment. Number lists are
numbers and ranges joined by commas (1-100, 8,12,16); word lists are words joined by
commas. Every combination of algorithm, mutation type and recombination type is one
group of runs, made by one sweep over the lengths, the populations and the seeds.
"""

import re
from typing import Any

from runs import settings as run_settings
from variator_selector.errors import quoted

WORD_LIST = re.compile(r"^[A-Za-z0-9_.-]+(,[A-Za-z0-9_.-]+)*$")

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
    return plan


def convert(key: str, kind: str, value: str, where: str) -> Any:
    if kind in ("word", "words"):
        if not WORD_LIST.match(value) or (kind == "word" and "," in value):
            raise PlanError(f"{where}: '{key}' needs {'a word' if kind == 'word' else 'words'}"
                            f" of letters, digits, '_', '-' and '.', got {quoted(value)}")
        return value if kind == "word" else value.split(",")
    # The same readers as the run options: decimal whole numbers without leading zeros.
    try:
        if kind == "probability":
            return run_settings.probability(f"'{key}'", value)
        if kind == "number":
            return run_settings.whole_number(f"'{key}'", value)
        return run_settings.number_list(f"'{key}'", value, 0, run_settings.UINT64_MAX)
    except run_settings.SettingsError as e:
        raise PlanError(f"{where}: {e}") from None


def groups(plan):
    """(name, algorithm, mutation type, recombination type) of every group, in plan order."""
    return [(f"{a}-m{m}-r{r}", a, m, r)
            for a in plan["algorithms"]
            for m in plan["mutation_types"]
            for r in plan["recombination_types"]]


def run_options(plan, group):
    """The run options that every run of one group shares, as option texts by setting.
    The selector's generation count includes the initial population, so a budget of B
    generations of offspring is a selector maxgen of B + 1; the variator's own limit stays
    out of the way."""
    _, algorithm, mutation, recombination = group
    return {"algorithm": algorithm, "mutation_type": str(mutation),
            "recombination_type": str(recombination),
            "mutation_probability": plan["mutation_probability"],
            "recombination_probability": plan["recombination_probability"],
            "maxgen": str(plan["budget"] + 1), "variator_maxgen": str(plan["budget"] + 2),
            "stop_on_front": "1"}


def run_count(plan):
    return (len(groups(plan)) * len(plan["lengths"]) * len(plan["pops"]) * len(plan["seeds"]))
