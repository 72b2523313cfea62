"""Measures of an archive against the true front of the bit-string problem, the
(length - i, i) for i = 0 ... length, and the selector's trace: one CSV line per
generation, so that progress can be watched while a run goes on and studied
after it."""

from typing import Sequence

from .constants import TRACE_HEADER
from .exchange import Individual
from .text import append_file, write_file


def front_points(members: Sequence[Individual], length: int) -> int:
    """How many distinct vectors of the true front the members hold."""
    found = set()
    for x in members:
        f1, f2 = x.objectives
        if f1 >= 0 and f2 >= 0 and f1 + f2 == length and f2 == int(f2):
            found.add(f2)
    return len(found)


def hypervolume(members: Sequence[Individual], length: int) -> float:
    """The area dominated by the members and bounded by the reference point
    (length + 1, length + 1). Sorted by f1, each member that lowers the best f2
    so far adds the strip between the old and the new best f2."""
    ref = length + 1.0
    inside = sorted(
        x.objectives for x in members if x.objectives[0] < ref and x.objectives[1] < ref
    )
    volume = 0.0
    best_f2 = ref
    for f1, f2 in inside:
        if f2 < best_f2:
            volume += (ref - f1) * (best_f2 - f2)
            best_f2 = f2
    return volume


def trace_start(path: str) -> None:
    """Starts a new trace, replacing an old one, with its header line."""
    write_file(path, TRACE_HEADER + "\n")


def trace_generation(
    path: str,
    run: int,
    generation: int,
    members: Sequence[Individual],
    length: int,
    elapsed_seconds: float,
) -> None:
    append_file(
        path,
        "%d,%d,%d,%d,%.10g,%.3f\n"
        % (
            run,
            generation,
            len(members),
            front_points(members, length),
            hypervolume(members, length),
            elapsed_seconds,
        ),
    )


def save_archive(path: str, members: Sequence[Individual]) -> None:
    """A copy of an archive handed over for the variator's output file, with
    objectives, so that the output can be checked against what the selector meant."""
    write_file(path, "".join("%d %.10g %.10g\n" % (x.id, *x.objectives) for x in members))
