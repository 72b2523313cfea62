#!/usr/bin/python3
"""The selector's side of one run of bench/whole_run.sh: it does no selection, taking the
offspring of the var file as the parents and as the archive, in their order, and prints the
median CPU milliseconds the variator spent on a generation after the warm-up ones, read from
/proc/<pid>/schedstat around each of its turns.

    /usr/bin/python3 bench/whole_run_selector.py PREFIX VARIATOR_PID GENERATIONS WARMUP
"""

import sys
import time
from typing import List


def state(prefix: str) -> int:
    try:
        with open(prefix + "sta") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return -1


def await_state(prefix: str, wanted: int) -> None:
    while state(prefix) != wanted:
        time.sleep(0.0002)


def ids(prefix: str, suffix: str) -> List[str]:
    with open(prefix + suffix) as f:
        lines = f.read().split("\n")
    return [line.split(" ", 1)[0] for line in lines[1:] if line and line != "END"]


def write(prefix: str, suffix: str, text: str) -> None:
    with open(prefix + suffix, "w") as f:
        f.write(text)


def hand_back(prefix: str, chosen: List[str]) -> None:
    text = "%d\n%s\nEND" % (len(chosen), "\n".join(chosen))
    write(prefix, "sel", text)
    write(prefix, "arc", text)
    write(prefix, "var", "0")
    write(prefix, "sta", "2")


def cpu_seconds(pid: str) -> float:
    with open("/proc/%s/schedstat" % pid) as f:
        return int(f.read().split()[0]) / 1e9


def main(argv: List[str]) -> int:
    prefix, pid, generations, warmup = argv[1], argv[2], int(argv[3]), int(argv[4])
    await_state(prefix, 1)
    hand_back(prefix, ids(prefix, "ini"))
    times = []
    for g in range(warmup + generations):
        before = cpu_seconds(pid)
        await_state(prefix, 3)
        after = cpu_seconds(pid)
        if g >= warmup:
            times.append(after - before)
        hand_back(prefix, ids(prefix, "var"))
    times.sort()
    print("%.3f" % (times[len(times) // 2] * 1e3))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
