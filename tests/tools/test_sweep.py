"""A small sweep through the sweep command: one folder and one CSV row per run, the rows'
numbers consistent with each run's own files; the same sweep again runs only the runs without
a finished row; failed and missing runs are reported; a folder that holds another sweep is
refused. Rows and traces are read by their column names."""

import csv
import os
import re
import shutil
import subprocess
from pathlib import Path
from typing import Optional

import pytest

from conftest import StandIn, runs

SMALL = ["--seeds", "1-3", "--lengths", "6", "--pops", "4,6"]
# The first sweep's folder and its rows.
First = tuple[Path, list[dict[str, str]]]


def sweep(
    *args: object, env: Optional[dict[str, str]] = None
) -> "subprocess.CompletedProcess[str]":
    return runs("sweep", "--no-build", "--jobs", 4, *args, env=env)


def read_csv(path: "str | os.PathLike[str]") -> list[dict[str, str]]:
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.DictReader(f))


def timeless(rows: list[dict[str, str]]) -> list[dict[str, str]]:
    """The rows without wall_s, the one column that differs between equal runs."""
    return [{k: v for k, v in r.items() if k != "wall_s"} for r in rows]


@pytest.fixture(scope="module")
def first(tmp_path_factory: pytest.TempPathFactory, build: str) -> First:
    """The small sweep's folder and its rows, as the first sweep into it left them."""
    folder = tmp_path_factory.mktemp("sweep") / "sweep"
    result = sweep(*SMALL, "--out", folder)
    assert result.returncode == 0, result.stdout + result.stderr
    return folder, read_csv(folder / "sweep.csv")


def test_one_row_and_folder_per_run_each_covering_the_front(first: First) -> None:
    folder, rows = first
    assert len(rows) == 6
    assert len([p for p in folder.iterdir() if p.is_dir()]) == 6
    # Each run stops once the front is covered: 7 of 7 points, hypervolume 28.
    for r in rows:
        assert (r["front_generation"], r["front_points"], r["hypervolume"], r["status"]) == (
            r["generations"],
            "7",
            "28",
            "0",
        ), r
    assert [(r["seed"], r["mu"]) for r in rows] == [
        ("1", "4"),
        ("2", "4"),
        ("3", "4"),
        ("1", "6"),
        ("2", "6"),
        ("3", "6"),
    ]
    for r in rows:
        trace = read_csv(folder / f"s{r['seed']}-l{r['length']}-p{r['mu']}" / "trace.csv")
        covered = next(t["generation"] for t in trace if t["front_points"] == "7")
        assert covered == r["front_generation"], r


def test_a_resumed_sweep_runs_only_the_runs_without_a_finished_row(first: First) -> None:
    folder, rows = first
    # The last run lost its row, one failed and left a file behind; a finished run keeps its
    # folder.
    shutil.rmtree(folder / "s3-l6-p6")
    (folder / "s3-l6-p6.row").unlink()
    failed = folder / "s1-l6-p6.row"
    failed.write_text(re.sub(r",0\n$", ",1\n", failed.read_text()))
    (folder / "s1-l6-p6" / "left-behind").touch()
    (folder / "s2-l6-p4" / "kept").touch()

    result = sweep("--collect", folder)
    out = result.stdout + result.stderr
    assert result.returncode == 1, out
    assert f"failed   seed 1, length 6, pop 6: status 1, log {folder}/s1-l6-p6.log" in out
    assert re.search(
        rf"missing  seed 3, length 6, pop 6: no row .*, log {folder}/s3-l6-p6\.log", out
    ), out
    assert len(read_csv(folder / "sweep.csv")) == 5

    result = sweep(*SMALL, "--out", folder)
    out = result.stdout + result.stderr
    assert result.returncode == 0, out
    assert "== 2 of 6 runs to run" in out
    assert len(re.findall(r"^\[[12]/2, .*\] seed", out, re.M)) == 2, out
    assert not (folder / "s1-l6-p6" / "left-behind").exists()
    assert (folder / "s2-l6-p4" / "kept").exists()
    assert timeless(read_csv(folder / "sweep.csv")) == timeless(rows)

    result = sweep(*SMALL, "--out", folder)
    out = result.stdout + result.stderr
    assert result.returncode == 0 and re.search(r"all 6 runs .* have finished", out), out


@pytest.mark.parametrize(
    "args, message",
    [
        (["--seeds", "1-4", "--lengths", "6", "--pops", "4,6"], "holds another sweep: its plan"),
        (SMALL + ["--maxgen", "5"], "stored plan: options"),
    ],
)
def test_a_folder_of_another_sweep_is_refused(first: First, args: list[str], message: str) -> None:
    result = sweep(*args, "--out", first[0])
    assert result.returncode != 0 and message in result.stdout + result.stderr


def test_a_folder_of_the_old_bash_sweep_or_of_no_sweep_is_refused(
    tmp_path: Path, build: str
) -> None:
    old = tmp_path / "old"
    old.mkdir()
    (old / "plan").write_text("# tools/sweep.sh plan\noptions \nrun 1 6 4\n")
    result = sweep("--seeds", "1", "--lengths", "6", "--pops", "4", "--out", old)
    assert result.returncode != 0 and "old bash tools" in result.stdout + result.stderr
    other = tmp_path / "other"
    other.mkdir()
    (other / "file").touch()
    result = sweep(*SMALL, "--out", other)
    assert result.returncode != 0 and "holds no sweep" in result.stdout + result.stderr


def test_a_run_whose_variator_fails_at_once_gets_a_row_and_a_report(
    tmp_path: Path, stand_in: StandIn, build: str
) -> None:
    # The variator of seed 99 fails at once, and the selector must not be left waiting for it.
    failing = stand_in(variator='grep -qx "seed 99" "$1" && exit 1\nexec REAL "$@"\n')
    result = sweep(
        "--seeds",
        "99,1",
        "--lengths",
        "4",
        "--pops",
        "4",
        "--out",
        tmp_path / "failing",
        env={"BUILD_DIR": failing},
    )
    out = result.stdout + result.stderr
    assert result.returncode == 1, out
    rows = read_csv(tmp_path / "failing" / "sweep.csv")
    assert [(r["seed"], r["status"]) for r in rows] == [("99", "1"), ("1", "0")]
    assert "failed   seed 99, length 4, pop 4: status 1, log" in out


def test_a_bad_list_is_refused(tmp_path: Path) -> None:
    result = sweep("--seeds", "1-x", "--out", tmp_path / "bad")
    assert result.returncode != 0 and "needs numbers and ranges" in result.stdout + result.stderr
