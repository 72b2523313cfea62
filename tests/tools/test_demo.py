"""The demos, the one of the source tree (runs demo) and the installed variator-demo: bad
options get a message, and a demo ended by a signal leaves no program and no memory folder."""

import glob
import os
import signal
import subprocess
import time
from pathlib import Path

import pytest

from conftest import COMMAND, bounded, runs
from test_exchange import same_files
from test_kill import alive, wait_until


@pytest.fixture(scope="module")
def installed(tmp_path_factory: pytest.TempPathFactory, build: str) -> str:
    prefix = tmp_path_factory.mktemp("prefix")
    result = subprocess.run(
        ["cmake", "--install", build, "--prefix", str(prefix)],
        capture_output=True,
        text=True,
        check=False,
    )
    assert result.returncode == 0, result.stdout + result.stderr
    return str(prefix / "bin" / "variator-demo")


@pytest.mark.parametrize(
    "words, status, message",
    [
        # Before: a traceback for a --dir that is a file.
        (["--dir", "FILE"], 1, "/FILE' is not a folder"),
        # Before: both taken, and the variator stopped with 3 ("stopped at the limit" for one).
        (["--seed", "-1"], 2, "--seed needs a whole number, got '-1'"),
        (
            ["--seed", "4294967296"],
            2,
            "needs a whole number from 0 to 4294967295, got '4294967296'",
        ),
        (["--length", "016"], 2, "--length needs a whole number without leading zeros"),
        (["--length", "2147483647"], 2, "of memory, more than the"),
        (["--dir", "a\x1b[2Jb/c", "--seed", "x\x1b"], 2, "got 'x\\x1b'"),
    ],
)
def test_the_installed_demo_refuses_bad_options(
    tmp_path: Path, installed: str, words: list[str], status: int, message: str
) -> None:
    (tmp_path / "FILE").write_text("")
    result = subprocess.run(
        [installed, *words],
        capture_output=True,
        text=True,
        cwd=tmp_path,
        timeout=60,
        check=False,
        preexec_fn=bounded,
    )
    assert result.returncode == status, result.stderr
    assert message in result.stderr and "Traceback" not in result.stderr
    assert sorted(os.listdir(tmp_path)) == ["FILE"]


def test_the_source_demo_refuses_a_runs_dir_that_is_a_file(tmp_path: Path, build: str) -> None:
    (tmp_path / "file").write_text("")
    result = runs("demo", "--no-build", "--runs-dir", tmp_path / "file", env={"BUILD_DIR": build})
    assert result.returncode == 1, result.stderr
    assert f"{tmp_path / 'file'}' is not a folder" in result.stderr
    assert "Traceback" not in result.stderr
    assert (tmp_path / "file").read_text() == ""


def children(pid: int) -> list[int]:
    found = []
    for path in glob.glob(f"/proc/{pid}/task/*/children"):
        with open(path, encoding="ascii") as f:
            found += [int(p) for p in f.read().split()]
    return found


def programs_of(pid: int) -> dict[int, list[bytes]]:
    """The variator and the selector the demo started (a reaper aside)."""
    names = {}
    for child in children(pid):
        try:
            with open(f"/proc/{child}/cmdline", "rb") as f:
                words = f.read().split(b"\0")
        except OSError:
            continue
        if any(w.endswith(b".par") for w in words):
            names[child] = words
    return names


@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGKILL])
@pytest.mark.parametrize("which", ["installed", "source"])
def test_a_demo_ended_by_a_signal_stops_both_programs(
    tmp_path: Path, build: str, installed: str, memory: str, which: str, signum: int
) -> None:
    """Before, SIGTERM of the installed demo left both programs running."""
    env = dict(os.environ, BUILD_DIR=build, XDG_RUNTIME_DIR=memory)
    if which == "installed":
        command = [installed, "--length", "400", "--pop", "1", "--dir", str(tmp_path / "run")]
    else:
        command = COMMAND + [
            "demo",
            "--no-build",
            "--length",
            "400",
            "--pop",
            "1",
            "--runs-dir",
            str(tmp_path),
        ]
    demo = subprocess.Popen(
        command,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
        start_new_session=True,
        env=env,
    )
    assert wait_until(lambda: len(programs_of(demo.pid)) == 2, 60), "the programs did not start"
    started = list(programs_of(demo.pid))
    assert wait_until(lambda: len(os.listdir(memory)) == 1, 10)
    time.sleep(0.3)
    os.kill(demo.pid, signum)
    demo.wait(timeout=60)
    assert demo.returncode == (-signum if signum == signal.SIGKILL else 128 + signum)
    assert wait_until(lambda: not any(alive(p) for p in started), 10)
    assert wait_until(lambda: os.listdir(memory) == [], 10), os.listdir(memory)


def test_the_installed_demo_leaves_the_same_files_either_way(
    tmp_path: Path, installed: str, memory: str
) -> None:
    modes: list[tuple[str, list[str]]] = [("memory", []), ("folder", ["--exchange-in-run-folder"])]
    for mode, extra in modes:
        result = subprocess.run(
            [installed, "--length", "12", "--pop", "4", "--dir", str(tmp_path / mode), *extra],
            capture_output=True,
            text=True,
            timeout=120,
            check=False,
            env=dict(os.environ, XDG_RUNTIME_DIR=memory),
        )
        assert result.returncode == 0, result.stderr
    assert os.listdir(memory) == []
    assert "ex_archive" in same_files(tmp_path / "memory", tmp_path / "folder")
