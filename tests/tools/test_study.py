"""The study's runs: one pool for every group, the longest expected runs first, a progress
estimate that weighs runs by their expected length, and the example study's summary.csv
unchanged for its seeds."""

import csv
import io
import os

import pytest

from runs import pool, programs, settings
from runs.study import plan as study_plan
from conftest import runs

HERE = os.path.dirname(os.path.abspath(__file__))
PLAN = """name order
lengths 3,5
pops 1,2
algorithms semo
mutation_types 1,2
seeds 1-3
budget 400
"""


def test_one_pool_takes_the_longest_runs_of_every_group_first(tmp_path, stand_in):
    """The old study ran its groups one after another, each shortest first."""
    started = tmp_path / "started"
    build = stand_in(variator=f"""set -e
value() {{ awk -v k="$1" '$1 == k {{ print $2; exit }}' "$2"; }}
printf '%s %s %s\\n' "$(value length "$1")" "$(cut -d" " -f4 ex_cfg)" "$(value mutation_type "$1")" \\
  >>{started}
exec REAL "$@"
""")
    (tmp_path / "order.plan").write_text(PLAN)
    result = runs("study", tmp_path / "order.plan", "--out", tmp_path / "study", "--jobs", "1",
                  "--no-build", env={"BUILD_DIR": build})
    assert result.returncode == 0, result.stdout + result.stderr
    order = [tuple(int(v) for v in line.split()) for line in started.read_text().splitlines()]
    assert len(order) == 24
    plan = study_plan.parse(PLAN)
    costs = []
    for length, pop, mutation in order:
        options = dict(study_plan.run_options(plan, ("", "semo", mutation, 0)),
                       length=str(length), pop=str(pop))
        costs.append(pool.expected_cost(settings.settings_from(options)))
    assert costs == sorted(costs, reverse=True)
    # The six longest runs are length 5 at pop 1, of both groups.
    assert {(l, p) for l, p, _ in order[:6]} == {(5, 1)}
    assert {m for _, _, m in order[:6]} == {1, 2}


class Clock:
    def __init__(self):
        self.now = 0.0

    def __call__(self):
        return self.now


def test_the_estimate_weighs_the_runs_by_their_expected_length(monkeypatch):
    """Runs of 9, 9 and 1 units, one at a time: after the first long run took 90 s, the
    runs left are 10 of 19 units: 100 s, where counting runs would say 180 s."""
    clock = Clock()
    monkeypatch.setattr(pool.time, "monotonic", clock)
    out = io.StringIO()
    progress = pool.Progress([9, 9, 1], stream=out)
    assert progress.estimate() == "estimating"
    progress.starting(0, 9)
    clock.now = 90
    progress.finished(0, 9, "first")
    assert progress.left() == pytest.approx(100)
    progress.starting(1, 9)
    clock.now = 135
    # 45 s of the second long run left, then the short one's 10 s.
    assert progress.left() == pytest.approx(55)
    assert out.getvalue() == "[1/3, about 1m40s left] first\n"


def test_the_estimate_waits_for_the_longest_run_going_on(monkeypatch):
    """The same runs all at once: the short one ends after 10 s, so a unit takes 10 s and
    the long ones have 80 s to go. The pace of the pool alone would say 9 s."""
    clock = Clock()
    monkeypatch.setattr(pool.time, "monotonic", clock)
    progress = pool.Progress([9, 9, 1], stream=io.StringIO(), jobs=3)
    for task, weight in enumerate((9, 9, 1)):
        progress.starting(task, weight)
    clock.now = 10
    progress.finished(2, 1, "short")
    assert progress.left() == pytest.approx(80)


def test_the_example_study_gives_the_same_summary_for_its_seeds(tmp_path, build):
    """summary.csv as the bash tools made it for examples/study.plan (160 runs)."""
    result = runs("study", os.path.join(programs.EXAMPLES, "study.plan"), "--out",
                  tmp_path / "example", "--no-build", env={"BUILD_DIR": build}, timeout=1800)
    assert result.returncode == 0, result.stdout + result.stderr
    # Columns added since (the intervals and fits of the figures) may follow; every column the
    # bash tools wrote keeps its place and its text.
    with open(os.path.join(HERE, "example_study_summary.csv"), newline="") as f:
        expected = list(csv.reader(f))
    with open(tmp_path / "example" / "summary.csv", newline="") as f:
        made = list(csv.reader(f))
    width = len(expected[0])
    assert [row[:width] for row in made] == expected
