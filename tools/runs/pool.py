"""Many runs at once on this machine: one pool, the longest expected runs first, with a
progress line whose estimate weighs each run by its expected length and which, while runs
are going on, says how many run and how far the longest of them have come."""

import concurrent.futures
import math
import os
import sys
import threading
import time
from typing import Callable, Dict, List, Optional, Sequence, TextIO, Tuple

from runs import catalogue, supervise
from runs.settings import Settings

# Runs at once per core by default. The two programs of a run hand the turn over as soon as it
# is written, so a run keeps about one core busy; a few per core cover its starts, ends and
# file writes.
RUNS_PER_CORE = 3
# Seconds of supervision and start-up a run costs beyond its generations, and of one
# generation beyond its bits, in the units of expected_cost.
RUN_OVERHEAD = 50.0
GENERATION_OVERHEAD = 1.0
# Seconds after the start before the first line about the runs going on, and between such
# lines while no run ends: long runs that go first would otherwise leave the screen silent.
FIRST_STATUS = 10.0
STATUS_EVERY = 60.0
# The runs going on whose generations the line names, the longest expected first.
NAMED_RUNS = 3

# A task: its weight, the function that makes the run and returns (line, ok), and one that
# returns the generations the run has made so far (None while it has no trace).
Watch = Callable[[], Optional[int]]
Task = Tuple[float, Callable[[], Tuple[str, bool]], Optional[Watch]]


def usable_cores() -> int:
    """The cores this process may run on (its CPU affinity, which taskset and Slurm set and
    the runs inherit), not the machine's."""
    return len(os.sched_getaffinity(0)) or 1


def default_jobs(cores: Optional[int] = None) -> int:
    return RUNS_PER_CORE * (cores or usable_cores())


def expected_generations(settings: Settings) -> float:
    """A run's expected generations: GSEMO's e n^3 / (2 lambda) on this front, or the
    selector's budget when that comes first or the run cannot reach the front."""
    limit = settings.maxgen or settings.variator_maxgen
    if settings.mutation_type == catalogue.code_of("mutation_none") or not settings.stop_on_front:
        return limit
    return min(limit, math.e * settings.length**3 / (2 * settings.pop))


def expected_cost(settings: Settings) -> float:
    """A run's expected length in arbitrary units: only the order of runs and the
    fractions of the whole go by it."""
    per_generation = (
        GENERATION_OVERHEAD + (settings.the_alpha + settings.pop) * settings.length / 1000
    )
    return RUN_OVERHEAD + expected_generations(settings) * per_generation


def duration(seconds: float) -> str:
    seconds = max(0, round(seconds))
    return (
        f"{seconds // 3600}h{seconds // 60 % 60:02d}m"
        if seconds >= 3600
        else f"{seconds // 60}m{seconds % 60:02d}s"
    )


class Progress:
    """Counts finished runs against the planned ones. On a terminal one bar line is
    redrawn; otherwise each finished run gets a line of its own with the count and the
    estimate in front, and while none ends a status line comes every STATUS_EVERY seconds
    (the first FIRST_STATUS seconds after the start)."""

    def __init__(
        self,
        weights: Sequence[float],
        before: int = 0,
        planned: Optional[int] = None,
        stream: TextIO = sys.stdout,
        jobs: int = 1,
    ) -> None:
        self.total = sum(weights)
        self.jobs = jobs
        self.count = len(weights)
        self.before = before
        self.planned = planned if planned is not None else before + self.count
        self.stream = stream
        self.tty = stream.isatty()
        self.done = 0
        self.done_weight = 0.0
        self.done_seconds = 0.0
        # task -> (weight, start, watch)
        self.running: Dict[int, Tuple[float, float, Optional[Watch]]] = {}
        self.started = time.monotonic()
        self.last_line = self.started
        self.lock = threading.Lock()

    def left(self) -> Optional[float]:
        """Seconds left, or None before the first run has ended: until then nothing measured
        says how long a unit of work takes. Counting runs would be far off, since the pool
        starts with the longest, so two estimates in expected work, the larger taken: the pace
        of the pool so far (elapsed time over the work done, the runs going on counted as half
        done), and the runs' own pace (seconds per unit of work of the runs ended), which sees
        the runs going on through to their ends: when every run starts at once, what is left
        is the longest of them."""
        if self.done_weight <= 0:
            return None
        now = time.monotonic()
        going = sum(w for w, _, _ in self.running.values())
        done = self.done_weight + going / 2
        pace = (now - self.started) * (self.total - done) / done
        per_unit = self.done_seconds / self.done_weight
        rest = [max(0.0, w * per_unit - (now - start)) for w, start, _ in self.running.values()]
        queued = (self.total - self.done_weight - going) * per_unit
        own = max(max(rest, default=0.0), (sum(rest) + queued) / self.jobs)
        return max(pace, own)

    def starting(self, task: int, weight: float, watch: Optional[Watch] = None) -> None:
        with self.lock:
            self.running[task] = (weight, time.monotonic(), watch)

    def estimate(self) -> str:
        left = self.left()
        return "no estimate before a run ends" if left is None else f"about {duration(left)} left"

    def going_on(self) -> str:
        """How many runs go on and the generations of the longest expected of them so far,
        from their traces."""
        ordered = sorted(self.running.values(), key=lambda r: -r[0])
        made = [watch() for _, _, watch in ordered[:NAMED_RUNS] if watch is not None]
        counts = [str(g) for g in made if g is not None]
        text = f"{len(self.running)} running"
        if counts:
            names = counts[0] if len(counts) == 1 else ", ".join(counts[:-1]) + " and " + counts[-1]
            text += (
                f", the longest expected at {names} generation" f"{'' if counts == ['1'] else 's'}"
            )
        return text

    def counted(self) -> str:
        return f"{self.before + self.done}/{self.planned}"

    def bar(self) -> str:
        width = 30
        filled = round(width * self.done_weight / self.total) if self.total else width
        return f"\r   [{'#' * filled}{'.' * (width - filled)}] {self.counted()} runs"

    def finished(self, task: int, weight: float, line: str) -> None:
        with self.lock:
            _, start, _ = self.running.pop(task)
            self.done += 1
            self.done_weight += weight
            self.done_seconds += time.monotonic() - start
            if self.tty:
                self.stream.write(f"{self.bar()}, {self.estimate()}\x1b[K")
                if self.done == self.count:
                    self.stream.write("\n")
            else:
                self.stream.write(f"[{self.counted()}, {self.estimate()}] {line}\n")
            self.last_line = time.monotonic()
            self.stream.flush()

    def status(self) -> None:
        """The line about the runs going on: on a terminal the bar redrawn with it, otherwise
        a line of its own when none has come for STATUS_EVERY seconds (FIRST_STATUS at the
        start)."""
        with self.lock:
            if not self.running:
                return
            now = time.monotonic()
            quiet = now - self.last_line
            if not self.tty and quiet < (
                FIRST_STATUS if self.last_line == self.started else STATUS_EVERY
            ):
                return
            text = f"{self.estimate()}; {self.going_on()}"
            if self.tty:
                self.stream.write(f"{self.bar()}, {text}\x1b[K")
            else:
                self.stream.write(f"[{self.counted()}, {text}]\n")
                self.last_line = now
            self.stream.flush()

    def note(self, line: str) -> None:
        """A line that stays, such as a failed run, printed above the bar."""
        with self.lock:
            self.stream.write(("\r\x1b[K" if self.tty else "") + line + "\n")
            self.stream.flush()


def report_status(progress: Progress, stop: threading.Event, every: float) -> None:
    """Asks the progress for its status line every so often until stop is set."""
    while not stop.wait(every):
        progress.status()


def run_all(tasks: Sequence[Task], jobs: int, progress: Progress, every: float = 1.0) -> bool:
    """Runs tasks jobs at a time, the heaviest first; each task's function returns the line
    for its run and whether it went well. Returns True when every task went well. An
    interrupt stops every run going on and is raised again."""
    ordered: List[Task] = sorted(tasks, key=lambda t: -t[0])
    ok = True
    executor = concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs))
    stop = threading.Event()
    reporter = threading.Thread(target=report_status, args=(progress, stop, every), daemon=True)

    def started(
        task: int, weight: float, function: Callable[[], Tuple[str, bool]], watch: Optional[Watch]
    ) -> Tuple[str, bool]:
        progress.starting(task, weight, watch)
        return function()

    try:
        futures = {
            executor.submit(started, task, weight, function, watch): (task, weight)
            for task, (weight, function, watch) in enumerate(ordered)
        }
        reporter.start()
        for future in concurrent.futures.as_completed(futures):
            line, good = future.result()
            ok = ok and good
            progress.finished(*futures[future], line)
            if not good and progress.tty:
                progress.note(line)
    except BaseException:
        executor.shutdown(wait=False, cancel_futures=True)
        supervise.terminate_all()
        executor.shutdown(wait=True)
        raise
    finally:
        stop.set()
    executor.shutdown(wait=True)
    return ok
