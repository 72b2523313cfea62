"""The sweep's Slurm back end against a real Slurm: a one-node cluster on this machine
(tools/slurm_local.sh) with a MaxArraySize of 4, so that eight runs go in two arrays. The CSV
must equal a local sweep's but for wall_s, a resumed sweep must submit only the runs without a
row, a study must give a local study's summary, and a failing task and one killed by its time
limit must be reported after --no-wait and --collect. Rows are read by their column names.

It starts munged, slurmctld and slurmd, which needs root, so it runs only where asked to, in
the test command's slurm stage (VARIATOR_SLURM_TEST=1); skipped otherwise."""

import csv
import filecmp
import os
import pathlib
import re
import shutil
import subprocess
import time
from typing import Callable, Dict, Iterator, List, Optional

import pytest

from conftest import runs
from runs import programs

pytestmark = pytest.mark.skipif(
    os.environ.get("VARIATOR_SLURM_TEST") != "1" or os.geteuid() != 0,
    reason="starts munged, slurmctld and slurmd: as root, with VARIATOR_SLURM_TEST=1",
)

LOCAL_CLUSTER = ["bash", os.path.join(programs.TOOLS, "slurm_local.sh")]
SMALL = ["--seeds", "1-4", "--lengths", "6,8", "--pops", "4"]


def read_csv(path: str) -> List[Dict[str, str]]:
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.DictReader(f))


def timeless(path: str) -> List[Dict[str, str]]:
    """The rows without wall_s, the one column that differs between equal runs."""
    return [{k: v for k, v in r.items() if k != "wall_s"} for r in read_csv(path)]


def out_of(result: "subprocess.CompletedProcess[str]") -> str:
    return result.stdout + result.stderr


def text(path: str) -> str:
    """The file's text, or nothing while there is no such file."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def task_lines(folder: str) -> List[List[str]]:
    """The words of each line of a Slurm sweep's tasks file: "run array task"."""
    return [
        line.split(" ") for line in text(os.path.join(folder, "slurm", "tasks")).split("\n") if line
    ]


@pytest.fixture(scope="module")
def cluster() -> Iterator[str]:
    """The local cluster's SLURM_CONF, set in the environment the tests' commands inherit."""
    started = time.monotonic()
    start = subprocess.run(
        LOCAL_CLUSTER + ["start", "--max-array-size", "4"],
        capture_output=True,
        text=True,
        check=False,
    )
    assert start.stdout.startswith("export SLURM_CONF="), out_of(start)
    # The line is read as data: the path after "export SLURM_CONF=".
    conf = start.stdout.strip()[len("export SLURM_CONF=") :]
    print(f"cluster up in {time.monotonic() - started:.0f} s")
    os.environ["SLURM_CONF"] = conf
    try:
        yield conf
    finally:
        subprocess.run(LOCAL_CLUSTER + ["stop", os.path.dirname(conf)], check=False)
        del os.environ["SLURM_CONF"]


def sweep(
    *args: object, env: Optional[Dict[str, str]] = None
) -> "subprocess.CompletedProcess[str]":
    return runs("sweep", "--no-build", *args, env=env)


def test_sweeps_and_a_study_on_a_local_cluster(
    cluster: str, tmp_path: pathlib.Path, stand_in: Callable[..., str]
) -> None:
    work = str(tmp_path)
    # Submitted first, since Slurm looks at time limits only every 30 s: of four runs, the two
    # of seed 99 fail at once, seed 1 at length 4 finishes, and at length 300 it runs on until
    # its one minute is up.
    failing = stand_in(variator='grep -qx "seed 99" "$1" && exit 1\nexec REAL "$@"\n')
    limits = os.path.join(work, "limits")
    result = sweep(
        "--slurm",
        "--no-wait",
        "--time",
        1,
        "--seeds",
        "1,99",
        "--lengths",
        "4,300",
        "--pops",
        4,
        "--maxgen",
        0,
        "--out",
        limits,
        env={"BUILD_DIR": failing},
    )
    submitted = re.search(r"^== submitted jobs ([0-9]+)", result.stdout, re.M)
    assert result.returncode == 0 and submitted, out_of(result)
    limits_job = submitted.group(1)
    assert "#SBATCH --time=1" in text(os.path.join(limits, "slurm", "sweep.sbatch")).split("\n")

    result = sweep(
        "--slurm",
        "--partition",
        f"short\ntouch {work}/x",
        "--seeds",
        1,
        "--lengths",
        4,
        "--pops",
        4,
        "--out",
        os.path.join(work, "newline"),
    )
    assert result.returncode != 0, "a newline in a Slurm option is refused"
    assert "no white space or control characters" in out_of(result)
    assert not os.path.exists(os.path.join(work, "newline", "slurm"))

    slurm = os.path.join(work, "slurm")
    started = time.monotonic()
    result = sweep("--slurm", *SMALL, "--out", slurm)
    assert result.returncode == 0, out_of(result)
    print(f"Slurm sweep of 8 runs in {time.monotonic() - started:.0f} s")
    # Eight runs in two arrays of four, each numbering its tasks from 0.
    tasks = task_lines(slurm)
    arrays = [t[1] for t in tasks]
    assert [arrays.count(a) for a in dict.fromkeys(arrays)] == [4, 4]
    assert (tasks[4][0], tasks[4][2]) == ("4", "0")

    local = os.path.join(work, "local")
    started = time.monotonic()
    assert sweep(*SMALL, "--jobs", 4, "--out", local).returncode == 0
    print(f"local sweep of 8 runs in {time.monotonic() - started:.0f} s")
    csv_path = os.path.join(slurm, "sweep.csv")
    assert timeless(csv_path) == timeless(os.path.join(local, "sweep.csv"))
    rows = read_csv(csv_path)
    assert len(rows) == 8, rows
    assert all(r["front_points"] == r["front_size"] and r["status"] == "0" for r in rows), rows

    # Runs 2 and 5, one in each array, lose their rows; a resumed sweep submits those two only,
    # one task at a time in each array (Slurm's options are no part of the plan).
    shutil.rmtree(os.path.join(slurm, "s3-l6-p4"))
    os.remove(os.path.join(slurm, "s3-l6-p4.row"))
    os.remove(os.path.join(slurm, "s2-l8-p4.row"))
    result = sweep("--slurm", "--array-limit", 1, *SMALL, "--out", slurm)
    out = out_of(result)
    assert result.returncode == 0, out
    assert "== 2 of 8 runs to submit" in out
    assert "1 of the runs from 0 on (--array=2%1)" in out
    assert "1 of the runs from 4 on (--array=1%1)" in out
    assert [(t[0], t[2]) for t in task_lines(slurm)[-2:]] == [("2", "2"), ("5", "1")]
    assert timeless(csv_path) == timeless(os.path.join(local, "sweep.csv"))

    # A study submits each group's runs as arrays and must give the summary a local study gives.
    plan = os.path.join(work, "tiny.plan")
    with open(plan, "w", encoding="utf-8") as f:
        f.write("name tiny\nlengths 4,6\npops 2\nmutation_types 1,2\nseeds 1-2\nbudget 200\n")
    result = runs(
        "study", plan, "--no-build", "--slurm", "--out", os.path.join(work, "study-slurm")
    )
    out = out_of(result)
    assert result.returncode == 0 and "== group semo-m2-r0: 4 runs to submit" in out, out
    assert (
        runs(
            "study", plan, "--no-build", "--jobs", 4, "--out", os.path.join(work, "study-local")
        ).returncode
        == 0
    )
    assert filecmp.cmp(
        os.path.join(work, "study-slurm", "summary.csv"),
        os.path.join(work, "study-local", "summary.csv"),
        shallow=False,
    )

    # The time limit: wait for the first job to leave the queue, at most three minutes.
    for _ in range(900):
        queued = subprocess.run(
            ["squeue", "-h", "-j", limits_job, "-o", "%i"],
            capture_output=True,
            text=True,
            check=False,
        ).stdout
        if not queued.strip():
            break
        time.sleep(0.2)
    result = sweep("--collect", limits)
    out = out_of(result)
    assert result.returncode == 1, out
    assert f"failed   seed 99, length 4, pop 4: status 1, log {limits}/s99-l4-p4.log" in out
    killed_log = os.path.join(limits, "slurm", f"{limits_job}_2.out")
    assert re.search(
        "missing  seed 1, length 300, pop 4: no row .*, log " + re.escape(killed_log), out
    ), out
    # slurmstepd writes its note of the kill as the task ends, which under load can come after
    # the job has left the queue.
    for _ in range(150):
        if "DUE TO TIME LIMIT" in text(killed_log):
            break
        time.sleep(0.2)
    assert "DUE TO TIME LIMIT" in text(killed_log)
    rows = read_csv(os.path.join(limits, "sweep.csv"))
    assert [(r["seed"], r["length"], r["status"]) for r in rows] == [
        ("1", "4", "0"),
        ("99", "4", "1"),
        ("99", "300", "1"),
    ]
    pids = [int(p) for p in text(os.path.join(limits, "s1-l300-p4", "pids")).split()]
    assert not [p for p in pids if os.path.exists(f"/proc/{p}")], "the killed task left a process"
