"""The Slurm back end against stand-in sbatch, scontrol and squeue: arrays split at the
cluster's MaxArraySize, the batch script holding only checked values, and the tasks file
that collecting reads. The real cluster's test is tests/tools/test_slurm_cluster.py."""

import os
from pathlib import Path

import pytest

from runs import slurm
from conftest import script

# The sweep folder and the file of sbatch's calls.
Cluster = tuple[str, Path]


@pytest.fixture
def cluster(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Cluster:
    """Stand-ins on the PATH: scontrol says MaxArraySize 4, sbatch records its arguments
    and answers job ids from 100 on."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    calls = tmp_path / "calls"
    script(bin_dir / "scontrol", "echo 'MaxArraySize            = 4'\n")
    script(
        bin_dir / "sbatch",
        f'echo "$@" >>{calls}\n' f'n=$(wc -l <{calls}); echo "$((99 + n));cluster"\n',
    )
    monkeypatch.setenv("PATH", f"{bin_dir}:{os.environ['PATH']}")
    out = tmp_path / "sweep"
    out.mkdir()
    return str(out), calls


def test_arrays_split_at_the_largest_array_and_number_their_tasks_from_0(
    cluster: Cluster, capsys: pytest.CaptureFixture[str]
) -> None:
    out, calls = cluster
    todo = [0, 1, 2, 5, 6, 9, 10, 11]
    assert slurm.submit(out, todo, ["--partition=short"], 2) == "100,101,102"
    script_path = os.path.join(out, "slurm", "sweep.sbatch")
    assert calls.read_text().split("\n")[:3] == [
        f"--parsable --array=0-2%2 {script_path} 0",
        f"--parsable --array=1-2%2 {script_path} 4",
        f"--parsable --array=1-3%2 {script_path} 8",
    ]
    assert slurm.read_tasks(out) == [
        ("0", "100", "0"),
        ("1", "100", "1"),
        ("2", "100", "2"),
        ("5", "101", "1"),
        ("6", "101", "2"),
        ("9", "102", "1"),
        ("10", "102", "2"),
        ("11", "102", "3"),
    ]
    assert slurm.last_task(out, 9) == os.path.join(out, "slurm", "102_1.out")
    assert slurm.last_task(out, 3) is None
    assert "job 101: 2 of the runs from 4 on (--array=1-2%2)" in capsys.readouterr().out


def test_the_batch_script(cluster: Cluster) -> None:
    out, _ = cluster
    text = slurm.batch_script(out, ["--partition=short", "--time=1"])
    lines = text.split("\n")
    assert lines[:5] == [
        "#!/bin/bash",
        f"#SBATCH --job-name=sweep-{os.path.basename(out)}",
        f"#SBATCH --output={out}/slurm/%A_%a.out",
        "#SBATCH --partition=short",
        "#SBATCH --time=1",
    ]
    assert lines[-2].endswith(f"sweep --task {out} $((SLURM_ARRAY_TASK_ID + $1))")
    assert lines[-1] == ""


@pytest.mark.parametrize(
    "numbers, text",
    [([0], "0"), ([0, 1, 2, 5, 7, 8], "0-2,5,7-8"), ([3, 5, 7], "3,5,7"), ([1, 2], "1-2")],
)
def test_ranges(numbers: list[int], text: str) -> None:
    assert slurm.ranges(numbers) == text


def test_a_refused_submission_names_the_jobs_that_go_on(cluster: Cluster, tmp_path: Path) -> None:
    out, calls = cluster
    script(
        tmp_path / "bin" / "sbatch",
        f'echo "$@" >>{calls}\n'
        f'[ "$(wc -l <{calls})" -lt 2 ] || {{ echo "no partition" >&2; exit 1; }}\necho 100\n',
    )
    with pytest.raises(slurm.programs.ToolError, match=r"runs from 4 on \(jobs 100 were submitted"):
        slurm.submit(out, [0, 4], [], None)
