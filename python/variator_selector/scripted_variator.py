"""A scripted variator: the variator's side of the exchange files, one step at a time, against
a selector process started in a folder of its own. It keeps just enough of a variator to check
the selector: the live individuals, identities reused last freed first, and the states it
writes. Every file is written whole in place (open, write, close), the state file last, as the
variator writes them. The contract tests and the conformance kit (conformance.py) both play the
variator with it; a broken rule raises ContractBroken, whose message says what the selector did.
"""

import os
import random
import subprocess
import time
from typing import Callable, Dict, List, Mapping, Optional, Sequence, Tuple, Union

from .errors import shown

Vector = Tuple[float, float]
Members = List[Tuple[int, Vector]]


class ContractBroken(AssertionError):
    """What the selector did against the contract, in a sentence."""


class Selector:
    """How to start one selector: its command, the name its usage line gives, what its
    parameter file adds, and the rule its archive keeps: "nondominated" (every non-dominated
    vector once), "capacity" (alpha individuals) or "any" (only what the contract asks)."""

    def __init__(
        self,
        name: str,
        command: Sequence[str],
        usage_name: str = "",
        params: str = "",
        archive_rule: str = "any",
    ) -> None:
        self.name = name
        self.command = list(command)
        self.usage_name = usage_name
        self.params = params
        self.archive_rule = archive_rule

    def __repr__(self) -> str:
        return self.name


def population_text(members: Members) -> str:
    """A population file as the variator writes it, from (id, (f1, f2)) pairs."""
    lines = ["%d\n" % (3 * len(members))]
    lines += ["%d %E %E \n" % (i, f1, f2) for i, (f1, f2) in members]
    return "".join(lines) + "END"


def said(err: str) -> str:
    """The last line a selector wrote on its standard error, escaped, for a message: a
    traceback's last line names the fault."""
    lines = [line for line in err.splitlines() if line.strip()]
    return ": " + shown(lines[-1][:300]) if lines else ""


def dominates(a: Vector, b: Vector) -> bool:
    return a != b and a[0] <= b[0] and a[1] <= b[1]


class ScriptedVariator:
    def __init__(
        self,
        folder: Union[str, "os.PathLike[str]"],
        selector: Selector,
        alpha: int = 8,
        mu: int = 4,
        length: int = 8,
        params: str = "",
        timeout: float = 30,
        env: Optional[Mapping[str, str]] = None,
    ) -> None:
        self.folder = str(folder)
        self.selector = selector
        self.alpha, self.mu, self.length = alpha, mu, length
        self.env = dict(os.environ if env is None else env)
        self.rng = random.Random(3)
        self.live: Dict[int, Vector] = {}
        self.free_ids: List[int] = []
        # The generation in which each free identity was freed, for the messages.
        self.freed_in: Dict[int, int] = {}
        self.next_id = 0
        self.reused = 0
        self.generation = 0
        self.last_archive: List[int] = []
        self.process: Optional["subprocess.Popen[bytes]"] = None
        self.put_cfg(alpha, mu)
        self.put(
            "selector.par",
            "# as the run tools write it: comments, then pairs\nlength %d\ntrace trace.csv\n"
            "timeout %s\n%s%s" % (length, timeout, selector.params, params),
            prefixed=False,
        )
        for suffix in ("var", "sel", "ini", "arc"):
            self.put(suffix, "0")

    # ------------------------------------------------------------------ files
    def path(self, name: str, prefixed: bool = True) -> str:
        return os.path.join(self.folder, ("ex_" if prefixed else "") + name)

    def put(self, name: str, content: Union[str, bytes], prefixed: bool = True) -> None:
        if isinstance(content, bytes):
            with open(self.path(name, prefixed), "wb") as f:
                f.write(content)
        else:
            with open(self.path(name, prefixed), "w") as f:
                f.write(content)

    def get(self, name: str, prefixed: bool = True) -> Optional[str]:
        try:
            with open(self.path(name, prefixed), "rb") as f:
                return f.read().decode("latin-1")
        except OSError:
            return None

    def put_cfg(self, alpha: int, mu: int) -> None:
        self.alpha, self.mu = alpha, mu
        self.put("cfg", "alpha %d mu %d lambda %d dim 2" % (alpha, mu, mu))

    def set_state(self, state: Union[int, str]) -> None:
        self.put("sta", str(state))

    def state(self) -> int:
        words = (self.get("sta") or "").split()
        try:
            return int(words[0])
        except (IndexError, ValueError):
            return -1

    # ---------------------------------------------------------------- process
    def start(self, argv: Optional[List[Union[str, bytes]]] = None) -> "ScriptedVariator":
        """Starts the selector with the usual arguments, or with the ones given."""
        args: List[Union[str, bytes]] = ["selector.par", "ex_", "0.002"] if argv is None else argv
        with open(self.path("selector.out", False), "wb") as out, open(
            self.path("selector.err", False), "wb"
        ) as err:
            command: List[Union[str, bytes]] = [*self.selector.command, *args]
            self.process = subprocess.Popen(
                command,
                cwd=self.folder,
                env=self.env,
                stdin=subprocess.DEVNULL,
                stdout=out,
                stderr=err,
            )
        return self

    def run_another(self, selector: Selector, limit: float = 20) -> Tuple[int, str, str]:
        """Runs a second selector on the same prefix, with a parameter file of its own, to
        its end: its exit status, standard output and standard error."""
        self.put("another.par", "length %d\n%s" % (self.length, selector.params), prefixed=False)
        try:
            done = subprocess.run(
                list(selector.command) + ["another.par", "ex_", "0.01"],
                cwd=self.folder,
                env=self.env,
                stdin=subprocess.DEVNULL,
                capture_output=True,
                timeout=limit,
            )
        except subprocess.TimeoutExpired:
            raise ContractBroken(
                "a second selector on the prefix in use was still running after %g s" % limit
            )
        return done.returncode, done.stdout.decode("latin-1"), done.stderr.decode("latin-1")

    def running(self) -> bool:
        return self.process is not None and self.process.poll() is None

    def stderr(self) -> str:
        return self.get("selector.err", False) or ""

    def finish(self, limit: float = 20) -> Tuple[int, str, str]:
        """The exit status, standard output and standard error once the selector ends."""
        assert self.process is not None
        try:
            status = self.process.wait(limit)
        except subprocess.TimeoutExpired:
            self.stop()
            raise ContractBroken("%s did not end within %g s" % (self.selector, limit))
        return status, self.get("selector.out", False) or "", self.stderr()

    def stop(self) -> None:
        if self.process is not None and self.running():
            self.process.kill()
            self.process.wait()

    def await_state(self, *wanted: int, limit: float = 20) -> int:
        """Waits, with a bound, for the selector to write one of the states."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            state = self.state()
            if state in wanted:
                return state
            if not self.running():
                break
            time.sleep(0.001)
        raise ContractBroken(
            "%s never wrote %s (the state file holds %d, the selector %s)%s"
            % (
                self.selector,
                " or ".join(str(w) for w in wanted),
                self.state(),
                "runs" if self.running() else "ended with status %s" % self.process_status(),
                said(self.stderr()),
            )
        )

    def process_status(self) -> Optional[int]:
        return None if self.process is None else self.process.poll()

    # ---------------------------------------------------------- the variator
    def new_identity(self) -> int:
        if self.free_ids:
            self.reused += 1
            ident = self.free_ids.pop()
            self.freed_in.pop(ident, None)
            return ident
        self.next_id += 1
        return self.next_id - 1

    def random_objectives(self) -> Vector:
        """An objective vector of the problem: f1 + f2 is at least the length."""
        f1 = self.rng.randint(0, self.length)
        return (float(f1), float(self.rng.randint(self.length - f1, self.length)))

    def start_up(self, state: bool = True) -> None:
        """What the variator does first: the data files emptied, state 0 (which a
        selector may miss: state=False leaves it out)."""
        for suffix in ("var", "sel", "ini", "arc"):
            self.put(suffix, "0")
        if state:
            self.set_state(0)

    def initialise(self, objectives: Optional[List[Vector]] = None) -> None:
        """State 0 handled: a new initial population in the ini file, state 1."""
        self.live, self.free_ids, self.freed_in, self.next_id = {}, [], {}, 0
        self.generation = 1
        objectives = objectives or [self.random_objectives() for _ in range(self.alpha)]
        members = [(self.new_identity(), f) for f in objectives]
        self.live.update(members)
        self.put("ini", population_text(members))
        self.set_state(1)

    def identities(self, suffix: str) -> List[int]:
        text = self.get(suffix)
        words = (text or "").split()
        try:
            count = int(words[0])
            identities = [int(w) for w in words[1:-1]]
        except (IndexError, ValueError):
            count, identities = -1, []
        if not words or words[-1] != "END" or count != len(words) - 2:
            raise ContractBroken(
                "generation %d: ex_%s is not a complete identity file (a count, that many "
                "identities, END): %r" % (self.generation, suffix, (text or "")[:200])
            )
        return identities

    def _unknown(self, ident: int) -> str:
        if ident in self.freed_in:
            return (
                "identity %d, which the variator freed in generation %d (it was not in the "
                "archive then) and has not handed out again" % (ident, self.freed_in[ident])
            )
        return "identity %d, which the variator never handed out" % ident

    def check_selection(self, offspring_taken: bool) -> None:
        """A state 2: the sel and arc files complete and consistent with what the variator
        holds, and the offspring taken."""
        archive, parents = self.identities("arc"), self.identities("sel")
        where = "generation %d: " % self.generation
        if not archive:
            raise ContractBroken(where + "the arc file is empty: the archive needs one at least")
        if len(set(archive)) != len(archive):
            twice = sorted({i for i in archive if archive.count(i) > 1})
            raise ContractBroken(where + "the arc file names identity %d twice" % twice[0])
        for name, named in (("arc", archive), ("sel", parents)):
            for ident in named:
                if ident not in self.live:
                    raise ContractBroken(
                        where + "the %s file names %s" % (name, self._unknown(ident))
                    )
        if len(parents) != self.mu:
            raise ContractBroken(
                where + "the sel file holds %d parents, but mu is %d" % (len(parents), self.mu)
            )
        outside = [i for i in parents if i not in set(archive)]
        if outside:
            raise ContractBroken(where + "the parent %d is not in the archive" % outside[0])
        # Any content whose first number is 0 will do; the selectors of this package write "0".
        taken = (self.get("var") or "").split()[:1] == ["0"]
        if self.selector.archive_rule != "any":
            taken = self.get("var") == "0"
        if offspring_taken and not taken:
            raise ContractBroken(
                where + "the offspring were not taken: the var file does not " "begin with 0"
            )
        vectors = [self.live[i] for i in archive]
        if self.selector.archive_rule == "capacity" and len(archive) != self.alpha:
            raise ContractBroken(
                where + "the archive holds %d, not alpha = %d" % (len(archive), self.alpha)
            )
        if self.selector.archive_rule == "nondominated" and (
            any(dominates(a, b) for a in vectors for b in vectors)
            or len(set(vectors)) != len(vectors)
        ):
            raise ContractBroken(
                where + "the archive is not the non-dominated vectors, once " "each: %r" % vectors
            )
        self.last_archive = archive

    def reduce_to_archive(self) -> None:
        """The variator's read of the arc file: every other individual removed, the freed
        identities pushed in ascending order."""
        for ident in sorted(self.live):
            if ident not in self.last_archive:
                del self.live[ident]
                self.free_ids.append(ident)
                self.freed_in[ident] = self.generation

    def hand_back(self, objectives: Optional[List[Vector]] = None) -> None:
        objectives = objectives or [self.random_objectives() for _ in range(self.mu)]
        members = [(self.new_identity(), f) for f in objectives]
        self.live.update(members)
        self.generation += 1
        self.put("var", population_text(members))
        self.put("sel", "0")
        self.put("arc", "0")
        self.set_state(3)

    def vary(self, offspring_taken: bool = True, objectives: Optional[List[Vector]] = None) -> None:
        """One whole generation from the variator's side."""
        self.await_state(2)
        self.check_selection(offspring_taken)
        self.reduce_to_archive()
        self.hand_back(objectives)

    def end_run(self) -> None:
        """The variator's end at its own limit, in its own turn: 4, its output, 5."""
        self.await_state(2)
        self.set_state(4)
        self.set_state(5)

    def check_copy(self, name: str, archive: List[int]) -> None:
        """The selector's copy of a handed-over archive names what the variator holds
        under those identities now."""
        rows = [line.split() for line in (self.get(name) or "").splitlines()]
        assert sorted(int(r[0]) for r in rows) == sorted(archive)
        for r in rows:
            assert (float(r[1]), float(r[2])) == self.live[int(r[0])], r

    def trace(self) -> List[str]:
        return (self.get("trace.csv", False) or "").splitlines()

    def await_trace(self, lines: int, limit: float = 20) -> None:
        """Waits, with a bound, for the trace to hold that many lines: a selector appends a
        generation's line once it has handed the turn over."""
        deadline = time.monotonic() + limit
        while len(self.trace()) < lines and time.monotonic() < deadline:
            time.sleep(0.001)
        if len(self.trace()) < lines:
            raise ContractBroken(
                "%s wrote %d trace lines, not %d%s"
                % (self.selector, len(self.trace()), lines, said(self.stderr()))
            )


# What the contract tests and the kit make scripted variators with: the settings of
# ScriptedVariator, less the folder and selector they fill in.
Make = Callable[..., ScriptedVariator]
