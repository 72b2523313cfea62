"""Many runs at once on this machine: one pool, the longest expected runs first, with a
progress bar whose estimate weighs each run by its expected length."""

import concurrent.futures
import math
import os
import sys
import threading
import time

from runs import catalogue, supervise

# Runs at once per core by default. The two programs of a run hand the turn over as soon as it
# is written, so a run keeps about one core busy; a few per core cover its starts, ends and
# file writes.
RUNS_PER_CORE = 3
# Seconds of supervision and start-up a run costs beyond its generations, and of one
# generation beyond its bits, in the units of expected_cost.
RUN_OVERHEAD = 50.0
GENERATION_OVERHEAD = 1.0


def default_jobs(cores=None):
    return RUNS_PER_CORE * (cores or os.cpu_count() or 1)


def expected_generations(settings):
    """A run's expected generations: GSEMO's e n^3 / (2 lambda) on this front, or the
    selector's budget when that comes first or the run cannot reach the front."""
    limit = settings.maxgen or settings.variator_maxgen
    if settings.mutation_type == catalogue.code_of("mutation_none") or not settings.stop_on_front:
        return limit
    return min(limit, math.e * settings.length ** 3 / (2 * settings.pop))


def expected_cost(settings):
    """A run's expected length in arbitrary units: only the order of runs and the
    fractions of the whole go by it."""
    per_generation = GENERATION_OVERHEAD + (settings.the_alpha + settings.pop) * settings.length / 1000
    return RUN_OVERHEAD + expected_generations(settings) * per_generation


def duration(seconds):
    seconds = max(0, round(seconds))
    return f"{seconds // 3600}h{seconds // 60 % 60:02d}m" if seconds >= 3600 else \
        f"{seconds // 60}m{seconds % 60:02d}s"


class Progress:
    """Counts finished runs against the planned ones. On a terminal one bar line is
    redrawn; otherwise each finished run gets a line of its own with the count and the
    estimate in front."""

    def __init__(self, weights, before=0, planned=None, stream=sys.stdout, jobs=1):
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
        self.running = {}  # task -> (weight, start)
        self.started = time.monotonic()
        self.lock = threading.Lock()

    def left(self):
        """Seconds left, or None before the first run has ended. Counting runs would be far
        off, since the pool starts with the longest, so two estimates in expected work, the
        larger taken: the pace of the pool so far (elapsed time over the work done, the runs
        going on counted as half done), and the runs' own pace (seconds per unit of work of
        the runs ended), which sees the runs going on through to their ends: when every
        run starts at once, what is left is the longest of them."""
        if self.done_weight <= 0:
            return None
        now = time.monotonic()
        going = sum(w for w, _ in self.running.values())
        done = self.done_weight + going / 2
        pace = (now - self.started) * (self.total - done) / done
        per_unit = self.done_seconds / self.done_weight
        rest = [max(0.0, w * per_unit - (now - start)) for w, start in self.running.values()]
        queued = (self.total - self.done_weight - going) * per_unit
        own = max(max(rest, default=0.0), (sum(rest) + queued) / self.jobs)
        return max(pace, own)

    def starting(self, task, weight):
        with self.lock:
            self.running[task] = (weight, time.monotonic())

    def estimate(self):
        left = self.left()
        return "estimating" if left is None else f"about {duration(left)} left"

    def finished(self, task, weight, line):
        with self.lock:
            _, start = self.running.pop(task)
            self.done += 1
            self.done_weight += weight
            self.done_seconds += time.monotonic() - start
            count = f"{self.before + self.done}/{self.planned}"
            if self.tty:
                width = 30
                filled = round(width * self.done_weight / self.total) if self.total else width
                self.stream.write(f"\r   [{'#' * filled}{'.' * (width - filled)}] {count} runs, "
                                  f"{self.estimate()}\x1b[K")
                if self.done == self.count:
                    self.stream.write("\n")
            else:
                self.stream.write(f"[{count}, {self.estimate()}] {line}\n")
            self.stream.flush()

    def note(self, line):
        """A line that stays, such as a failed run, printed above the bar."""
        with self.lock:
            self.stream.write(("\r\x1b[K" if self.tty else "") + line + "\n")
            self.stream.flush()


def run_all(tasks, jobs, progress):
    """Runs tasks, (weight, function) pairs, jobs at a time, the heaviest first; each
    function returns the line for its run and whether it went well. Returns True when
    every task went well. An interrupt stops every run going on and is raised again."""
    ordered = sorted(tasks, key=lambda t: -t[0])
    ok = True
    executor = concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs))

    def started(task, weight, function):
        progress.starting(task, weight)
        return function()

    try:
        futures = {executor.submit(started, task, weight, function): (task, weight)
                   for task, (weight, function) in enumerate(ordered)}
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
    executor.shutdown(wait=True)
    return ok
