"""The exchange files of a run in a memory folder of their own: what a user reads is the same
byte for byte as with the files in the run folder, the memory folder goes at the end, and a
machine without a memory file system keeps them in the run folder and says so once."""

import os
import subprocess
import sys
import time
from pathlib import Path

import pytest

from runs import exchange, run, settings, slurm
from conftest import COMMAND, endless_run, runs
from test_supervise import read_row

# The run's ids and the trace's elapsed seconds are the only texts that may differ.
VARYING = {"pids"}


def trace_without_time(path: Path) -> list[str]:
    lines = path.read_text().split("\n")
    column = lines[0].split(",").index("elapsed_s")
    return [",".join(v for i, v in enumerate(line.split(",")) if i != column) for line in lines]


def same_files(first: Path, second: Path) -> list[str]:
    """The names of the files in the first run folder, once the second is seen to hold the
    same names and, but for VARYING and the trace's timings, the same bytes."""
    names = sorted(os.listdir(first))
    assert names == sorted(os.listdir(second))
    for name in set(names) - VARYING:
        a, b = first / name, second / name
        if name == "trace.csv":
            assert trace_without_time(a) == trace_without_time(b)
        else:
            assert a.read_bytes() == b.read_bytes(), name
    return names


@pytest.mark.parametrize(
    "algorithm, size",
    [
        ("semo", ["--length", "24", "--pop", "4"]),
        ("nsga2", ["--length", "12", "--pop", "8"]),
        ("deap-nsga2", ["--length", "8", "--pop", "8"]),
    ],
)
def test_the_files_users_read_are_the_same_either_way(
    tmp_path: Path, build: str, algorithm: str, size: list[str]
) -> None:
    results = {}
    modes: list[tuple[str, list[str]]] = [("memory", []), ("folder", ["--exchange-in-run-folder"])]
    for mode, extra in modes:
        result = runs(
            "run",
            "--no-build",
            *extra,
            "--algorithm",
            algorithm,
            *size,
            tmp_path / mode,
            env={"BUILD_DIR": build, "XDG_RUNTIME_DIR": "/dev/shm"},
        )
        assert result.returncode == 0, result.stderr
        results[mode] = read_row(result.stdout)
    assert {k: v for k, v in results["memory"].items() if k != "wall_s"} == {
        k: v for k, v in results["folder"].items() if k != "wall_s"
    }
    names = same_files(tmp_path / "memory", tmp_path / "folder")
    assert {"ex_sta", "ex_archive", "ex_var", "output.txt", "trace.csv"} <= set(names)


def test_the_programs_use_the_memory_folder_and_it_goes_at_the_end(
    tmp_path: Path, build: str
) -> None:
    shm = f"/dev/shm/{os.getpid()}-xdg"
    os.mkdir(shm)
    try:
        folder = tmp_path / "run"
        tool = subprocess.Popen(
            COMMAND + endless_run(folder, 3),
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
            env=dict(os.environ, BUILD_DIR=build, XDG_RUNTIME_DIR=shm),
        )
        deadline = time.monotonic() + 30
        while not (folder / "pids").exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.5)
        inside = os.listdir(shm)
        assert len(inside) == 1 and inside[0].startswith("variator-run-")
        assert "ex_sta" in os.listdir(os.path.join(shm, inside[0]))
        assert not (folder / "ex_sta").exists()
        tool.communicate(timeout=60)
        assert tool.returncode == 124
        assert os.listdir(shm) == []
        assert (folder / "ex_sta").exists() and (folder / "ex_var").exists()
    finally:
        os.rmdir(shm)


def test_without_a_memory_file_system_the_run_folder_is_used_and_said_once(
    tmp_path: Path, build: str, monkeypatch: pytest.MonkeyPatch, capsys: pytest.CaptureFixture[str]
) -> None:
    monkeypatch.setenv("BUILD_DIR", build)
    monkeypatch.setattr(exchange, "places", lambda: [])
    monkeypatch.setattr(exchange, "_told", False)
    for name in ("a", "b"):
        values, _ = run.run(settings.Settings(length=8, pop=2), str(tmp_path / name), sys.stderr)
        assert values["status"] == 0
        assert (tmp_path / name / "ex_sta").exists()
    assert capsys.readouterr().err.count("no memory file system for the exchange files") == 1


def test_a_disk_folder_is_no_memory_place_but_slurms_own_is_taken(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    if exchange.file_system(str(tmp_path)) in exchange.MEMORY_FILE_SYSTEMS:
        pytest.skip(f"{tmp_path} is on a memory file system here")
    monkeypatch.setenv("XDG_RUNTIME_DIR", str(tmp_path))
    monkeypatch.delenv("SLURM_JOB_ID", raising=False)
    assert exchange.file_system("/dev/shm") == "tmpfs"
    assert str(tmp_path) not in exchange.places()
    # A cluster's node-local folder is the cluster's choice, whatever it lies on.
    monkeypatch.setenv("SLURM_JOB_ID", "7")
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    assert exchange.places()[0] == str(tmp_path)


def test_a_slurm_task_keeps_the_choice_of_its_sweep(monkeypatch: pytest.MonkeyPatch) -> None:
    assert "sweep --task /s " in slurm.batch_script("/s", [])
    monkeypatch.setattr(exchange, "_in_run_folder", True)
    assert f"sweep {exchange.OPTION} --task /s " in slurm.batch_script("/s", [])


def test_a_file_that_cannot_come_back_is_said_and_the_rest_come(
    tmp_path: Path, capsys: pytest.CaptureFixture[str]
) -> None:
    memory, folder = tmp_path / "memory", tmp_path / "run"
    memory.mkdir()
    folder.mkdir()
    (memory / "ex_sta").write_text("5")
    (memory / "ex_arc").write_text("0")
    (folder / "ex_arc").mkdir()
    exchange.bring_back(str(memory), str(folder))
    assert (folder / "ex_sta").read_text() == "5"
    assert "cannot copy 'ex_arc' back into" in capsys.readouterr().err
    assert not memory.exists()
