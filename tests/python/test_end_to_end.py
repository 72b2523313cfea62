"""The DEAP selectors against the real variator, through the tools a user runs:
front coverage beside the reference selector, a reset and restart run, and
reruns that repeat every file."""

import csv
import os
import re
import statistics
import subprocess
from pathlib import Path
from typing import Any

import pytest

from conftest import REPO, read, write
from runs import catalogue
from runs.settings import set_values

BUILD = os.environ.get("BUILD_DIR", os.path.join(REPO, "build"))
# The Python selectors of the run tools' table.
PYTHON_SELECTORS = [n for n, s in catalogue.SELECTORS.items() if s.python]
VARIATOR = os.path.join(BUILD, "variator")
LENGTH = 16
SEEDS = "1-10"


@pytest.fixture(scope="module", autouse=True)
def built() -> None:
    for program in (VARIATOR, os.path.join(BUILD, "selector", "selector")):
        if not os.access(program, os.X_OK):
            pytest.fail(
                "no %s: build first (cmake --build %s), or set BUILD_DIR" % (program, BUILD)
            )


def sweep(out: Path, algorithm: str, *options: str) -> list[dict[str, str]]:
    done = subprocess.run(
        [
            "/usr/bin/python3",
            os.path.join(REPO, "tools", "runs"),
            "sweep",
            "--seeds",
            SEEDS,
            "--lengths",
            str(LENGTH),
            "--pops",
            "16",
            # The runs mostly wait on each other's turns: all ten at once, even on two cores.
            "--jobs",
            "10",
            "--algorithm",
            algorithm,
            "--out",
            str(out),
            *options,
        ],
        env=dict(os.environ, BUILD_DIR=BUILD),
        capture_output=True,
        text=True,
        timeout=600,
    )
    assert done.returncode == 0, done.stdout + done.stderr
    with open(os.path.join(str(out), "sweep.csv")) as f:
        return list(csv.DictReader(f))


@pytest.fixture(scope="module")
def reference_median(tmp_path_factory: pytest.TempPathFactory) -> float:
    rows = sweep(tmp_path_factory.mktemp("nsga2"), "nsga2")
    return statistics.median(int(r["front_generation"]) for r in rows)


@pytest.fixture(scope="module", params=PYTHON_SELECTORS)
def deap_sweep(
    request: pytest.FixtureRequest,
    tmp_path_factory: pytest.TempPathFactory,
    reference_median: float,
) -> tuple[str, Path, list[dict[str, str]], int]:
    out = tmp_path_factory.mktemp(request.param)
    limit = int(3 * reference_median)
    # A run that misses the front ends at the bound instead of the demo's cap.
    return request.param, out, sweep(out, request.param, "--maxgen", str(limit)), limit


def test_whole_front_within_three_times_the_reference_median(
    deap_sweep: tuple[str, Path, list[dict[str, str]], int]
) -> None:
    algorithm, _, rows, limit = deap_sweep
    assert len(rows) == 10
    for r in rows:
        assert r["algorithm"] == algorithm and r["alpha"] == "68" and r["status"] == "0"
        assert r["front_generation"] != "", "seed %s never covered the front" % r["seed"]
        assert int(r["front_generation"]) <= limit
        assert r["front_points"] == r["front_size"] == str(LENGTH + 1)


def run_files(folder: str) -> dict[str, Any]:
    """What a run leaves, the trace without its wall-clock column."""
    files: dict[str, Any] = {}
    for name in ("output.txt", "ex_archive", "selector.log", "variator.log", "ex_sel", "ex_arc"):
        files[name] = read(os.path.join(folder, name))
    files["trace"] = [
        line.rsplit(",", 1)[0] for line in read(os.path.join(folder, "trace.csv")).splitlines()
    ]
    return files


def test_rerun_repeats_every_file(
    deap_sweep: tuple[str, Path, list[dict[str, str]], int], tmp_path: Path
) -> None:
    algorithm, out, rows, limit = deap_sweep
    again = tmp_path / "again"
    done = subprocess.run(
        [
            "/usr/bin/python3",
            os.path.join(REPO, "tools", "runs"),
            "run",
            "--no-build",
            "--algorithm",
            algorithm,
            "--seed",
            "3",
            "--length",
            str(LENGTH),
            "--pop",
            "16",
            "--maxgen",
            str(limit),
            str(again),
        ],
        env=dict(os.environ, BUILD_DIR=BUILD),
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert done.returncode == 0, done.stderr
    first = run_files(os.path.join(str(out), "s3-l%d-p16" % LENGTH))
    assert run_files(str(again)) == first
    assert len(first["trace"]) > 10


def run_by_hand(
    folder: Path,
    command: list[str],
    parameter_file: str,
    selector_values: dict[str, object],
    alpha: int = 68,
    pop: int = 16,
) -> str:
    """Both programs in the folder, as a user starts them; returns the selector's
    standard output once both have ended."""
    examples = os.path.join(REPO, "examples")
    write(folder / "ex_cfg", "alpha %d mu %d lambda %d dim 2" % (alpha, pop, pop))
    set_values(
        os.path.join(examples, "variator.par"),
        str(folder / "variator.par"),
        {"length": LENGTH, "bit_turn_probability": 1 / LENGTH},
    )
    set_values(
        os.path.join(examples, parameter_file),
        str(folder / "selector.par"),
        dict(length=LENGTH, timeout=60, **selector_values),
    )
    env = {"PYTHONPATH": os.path.join(REPO, "python"), "PATH": "/usr/bin:/bin"}
    selector = subprocess.Popen(
        ["/usr/bin/python3", *command, "selector.par", "ex_", "0.001"],
        cwd=folder,
        env=env,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    variator = subprocess.Popen(
        [VARIATOR, "variator.par", "ex_", "0.01"], cwd=folder, stdout=subprocess.DEVNULL
    )
    try:
        out, err = selector.communicate(timeout=120)
        assert variator.wait(timeout=30) == 0
    finally:
        processes: list["subprocess.Popen[Any]"] = [selector, variator]
        for p in processes:
            if p.poll() is None:
                p.kill()
                p.wait()
    assert selector.returncode == 0, err
    assert not os.path.exists(folder / "vadrun_error.log")
    return out


def same_as_handed_over(folder: Path) -> bool:
    """The output file of the end lists exactly the archive handed over for it."""
    saved = sorted(line.split()[0] for line in read(folder / "ex_archive").splitlines())
    output = sorted(line.split()[0] for line in read(folder / "output.txt").splitlines())
    return output == saved


@pytest.mark.parametrize("algorithm", PYTHON_SELECTORS)
def test_reset_and_restart_run(tmp_path: Path, algorithm: str) -> None:
    out = run_by_hand(
        tmp_path,
        ["-m", catalogue.SELECTORS[algorithm].start],
        catalogue.SELECTORS[algorithm].parameters,
        {"maxgen": 12, "stop_on_front": 0, "reset_after": 5, "resets": 2},
    )
    assert re.fullmatch(
        r"selector: run 3 ended after 12 generations with 68 archived, \d+ of 17 true front points\n",
        out,
    )
    runs = [line.split(",")[:2] for line in read(tmp_path / "trace.csv").splitlines()[1:]]
    assert runs == [
        [str(r), str(g)] for r, last in ((1, 5), (2, 5), (3, 12)) for g in range(1, last + 1)
    ]
    for k in (1, 2):
        assert len(read(tmp_path / ("ex_archive%d" % k)).splitlines()) == 68
    assert same_as_handed_over(tmp_path) and len(read(tmp_path / "ex_archive").splitlines()) == 68


def test_the_readme_example_selector_covers_the_front(tmp_path: Path) -> None:
    out = run_by_hand(
        tmp_path,
        [os.path.join(REPO, "examples", "my_selector.py")],
        "deap-nsga2.par",
        {"stop_on_front": 1},
        alpha=16,
    )
    assert re.fullmatch(
        r"selector: run 1 ended after \d+ generations with 17 archived, "
        r"17 of 17 true front points\n",
        out,
    )
    assert same_as_handed_over(tmp_path)
