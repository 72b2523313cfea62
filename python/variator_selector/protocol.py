"""The selector's side of the turns taken with the variator through the state file.

A selector is one function,

    select(archive, offspring, mu, capacity) -> (new_archive, parents)

given the current archive and the newcomers (lists of Individual: an identity
and its objective vector; at the start of a run the archive is empty and the
newcomers are the initial population), the number of parents mu and the archive
size that the cfg file's alpha asks for. It returns the new archive, a non-empty
sequence of distinct individuals taken from the archive and the newcomers, and
exactly mu parents, each in the new archive; a parent may be chosen more than
once. Draw random numbers from Python's random module: it is seeded with the
selector's seed before the run, so a rerun with the same seeds repeats exactly.

main(select, name) runs it as a command with the reference selector's command
line, parameter file, messages, exit statuses and trace.
"""

import os
import random
import sys
import textwrap
import time
from typing import Any, Callable, Optional, Tuple

from .constants import (
    POLL_SECONDS_HIGHEST,
    POLL_SECONDS_LOWEST,
    STATE_END,
    STATE_ENDED,
    STATE_INITIALIZE,
    STATE_INITIALIZED,
    STATE_RESET,
    STATE_RESET_DONE,
    STATE_RESTART,
    STATE_STOP,
    STATE_UNREADABLE,
    STATE_VARIED,
    STATE_VARY,
)
from .errors import SelectorError, quoted, quoted_path, shown
from .exchange import (
    Individual,
    mark_taken,
    read_population,
    read_state,
    write_identities,
    write_state,
)
from .params import CommonParams, read_common_params, read_selector_params
from .text import parse_double
from .trace import front_points, save_archive, trace_generation, trace_start
from .version import VERSION
from .wake import StateWatch, lock_held, lock_path, lock_prefix

# Exit statuses, the same as the reference selector's.
RUN_DONE = 0
RUN_FAILED = 1
RUN_PEER_GONE = 2

# select(archive, offspring, mu, capacity): what it returns is checked as it comes back
# (check_selection), so that a faulty select function gets a message, not a crash.
Select = Callable[[list[Individual], list[Individual], int, int], object]
# check(common) raises SelectorError for common parameters the selector cannot work with.
Check = Callable[[CommonParams], None]


class PeerGone(SelectorError):
    """The state file stayed unchanged for longer than the timeout."""


class _StartAgain(Exception):
    """A new variator has started in the first generation: the run starts over."""


# A variator writes state 0 only at its start (or when asked to restart) and
# state 1 only once it has initialised, so either, met while the selector awaits
# the answer to a turn it handed over, means that a new variator has started in
# the folder. In the first generation of the first run that is how a state 1 left
# by a dead run shows that it was taken: the run starts over with the new
# variator's initial population. Later the archive names individuals of a
# variator that is gone, and the run cannot go on.
_STARTED_ANEW = (STATE_INITIALIZE, STATE_INITIALIZED)


def check_selection(
    archive: list[Individual], offspring: list[Individual], mu: int, result: Any
) -> tuple[list[Individual], list[int]]:
    """The new archive and parents as the module's own records, or a
    SelectorError that says what the select function got wrong: the variator
    would refuse, or worse, vary the wrong individuals."""
    held = {x.id: x for x in archive}
    held.update((x.id, x) for x in offspring)
    try:
        returned_archive, returned_parents = result
        new_archive, parents = list(returned_archive), list(returned_parents)
    except (TypeError, ValueError):
        raise SelectorError(
            "select must return a pair (new archive, parents), got %s" % type(result).__name__
        ) from None
    if not new_archive:
        raise SelectorError("select returned an empty archive: the variator needs at least one")
    kept: dict[int, Individual] = {}
    for x in new_archive:
        ident = x.id if isinstance(x, Individual) else None
        if ident is None or held.get(ident) != x:
            raise SelectorError(
                "select returned %r in the archive, which is none of the individuals the "
                "variator holds (the archive and the newcomers)" % (x,)
            )
        if ident in kept:
            raise SelectorError("select returned identity %d twice in the archive" % ident)
        kept[ident] = held[ident]
    if len(parents) != mu:
        raise SelectorError("select returned %d parents, but mu is %d" % (len(parents), mu))
    for x in parents:
        ident = x.id if isinstance(x, Individual) else None
        if ident is None or kept.get(ident) != x:
            raise SelectorError(
                "select chose the parent %r, which is not in the archive it returned" % (x,)
            )
    return list(kept.values()), [x.id for x in parents]


class _Run:
    """One selector process: the parameters, the archive and the counters."""

    def __init__(
        self, select: Select, check: Optional[Check], parameter_file: str, prefix: str, poll: float
    ) -> None:
        self.select = select
        self.check = check
        self.prefix = prefix
        self.poll = poll
        self.started = time.monotonic()
        self.params = read_selector_params(parameter_file)
        self.common = self.read_cfg()
        self.run_number = 0
        self.generation = 0
        self.resets_done = 0
        self.archive: list[Individual] = []
        self.parents: list[int] = []
        # The last state seen or written and since when it holds, to notice a silent peer.
        self.seen_state = STATE_UNREADABLE
        self.seen_since = self.started
        # Before the first file is written; watched before the first read of the state,
        # so that no hand-over is missed.
        self.lock, self.locks_work = self.take_prefix(prefix)
        self.watch = StateWatch("selector", prefix, "sta")

    @staticmethod
    def take_prefix(prefix: str) -> Tuple[int, bool]:
        """One selector on a prefix: a second one would take the variator's turns
        from the first. The descriptor that holds the lock, and whether locks work
        there: only then does a lock file that no process holds say that no
        variator runs."""
        path = lock_path(prefix, "selector")
        try:
            lock = lock_prefix(prefix, "selector")
        except OSError as e:
            raise SelectorError("cannot lock %s: %s" % (quoted_path(path), e.strerror)) from None
        if lock is None:
            raise SelectorError(
                "another selector runs on the prefix %s (it holds %s): nothing was changed"
                % (quoted_path(prefix), quoted_path(path))
            )
        return lock, lock_held(prefix, "selector") is True

    def close(self) -> None:
        self.watch.close()
        os.close(self.lock)

    def file(self, suffix: str) -> str:
        return self.prefix + suffix

    def read_cfg(self) -> CommonParams:
        path = self.file("cfg")
        common = read_common_params(path)
        if self.check is not None:
            try:
                self.check(common)
            except SelectorError as e:
                raise SelectorError(shown(path) + ": " + str(e)) from None
        return common

    def note_state(self, state: int) -> None:
        self.seen_state = state
        self.seen_since = time.monotonic()

    def hand_turn(self, state: int) -> None:
        write_state(self.file("sta"), state)
        self.note_state(state)

    def await_state(self, *wanted: int) -> int:
        """Polls until the state is one of the wanted ones. Any other value, a stale
        one left by an earlier run included, is only waited on."""
        while True:
            state = read_state(self.file("sta"))
            if state != self.seen_state:
                self.note_state(state)
            if state in wanted:
                return state
            if time.monotonic() - self.seen_since > self.params.timeout:
                raise PeerGone(
                    "the state file %s has held %d for more than %f s: the variator seems to be gone"
                    % (quoted_path(self.file("sta")), state, self.params.timeout)
                )
            self.watch.wait(self.poll)

    def await_answer(self, *wanted: int) -> int:
        """Awaits the variator's answer to a turn handed over: one of the wanted
        states, or the sign of a new variator."""
        got = self.await_state(*wanted, *_STARTED_ANEW)
        if got not in _STARTED_ANEW:
            return got
        if (self.run_number, self.generation, self.resets_done) == (1, 1, 0):
            raise _StartAgain()
        raise SelectorError(
            "the state file %s went to %d in generation %d of run %d: a new variator has "
            "started in the folder, and the individuals of this run are gone"
            % (quoted_path(self.file("sta")), got, self.generation, self.run_number)
        )

    def choose(self, newcomers: list[Individual]) -> None:
        archived = {x.id for x in self.archive}
        for x in newcomers:
            if x.id in archived:
                raise SelectorError(
                    "identity %d names two individuals at once (offered twice, or already "
                    "archived)" % x.id
                )
        result = self.select(list(self.archive), list(newcomers), self.common.mu, self.common.alpha)
        self.archive, self.parents = check_selection(
            self.archive, newcomers, self.common.mu, result
        )

    def take_initial_population(self) -> None:
        self.common = self.read_cfg()
        self.archive = []
        self.choose(read_population(self.file("ini"), self.common.alpha))
        self.run_number += 1
        self.generation = 1

    def take_offspring(self) -> None:
        offspring = read_population(self.file("var"), self.common.lambda_)
        mark_taken(self.file("var"))
        self.choose(offspring)
        self.generation += 1

    def reset_due(self) -> bool:
        return self.resets_done < self.params.resets and self.generation >= self.params.reset_after

    def stop_due(self) -> bool:
        p = self.params
        if p.maxgen > 0 and self.generation >= p.maxgen:
            return True
        return p.stop_on_front and front_points(self.archive, p.length) == p.length + 1

    def hand_over_archive(self, copy_path: str, state: int) -> None:
        """The variator writes its output file from the arc file, which it empties
        after every generation, so the archive goes into it again before each
        hand-over."""
        write_identities(self.file("arc"), [x.id for x in self.archive])
        save_archive(copy_path, self.archive)
        self.hand_turn(state)

    def reset_and_restart(self) -> None:
        self.resets_done += 1
        self.hand_over_archive(self.file("archive") + str(self.resets_done), STATE_RESET)
        self.await_answer(STATE_RESET_DONE)
        self.archive = []
        self.hand_turn(STATE_RESTART)
        self.await_state(STATE_INITIALIZED)
        self.take_initial_population()

    def stop_run(self) -> None:
        self.hand_over_archive(self.file("archive"), STATE_STOP)
        self.await_answer(STATE_ENDED)

    def offer_generation(self, reached: float) -> bool:
        """Hands the parents and the archive over for one more generation, and
        traces it while the variator works: the trace's numbers cost the turn
        nothing. Returns True when the offspring came back (state 3), False when
        the variator ended the run at its own limit."""
        write_identities(self.file("arc"), [x.id for x in self.archive])
        write_identities(self.file("sel"), self.parents)
        self.hand_turn(STATE_VARY)
        self.log_generation(reached)
        got = self.await_answer(STATE_VARIED, STATE_END, STATE_ENDED)
        if got == STATE_VARIED:
            return True
        # The arc file still holds what the variator wrote its output from.
        save_archive(self.file("archive"), self.archive)
        if got == STATE_END:
            self.await_state(STATE_ENDED)
        return False

    def log_generation(self, reached: float) -> None:
        trace_generation(
            self.params.trace,
            self.run_number,
            self.generation,
            self.archive,
            self.params.length,
            reached,
        )

    def run_generations(self) -> None:
        """Each generation's trace line holds the time it was reached. A reset or
        a stop, once a run, is traced before its hand-over, so that the line is
        there when the variator answers."""
        while True:
            reached = time.monotonic() - self.started
            if self.reset_due():
                self.log_generation(reached)
                self.reset_and_restart()
                continue
            if self.stop_due():
                self.log_generation(reached)
                self.stop_run()
                return
            if not self.offer_generation(reached):
                return
            self.take_offspring()

    def variator_runs(self) -> Optional[bool]:
        return lock_held(self.prefix, "variator") if self.locks_work else None

    def take_first_population(self) -> None:
        """A state 1 with no variator running is a dead run's, whatever its ini
        holds: it is waited on until a variator starts (and rewrites every file)
        or the peer timeout. With a variator running, an ini that does not read
        is one being rewritten by a variator that has just started (emptied to
        "0", or still the dead run's, for other sizes): it is tried again at
        every change of the files, and is the ini's fault only once the state
        has held 1 for the peer timeout."""
        while True:
            self.await_state(STATE_INITIALIZED)
            running = self.variator_runs()
            if running is not False:
                try:
                    self.take_initial_population()
                    return
                except SelectorError:
                    if running is None or self.timed_out():
                        raise
            elif self.timed_out():
                raise PeerGone(
                    "the state file %s has held 1 for more than %f s with no variator running: "
                    "the variator seems to be gone"
                    % (quoted_path(self.file("sta")), self.params.timeout)
                )
            self.watch.wait(self.poll)

    def timed_out(self) -> bool:
        return time.monotonic() - self.seen_since > self.params.timeout

    def run_from_start(self) -> None:
        """From the start of the trace and the generator to the end of the run."""
        self.started = time.monotonic()
        self.run_number = self.generation = self.resets_done = 0
        trace_start(self.params.trace)
        random.seed(self.params.seed)
        self.take_first_population()
        self.run_generations()

    def run(self) -> None:
        while True:
            try:
                self.run_from_start()
                return
            except _StartAgain:
                pass

    def summary(self) -> str:
        length = self.params.length
        return (
            "selector: run %d ended after %d generations with %d archived, %d of %d true front points"
            % (
                self.run_number,
                self.generation,
                len(self.archive),
                front_points(self.archive, length),
                length + 1,
            )
        )


def run(
    select: Select, parameter_file: str, prefix: str, poll: float, check: Optional[Check] = None
) -> tuple[int, str]:
    """Runs the selector until the variator reports the end of the run (state 5).
    check(common), when given, is called with the common parameters each time the
    cfg file is read, and raises SelectorError for settings the selector cannot
    work with. Returns (status, message): the summary line at a normal end, the
    reason otherwise."""
    r = None
    try:
        r = _Run(select, check, parameter_file, prefix, poll)
        r.run()
    except PeerGone as e:
        return RUN_PEER_GONE, str(e)
    except SelectorError as e:
        return RUN_FAILED, str(e)
    finally:
        if r is not None:
            r.close()
    return RUN_DONE, r.summary()


def _parse_poll(word: str) -> float:
    poll = parse_double(word.encode("utf-8", "surrogateescape"))
    if poll is None or not POLL_SECONDS_LOWEST <= poll <= POLL_SECONDS_HIGHEST:
        raise SelectorError(
            "poll seconds must be a number from %g to %g, got %s"
            % (POLL_SECONDS_LOWEST, POLL_SECONDS_HIGHEST, quoted(word))
        )
    return poll


USAGE = "usage: %s <parameter file> <exchange file prefix> <poll seconds>"

HELP = """%(usage)s
       %(name)s --help | --version

%(about)sThe parameter file holds keyword and value pairs, each at most once, with # comments:
length (required), seed, maxgen, stop_on_front, reset_after, resets, timeout and trace. The
selector takes turns with the variator through the exchange files that begin with the prefix,
and polls the state file every poll seconds at the most (%(lowest)g to %(highest)g).

Exit status: 0 when the variator reports the end, 1 for bad parameters or files that break
the contract, 2 when the variator seems gone.
"""


def _help(select: Select, name: str) -> str:
    """The help text, with the first paragraph of the selector module's own description."""
    module = sys.modules.get(getattr(select, "__module__", ""))
    doc = (getattr(module, "__doc__", None) or "").strip()
    about = " ".join(doc.split("\n\n")[0].split())
    return HELP % {
        "usage": USAGE % name,
        "name": name,
        "about": textwrap.fill(about, 92) + "\n\n" if about else "",
        "lowest": POLL_SECONDS_LOWEST,
        "highest": POLL_SECONDS_HIGHEST,
    }


def main(
    select: Select,
    name: str,
    check: Optional[Check] = None,
    argv: Optional[list[str]] = None,
) -> int:
    """The command: <parameter file> <exchange file prefix> <poll seconds>, or --help or
    --version alone. Returns the exit status."""
    argv = sys.argv[1:] if argv is None else argv
    if argv == ["--help"]:
        print(_help(select, name), end="")
        return RUN_DONE
    if argv == ["--version"]:
        print("%s %s" % (name, VERSION))
        return RUN_DONE
    if len(argv) != 3:
        print(USAGE % name, file=sys.stderr)
        return RUN_FAILED
    try:
        poll = _parse_poll(argv[2])
    except SelectorError as e:
        print("selector: %s" % e, file=sys.stderr)
        return RUN_FAILED
    status, message = run(select, argv[0], argv[1], poll, check)
    if status != RUN_DONE:
        print("selector: %s" % message, file=sys.stderr)
        return status
    print(message)
    return RUN_DONE
