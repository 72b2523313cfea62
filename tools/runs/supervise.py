"""The two processes of a run: started in the run folder, watched and always stopped.

The wait sleeps on the processes themselves (a pidfd for each), so a run that ends is seen
at once, with no polling delay. A process that ends with a failure never hands the turn
back, so its peer is stopped then; one that ends normally leaves its peer PEER_GRACE
seconds to end too. A run has no limit on its length unless one is asked for (wall_limit);
the selector's own timeout is its wait on a silent peer and nothing more.
"""

import os
import resource
import select
import signal
import subprocess
import threading
import time
from typing import Callable, Optional, Sequence

import variator_selector

from runs import catalogue, programs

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
    """Both processes of the run in folder; start() writes their ids into folder/pids. The
    programs are the build folder's unless others are given (an installation's)."""

    def __init__(self, folder: str, algorithm: str, variator_prefix: Sequence[str] = (),
                 binaries: Optional[programs.Programs] = None) -> None:
        self.folder = folder
        self.binaries = binaries
        self.algorithm = algorithm
        self.variator_prefix = list(variator_prefix)
        self.processes: dict[str, subprocess.Popen[bytes]] = {}
        self.status: dict[str, int] = {}
        self.variator_usage: Optional[resource.struct_rusage] = None
        self.started = 0.0
        self.seconds: Optional[float] = None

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
        self.started = time.monotonic()
        self.processes["selector"] = self._spawn(
            selector_command + ["selector.par", programs.PREFIX, SELECTOR_POLL], "selector.log", env)
        self.processes["variator"] = self._spawn(
            self.variator_prefix + [variator, "variator.par", programs.PREFIX, VARIATOR_POLL],
            "variator.log", None)
        with _active_lock:
            _active.add(self)
            if _stopping.is_set():
                self.terminate()
        with open(os.path.join(self.folder, "pids"), "w", encoding="utf-8") as f:
            f.write(f"{self.processes['selector'].pid}\n{self.processes['variator'].pid}\n")

    def _spawn(self, command: list[str], log: str, env: Optional[dict[str, str]]
               ) -> "subprocess.Popen[bytes]":
        with open(os.path.join(self.folder, log), "wb") as out:
            return subprocess.Popen(command, cwd=self.folder, stdout=out, stderr=subprocess.STDOUT,
                                    stdin=subprocess.DEVNULL, env=env)

    def wait(self, wall_limit: Optional[int] = None, watch: Optional[Callable[[], object]] = None,
             every: float = 0.1) -> int:
        """Waits for both processes to end and returns the run's status: 0 when both ended
        with 0, WALL_LIMIT_STATUS when the wall limit stopped it, 1 otherwise. watch, when
        given, is called every `every` seconds while the run goes on."""
        fds = {os.pidfd_open(p.pid): name for name, p in self.processes.items()}
        poller = select.poll()
        for fd in fds:
            poller.register(fd, select.POLLIN)
        deadline = None if wall_limit is None else self.started + wall_limit
        peer_deadline = None
        outcome: Optional[int] = None
        try:
            while fds:
                timeouts = [d - time.monotonic() for d in (deadline, peer_deadline) if d]
                if watch:
                    timeouts.append(every)
                timeout = max(0.0, min(timeouts)) if timeouts else None
                ready = poller.poll(None if timeout is None else timeout * 1000)
                for fd, _ in ready:
                    name = fds.pop(fd)
                    poller.unregister(fd)
                    os.close(fd)
                    self._reap(name)
                    if self.status[name] != 0:
                        outcome = 1
                    elif peer_deadline is None:
                        peer_deadline = time.monotonic() + PEER_GRACE
                if outcome is not None and fds:
                    break
                now = time.monotonic()
                if fds and deadline is not None and now >= deadline:
                    outcome = WALL_LIMIT_STATUS
                    break
                if fds and peer_deadline is not None and now >= peer_deadline:
                    outcome = 1
                    break
                if watch and fds:
                    watch()
        finally:
            for fd in fds:
                os.close(fd)
            self.stop()
        self.seconds = time.monotonic() - self.started
        if outcome is None:
            outcome = 0 if all(s == 0 for s in self.status.values()) else 1
        return outcome

    def _reap(self, name: str) -> None:
        process = self.processes[name]
        if process.returncode is None:
            try:
                _, status, usage = os.wait4(process.pid, 0)
            except ChildProcessError:
                # Reaped already, by the subprocess module: it keeps the status.
                process.wait()
            else:
                process.returncode = os.waitstatus_to_exitcode(status)
                if name == "variator":
                    self.variator_usage = usage
        # Known by now, and what wait() returns at once.
        self.status[name] = process.wait()

    def terminate(self) -> None:
        """TERM to each process not yet reaped. A plain kill, since Popen.send_signal would
        reap the process here, on another thread than the run's own wait."""
        for process in list(self.processes.values()):
            if process.returncode is None:
                try:
                    os.kill(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass

    def stop(self) -> None:
        """Ends whatever of the run still goes: TERM, then KILL after STOP_GRACE seconds."""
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
                process.kill()
                process.wait()
