"""tools/runs/operators.tsv and selectors.tsv, which the run tools take every operator
number and every selector from, against the tree: the variator's own operator numbers, the
selectors' parameter files, the Python selectors' modules and installed commands; and the
tools' options and plans taking exactly what the tables list."""

import os
import pathlib
import re
from typing import Dict, Tuple

import pytest

from conftest import runs
from runs import catalogue, programs, settings
from runs.study import plan as study_plan


def variator_operators() -> Dict[str, Tuple[str, int]]:
    """name: (kind, number) of every operator in src/variator_user.h's enums."""
    with open(os.path.join(programs.REPO, "src", "variator_user.h"), encoding="utf-8") as f:
        header = f.read()
    found = {}
    for kind, body in re.findall(
        r"enum (mutation|recombination)_kind : int \{(.*?)\};", header, re.S
    ):
        for name, code in re.findall(r"(\w+) = (\d+),", body):
            found[name] = (kind, int(code))
    return found


def test_the_operator_table_gives_the_variators_numbers() -> None:
    listed = {o.name: (o.kind, o.code) for o in catalogue.OPERATORS}
    assert len(listed) == len(catalogue.OPERATORS), "a name listed twice"
    assert listed == variator_operators()
    for kind in ("mutation", "recombination"):
        assert [o.code for o in catalogue.operators(kind)] == list(
            range(len(catalogue.operators(kind)))
        ), kind


def test_every_selector_starts_as_its_row_says() -> None:
    with open(os.path.join(programs.REPO, "python", "pyproject.toml"), encoding="utf-8") as f:
        scripts = dict(re.findall(r'^([\w-]+) = "([\w.]+):main"$', f.read(), re.M))
    for s in catalogue.SELECTORS.values():
        with open(os.path.join(programs.EXAMPLES, s.parameters), encoding="utf-8") as f:
            parameters = f.read()
        assert s.program in ("selector", "python") and s.archive in ("pop", "front"), s
        if s.python:
            path = os.path.join(programs.REPO, "python", *s.start.split(".")) + ".py"
            assert os.path.exists(path), s
            assert scripts.get(s.name) == s.start, "the installed command of the same name"
        else:
            # The reference selector takes its algorithm from the parameter file.
            assert re.search(rf"^algorithm {re.escape(s.name)}$", parameters, re.M), s
    assert {n for n, s in catalogue.SELECTORS.items() if s.python} == set(scripts)


@pytest.mark.parametrize(
    "kind, field, flag",
    [
        ("mutation", "mutation_type", "--mutation-type"),
        ("recombination", "recombination_type", "--recombination-type"),
    ],
)
def test_options_and_plans_take_the_listed_operators_and_one_past_them_is_refused(
    kind: str, field: str, flag: str
) -> None:
    codes = [str(o.code) for o in catalogue.operators(kind)]
    past = str(len(codes))
    for o in catalogue.operators(kind):
        assert getattr(settings.settings_from({field: str(o.code)}), field) == o.code
    with pytest.raises(settings.SettingsError, match=f"{flag} needs"):
        settings.settings_from({field: past})
    text = f"name x\nlengths 4\npops 2\nseeds 1\nbudget 10\n{kind}_types {past}\n"
    listed = f"{', '.join(codes[:-1])} and {codes[-1]}"
    with pytest.raises(study_plan.PlanError, match=f"'{kind}_types' takes {listed}$"):
        study_plan.parse(text, "x.plan")


def test_a_selector_not_listed_is_refused_whatever_its_name(tmp_path: pathlib.Path) -> None:
    names = list(catalogue.SELECTORS)
    result = runs("run", "--no-build", "--algorithm", "deap-nothing", tmp_path / "run")
    assert result.returncode != 0 and not (tmp_path / "run").exists()
    assert f"needs {', '.join(names[:-1])} or {names[-1]}, got 'deap-nothing'" in result.stderr
