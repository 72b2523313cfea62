"""The two processes of a run: started in the run folder, watched and always stopped.

The wait sleeps on the processes themselves (a pidfd for each), so a run that ends is seen
at once, with no polling delay. A process that ends with a failure never hands the turn
back, so its peer is stopped then; one that ends normally leaves its peer PEER_GRACE
seconds to end too. A run has no limit on its length unless one is asked for (wall_limit);
the selector's own timeout is its wait on a silent peer and nothing more.
"""

import ctypes
import os
import resource
import select
import signal
import subprocess
import threading
import time
from typing import Callable, Optional, Sequence

import variator_selector

from runs import catalogue, exchange, programs, reaper

PR_SET_PDEATHSIG = 1
# Looked up once, here: between fork and exec only the call itself runs.
_prctl = ctypes.CDLL(None, use_errno=True).prctl
_prctl.argtypes = [ctypes.c_int, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]

# Seconds a process may go on after its peer ended normally; both end within a polling
# interval of each other in a sound run.
PEER_GRACE = 60
# Seconds between the polite TERM and the KILL.
STOP_GRACE = 5
WALL_LIMIT_STATUS = 124
# The folder that holds the Python selectors' package, wherever it was imported from (a checkout's
# python/, an installation's share/variator/python, site-packages), for their processes.
SELECTORS_HOME = os.path.dirname(os.path.dirname(os.path.abspath(variator_selector.__file__)))
SELECTOR_POLL = "0.001"
VARIATOR_POLL = "0.01"

# The runs going on in this process, so that an interrupt can end every one of them.
_active: set["Run"] = set()
_active_lock = threading.Lock()
_stopping = threading.Event()


class Stopped(Exception):
    """A run was to start after an interrupt had stopped every run."""


def terminate_all() -> None:
    """Sends TERM to both processes of every run going on; each run's own wait then sees
    them end and reaps them. No run starts after it."""
    _stopping.set()
    with _active_lock:
        runs = list(_active)
    for run in runs:
        run.terminate()


class Run:
    """Both processes of the run in folder; start() writes their ids into folder/pids.

    Each program runs in a process group of its own, so that the terminal's signals reach
    the tool alone and the tool decides how its runs end; and it dies with the tool however
    the tool dies. PR_SET_PDEATHSIG kills it when the thread that started it ends, so start,
    wait and stop of one run belong on one thread; the reaper kills its group when the tool
    goes, and removes the memory folder of its exchange files.

    lock, when given, is the run folder's lock: both programs inherit it, so the folder reads
    as in use for as long as any program of the run lives, even one that outlived the tool.
    The programs are the build folder's unless others are given (an installation's)."""

    def __init__(
        self,
        folder: str,
        algorithm: str,
        variator_prefix: Sequence[str] = (),
        binaries: Optional[programs.Programs] = None,
        lock: Optional[int] = None,
        limits: Optional[tuple[int, int]] = None,
    ) -> None:
        self.folder = folder
        self.binaries = binaries
        self.algorithm = algorithm
        self.variator_prefix = list(variator_prefix)
        self.lock = lock
        self.limits = limits
        self.memory: str | None = None
        self.processes: dict[str, subprocess.Popen[bytes]] = {}
        self.status: dict[str, int] = {}
        self.variator_usage: Optional[resource.struct_rusage] = None
        self.started: float = 0.0
        self.seconds: float | None = None

    def start(self) -> None:
        if _stopping.is_set():
            raise Stopped()
        variator, selector, _ = self.binaries or programs.binaries()
        env: Optional[dict[str, str]] = None
        chosen = catalogue.SELECTORS[self.algorithm]
        if chosen.python:
            # Debian's Python has python3-deap; another python3 may come first on the PATH.
            selector_command = [programs.PYTHON, "-m", chosen.start]
            env = dict(os.environ, PYTHONPATH=SELECTORS_HOME)
        else:
            selector_command = [selector]
        prefix = programs.PREFIX
        self.memory = exchange.make_folder()
        if self.memory is not None:
            prefix = os.path.join(self.memory, programs.PREFIX)
            exchange.carry(self.folder, self.memory)
        selector_limit, variator_limit = self.limits or (None, None)
        if not chosen.python and programs.sanitized(selector):
            selector_limit = None
        if programs.sanitized(variator):
            variator_limit = None
        self.started = time.monotonic()
        self.processes["selector"] = self._spawn(
            selector_command + ["selector.par", prefix, SELECTOR_POLL],
            "selector.log",
            env,
            selector_limit,
        )
        self.processes["variator"] = self._spawn(
            self.variator_prefix + [variator, "variator.par", prefix, VARIATOR_POLL],
            "variator.log",
            None,
            variator_limit,
        )
        with _active_lock:
            _active.add(self)
            if _stopping.is_set():
                self.terminate()
        with open(os.path.join(self.folder, "pids"), "w", encoding="utf-8") as f:
            f.write(f"{self.processes['selector'].pid}\n{self.processes['variator'].pid}\n")

    def _spawn(
        self, command: list[str], log: str, env: dict[str, str] | None, limit: int | None
    ) -> "subprocess.Popen[bytes]":
        with open(os.path.join(self.folder, log), "wb") as out:
            process = subprocess.Popen(
                command,
                cwd=self.folder,
                stdout=out,
                stderr=subprocess.STDOUT,
                stdin=subprocess.DEVNULL,
                env=env,
                process_group=0,
                pass_fds=() if self.lock is None else (self.lock,),
                preexec_fn=child_setup(os.getpid(), limit),
            )
        reaper.watch_group(process.pid)
        return process

    def wait(
        self,
        wall_limit: Optional[int] = None,
        watch: Optional[Callable[[], object]] = None,
        every: float = 0.1,
    ) -> int:
        """Waits for both processes to end and returns the run's status: 0 when both ended
        with 0, WALL_LIMIT_STATUS when the wall limit stopped it, 1 otherwise. watch, when
        given, is called every `every` seconds while the run goes on."""
        fds = {os.pidfd_open(p.pid): name for name, p in self.processes.items()}
        try:
            outcome = self._watch(fds, wall_limit, watch, every)
        finally:
            for fd in fds:
                os.close(fd)
            self.stop()
        self.seconds = time.monotonic() - self.started
        if outcome is None:
            outcome = 0 if all(s == 0 for s in self.status.values()) else 1
        return outcome

    def _watch(
        self,
        fds: dict[int, str],
        wall_limit: int | None,
        watch: Optional[Callable[[], object]],
        every: float,
    ) -> Optional[int]:
        """Sleeps on the processes' pidfds, reaping each that ends, until both have ended
        (None), one failed while the other goes on (1), the other outlived its grace (1) or
        the wall limit passed (WALL_LIMIT_STATUS). Closes and forgets each pidfd it is done
        with; those left are the caller's."""
        poller = select.poll()
        for fd in fds:
            poller.register(fd, select.POLLIN)
        deadline = None if wall_limit is None else self.started + wall_limit
        peer_deadline = None
        while fds:
            timeouts = [d - time.monotonic() for d in (deadline, peer_deadline) if d]
            if watch:
                timeouts.append(every)
            timeout = max(0.0, min(timeouts)) if timeouts else None
            failed = False
            for fd, _ in poller.poll(None if timeout is None else timeout * 1000):
                name = fds.pop(fd)
                poller.unregister(fd)
                os.close(fd)
                self._reap(name)
                failed = failed or self.status[name] != 0
                if peer_deadline is None:
                    peer_deadline = time.monotonic() + PEER_GRACE
            if failed and fds:
                return 1
            now = time.monotonic()
            if fds and deadline is not None and now >= deadline:
                return WALL_LIMIT_STATUS
            if fds and peer_deadline is not None and now >= peer_deadline:
                return 1
            if watch and fds:
                watch()
        return None

    def _reap(self, name: str) -> None:
        process = self.processes[name]
        if process.returncode is None:
            try:
                _, status, usage = os.wait4(process.pid, 0)
            except ChildProcessError:
                # Reaped already, by the subprocess module: it keeps the status.
                process.returncode = process.wait()
            else:
                process.returncode = os.waitstatus_to_exitcode(status)
                if name == "variator":
                    self.variator_usage = usage
        # Known by now, and what wait() returns at once.
        self.status[name] = process.wait()
        reaper.group_ended(process.pid)

    def terminate(self) -> None:
        """TERM to each process not yet reaped, and whatever it started. A plain kill, since
        Popen.send_signal would reap the process here, on another thread than the run's own
        wait; the group is still this process's while its leader is not reaped."""
        for process in list(self.processes.values()):
            if process.returncode is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass

    def stop(self) -> None:
        """Ends whatever of the run still goes: TERM, then KILL after STOP_GRACE seconds;
        then the exchange files come back from the memory folder, once."""
        with _active_lock:
            _active.discard(self)
        going = [n for n, p in self.processes.items() if p.returncode is None]
        self.terminate()
        deadline = time.monotonic() + STOP_GRACE
        for name in going:
            process = self.processes[name]
            try:
                process.wait(max(0.0, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
            reaper.group_ended(process.pid)
        if self.memory is not None:
            memory, self.memory = self.memory, None
            exchange.bring_back(memory, self.folder)


def child_setup(parent: int, limit: int | None) -> Callable[[], None]:
    """What a program's process does between fork and exec: die with the thread that started
    it (and at once if the tool has already gone), and take its address-space limit, or the
    tool's own where that is lower (no process may raise its hard limit)."""
    _, hard = resource.getrlimit(resource.RLIMIT_AS)
    if limit is not None and hard != resource.RLIM_INFINITY:
        limit = min(limit, hard)

    def setup() -> None:
        if _prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0) != 0 or os.getppid() != parent:
            os._exit(126)
        if limit is not None:
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    return setup
