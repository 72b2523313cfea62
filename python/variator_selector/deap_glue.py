"""What the DEAP selectors share: DEAP's view of an individual, whose fitness
carries the two minimised objectives, and the command that runs a selector."""

import sys
from typing import NoReturn, Optional, Sequence

from deap import base

from . import protocol
from .exchange import Individual


class MinimisedFitness(base.Fitness):
    weights = (-1.0, -1.0)


class Member:
    """An individual as DEAP's selection operators take it: any object with a
    fitness. The record the protocol module handed over rides along, so that
    what DEAP picks maps straight back to identities."""

    __slots__ = ("individual", "fitness")

    def __init__(self, individual: Individual) -> None:
        self.individual = individual
        self.fitness = MinimisedFitness(individual.objectives)


def members(individuals: Sequence[Individual]) -> list[Member]:
    return [Member(x) for x in individuals]


def individuals(chosen: Sequence[Member]) -> list[Individual]:
    return [m.individual for m in chosen]


def command(select: protocol.Select, name: str, check: Optional[protocol.Check] = None) -> NoReturn:
    sys.exit(protocol.main(select, name, check))
