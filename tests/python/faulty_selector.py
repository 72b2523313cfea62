#!/usr/bin/python3
"""A selector with a fault planted on purpose, for the conformance kit's test: the global
SEMO's archive, but with the module's check of what select returns switched off, and an
individual it dropped in an earlier generation put back under its old identity, which the
variator has freed and not handed out again."""

import random
import sys
from typing import Dict, List, Tuple

from variator_selector import protocol
from variator_selector.exchange import Individual


def unchecked(
    archive: List[Individual],
    offspring: List[Individual],
    mu: int,
    result: Tuple[List[Individual], List[Individual]],
) -> Tuple[List[Individual], List[int]]:
    new_archive, parents = result
    return list(new_archive), [x.id for x in parents]


protocol.check_selection = unchecked
dropped: Dict[int, Individual] = {}


def dominates(a: Individual, b: Individual) -> bool:
    return a.objectives != b.objectives and all(x <= y for x, y in zip(a.objectives, b.objectives))


def select(
    archive: List[Individual], offspring: List[Individual], mu: int, capacity: int
) -> Tuple[List[Individual], List[Individual]]:
    for x in offspring:
        dropped.pop(x.id, None)
    ghosts = list(dropped.values())[:1]
    pool = archive + offspring
    kept: Dict[Tuple[float, ...], Individual] = {}
    for x in pool:
        if not any(dominates(y, x) for y in pool):
            kept.setdefault(tuple(x.objectives), x)
    new_archive = list(kept.values())
    dropped.update((x.id, x) for x in pool if x not in new_archive)
    return new_archive + ghosts, [random.choice(new_archive) for _ in range(mu)]


if __name__ == "__main__":
    sys.exit(protocol.main(select, "faulty_selector"))
