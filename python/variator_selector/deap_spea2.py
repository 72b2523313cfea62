"""SPEA2 with DEAP: the archive survives by strength, density and truncation
(tools.selSPEA2); the parents are drawn uniformly from it.

    /usr/bin/python3 -m variator_selector.deap_spea2 <parameter file> <prefix> <poll seconds>
"""

import random

from deap import tools

from .deap_glue import command, individuals, members
from .exchange import Individual


def select(
    archive: list[Individual], offspring: list[Individual], mu: int, capacity: int
) -> tuple[list[Individual], list[Individual]]:
    kept = tools.selSPEA2(members(archive + offspring), capacity)
    return individuals(kept), [random.choice(kept).individual for _ in range(mu)]


def main() -> None:
    command(select, "deap-spea2")


if __name__ == "__main__":
    main()
