"""A scripted variator: the variator's side of the exchange files, one step at a
time, against a selector process started in a folder of its own. It keeps just
enough of a variator to check the selector: the live individuals, identities
reused last freed first, and the states it writes. Every file is written whole
in place (open, write, close), the state file last, as the variator writes them."""

import os
import random
import subprocess
import time
from typing import Callable, Optional, Sequence, Union

import pytest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

BUILD = os.environ.get("BUILD_DIR", os.path.join(REPO, "build"))
PYTHON = "/usr/bin/python3"
# An objective vector (f1, f2).
Vector = tuple[float, float]


class Selector:
    """How to start one selector: its command, the name its usage line gives, what
    its parameter file adds, and the rule its archive keeps: "nondominated" (every
    non-dominated vector once) or "capacity" (alpha individuals)."""

    def __init__(self, name: str, command: list[str], usage_name: str, params: str, archive_rule: str) -> None:
        self.name = name
        self.command = command
        self.usage_name = usage_name
        self.params = params
        self.archive_rule = archive_rule

    def __repr__(self) -> str:
        return self.name


def python_module(module: str) -> list[str]:
    return [PYTHON, "-m", "variator_selector." + module]


SELECTORS = [
    Selector("reference-semo", [os.path.join(BUILD, "selector", "selector")], "selector",
             "algorithm semo\n", "nondominated"),
    Selector("reference-nsga2", [os.path.join(BUILD, "selector", "selector")], "selector",
             "algorithm nsga2\n", "capacity"),
    Selector("deap-nsga2", python_module("deap_nsga2"), "deap_nsga2", "", "capacity"),
    Selector("deap-spea2", python_module("deap_spea2"), "deap_spea2", "", "capacity"),
    Selector("my_selector", [PYTHON, os.path.join(REPO, "examples", "my_selector.py")],
             "my_selector", "", "nondominated"),
]


def population_text(members: Sequence[tuple[int, Vector]]) -> str:
    """A population file as the variator writes it, from (id, (f1, f2)) pairs."""
    lines = ["%d\n" % (3 * len(members))]
    lines += ["%d %E %E \n" % (i, f1, f2) for i, (f1, f2) in members]
    return "".join(lines) + "END"


def dominates(a: Vector, b: Vector) -> bool:
    return a != b and a[0] <= b[0] and a[1] <= b[1]


class ScriptedVariator:
    def __init__(self, folder: str | os.PathLike[str], selector: Selector, alpha: int = 8, mu: int = 4, length: int = 8, params: str = "", timeout: float = 30) -> None:
        self.folder = str(folder)
        self.selector = selector
        self.alpha, self.mu, self.length = alpha, mu, length
        self.rng = random.Random(3)
        self.live: dict[int, Vector] = {}
        self.free_ids: list[int] = []
        self.next_id = 0
        self.reused = 0
        self.last_archive: list[int] = []
        self.process: Optional["subprocess.Popen[bytes]"] = None
        self.put_cfg(alpha, mu)
        self.put(
            "selector.par",
            "length %d\ntrace trace.csv\ntimeout %s\n%s%s"
            % (length, timeout, selector.params, params),
            prefixed=False,
        )
        for suffix in ("var", "sel", "ini", "arc"):
            self.put(suffix, "0")

    # ------------------------------------------------------------------ files
    def path(self, name: str, prefixed: bool = True) -> str:
        return os.path.join(self.folder, ("ex_" if prefixed else "") + name)

    def put(self, name: str, content: str | bytes, prefixed: bool = True) -> None:
        mode = "wb" if isinstance(content, bytes) else "w"
        with open(self.path(name, prefixed), mode) as f:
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
    def start(self, argv: Optional[list[str]] = None) -> "ScriptedVariator":
        """Starts the selector with the usual arguments, or with the ones given."""
        argv = ["selector.par", "ex_", "0.002"] if argv is None else argv
        with open(self.path("selector.out", False), "wb") as out, open(
            self.path("selector.err", False), "wb"
        ) as err:
            self.process = subprocess.Popen(
                self.selector.command + argv,
                cwd=self.folder,
                env=self.environment(),
                stdin=subprocess.DEVNULL,
                stdout=out,
                stderr=err,
            )
        return self

    def run_another(self, selector: Selector, limit: float = 20) -> tuple[int, str, str]:
        """Runs a second selector on the same prefix, with a parameter file of its own, to
        its end: its exit status, standard output and standard error."""
        self.put("another.par", "length %d\n%s" % (self.length, selector.params), prefixed=False)
        done = subprocess.run(
            selector.command + ["another.par", "ex_", "0.01"],
            cwd=self.folder,
            env=self.environment(),
            stdin=subprocess.DEVNULL,
            capture_output=True,
            timeout=limit,
        )
        return done.returncode, done.stdout.decode("latin-1"), done.stderr.decode("latin-1")

    @staticmethod
    def environment() -> dict[str, str]:
        """The package on the path, and the sanitizers' settings when a sanitized
        build is under test."""
        env = {"PYTHONPATH": os.path.join(REPO, "python"), "PATH": "/usr/bin:/bin"}
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        return env

    def running(self) -> bool:
        assert self.process is not None, "the selector was never started"
        return self.process.poll() is None

    def stderr(self) -> Optional[str]:
        return self.get("selector.err", False)

    def finish(self, limit: float = 20) -> tuple[int, str, str]:
        """The exit status, standard output and standard error once the selector ends."""
        assert self.process is not None, "the selector was never started"
        try:
            status = self.process.wait(limit)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            pytest.fail("%s did not end within %s s" % (self.selector, limit))
        out, err = self.get("selector.out", False), self.stderr()
        assert out is not None and err is not None, "the selector's output files are gone"
        return status, out, err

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
        pytest.fail(
            "%s never wrote any of %r (state %d, %s): %s"
            % (self.selector, wanted, self.state(),
               "running" if self.running() else "ended", self.stderr())
        )

    # ---------------------------------------------------------- the variator
    def new_identity(self) -> int:
        if self.free_ids:
            self.reused += 1
            return self.free_ids.pop()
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

    def initialise(self, objectives: Optional[list[Vector]] = None) -> None:
        """State 0 handled: a new initial population in the ini file, state 1."""
        self.live, self.free_ids, self.next_id = {}, [], 0
        objectives = objectives or [self.random_objectives() for _ in range(self.alpha)]
        members = [(self.new_identity(), f) for f in objectives]
        self.live.update(members)
        self.put("ini", population_text(members))
        self.set_state(1)

    def identities(self, suffix: str) -> list[int]:
        words = (self.get(suffix) or "").split()
        assert words and words[-1] == "END" and int(words[0]) == len(words) - 2, (
            "ex_%s is malformed: %r" % (suffix, self.get(suffix))
        )
        return [int(w) for w in words[1:-1]]

    def check_selection(self, offspring_taken: bool) -> None:
        """A state 2: the sel and arc files complete and consistent with what the
        variator holds, and the offspring taken."""
        archive, parents = self.identities("arc"), self.identities("sel")
        assert archive and len(set(archive)) == len(archive), archive
        assert set(archive) <= set(self.live), (archive, sorted(self.live))
        assert len(parents) == self.mu and set(parents) <= set(archive), (parents, archive)
        if offspring_taken:
            assert self.get("var") == "0"
        vectors = [self.live[i] for i in archive]
        if self.selector.archive_rule == "capacity":
            assert len(archive) == self.alpha
        else:
            assert not any(dominates(a, b) for a in vectors for b in vectors)
            assert len(set(vectors)) == len(vectors)
        self.last_archive = archive

    def reduce_to_archive(self) -> None:
        """The variator's read of the arc file: every other individual removed, the
        freed identities pushed in ascending order."""
        for ident in sorted(self.live):
            if ident not in self.last_archive:
                del self.live[ident]
                self.free_ids.append(ident)

    def hand_back(self, objectives: Optional[list[Vector]] = None) -> None:
        objectives = objectives or [self.random_objectives() for _ in range(self.mu)]
        members = [(self.new_identity(), f) for f in objectives]
        self.live.update(members)
        self.put("var", population_text(members))
        self.put("sel", "0")
        self.put("arc", "0")
        self.set_state(3)

    def vary(self, offspring_taken: bool = True, objectives: Optional[list[Vector]] = None) -> None:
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

    def check_copy(self, name: str, archive: list[int]) -> None:
        """The selector's copy of a handed-over archive names what the variator holds
        under those identities now."""
        text = self.get(name)
        assert text is not None, "no %s" % name
        rows = [line.split() for line in text.splitlines()]
        assert sorted(int(r[0]) for r in rows) == sorted(archive)
        for r in rows:
            assert (float(r[1]), float(r[2])) == self.live[int(r[0])], r

    def trace(self) -> list[str]:
        text = self.get("trace.csv", False)
        assert text is not None, "no trace.csv"
        return text.splitlines()

    def await_trace(self, lines: int, limit: float = 20) -> None:
        """Waits, with a bound, for the trace to hold that many lines: a selector
        appends a generation's line once it has handed the turn over."""
        deadline = time.monotonic() + limit
        while len(self.trace()) < lines and time.monotonic() < deadline:
            time.sleep(0.001)
        assert len(self.trace()) >= lines, (self.selector, self.trace(), self.stderr())


# What the tests' variator fixture gives: a maker of scripted variators, their settings as
# keyword arguments.
Make = Callable[..., ScriptedVariator]
