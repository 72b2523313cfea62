"""The study's runs: one pool for every group, the longest expected runs first, a progress
estimate that weighs runs by their expected length, and the example study's summary.csv
unchanged for its seeds."""

import csv
import functools
import io
import os
import subprocess
import time
from pathlib import Path
from typing import Callable

import pytest

from runs import pool, programs, settings
from runs.study import plan as study_plan
from conftest import COMMAND, StandIn, runs, small_plan

HERE = os.path.dirname(os.path.abspath(__file__))
PLAN = small_plan("order")


def test_one_pool_takes_the_longest_runs_of_every_group_first(
    tmp_path: Path, stand_in: StandIn
) -> None:
    """The old study ran its groups one after another, each shortest first."""
    started = tmp_path / "started"
    build = stand_in(
        variator=f"""set -e
value() {{ awk -v k="$1" '$1 == k {{ print $2; exit }}' "$2"; }}
printf '%s %s %s\\n' "$(value length "$1")" "$(cut -d" " -f4 ex_cfg)" "$(value mutation_type "$1")" \\
  >>{started}
exec REAL "$@"
"""
    )
    (tmp_path / "order.plan").write_text(PLAN)
    result = runs(
        "study",
        tmp_path / "order.plan",
        "--out",
        tmp_path / "study",
        "--jobs",
        "1",
        "--no-build",
        env={"BUILD_DIR": build},
    )
    assert result.returncode == 0, result.stdout + result.stderr
    order = [tuple(int(v) for v in line.split()) for line in started.read_text().splitlines()]
    assert len(order) == 24
    plan = study_plan.parse(PLAN)
    costs = []
    for length, pop, mutation in order:
        options = dict(
            study_plan.run_options(plan, ("", "semo", mutation, 0)),
            length=str(length),
            pop=str(pop),
        )
        costs.append(pool.expected_cost(settings.settings_from(options)))
    assert costs == sorted(costs, reverse=True)
    # The six longest runs are length 5 at pop 1, of both groups.
    assert {(l, p) for l, p, _ in order[:6]} == {(5, 1)}
    assert {m for _, _, m in order[:6]} == {1, 2}


class Clock:
    def __init__(self) -> None:
        self.now = 0.0

    def __call__(self) -> float:
        return self.now


def test_the_estimate_weighs_the_runs_by_their_expected_length(
    monkeypatch: pytest.MonkeyPatch,
) -> None:
    """Runs of 9, 9 and 1 units, one at a time: after the first long run took 90 s, the
    runs left are 10 of 19 units: 100 s, where counting runs would say 180 s."""
    clock = Clock()
    monkeypatch.setattr(pool.time, "monotonic", clock)
    out = io.StringIO()
    progress = pool.Progress([9, 9, 1], stream=out)
    assert progress.estimate() == "no estimate before a run ends"
    progress.starting(0, 9)
    clock.now = 90
    progress.finished(0, 9, "first")
    assert progress.left() == pytest.approx(100)
    progress.starting(1, 9)
    clock.now = 135
    # 45 s of the second long run left, then the short one's 10 s.
    assert progress.left() == pytest.approx(55)
    assert out.getvalue() == "[1/3, about 1m40s left] first\n"


def test_the_estimate_waits_for_the_longest_run_going_on(monkeypatch: pytest.MonkeyPatch) -> None:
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


def test_the_example_study_gives_the_same_summary_for_its_seeds(tmp_path: Path, build: str) -> None:
    """summary.csv as the bash tools made it for examples/study.plan (160 runs)."""
    result = runs(
        "study",
        os.path.join(programs.EXAMPLES, "study.plan"),
        "--out",
        tmp_path / "example",
        "--no-build",
        env={"BUILD_DIR": build},
        timeout=1800,
    )
    assert result.returncode == 0, result.stdout + result.stderr
    # Columns added since (the intervals and fits of the figures) may follow; every column the
    # bash tools wrote keeps its place and its text.
    with open(os.path.join(HERE, "example_study_summary.csv"), newline="") as f:
        expected = list(csv.reader(f))
    with open(tmp_path / "example" / "summary.csv", newline="") as f:
        made = list(csv.reader(f))
    width = len(expected[0])
    assert [row[:width] for row in made] == expected


def test_while_no_run_ends_a_line_says_how_many_run_and_how_far_the_longest_are(
    monkeypatch: pytest.MonkeyPatch,
) -> None:
    """Three runs going on: the first line comes 10 s after the start with the
    generations their traces show, the longest expected first; another only after a minute
    without a line, when it names the two left."""
    clock = Clock()
    monkeypatch.setattr(pool.time, "monotonic", clock)
    out = io.StringIO()
    progress = pool.Progress([9, 8, 1, 1], stream=out, jobs=3)
    generations = {0: 1200, 1: None}
    for task, weight in enumerate((9, 8, 1)):
        progress.starting(task, weight, functools.partial(generations.get, task, 7))
    clock.now = 9
    progress.status()
    assert out.getvalue() == ""
    clock.now = 10
    generations[1] = 950
    progress.status()
    assert out.getvalue() == (
        "[0/4, no estimate before a run ends; 3 running, the longest "
        "expected at 1200, 950 and 7 generations]\n"
    )
    clock.now = 30
    progress.finished(2, 1, "short")
    clock.now = 89
    progress.status()
    assert out.getvalue().count("\n") == 2
    clock.now = 90
    progress.status()
    last = out.getvalue().splitlines()[-1]
    assert last.startswith("[1/4, about ") and last.endswith(
        "left; 2 running, the longest expected at 1200 and 950 generations]"
    )


def test_the_runs_at_once_count_the_cores_this_process_may_use(
    monkeypatch: pytest.MonkeyPatch,
) -> None:
    monkeypatch.setattr(pool.os, "sched_getaffinity", lambda _pid: {0, 1, 2, 3})
    monkeypatch.setattr(pool.os, "cpu_count", lambda: 15)
    assert pool.default_jobs() == 12


@pytest.mark.skipif(not {0, 1, 2, 3} <= os.sched_getaffinity(0), reason="needs cores 0 to 3")
def test_a_study_under_taskset_runs_twelve_at_once_and_reports_within_30_s(
    tmp_path: Path, stand_in: Callable[..., str]
) -> None:
    """Every run's variator waits 20 s before it starts, so no run ends within the first
    half minute; the line about the runs going on comes before that all the same."""
    build = stand_in(variator='sleep 20\nexec REAL "$@"\n')
    (tmp_path / "wait.plan").write_text(PLAN.replace("seeds 1-3", "seeds 1"))
    started = time.monotonic()
    process = subprocess.Popen(
        ["taskset", "-c", "0-3"]
        + COMMAND
        + ["study", str(tmp_path / "wait.plan"), "--out", str(tmp_path / "study"), "--no-build"],
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        text=True,
        cwd="/",
        env=dict(os.environ, BUILD_DIR=build),
    )
    lines, first_status = [], None
    assert process.stdout is not None
    for line in process.stdout:
        lines.append(line)
        if first_status is None and line.startswith("[0/8, no estimate") and "running" in line:
            first_status = time.monotonic() - started
    assert process.wait(timeout=300) == 0, "".join(lines)
    assert "== 8 runs to run, 12 at a time, every group in one pool\n" in lines
    assert first_status is not None and first_status < 30, "".join(lines)
    assert "8 running" in "".join(lines)
