"""The variation operators and the selectors, as operators.tsv and selectors.tsv beside this
module list them: the one place the run tools learn what a type number means
and how a selector named in an option starts."""

import os
from typing import Dict, List, NamedTuple, Tuple

# The tables are data of the package, so that an installed package carries them.
TABLES = os.path.dirname(os.path.abspath(__file__))
# A column that holds nothing.
NONE = "-"


class Operator(NamedTuple):
    kind: str
    code: int
    name: str
    help: str
    label: str
    term: str
    semo: str


class Selector(NamedTuple):
    name: str
    program: str
    start: str
    needs: Tuple[str, ...]
    parameters: str
    archive: str
    label: str

    @property
    def python(self) -> bool:
        return self.program == "python"


def read_table(name: str) -> List[List[str]]:
    """The rows of one of the tables, each a list of its tab-separated fields; lines that
    begin with # and empty lines are skipped."""
    with open(os.path.join(TABLES, name), encoding="utf-8") as f:
        lines = f.read().split("\n")
    return [line.split("\t") for line in lines if line and not line.startswith("#")]


def _field(text: str) -> str:
    return "" if text == NONE else text


def _operators() -> List[Operator]:
    return [
        Operator(kind, int(code), name, help, _field(label), _field(term), _field(semo))
        for kind, code, name, help, label, term, semo in read_table("operators.tsv")
    ]


def _selectors() -> Dict[str, Selector]:
    found = {}
    for name, program, start, needs, parameters, archive, label in read_table("selectors.tsv"):
        found[name] = Selector(
            name,
            program,
            _field(start),
            tuple(n for n in _field(needs).split(",") if n),
            parameters,
            archive,
            label,
        )
    return found


OPERATORS = _operators()
SELECTORS = _selectors()


def operators(kind: str) -> List[Operator]:
    """The operators of one kind ("mutation" or "recombination"), by their numbers."""
    return sorted((o for o in OPERATORS if o.kind == kind), key=lambda o: o.code)


def operator(kind: str, code: int) -> Operator:
    return next(o for o in OPERATORS if o.kind == kind and o.code == code)


def codes(kind: str) -> Tuple[str, ...]:
    """The numbers of one kind's operators, as the option texts that give them."""
    return tuple(str(o.code) for o in operators(kind))


def help_text(kind: str) -> str:
    """'0 none, 1 one bit, 2 each bit independently'."""
    return ", ".join(f"{o.code} {o.help}" for o in operators(kind))


def selectors_help() -> str:
    """'semo, nsga2 (the reference selector); deap-nsga2, deap-spea2 (Python, on
    /usr/bin/python3)'."""
    groups = [
        ([s.name for s in SELECTORS.values() if s.python == python], what)
        for python, what in (
            (False, "the reference selector"),
            (True, "Python, on /usr/bin/python3"),
        )
    ]
    return "; ".join(f"{', '.join(names)} ({what})" for names, what in groups if names)


def code_of(name: str) -> int:
    """The number of the operator the variator calls name (mutation_none, ...)."""
    return next(o.code for o in OPERATORS if o.name == name)
