"""The DEAP selectors: their survival against plain definitions, their refusals,
and their commands."""

import random
from pathlib import Path
from typing import Optional

import pytest
from deap import tools

from our_selectors import SELECTORS, scripted
from variator_selector.scripted_variator import Vector
from variator_selector import deap_nsga2, deap_spea2
from variator_selector.deap_glue import members
from variator_selector.errors import SelectorError
from variator_selector.exchange import Individual
from variator_selector.params import CommonParams


def dominates(a: Vector, b: Vector) -> bool:
    return all(x <= y for x, y in zip(a, b)) and a != b


def plain_ranks(pool: list[Individual]) -> dict[int, int]:
    """Front numbers straight from the definition: peel off the individuals that
    nothing left dominates, again and again."""
    rank = {}
    left = list(pool)
    front = 0
    while left:
        top = [x for x in left if not any(dominates(y.objectives, x.objectives) for y in left)]
        for x in top:
            rank[x.id] = front
        left = [x for x in left if x.id not in rank]
        front += 1
    return rank


def random_pool(rng: random.Random, size: int) -> list[Individual]:
    """Few distinct values, so that duplicates, ties in one objective and long
    fronts are common; now and then every vector is the same."""
    values = rng.choice([0, 1, 3, 16, 1000])
    return [
        Individual(i, (float(rng.randint(0, values)), float(rng.randint(0, values))))
        for i in range(size)
    ]


def test_log_sort_gives_the_fronts_of_the_definition() -> None:
    rng = random.Random(11)
    for _ in range(400):
        pool = random_pool(rng, rng.randint(1, 60))
        k = rng.randint(1, len(pool))
        fronts = tools.sortLogNondominated(members(pool), k)
        rank = plain_ranks(pool)
        got = {m.individual.id: f for f, front in enumerate(fronts) for m in front}
        # The fronts come whole, up to the first that reaches k individuals.
        assert all(rank[i] == f for i, f in got.items())
        last = max(got.values())
        assert sorted(got) == sorted(i for i in rank if rank[i] <= last)
        assert sum(1 for i in rank if rank[i] < last) < k <= len(got)


def test_nsga2_survivors_and_parents() -> None:
    rng = random.Random(5)
    for _ in range(100):
        pool = random_pool(rng, 4 * rng.randint(2, 20))
        capacity = 4 * rng.randint(1, len(pool) // 8)
        mu = 4 * rng.randint(1, capacity // 4)
        archive, offspring = pool[: len(pool) // 2], pool[len(pool) // 2 :]
        kept, parents = deap_nsga2.select(archive, offspring, mu, capacity)
        rank = plain_ranks(pool)
        ids = {x.id for x in kept}
        assert len(kept) == len(ids) == capacity and ids <= {x.id for x in pool}
        # No survivor lies in a worse front than an individual left out.
        dropped = [rank[x.id] for x in pool if x.id not in ids]
        assert not dropped or max(rank[i] for i in ids) <= min(dropped)
        assert len(parents) == mu and {x.id for x in parents} <= ids


@pytest.mark.parametrize(
    "alpha, mu, refused",
    [
        (68, 16, None),
        (4, 4, None),
        (66, 16, "multiples of 4, got alpha 66 and mu 16"),
        (68, 18, "multiples of 4, got alpha 68 and mu 18"),
        (8, 12, "mu 12 is above alpha 8"),
    ],
)
def test_nsga2_refuses_what_the_tournament_cannot_take(
    alpha: int, mu: int, refused: Optional[str]
) -> None:
    common = CommonParams(alpha, mu, mu, 2)
    if refused is None:
        deap_nsga2.check(common)
    else:
        with pytest.raises(SelectorError, match=refused):
            deap_nsga2.check(common)


def test_spea2_survivors_parents_and_repeats() -> None:
    rng = random.Random(8)
    for _ in range(40):
        pool = random_pool(rng, rng.randint(3, 50))
        capacity = rng.randint(1, len(pool))
        mu = rng.randint(1, 20)
        random.seed(3)
        kept, parents = deap_spea2.select(pool[:2], pool[2:], mu, capacity)
        ids = {x.id for x in kept}
        assert len(kept) == len(ids) == capacity and ids <= {x.id for x in pool}
        assert len(parents) == mu and {x.id for x in parents} <= ids
        # Non-dominated vectors survive first: none dropped while a dominated one stays.
        rank = plain_ranks(pool)
        if sum(1 for r in rank.values() if r == 0) >= capacity:
            assert all(rank[i] == 0 for i in ids)
        random.seed(3)
        assert deap_spea2.select(pool[:2], pool[2:], mu, capacity) == (kept, parents)


def test_nsga2_command_refuses_what_the_tournament_cannot_take_at_start(tmp_path: Path) -> None:
    nsga2 = next(s for s in SELECTORS if s.name == "deap-nsga2")
    v = scripted(tmp_path, nsga2, alpha=66, mu=16).start()
    assert v.finish() == (
        1,
        "",
        "selector: ex_cfg: DEAP's selTournamentDCD needs the archive size (alpha) and mu to be "
        "multiples of 4, got alpha 66 and mu 16\n",
    )
    assert v.get("sta") is None
