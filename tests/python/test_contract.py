"""The contract every selector keeps with the variator, checked against each
selector process by the scripted variator: the states and their order, the
files handed over, timeouts and exit statuses, the reset and restart cycle,
refusals, and states left by a dead run."""

import glob
import os
import re
import time
from pathlib import Path
from typing import Any, Callable, Iterator, Optional

import pytest

from conftest import REPO
from our_selectors import SELECTORS, scripted
from variator_selector import conformance
from variator_selector.scripted_variator import Make, ScriptedVariator, Selector
from variator_selector.constants import TRACE_HEADER
from variator_selector.version import VERSION


@pytest.fixture(params=SELECTORS, ids=str)
def selector(request: pytest.FixtureRequest) -> Selector:
    for word in request.param.command:
        if word.startswith("/") and not os.path.exists(word):
            pytest.fail("no %s: build first, or set BUILD_DIR" % word)
    return request.param


@pytest.fixture
def variator(tmp_path: Path, selector: Selector) -> Iterator[Make]:
    """Makes scripted variators for the selector, each in a folder of its own, and
    ends every selector process a test leaves running."""
    made: list[ScriptedVariator] = []

    def make(selector: Selector = selector, **settings: Any) -> ScriptedVariator:
        folder = tmp_path / ("run%d" % len(made))
        folder.mkdir()
        made.append(scripted(folder, selector, **settings))
        return made[-1]

    yield make
    for v in made:
        v.stop()


def test_every_selector_command_is_in_the_suite() -> None:
    """A selector module added to the package is checked here too."""
    modules = set()
    for path in glob.glob(os.path.join(REPO, "python", "variator_selector", "*.py")):
        with open(path) as f:
            if 'if __name__ == "__main__":' in f.read():
                modules.add(os.path.basename(path)[:-3])
    covered = {
        word.rsplit(".", 1)[1]
        for s in SELECTORS
        for word in s.command
        if word.startswith("variator_selector.")
    }
    assert modules == covered


def test_generations_keep_the_contract_and_reuse_identities_as_names(variator: Make) -> None:
    v = conformance.reuse_identities(variator)
    assert v.reused > 0, "the test never reused an identity"
    status, out, err = v.finish()
    assert (status, err) == (0, "")
    assert re.fullmatch(
        r"selector: run 1 ended after 22 generations with %d archived, \d+ of 9 true front points\n"
        % len(v.last_archive),
        out,
    )
    v.check_copy("archive", v.last_archive)
    trace = v.trace()
    assert trace[0] == TRACE_HEADER and len(trace) == 1 + 22
    assert [line.split(",")[:2] for line in trace[1:]] == [["1", str(g)] for g in range(1, 23)]


@pytest.mark.parametrize("stale", [3, 5, 9])
def test_a_stale_state_is_only_waited_on(variator: Make, stale: int) -> None:
    v = conformance.stale_state(stale)(variator)
    assert v.finish()[0] == 0


@pytest.mark.parametrize("seen", ["0 then 1", "1 only"])
def test_a_state_one_left_by_a_dead_run_gives_way_to_the_new_variator(
    variator: Make, seen: str
) -> None:
    # The new variator starts: the selector starts its run over with it, whether it sees the
    # variator's state 0 or only the 1 that follows.
    v = conformance.dead_run(seen == "0 then 1")(variator)
    status, out, err = v.finish()
    assert (status, err) == (0, "") and out.startswith("selector: run 1 ended after 2 generations")
    assert [line.split(",")[:2] for line in v.trace()[1:]] == [["1", "1"], ["1", "2"]]
    v.check_copy("archive", v.last_archive)


def test_a_new_variator_later_in_the_run_is_refused(variator: Make) -> None:
    v = conformance.new_variator_later(variator)
    status, _, err = v.finish()
    assert status == 1
    assert err == (
        "selector: the state file 'ex_sta' went to 0 in generation 3 of run 1: a new variator "
        "has started in the folder, and the individuals of this run are gone\n"
    )


@pytest.mark.parametrize("first", SELECTORS, ids=str)
def test_a_second_selector_on_the_prefix_stops_and_changes_nothing(
    variator: Callable[..., ScriptedVariator], selector: Selector, first: Selector
) -> None:
    """One selector per prefix, whatever language either is written in."""
    v = variator(selector=first).start()
    v.initialise()
    v.await_state(2)
    v.await_trace(2)

    def files() -> dict[str, Optional[str]]:
        names = sorted(set(os.listdir(v.folder)) - {"another.par"})
        return {name: v.get(name, prefixed=False) for name in names}

    before = files()
    status, out, err = v.run_another(selector)
    assert (status, out) == (1, "")
    assert err == (
        "selector: another selector runs on the prefix 'ex_' (it holds 'ex_selector.lock'): "
        "nothing was changed\n"
    )
    assert files() == before and v.running()


def test_files_are_left_alone_while_the_variator_retries(variator: Make) -> None:
    v = conformance.retries_left_alone(variator)
    assert v.finish()[0] == 0


@pytest.mark.parametrize(
    "generations, held", [(-1, -1), (0, 2), (3, 2)], ids=["never started", "after start", "mid-run"]
)
def test_a_variator_that_is_gone(variator: Make, generations: int, held: int) -> None:
    v = conformance.variator_gone(generations)(variator)
    status, out, err = v.finish()
    assert (status, out) == (2, "")
    assert err == (
        "selector: the state file 'ex_sta' has held %d for more than 0.500000 s: "
        "the variator seems to be gone\n" % held
    )


def test_reset_and_restart_on_schedule_with_a_new_cfg(variator: Make) -> None:
    v = variator(params="reset_after 3 resets 1 maxgen 4\n").start()
    v.initialise()
    v.vary(offspring_taken=False)
    v.vary()
    # Generation 3 is due for the reset: the archive goes into the arc file first.
    v.await_state(8)
    handed = v.identities("arc")
    v.check_copy("archive1", handed)
    v.put_cfg(12, 4)
    v.live = {}
    v.set_state(9)
    v.await_state(11)
    v.set_state(0)
    v.initialise()
    for g in range(3):
        v.vary(offspring_taken=g > 0)
    # Generation 4 of the second run meets the selector's own limit.
    v.await_state(7)
    last = v.identities("arc")
    v.check_copy("archive", last)
    v.set_state(4)
    v.set_state(5)
    status, out, _ = v.finish()
    assert status == 0 and out.startswith("selector: run 2 ended after 4 generations")
    runs = [line.split(",")[:2] for line in v.trace()[1:]]
    assert runs == [["1", "1"], ["1", "2"], ["1", "3"]] + [["2", str(g)] for g in range(1, 5)]


@pytest.mark.parametrize(
    "params, generations", [("maxgen 3", 2), ("maxgen 1", 0), ("stop_on_front 1", 1)]
)
def test_the_selector_ends_the_run_at_its_limit_or_target(
    variator: Make, params: str, generations: int
) -> None:
    # Length 3: four offspring on the front make all of it; the initial population is off it.
    v = variator(alpha=4, mu=4, length=3, params=params + "\n").start()
    v.initialise([(3.0, 3.0), (2.0, 3.0), (3.0, 2.0), (3.0, 1.0)])
    for g in range(generations):
        v.vary(offspring_taken=g > 0, objectives=[(3.0 - i, float(i)) for i in range(4)])
    v.await_state(7)
    v.check_copy("archive", v.identities("arc"))
    v.set_state(4)
    v.set_state(5)
    assert v.finish()[0] == 0


@pytest.mark.parametrize("ending", [[4, 5], [5]])
def test_the_variator_ends_the_run_at_its_own_limit(variator: Make, ending: list[int]) -> None:
    v = variator().start()
    v.initialise()
    v.await_state(2)
    archive = v.identities("arc")
    for state in ending:
        v.set_state(state)
        time.sleep(0.02)
    assert v.finish()[0] == 0
    v.check_copy("archive", archive)


@pytest.mark.parametrize(
    "cfg, ini, message",
    [
        (None, "24\n0 1 1\n", "population file 'ex_ini': no END after 8 records"),
        (
            None,
            "24\n" + "0 1e-400 0 \n" * 8 + "END",
            "population file 'ex_ini': bad record '0 1e-400 0'",
        ),
        (
            None,
            "24\n" + "0 \x1b[2J 0 \n" * 8 + "END",
            "population file 'ex_ini': bad record '0 \\x1b[2J 0'",
        ),
        (
            "alpha 1000000000 mu 4 lambda 4 dim 2",
            "24\n" + "".join("%d 1 1 \n" % k for k in range(8)) + "END",
            "population file 'ex_ini': head 24, expected 3000000000 for 1000000000 individuals",
        ),
    ],
    ids=["incomplete", "1e-400", "escape", "alpha 1e9"],
)
def test_an_initial_population_that_breaks_the_contract(
    variator: Make, cfg: Optional[str], ini: str, message: str
) -> None:
    v = conformance.bad_population(ini, cfg)(variator)
    status, _, err = v.finish()
    assert (status, err) == (1, "selector: " + message + "\n")
    assert v.get("sta") == "1" and v.get("sel") == "0" and v.get("arc") == "0"


def test_offspring_named_like_an_archived_individual(variator: Make) -> None:
    v = conformance.offspring_named_like_an_archived_individual(variator)
    taken = v.last_archive[0]
    status, _, err = v.finish()
    assert status == 1
    assert err == (
        "selector: identity %d names two individuals at once (offered twice, or already "
        "archived)\n" % taken
    )


def test_hostile_words_and_states_are_read_as_the_reference_reads_them(variator: Make) -> None:
    # 5000 digits: a cfg value with leading zeros is 8; a state is no number at all.
    v = variator(timeout=0.5)
    v.put("cfg", "alpha 0%s8 mu 4 lambda 4 dim 2" % ("0" * 5000))
    v.set_state("1" * 5000)
    v.start()
    status, _, err = v.finish()
    assert (status, err) == (
        2,
        "selector: the state file 'ex_sta' has held -1 for more than 0.500000 s: "
        "the variator seems to be gone\n",
    )
    w = variator().start()
    w.initialise()
    w.vary(offspring_taken=False)
    w.end_run()
    assert w.finish()[0] == 0


MEGABYTE = "7" * 2**20
USAGE = "usage: {name} <parameter file> <exchange file prefix> <poll seconds>"
POLL = "selector: poll seconds must be a number from 0.001 to 3600, got "
PAR = "selector: selector.par: "
ARGS = ["selector.par", "ex_", "0.01"]

# Each: the arguments, the parameter file and the cfg file (None: the usual ones), and the
# message, exactly.
REFUSALS = {
    "none": ([], None, None, USAGE),
    "two": (ARGS[:2], None, None, USAGE),
    "poll too short": (ARGS[:2] + ["0.0001"], None, None, POLL + "'0.0001'"),
    "poll word": (ARGS[:2] + ["soon"], None, None, POLL + "'soon'"),
    "poll escapes": (ARGS[:2] + [b"1\x1b[2J\xff"], None, None, POLL + "'1\\x1b[2J\\xff'"),
    "no parameter file": (
        ["missing.par"] + ARGS[1:],
        None,
        None,
        "selector: cannot open 'missing.par' for reading",
    ),
    "no folder": (
        ["selector.par", "nowhere/ex_", "0.01"],
        None,
        None,
        "selector: cannot open 'nowhere/ex_cfg' for reading",
    ),
    "bad value": (
        ARGS,
        "length 4 maxgen many",
        None,
        PAR + "keyword 'maxgen' needs a whole number of 0 or more, got 'many'",
    ),
    "megabyte word": (
        ARGS,
        "length 8 maxgen " + MEGABYTE,
        None,
        PAR + "keyword 'maxgen' needs a whole number of 0 or more, got '%s...' "
        "(1048576 bytes)" % MEGABYTE[:64],
    ),
    "escape keyword": (
        ARGS,
        "length 8 \x1b]0;owned\x07 1",
        None,
        PAR + "unknown keyword '\\x1b]0;owned\\x07' (with value '1')",
    ),
    "nul": (
        ARGS,
        None,
        "alpha\x00 8 mu 4 lambda 4 dim 2",
        "selector: ex_cfg: expected keyword 'alpha', got 'alpha\\x00'",
    ),
    "dim 3": (
        ARGS,
        None,
        "alpha 8 mu 4 lambda 4 dim 3",
        "selector: ex_cfg: keyword 'dim' is 3, but this selector handles two objectives " "only",
    ),
}


@pytest.mark.parametrize("args, par, cfg, message", REFUSALS.values(), ids=REFUSALS.keys())
def test_refusals_at_start_name_the_fault_and_touch_no_state(
    variator: Make,
    selector: Selector,
    args: list[Any],
    par: Optional[str],
    cfg: Optional[str],
    message: str,
) -> None:
    v = conformance.refusal(args, par, cfg)(variator)
    status, out, err = v.finish()
    assert (status, out, err) == (1, "", message.format(name=selector.usage_name) + "\n")
    assert v.get("sta") is None


def test_help_and_version_alone_are_answered_and_touch_nothing(
    variator: Callable[..., ScriptedVariator], selector: Selector
) -> None:
    v = variator()
    before = set(os.listdir(v.folder)) | {"selector.out", "selector.err"}
    v.start(["--help"])
    status, out, err = v.finish()
    assert (status, err) == (0, "")
    assert out.startswith(USAGE.format(name=selector.usage_name) + "\n"), out
    v.start(["--version"])
    assert v.finish() == (0, "%s %s\n" % (selector.usage_name, VERSION), "")
    # Beside another argument each is a wrong call like any other.
    v.start(["--help", "--version"])
    assert v.finish() == (1, "", USAGE.format(name=selector.usage_name) + "\n")
    assert set(os.listdir(v.folder)) == before
