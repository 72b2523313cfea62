"""The conformance kit: plays the variator's side against any selector program, in any
language, and says scenario by scenario what it did against the contract. The selector is
started as the run tools start every selector, COMMAND ARGS... PARAMETER_FILE PREFIX POLL, in a
folder of its own for each scenario, with a parameter file of the keywords the run tools write
(length, timeout and, where a scenario needs them, maxgen, stop_on_front, reset_after and
resets). The scenarios are those the selectors of this package pass in their own tests; the
exact wording of a refusal is the selector's own, so only its exit status, its standard error
and the files it left are checked.

    check(command) -> exit status: 0 when every scenario passed, 1 otherwise
"""

import os
import shutil
import sys
import tempfile
import time
from typing import Callable, Dict, List, Optional, TextIO, Tuple

from .errors import shown
from .scripted_variator import ContractBroken, Make, ScriptedVariator, Selector, said

# A scenario raises ContractBroken at the first thing the selector does against the contract.
# Those the selectors' own tests play too return the scripted variator, whose selector has
# ended, so that a test can hold its exact words on top.
Scenario = Callable[[Make], object]
Played = Callable[[Make], ScriptedVariator]


def _ends_with(v: ScriptedVariator, status: int, what: str) -> Tuple[int, str, str]:
    done = v.finish()
    if done[0] != status:
        raise ContractBroken(
            "%s: the selector ended with status %d, not %d%s"
            % (what, done[0], status, said(done[2]))
        )
    return done


def reuse_identities(make: Make) -> ScriptedVariator:
    v = make().start()
    time.sleep(0.3)
    if v.get("sta") is not None:
        raise ContractBroken("the selector wrote a state before the variator started")
    v.initialise()
    v.vary(offspring_taken=False)
    for _ in range(20):
        v.vary()
    v.await_state(2)
    v.check_selection(offspring_taken=True)
    v.end_run()
    _ends_with(v, 0, "after the variator's end (states 4 and 5)")
    return v


def offspring_named_like_an_archived_individual(make: Make) -> ScriptedVariator:
    v = make().start()
    v.initialise()
    v.await_state(2)
    v.check_selection(offspring_taken=False)
    v.free_ids = [v.last_archive[0]]
    v.hand_back()
    _ends_with(
        v, 1, "offspring under identity %d, which the archive still holds" % v.last_archive[0]
    )
    return v


def _archive_rule(make: Make) -> None:
    # Offspring that all lie on one objective vector, then spread: the archive must stay a
    # choice among what the variator holds, whatever the pool looks like.
    v = make(alpha=8, mu=4).start()
    v.initialise([(8.0, 8.0)] * 8)
    v.vary(offspring_taken=False, objectives=[(8.0, 8.0)] * 4)
    for g in range(8):
        v.vary(objectives=[(float(8 - g), float(g)), (8.0, 8.0), (0.0, 8.0), (8.0, 0.0)])
    v.end_run()
    _ends_with(v, 0, "after the variator's end")


def _selector_limit(params: str, generations: int) -> Callable[[Make], None]:
    def scenario(make: Make) -> None:
        # Length 3: four offspring on the front make all of it; the initial population is off
        # it.
        v = make(alpha=4, mu=4, length=3, params=params + "\n").start()
        v.initialise([(3.0, 3.0), (2.0, 3.0), (3.0, 2.0), (3.0, 1.0)])
        for g in range(generations):
            v.vary(offspring_taken=g > 0, objectives=[(3.0 - i, float(i)) for i in range(4)])
        if v.await_state(2, 7) != 7:
            raise ContractBroken(
                "with '%s' the selector wrote state 2 for generation %d, not 7"
                % (params, v.generation)
            )
        v.identities("arc")
        v.set_state(4)
        v.set_state(5)
        _ends_with(v, 0, "after the variator's answer to state 7")

    return scenario


def _variator_limit(ending: List[int]) -> Callable[[Make], None]:
    def scenario(make: Make) -> None:
        v = make().start()
        v.initialise()
        v.await_state(2)
        v.check_selection(offspring_taken=False)
        for state in ending:
            v.set_state(state)
            time.sleep(0.02)
        _ends_with(v, 0, "after state %s" % " then ".join(map(str, ending)))

    return scenario


def variator_gone(generations: int) -> Played:
    def scenario(make: Make) -> ScriptedVariator:
        v = make(timeout=0.5).start()
        if generations >= 0:
            v.initialise()
            for g in range(generations):
                v.vary(offspring_taken=g > 0)
        status, out, err = _ends_with(v, 2, "with timeout 0.5 and a silent variator")
        if not err.strip():
            raise ContractBroken(
                "the selector ended for a silent variator without a word on " "standard error"
            )
        return v

    return scenario


def stale_state(stale: int) -> Played:
    def scenario(make: Make) -> ScriptedVariator:
        v = make()
        # An earlier run left its state and offspring in the folder.
        v.put("var", "12\n0 1 7 \n1 2 6 \n2 3 5 \n3 4 4 \nEND")
        v.set_state(stale)
        names = ("var", "sel", "arc", "ini", "sta")
        files = {name: v.get(name) for name in names}
        v.start()
        time.sleep(0.3)
        if not v.running():
            raise ContractBroken(
                "the selector ended (status %s) on the state %d left by an "
                "earlier run%s" % (v.process_status(), stale, said(v.stderr()))
            )
        changed = [name for name in names if v.get(name) != files[name]]
        if changed:
            raise ContractBroken(
                "the selector changed ex_%s on the state %d left by an earlier "
                "run, before the variator started" % (changed[0], stale)
            )
        v.start_up()
        v.initialise()
        v.vary(offspring_taken=False)
        v.end_run()
        _ends_with(v, 0, "after the variator's end")
        return v

    return scenario


def dead_run(seen_zero: bool) -> Played:
    def scenario(make: Make) -> ScriptedVariator:
        v = make()
        # A dead run's initial population, under identities the new variator never uses.
        v.put("ini", "24\n" + "".join("%d 4 4 \n" % (100 + k) for k in range(8)) + "END")
        v.set_state(1)
        v.start()
        v.await_state(2)
        v.start_up(state=seen_zero)
        v.initialise()
        v.vary(offspring_taken=False)
        v.await_state(2)
        v.check_selection(offspring_taken=True)
        v.end_run()
        _ends_with(v, 0, "after the variator's end")
        return v

    return scenario


def retries_left_alone(make: Make) -> ScriptedVariator:
    v = make().start()
    v.initialise()
    v.vary(offspring_taken=False)
    v.await_state(2)
    names = ("sel", "arc", "var", "sta", "ini", "cfg")

    def stamps() -> Dict[str, Tuple[Optional[str], int]]:
        return {n: (v.get(n), os.stat(v.path(n)).st_mtime_ns) for n in names}

    before = stamps()
    # The variator keeps state 2 while it finds its input not ready.
    time.sleep(0.4)
    after = stamps()
    changed = [n for n in names if after[n] != before[n]]
    if changed:
        raise ContractBroken(
            "the selector wrote ex_%s again while the variator kept state 2" % changed[0]
        )
    v.vary()
    v.end_run()
    _ends_with(v, 0, "after the variator's end")
    return v


def _reset_and_restart(make: Make) -> None:
    v = make(params="reset_after 3 resets 1 maxgen 4\n").start()
    v.initialise()
    v.vary(offspring_taken=False)
    v.vary()
    if v.await_state(2, 8) != 8:
        raise ContractBroken(
            "with 'reset_after 3' the selector wrote state 2 for generation 3, " "not 8"
        )
    v.identities("arc")
    v.put_cfg(12, 4)
    v.live = {}
    v.set_state(9)
    v.await_state(11)
    v.set_state(0)
    v.initialise()
    for g in range(3):
        v.vary(offspring_taken=g > 0)
    if v.await_state(2, 7) != 7:
        raise ContractBroken(
            "with 'maxgen 4' the selector wrote state 2 for generation 5 of "
            "the second run, not 7"
        )
    v.identities("arc")
    v.set_state(4)
    v.set_state(5)
    _ends_with(v, 0, "after the variator's answer to state 7")


def new_variator_later(make: Make) -> ScriptedVariator:
    v = make().start()
    v.initialise()
    v.vary(offspring_taken=False)
    v.vary()
    v.await_state(2)
    v.start_up()
    _ends_with(v, 1, "a new variator in generation 3: the individuals of the run are gone")
    return v


def bad_population(ini: str, cfg: Optional[str] = None) -> Played:
    def scenario(make: Make) -> ScriptedVariator:
        v = make()
        if cfg:
            v.put("cfg", cfg)
        v.start()
        v.put("ini", ini)
        v.set_state(1)
        status, _, err = _ends_with(v, 1, "an initial population that breaks the contract")
        if not err.strip():
            raise ContractBroken(
                "the selector refused the population without a word on " "standard error"
            )
        left = {n: v.get(n) for n in ("sta", "sel", "arc")}
        if left != {"sta": "1", "sel": "0", "arc": "0"}:
            raise ContractBroken("the selector wrote %r before it refused the population" % left)
        return v

    return scenario


ARGS = ["selector.par", "ex_", "0.01"]


def refusal(args: List[str], par: Optional[str] = None, cfg: Optional[str] = None) -> Played:
    def scenario(make: Make) -> ScriptedVariator:
        v = make()
        if par is not None:
            v.put("selector.par", par, prefixed=False)
        if cfg is not None:
            v.put("cfg", cfg)
        v.start(list(args))
        status, out, err = _ends_with(v, 1, "a refusal")
        if not err.strip():
            raise ContractBroken("the selector refused without a word on standard error")
        if out:
            raise ContractBroken("the refusal went to standard output too: %r" % out[:200])
        if v.get("sta") is not None:
            raise ContractBroken("the selector wrote a state before it refused")
        return v

    return scenario


def _second_selector(make: Make) -> None:
    v = make().start()
    v.initialise()
    v.await_state(2)
    # The first selector may append its trace line at any moment once it has handed the turn
    # over, so its trace is no file the second one could be blamed for.
    names = sorted(set(os.listdir(v.folder)) - {"another.par", "trace.csv"})
    before = {n: v.get(n, prefixed=False) for n in names}
    status, _, err = v.run_another(v.selector)
    if status != 1:
        raise ContractBroken(
            "a second selector on the prefix in use ended with status %d, " "not 1" % status
        )
    after = {n: v.get(n, prefixed=False) for n in names}
    changed = [n for n in names if after[n] != before[n]]
    if changed:
        raise ContractBroken("a second selector on the prefix in use changed %s" % changed[0])
    if not v.running():
        raise ContractBroken("a second selector on the prefix ended the first")


MEGABYTE = "7" * 2**20

# (kind of fault, what the scenario does, the scenario), in the order they run. The first two
# are whole runs: a refusal means nothing from a selector that cannot run at all, so the kinds
# in REFUSING are skipped when either fails.
REFUSING = ("bad populations", "refusals")
SCENARIOS: List[Tuple[str, str, Scenario]] = [
    ("identity reuse", "22 generations, freed identities named again", reuse_identities),
    ("archive rule", "archive and parents in every generation", _archive_rule),
    (
        "identity reuse",
        "offspring named like an archived individual refused",
        offspring_named_like_an_archived_individual,
    ),
    ("limits", "the selector's maxgen 3", _selector_limit("maxgen 3", 2)),
    ("limits", "the selector's maxgen 1", _selector_limit("maxgen 1", 0)),
    ("limits", "stop_on_front 1", _selector_limit("stop_on_front 1", 1)),
    ("limits", "the variator's own end, 4 then 5", _variator_limit([4, 5])),
    ("limits", "the variator's own end, 5 alone", _variator_limit([5])),
    ("limits", "a variator that never started", variator_gone(-1)),
    ("limits", "a variator gone after its start", variator_gone(0)),
    ("limits", "a variator gone mid-run", variator_gone(3)),
    ("stale states", "state 3 left by an earlier run", stale_state(3)),
    ("stale states", "state 5 left by an earlier run", stale_state(5)),
    ("stale states", "state 9 left by an earlier run", stale_state(9)),
    ("stale states", "state 1 of a dead run, then 0 and 1", dead_run(True)),
    ("stale states", "state 1 of a dead run, then 1 alone", dead_run(False)),
    ("stale states", "files left alone while the variator retries", retries_left_alone),
    ("restarts", "reset and restart on schedule, new cfg", _reset_and_restart),
    ("restarts", "a new variator later in the run refused", new_variator_later),
    ("bad populations", "ini file without END", bad_population("24\n0 1 1\n")),
    ("bad populations", "objective 1e-400", bad_population("24\n" + "0 1e-400 0 \n" * 8 + "END")),
    (
        "bad populations",
        "terminal escape in a record",
        bad_population("24\n" + "0 \x1b[2J 0 \n" * 8 + "END"),
    ),
    (
        "bad populations",
        "head that is not 3 alpha",
        bad_population(
            "24\n" + "".join("%d 1 1 \n" % k for k in range(8)) + "END",
            "alpha 1000000000 mu 4 lambda 4 dim 2",
        ),
    ),
    ("refusals", "no arguments", refusal([])),
    ("refusals", "two arguments", refusal(ARGS[:2])),
    ("refusals", "poll that is a word", refusal(ARGS[:2] + ["soon"])),
    ("refusals", "no parameter file", refusal(["missing.par"] + ARGS[1:])),
    ("refusals", "no folder for the prefix", refusal(["selector.par", "nowhere/ex_", "0.01"])),
    ("refusals", "parameter value that is a word", refusal(ARGS, "length 4 maxgen many")),
    ("refusals", "megabyte parameter value", refusal(ARGS, "length 8 maxgen " + MEGABYTE)),
    ("refusals", "unknown keyword", refusal(ARGS, "length 8 \x1b]0;owned\x07 1")),
    ("refusals", "cfg keyword with a NUL", refusal(ARGS, None, "alpha\x00 8 mu 4 lambda 4 dim 2")),
    ("refusals", "cfg with dim 3", refusal(ARGS, None, "alpha 8 mu 4 lambda 4 dim 3")),
    ("refusals", "a second selector on the prefix", _second_selector),
]


def run_scenario(selector: Selector, scenario: Scenario, folder: str) -> Optional[str]:
    """Runs one scenario in the folder: None when the selector kept the contract, otherwise
    what it did wrong. Every selector process the scenario started is ended."""
    made: List[ScriptedVariator] = []

    def make(**settings: object) -> ScriptedVariator:
        sub = os.path.join(folder, "run%d" % len(made))
        os.mkdir(sub)
        made.append(ScriptedVariator(sub, selector, **settings))  # type: ignore[arg-type]
        return made[-1]

    try:
        scenario(make)
        return None
    except ContractBroken as e:
        return str(e)
    except OSError as e:
        return "the selector could not be started: %s" % e
    finally:
        for v in made:
            v.stop()


def resolved(command: List[str]) -> List[str]:
    """The command with its program, and every argument that names a file here, as absolute
    paths, since each scenario starts it in a folder of its own; ContractBroken when there is
    no such program."""
    program = command[0]
    found = os.path.abspath(program) if os.sep in program else shutil.which(program)
    if found is None or not os.path.isfile(found) or not os.access(found, os.X_OK):
        raise ContractBroken(
            "no program %s to start%s"
            % (shown(program), "" if os.sep in program else " on the PATH")
        )
    return [found] + [os.path.abspath(a) if os.path.isfile(a) else a for a in command[1:]]


def check(command: List[str], params: str = "", out: TextIO = sys.stdout) -> int:
    """Runs every scenario against the command and reports each; 0 when all passed, 1 when
    any failed, 2 when the command cannot be started at all."""
    try:
        command = resolved(command)
    except ContractBroken as e:
        print("check-selector: %s" % e, file=sys.stderr)
        return 2
    selector = Selector("the selector", command, params=params)
    print(
        "checking the selector started as: %s PARAMETER_FILE PREFIX POLL"
        % " ".join(shown(w) for w in command),
        file=out,
        flush=True,
    )
    failed: Dict[str, int] = {}
    skipped = 0
    whole_run_passed = True
    with tempfile.TemporaryDirectory(prefix="check-selector-") as work:
        for index, (kind, what, scenario) in enumerate(SCENARIOS):
            if kind in REFUSING and not whole_run_passed:
                skipped += 1
                print(
                    "  skip  %s: %s (the selector did not get through a whole run, so its "
                    "refusals prove nothing)" % (kind, what),
                    file=out,
                    flush=True,
                )
                continue
            folder = os.path.join(work, "s%02d" % index)
            os.mkdir(folder)
            started = time.monotonic()
            fault = run_scenario(selector, scenario, folder)
            seconds = time.monotonic() - started
            if index < 2:
                whole_run_passed = whole_run_passed and fault is None
            if fault is None:
                print("  pass  %s: %s (%.1f s)" % (kind, what, seconds), file=out, flush=True)
                continue
            failed[kind] = failed.get(kind, 0) + 1
            print(
                "  FAIL  %s: %s (%.1f s)\n        %s" % (kind, what, seconds, fault),
                file=out,
                flush=True,
            )
    passed = len(SCENARIOS) - sum(failed.values()) - skipped
    summary = "%d of %d scenarios passed" % (passed, len(SCENARIOS))
    if failed:
        summary += "; failed: " + ", ".join("%s (%d)" % kf for kf in failed.items())
    if skipped:
        summary += "; %d skipped" % skipped
    print(summary, file=out, flush=True)
    return 1 if failed else 0
