"""A study plan: which runs a study makes.

A plan is a text file of `keyword value` lines, `#` starting a comment. Number lists are
numbers and ranges joined by commas (1-100, 8,12,16); word lists are words joined by
commas. Every combination of algorithm, mutation type and recombination type is one
group of runs, made by one sweep over the lengths, the populations and the seeds.

A population may also be a form of the length n, such as 4n+4 or n+1 (a whole number
times n plus a whole number): a population N that grows with n, as the NSGA-II runs of a
scaling study take it. Such a population is the archive too (alpha = mu = lambda = N), and
each length of it is a sweep of its own, since alpha is one setting of a sweep.
"""

import dataclasses
import os
import re
from typing import Any, Dict, List, Tuple, Union

from runs import catalogue
from runs import settings as run_settings
from variator_selector.errors import quoted

WORD_LIST = re.compile(r"^[A-Za-z0-9_.-]+(,[A-Za-z0-9_.-]+)*$")
# A population as a form of the length: a whole number of n (none for one) plus one.
POP_FORM = re.compile(r"(0|[1-9][0-9]*)?n(\+(0|[1-9][0-9]*))?")

# keyword: (kind, default or None when required)
KEYS = {
    "name": ("word", "study"),
    "lengths": ("numbers", None),
    "pops": ("pops", None),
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


@dataclasses.dataclass(frozen=True, order=True)
class PopForm:
    """A population of times * n + plus at length n."""

    times: int
    plus: int

    def at(self, length: int) -> int:
        return self.times * length + self.plus

    @property
    def text(self) -> str:
        """The form as a plan writes it, which also names its folders: 4n+4, n+1, 2n."""
        return f"{self.times if self.times != 1 else ''}n" + (f"+{self.plus}" if self.plus else "")

    @property
    def readable(self) -> str:
        """The form as a reader of the page sees it: 4(n + 1), n + 1, 2n."""
        if self.plus and self.times > 1 and self.plus % self.times == 0:
            return f"{self.times}(n + {self.plus // self.times})"
        return f"{self.times if self.times != 1 else ''}n" + (
            f" + {self.plus}" if self.plus else ""
        )


Pop = Union[int, PopForm]


def read(path: str) -> Dict[str, Any]:
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        raise PlanError(f"cannot read the plan {path}: {e.strerror}") from None
    return parse(text, path)


def parse(text: str, where: str = "plan") -> Dict[str, Any]:
    raw = {}
    for number, line in enumerate(text.splitlines(), 1):
        words = line.split("#", 1)[0].split()
        if not words:
            continue
        key = words[0]
        if key not in KEYS:
            raise PlanError(
                f"{where}:{number}: unknown keyword '{key}' " f"(known: {', '.join(KEYS)})"
            )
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
    if min(plan["lengths"]) < 1:
        raise PlanError(f"{where}: 'lengths' needs values of at least 1")
    if min(pops_at(plan, min(plan["lengths"]))) < 1:
        raise PlanError(f"{where}: 'pops' needs values of at least 1 at every length")
    for key, kind in (("mutation_types", "mutation"), ("recombination_types", "recombination")):
        known = [o.code for o in catalogue.operators(kind)]
        if any(v not in known for v in plan[key]):
            raise PlanError(
                f"{where}: '{key}' takes {', '.join(map(str, known[:-1]))} and " f"{known[-1]}"
            )
    for key in ("lengths", "pops", "seeds", "algorithms", "mutation_types", "recombination_types"):
        if len(set(plan[key])) != len(plan[key]):
            raise PlanError(f"{where}: '{key}' lists a value twice")
    return plan


def convert(key: str, kind: str, value: str, where: str) -> Any:
    if kind in ("word", "words"):
        if not WORD_LIST.match(value) or (kind == "word" and "," in value):
            raise PlanError(
                f"{where}: '{key}' needs {'a word' if kind == 'word' else 'words'}"
                f" of letters, digits, '_', '-' and '.', got {quoted(value)}"
            )
        return value if kind == "word" else value.split(",")
    if kind == "pops":
        return pop_list(key, value, where)
    # The same readers as the run options: decimal whole numbers without leading zeros.
    try:
        if kind == "probability":
            return run_settings.probability(f"'{key}'", value)
        if kind == "number":
            return run_settings.whole_number(f"'{key}'", value)
        return run_settings.number_list(f"'{key}'", value, 0, run_settings.UINT64_MAX)
    except run_settings.SettingsError as e:
        raise PlanError(f"{where}: {e}") from None


def pop_form(text: str) -> PopForm:
    """The form of n a plan or a summary row writes, such as 4n+4."""
    form = POP_FORM.fullmatch(text)
    if not form:
        raise PlanError(f"'{text}' is no form of n such as 4n+4 or n+1")
    return PopForm(int(form.group(1) or 1), int(form.group(3) or 0))


def pop_list(key: str, value: str, where: str) -> List[Pop]:
    """Numbers, ranges and forms of n joined by commas: 1,2, 4-8, 4n+4,n+1."""
    pops: List[Pop] = []
    for part in value.split(","):
        if POP_FORM.fullmatch(part):
            pops.append(pop_form(part))
            continue
        try:
            pops += run_settings.number_list(f"'{key}'", part, 0, run_settings.UINT64_MAX)
        except run_settings.SettingsError:
            raise PlanError(
                f"{where}: '{key}' needs numbers, ranges and forms of n such as "
                f"4n+4 or n+1, got '{part}'"
            ) from None
    return pops


def pops_at(plan: Dict, length: int) -> List[int]:
    """The populations of the plan at one length."""
    return [p.at(length) if isinstance(p, PopForm) else p for p in plan["pops"]]


def numbers(plan: Dict) -> List[int]:
    """The plan's populations that are numbers, the same at every length."""
    return [p for p in plan["pops"] if not isinstance(p, PopForm)]


def forms(plan: Dict) -> List[PopForm]:
    return [p for p in plan["pops"] if isinstance(p, PopForm)]


@dataclasses.dataclass(frozen=True)
class Sweep:
    """One sweep folder of a group: where it lies in the study folder, the form of n its
    populations follow (None for the plan's numbers), the options beyond the group's and
    its (seed, length, pop) runs."""

    folder: str
    form: Union[PopForm, None]
    options: Dict[str, str]
    runs: Tuple[Tuple[int, int, int], ...]


def sweeps(plan: Dict, group: "Group") -> List[Sweep]:
    """The sweep folders of a group: runs/<group> for the populations that are numbers,
    and runs/<group>/pop-<form>-l<length> for each length of each form of n."""
    name = group[0]
    found = []
    if numbers(plan):
        found.append(
            Sweep(
                os.path.join("runs", name),
                None,
                {},
                tuple(
                    (s, n, p) for n in plan["lengths"] for p in numbers(plan) for s in plan["seeds"]
                ),
            )
        )
    for form in forms(plan):
        for n in plan["lengths"]:
            found.append(
                Sweep(
                    os.path.join("runs", name, f"pop-{form.text}-l{n}"),
                    form,
                    {"alpha": str(form.at(n))},
                    tuple((s, n, form.at(n)) for s in plan["seeds"]),
                )
            )
    return found


# (name, algorithm, mutation type, recombination type)
Group = Tuple[str, str, int, int]


def groups(plan: Dict) -> List[Group]:
    """(name, algorithm, mutation type, recombination type) of every group, in plan order."""
    return [
        (f"{a}-m{m}-r{r}", a, m, r)
        for a in plan["algorithms"]
        for m in plan["mutation_types"]
        for r in plan["recombination_types"]
    ]


def run_options(plan: Dict, group: Group) -> Dict[str, str]:
    """The run options that every run of one group shares, as option texts by setting.
    The selector's generation count includes the initial population, so a budget of B
    generations of offspring is a selector maxgen of B + 1; the variator's own limit stays
    out of the way."""
    _, algorithm, mutation, recombination = group
    return {
        "algorithm": algorithm,
        "mutation_type": str(mutation),
        "recombination_type": str(recombination),
        "mutation_probability": plan["mutation_probability"],
        "recombination_probability": plan["recombination_probability"],
        "maxgen": str(plan["budget"] + 1),
        "variator_maxgen": str(plan["budget"] + 2),
        "stop_on_front": "1",
    }


def run_count(plan: Dict) -> int:
    return len(groups(plan)) * len(plan["lengths"]) * len(plan["pops"]) * len(plan["seeds"])
