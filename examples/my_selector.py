#!/usr/bin/python3
"""A selector of one's own on the Python protocol module: the global SEMO's
archive, every individual that nothing seen dominates, one per objective vector,
and parents drawn uniformly from it. Run with python/ on PYTHONPATH:

    PYTHONPATH=python /usr/bin/python3 examples/my_selector.py selector.par ex_ 0.01

where selector.par is a parameter file such as examples/deap-nsga2.par."""

import random
import sys

from variator_selector import protocol
from variator_selector.exchange import Individual


def dominates(a: Individual, b: Individual) -> bool:
    return a.objectives != b.objectives and all(x <= y for x, y in zip(a.objectives, b.objectives))


def select(
    archive: list[Individual], offspring: list[Individual], mu: int, capacity: int
) -> tuple[list[Individual], list[Individual]]:
    # Every individual that nothing in the pool dominates, one per objective
    # vector: this archive grows with the front found, so capacity goes unused.
    pool = archive + offspring
    kept: dict[tuple[float, float], Individual] = {}
    for x in pool:
        if not any(dominates(y, x) for y in pool):
            kept.setdefault(x.objectives, x)
    new_archive = list(kept.values())
    return new_archive, [random.choice(new_archive) for _ in range(mu)]


if __name__ == "__main__":
    sys.exit(protocol.main(select, "my_selector"))
