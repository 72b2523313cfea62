#!/usr/bin/python3
"""Per-generation cost of the DEAP selectors beside the reference nsga2 selector.

One generation is the selector's whole work between two turns, without its
waiting: read the var file of N offspring, mark it taken, select the archive of
N and N parents (with the module's checks), trace, write the arc and sel files.
The workload is the reference selector's benchmark (bench/selector_bench.cpp):
offspring on or near the true front, f1 = L - i and f2 = i + d for a random
front point i and a geometric distance d (0 for about half of them), at the
sizes N x L = 100 x 100, 1000 x 1000 and 10000 x 1000.

The files live in /dev/shm (or $VARIATOR_BENCH_DIR), as the reference
benchmark's do. Each measurement runs in a process of its own, capped in time and memory: a
selector that passes the cap is reported as "over X s", one that runs out of
memory as such. The reference selector's figures come from its benchmark
binary, built with -DVARIATOR_BENCH=ON into build-bench/.

    /usr/bin/python3 bench/bench_selectors.py [--cap SECONDS] [--sizes 100x100,...]
"""

import argparse
import importlib
import json
import multiprocessing
import os
import random
import resource
import statistics
import subprocess
import sys
import tempfile
import time
from typing import Union

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "python"))
sys.path.insert(0, os.path.join(REPO, "tools"))

from runs import catalogue  # noqa: E402
from variator_selector import protocol  # noqa: E402
from variator_selector.exchange import mark_taken, read_population, write_identities  # noqa: E402
from variator_selector.trace import trace_generation, trace_start  # noqa: E402

# The Python selectors of the run tools' table, by name.
SELECTORS = {
    name: importlib.import_module(s.start).select
    for name, s in catalogue.SELECTORS.items()
    if s.python
}
MEMORY_LIMIT = 8 << 30
GENERATIONS = 5


def write_offspring(path: str, n: int, length: int, first: int, rng: random.Random) -> None:
    lines = ["%d\n" % (3 * n)]
    for k in range(n):
        i = rng.randint(0, length)
        d = 0
        while rng.random() < 0.5:
            d += 1
        lines.append("%d %.6E %.6E \n" % (first + k, length - i, i + d))
    with open(path, "w") as f:
        f.write("".join(lines) + "END")


def generations(
    name: str, n: int, length: int, folder: str, report: "multiprocessing.Queue[object]"
) -> None:
    """Runs in the measuring process: sends the seconds of each generation's turn,
    up to its hand-over (the arc and sel files written), to report. The trace line
    follows the hand-over, as in the selectors, and is not timed."""
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))
    select = SELECTORS[name]
    rng = random.Random(12345)
    random.seed(1)
    var, trace = os.path.join(folder, "ex_var"), os.path.join(folder, "trace.csv")
    trace_start(trace)
    write_offspring(var, n, length, 0, rng)
    archive = read_population(var, n)
    archive, _ = protocol.check_selection([], archive, n, select([], archive, n, n))
    try:
        for g in range(GENERATIONS):
            write_offspring(var, n, length, n * (g + 1), rng)
            start = time.perf_counter()
            offspring = read_population(var, n)
            mark_taken(var)
            result = select(archive, offspring, n, n)
            archive, parents = protocol.check_selection(archive, offspring, n, result)
            write_identities(os.path.join(folder, "ex_arc"), [x.id for x in archive])
            write_identities(os.path.join(folder, "ex_sel"), parents)
            report.put(time.perf_counter() - start)
            trace_generation(trace, 1, g + 2, archive, length, 0.0)
    except MemoryError:
        report.put("memory")


def measure(name: str, n: int, length: int, cap: float) -> Union[float, str]:
    """The median seconds of a generation, or a text saying why there is none."""
    report: "multiprocessing.Queue[object]" = multiprocessing.Queue()
    # Where the reference selector's benchmark works too: memory, so that the
    # file system's own cost does not hide the selectors'.
    root = os.environ.get("VARIATOR_BENCH_DIR") or (
        "/dev/shm" if os.path.isdir("/dev/shm") else None
    )
    with tempfile.TemporaryDirectory(dir=root) as folder:
        worker = multiprocessing.Process(target=generations, args=(name, n, length, folder, report))
        started = time.monotonic()
        worker.start()
        times: list[float] = []
        while len(times) < GENERATIONS and time.monotonic() - started < cap:
            try:
                got = report.get(timeout=0.1)
            except Exception:
                if not worker.is_alive() and report.empty():
                    break
                continue
            if got == "memory":
                return "out of memory (%d GiB)" % (MEMORY_LIMIT >> 30)
            assert isinstance(got, float), got
            times.append(got)
        if worker.is_alive():
            worker.kill()
        worker.join()
    if not times:
        return "over %g s" % cap
    return statistics.median(times)


def reference(sizes: list[str]) -> dict[str, float]:
    """The reference selector's turn at each size, in seconds, from its benchmark."""
    binary = os.path.join(REPO, "build-bench", "bench", "variator_bench")
    if not os.access(binary, os.X_OK):
        return {}
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run(
            [
                binary,
                "--benchmark_filter=selector_generation/nsga2/(%s)/manual_time" % "|".join(sizes),
                "--benchmark_out=" + out.name,
                "--benchmark_out_format=json",
                "--benchmark_repetitions=5",
                "--benchmark_report_aggregates_only=true",
            ],
            stdout=subprocess.DEVNULL,
            check=True,
        )
        results = json.load(out)
    figures: dict[str, float] = {}
    for b in results["benchmarks"]:
        if b.get("aggregate_name") == "median":
            size = b["run_name"].split("/")[2]
            figures[size] = b["real_time"] / 1000.0  # milliseconds to seconds
    return figures


def shown(value: Union[float, str]) -> str:
    if isinstance(value, str):
        return value
    return "%.3g ms" % (value * 1000) if value < 1 else "%.3g s" % value


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cap", type=float, default=60, help="seconds per measurement")
    parser.add_argument("--sizes", default="100x100,1000x1000,10000x1000")
    args = parser.parse_args()
    sizes = args.sizes.split(",")
    cpp = reference(sizes)
    print("| N x L | nsga2 (C++) | %s |" % " | ".join(SELECTORS))
    print("| --- | --- |" + " --- |" * len(SELECTORS))
    for size in sizes:
        n, length = (int(v) for v in size.split("x"))
        row = [shown(measure(name, n, length, args.cap)) for name in SELECTORS]
        base = shown(cpp[size]) if size in cpp else "(no build-bench)"
        print("| %s | %s | %s |" % (size, base, " | ".join(row)), flush=True)


if __name__ == "__main__":
    main()
