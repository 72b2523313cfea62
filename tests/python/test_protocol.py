"""What the Python protocol module adds to the contract that every selector keeps
(test_contract.py): it checks what a select function returns before anything is
handed over, and a selector's check of the cfg file refuses settings before the
run."""

import pytest
from pathlib import Path

from our_selectors import PYTHON, scripted
from variator_selector.scripted_variator import Selector

SCRIPT = """import sys

from variator_selector import protocol
from variator_selector.exchange import Individual


def select(a, o, mu, c):
    return %s


def check(common):
    %s


sys.exit(protocol.main(select, "custom", check))
"""


def custom_selector(tmp_path: Path, select: str, check: str = "pass") -> Selector:
    path = tmp_path / "custom.py"
    path.write_text(SCRIPT % (select, check))
    return Selector("custom", [PYTHON, str(path)], "custom", "", "nondominated")


@pytest.mark.parametrize(
    "select, message",
    [
        ("None", "select must return a pair (new archive, parents), got NoneType"),
        ("([], o[:mu])", "select returned an empty archive: the variator needs at least one"),
        ("(o + o[:1], o[:mu])", "select returned identity 0 twice in the archive"),
        (
            "([Individual(9, (0.0, 0.0))], o[:mu])",
            "select returned Individual(id=9, objectives=(0.0, 0.0)) in the archive, which is "
            "none of the individuals the variator holds (the archive and the newcomers)",
        ),
        (
            "([Individual(0, (0.5, 0.0))], o[:mu])",
            "select returned Individual(id=0, objectives=(0.5, 0.0)) in the archive, which is "
            "none of the individuals the variator holds (the archive and the newcomers)",
        ),
        (
            "([0, 1], o[:mu])",
            "select returned 0 in the archive, which is none of the individuals the variator "
            "holds (the archive and the newcomers)",
        ),
        ("(o, o[: mu - 1])", "select returned 3 parents, but mu is 4"),
        (
            "(o[:2], o[2:2 + mu])",
            "select chose the parent Individual(id=2, objectives=(2.0, 1.0)), which is not in "
            "the archive it returned",
        ),
    ],
)
def test_a_select_that_breaks_the_contract_hands_nothing_over(
    tmp_path: Path, select: str, message: str
) -> None:
    v = scripted(tmp_path, custom_selector(tmp_path, select)).start()
    v.initialise([(float(k), 1.0) for k in range(8)])
    status, out, err = v.finish()
    assert (status, out, err) == (1, "", "selector: " + message + "\n")
    assert v.get("sta") == "1" and v.get("sel") == "0" and v.get("arc") == "0"


def test_a_check_refuses_settings_before_the_run(tmp_path: Path) -> None:
    check = 'raise protocol.SelectorError("alpha %d will not do" % common.alpha)'
    v = scripted(tmp_path, custom_selector(tmp_path, "(o, o[:mu])", check)).start()
    assert v.finish() == (1, "", "selector: ex_cfg: alpha 8 will not do\n")
    assert v.get("trace.csv", prefixed=False) is None and v.get("sta") is None
