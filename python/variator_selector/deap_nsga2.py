"""NSGA-II with DEAP: the archive survives by non-dominated sorting and crowding
distance (tools.selNSGA2), the parents by DEAP's dominance and crowding
tournament (tools.selTournamentDCD).

    /usr/bin/python3 -m variator_selector.deap_nsga2 <parameter file> <prefix> <poll seconds>
"""

from deap import tools

from .deap_glue import command, individuals, members
from .errors import SelectorError
from .exchange import Individual
from .params import CommonParams

# DEAP's standard sort compares every pair of objective vectors; its "log" sort
# sweeps the vectors in order, which for two objectives is faster from the
# smallest pools on and gives the same fronts.
SORT = "log"


def check(common: CommonParams) -> None:
    """selTournamentDCD draws its pairs four at a time from the archive, which
    the archive size alpha and mu must allow."""
    if common.alpha % 4 != 0 or common.mu % 4 != 0:
        raise SelectorError(
            "DEAP's selTournamentDCD needs the archive size (alpha) and mu to be multiples "
            "of 4, got alpha %d and mu %d" % (common.alpha, common.mu)
        )
    if common.mu > common.alpha:
        raise SelectorError(
            "DEAP's selTournamentDCD chooses at most as many parents as the archive holds: "
            "mu %d is above alpha %d" % (common.mu, common.alpha)
        )


def select(
    archive: list[Individual], offspring: list[Individual], mu: int, capacity: int
) -> tuple[list[Individual], list[Individual]]:
    kept = tools.selNSGA2(members(archive + offspring), capacity, nd=SORT)
    return individuals(kept), individuals(tools.selTournamentDCD(kept, mu))


def main() -> None:
    command(select, "deap-nsga2", check)


if __name__ == "__main__":
    main()
