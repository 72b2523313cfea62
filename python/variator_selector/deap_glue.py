"""What the DEAP selectors share: DEAP's view of an individual, whose fitness
carries the two minimised objectives, and the command that runs a selector."""

import sys

from deap import base

from . import protocol


class MinimisedFitness(base.Fitness):
    weights = (-1.0, -1.0)


class Member:
    """An individual as DEAP's selection operators take it: any object with a
    fitness. The record the protocol module handed over rides along, so that
    what DEAP picks maps straight back to identities."""

    __slots__ = ("individual", "fitness")

    def __init__(self, individual):
        self.individual = individual
        self.fitness = MinimisedFitness(individual.objectives)


def members(individuals):
    return [Member(x) for x in individuals]


def individuals(chosen):
    return [m.individual for m in chosen]


def command(select, name, check=None):
    sys.exit(protocol.main(select, name, check))
