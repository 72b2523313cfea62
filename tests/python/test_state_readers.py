"""A third process reads the state file and the var file as fast as it can while
the real variator and a selector (the C++ reference, and a Python one) run
generations with resets and restarts, so that every length of state is
written over every other. Every state it reads must be unreadable (missing,
empty, no number) or the state it read last or a successor of it in the
protocol's order: a write seen half done ("11" overwritten in place by "0"
reads "01") would show bytes no writer writes, or a state that cannot follow.
A reader misses every state that lasts less than one of its reads, and on a
busy machine it is not running for a while, so a state may follow the last one
read by any number of steps; nothing follows 5, the end. The bytes catch what
the order cannot: a state of two digits written in place over one of one, or
the other way round, shows bytes that no writer writes ("01", "19"), and the
one case they let through, "9" growing to "11" read with the old length as
"1", cannot happen with a state of a new length renamed into place, since a
reader then opens the old file or the new one, each whole. Every var file it
reads
whose first number is 0, the mark of offspring taken, must be the whole mark,
"0": a mark seen before it is complete would let a reader take the file as
taken while it is not.

VARIATOR_STATE_READS sets how many state reads each selector's test makes at
least (runs follow one another until they are done); the test command's
default keeps it short, a long check by hand sets a million or more."""

import os
import subprocess
import sys
from pathlib import Path
from typing import Dict, List, Set, Tuple

import pytest

from conftest import REPO, write

BUILD = os.environ.get("BUILD_DIR", os.path.join(REPO, "build"))
READS = int(os.environ.get("VARIATOR_STATE_READS", "100000"))

# The states each state can be followed by: the variator's answers to its
# turns, and the selector's (a generation, a stop or a reset). State 5 ends
# the run; 9 is answered with the restart (10 is another selector's).
SUCCESSORS: Dict[int, Set[int]] = {
    0: {1},
    1: {2, 7, 8},
    2: {3, 4},
    3: {2, 7, 8},
    4: {5},
    5: set(),
    7: {4},
    8: {9},
    9: {10, 11},
    10: {11},
    11: {0},
}


def reachable(steps: int) -> Dict[int, Set[int]]:
    """For each state, itself and the states that follow it within that many
    steps."""
    within = {state: {state} for state in SUCCESSORS}
    for _ in range(steps):
        within = {s: r | {n for m in r for n in SUCCESSORS[m]} for s, r in within.items()}
    return within


# The watcher: a program of its own, so that it reads from a third process.
# It reads until the stop file appears, then prints its counts and every fault.
WATCHER = r"""
import os, re, sys
FOLLOWS = %r
exact = re.compile(rb"(0|[1-9][0-9]?)\Z")
number = re.compile(rb"\s*([+-]?[0-9]+)")
prefix, stop = sys.argv[1], sys.argv[2]
sta, var = prefix + "sta", prefix + "var"
reads = states = var_reads = marks = 0
last = None
faults = []

def read(path):
    try:
        fd = os.open(path, os.O_RDONLY)
    except FileNotFoundError:
        return None
    try:
        return os.read(fd, 1 << 20)
    finally:
        os.close(fd)

while not os.path.exists(stop):
    for _ in range(64):
        data = read(sta)
        reads += 1
        match = number.match(data) if data is not None else None
        if match is None:
            continue
        state = int(match.group(1))
        states += 1
        if exact.match(data) is None or state not in FOLLOWS:
            faults.append("state %%r written by no one" %% data)
        elif last is not None and state not in FOLLOWS[last]:
            faults.append("state %%r after %%d" %% (data, last))
        last = state
    data = read(var)
    var_reads += 1
    match = number.match(data) if data is not None else None
    if match is not None and int(match.group(1)) == 0:
        marks += 1
        if data != b"0":
            faults.append("var %%r read as taken" %% data[:40])
print(reads, states, var_reads, marks)
for kind in ("state ", "var "):
    for fault in [f for f in faults if f.startswith(kind)][:10]:
        print(fault)
""" % (
    reachable(len(SUCCESSORS)),
)

VARIATOR_PARAMS = (
    "seed 4 length 8 maxgen 1000000 outputfile output.txt mutation_type 1 "
    "recombination_type 1 mutation_probability 1.0 recombination_probability 1.0 "
    "bit_turn_probability 0.125\n"
)
# Ten resets and restarts, each after 200 generations, then 2,000 more.
SELECTOR_PARAMS = "length 8\nseed 4\nmaxgen 2000\nreset_after 200\nresets 10\n"

# The reference runs with two offspring a generation, so that the var file's
# head has one digit ("6"): the "0" written over it before the cut would read
# as the mark. DEAP's NSGA-II needs multiples of four.
SELECTORS = {
    "reference": ([os.path.join(BUILD, "selector", "selector")], "alpha 4 mu 2 lambda 2 dim 2\n"),
    "deap-nsga2": (
        ["/usr/bin/python3", "-m", "variator_selector.deap_nsga2"],
        "alpha 8 mu 8 lambda 8 dim 2\n",
    ),
}


def watched_run(folder: str, selector: List[str], cfg: str) -> Tuple[int, int, int, int, List[str]]:
    """One whole run of both programs in folder, watched from its start to its
    end: the counts of reads, of states read, of var reads and of marks read,
    and the faults."""
    os.makedirs(folder)
    write(os.path.join(folder, "ex_cfg"), cfg)
    write(os.path.join(folder, "variator.par"), VARIATOR_PARAMS)
    write(os.path.join(folder, "selector.par"), SELECTOR_PARAMS)
    stop = os.path.join(folder, "watch.stop")
    env = dict(os.environ, PYTHONPATH=os.path.join(REPO, "python"))
    env.pop("VARIATOR_WAIT", None)
    watcher = subprocess.Popen(
        ["/usr/bin/python3", "-c", WATCHER, os.path.join(folder, "ex_"), stop],
        stdout=subprocess.PIPE,
        text=True,
    )
    programs: List[subprocess.Popen] = []
    try:
        programs.append(
            subprocess.Popen(
                selector + ["selector.par", "ex_", "0.01"],
                cwd=folder,
                env=env,
                stdout=subprocess.DEVNULL,
                stderr=subprocess.PIPE,
            )
        )
        programs.append(
            subprocess.Popen(
                [os.path.join(BUILD, "variator"), "variator.par", "ex_", "0.01"],
                cwd=folder,
                env=env,
                stdout=subprocess.DEVNULL,
                stderr=subprocess.PIPE,
            )
        )
        for p in programs:
            _, err = p.communicate(timeout=300)
            assert p.returncode == 0, err
    finally:
        for p in programs:
            if p.poll() is None:
                p.kill()
                p.wait()
        write(stop, "")
    out, _ = watcher.communicate(timeout=60)
    lines = out.splitlines()
    reads, states, var_reads, marks = (int(n) for n in lines[0].split())
    return reads, states, var_reads, marks, lines[1:]


@pytest.mark.parametrize("name", sorted(SELECTORS))
def test_no_state_read_is_wrong_and_no_file_is_taken_early(tmp_path: Path, name: str) -> None:
    command, cfg = SELECTORS[name]
    program = command[0]
    if not os.access(program, os.X_OK):
        pytest.fail("no %s: build first, or set BUILD_DIR" % program)
    totals = [0, 0, 0, 0]
    faults: List[str] = []
    run = 0
    while totals[0] < READS:
        run += 1
        *counts, found = watched_run(str(tmp_path / ("run%d" % run)), command, cfg)
        totals = [t + c for t, c in zip(totals, counts)]
        faults += found
    reads, states, var_reads, marks = totals
    print(
        "%s: %d runs, %d state reads (%d of a state), %d var reads (%d of the mark)"
        % (name, run, reads, states, var_reads, marks),
        file=sys.stderr,
    )
    assert faults == []
    assert states > reads // 2, "the state file was mostly readable"
    assert marks > 0


# A writer that rewrites in place the naive way, the new bytes first and the cut
# after them, through the restart's states and a var file marked over its data.
NAIVE_WRITER = r"""
import os, sys, time
prefix = sys.argv[1]
data = b"6\n" + b"1 2.000000E+000 3.000000E+000 \n" * 2 + b"END"
def put(path, content):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT, 0o644)
    os.pwrite(fd, content, 0)
    os.ftruncate(fd, len(content))
    os.close(fd)
end = time.monotonic() + 2.0
while time.monotonic() < end:
    for state in (b"8", b"9", b"11", b"0", b"1"):
        put(prefix + "sta", state)
    for _ in range(20):
        put(prefix + "var", data)
        put(prefix + "var", b"0")
"""


def test_the_watcher_sees_what_a_naive_writer_shows_half_done(tmp_path: Path) -> None:
    """The check can fail: written in place with the cut last, "11" followed by
    "0" reads "01", "9" followed by "11" reads "1" or "19", and a var file
    marked over data with a one-digit head reads "0\\n..." before the mark is
    whole."""
    prefix = str(tmp_path / "ex_")
    stop = str(tmp_path / "watch.stop")
    watcher = subprocess.Popen(
        ["/usr/bin/python3", "-c", WATCHER, prefix, stop], stdout=subprocess.PIPE, text=True
    )
    subprocess.run(["/usr/bin/python3", "-c", NAIVE_WRITER, prefix], check=True, timeout=60)
    write(stop, "")
    out, _ = watcher.communicate(timeout=60)
    faults = out.splitlines()[1:]
    assert any(f.startswith("state ") for f in faults), out
    assert any(f.startswith("var ") for f in faults), out
