"""Nothing outlives the tool that started it, however the tool ends; a run folder is one
tool's alone; a resume after a kill gives the sweep's own rows; one run folder that cannot be
had fails that run alone."""

import fcntl
import glob
import os
import random
import signal
import subprocess
import time
from pathlib import Path
from typing import Any, Callable, Sequence

import pytest

from runs import run, sweep
from conftest import COMMAND, runs

# Some seconds of runs, four at a time, so that a kill at a random moment finds some runs
# finished, some going and some not started.
SWEEP = ["--seeds", "1-6", "--lengths", "20,28", "--pops", "1", "--jobs", "4"]


def pids(folder: "str | os.PathLike[str]") -> list[int]:
    found = []
    for path in glob.glob(os.path.join(folder, "**", "pids"), recursive=True):
        with open(path, encoding="utf-8") as f:
            found += [int(p) for p in f.read().split()]
    return found


def alive(pid: int) -> bool:
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def wait_until(condition: Callable[[], bool], seconds: float) -> bool:
    deadline = time.monotonic() + seconds
    while not condition() and time.monotonic() < deadline:
        time.sleep(0.02)
    return condition()


def start(args: Sequence[object], build: str, memory: str) -> "subprocess.Popen[str]":
    return subprocess.Popen(
        COMMAND + [str(a) for a in args],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        start_new_session=True,
        env=dict(os.environ, BUILD_DIR=build, XDG_RUNTIME_DIR=memory),
    )


@pytest.mark.parametrize("signum", [signal.SIGKILL, signal.SIGHUP])
@pytest.mark.parametrize("command", ["run", "sweep"])
def test_a_killed_tool_leaves_no_program_and_no_memory_folder(
    tmp_path: Path, build: str, memory: str, signum: int, command: str
) -> None:
    """Before, SIGHUP or SIGKILL of the tool left every pair running: the variators for ever,
    the selectors for their 600 s timeout. Only the tool is signalled here, as a kill of its
    id does: its programs are in groups of their own."""
    out = tmp_path / "out"
    endless = ["--stop-on-front", "0", "--maxgen", "0"]
    if command == "run":
        args = ["run", "--no-build", "--length", "64", "--pop", "1", *endless, out]
        count = 2
    else:
        args = [
            "sweep",
            "--no-build",
            "--seeds",
            "1-4",
            "--lengths",
            "64",
            "--pops",
            "1",
            *endless,
            "--jobs",
            "4",
            "--out",
            out,
        ]
        count = 8
    tool = start(args, build, memory)
    assert wait_until(lambda: len(pids(out)) == count, 60), "the runs did not start"
    time.sleep(0.3)
    started = pids(out)
    assert all(alive(p) for p in started)
    folders = len(os.listdir(memory))
    os.kill(tool.pid, signum)
    tool.communicate(timeout=60)
    assert wait_until(lambda: not any(alive(p) for p in started), 10), [
        p for p in started if alive(p)
    ]
    assert folders == count // 2
    assert wait_until(lambda: os.listdir(memory) == [], 10), os.listdir(memory)


def test_two_runs_into_one_new_folder_never_share_it(
    tmp_path: Path, build: str, memory: str
) -> None:
    """Before, two runs started at once both passed the emptiness check: both lost, or a
    row of one seed over the files of the other."""
    for trial in range(8):
        folder = tmp_path / f"run{trial}"
        tools = {
            seed: start(
                ["run", "--no-build", "--length", "8", "--pop", "2", "--seed", seed, folder],
                build,
                memory,
            )
            for seed in (5, 6)
        }
        results = {seed: (t.communicate(timeout=120), t.returncode) for seed, t in tools.items()}
        winners = [seed for seed, (_, code) in results.items() if code == 0]
        assert len(winners) == 1, results
        (loser,) = set(results) - set(winners)
        (_, err), code = results[loser]
        assert code == 1 and ("is in use" in err or "is not empty" in err), err
        assert "Traceback" not in err
        (out, _), _ = results[winners[0]]
        assert out.split("\n")[1].startswith(f"{winners[0]},{winners[0]},")
        assert f"seed {winners[0]}\n" in (folder / "variator.par").read_text()


def test_a_folder_claimed_but_still_empty_is_refused(tmp_path: Path, build: str) -> None:
    """The window of that race, held open: one tool has made the folder and not yet written
    into it; a second tool must not take it for a free, empty folder."""
    folder = tmp_path / "run"
    with run.claim(str(folder)):
        result = runs(
            "run", "--no-build", "--length", "8", "--pop", "2", folder, env={"BUILD_DIR": build}
        )
        assert result.returncode == 1 and "is in use" in result.stderr, result.stderr
        assert os.listdir(folder) == [run.LOCK]


def sweep_rows(path: Path) -> list[list[str]]:
    """sweep.csv without its wall times."""
    lines = path.read_text().split("\n")
    column = lines[0].split(",").index("wall_s")
    return [[v for i, v in enumerate(line.split(",")) if i != column] for line in lines]


@pytest.fixture(scope="module")
def reference(
    tmp_path_factory: pytest.TempPathFactory, build: str
) -> tuple[list[list[str]], float]:
    """The sweep's rows made in one go, and the seconds it took."""
    out = tmp_path_factory.mktemp("reference") / "sweep"
    started = time.monotonic()
    result = runs("sweep", "--no-build", *SWEEP, "--out", out, env={"BUILD_DIR": build})
    assert result.returncode == 0, result.stderr
    return sweep_rows(out / "sweep.csv"), time.monotonic() - started


def kill_and_resume(
    out: Path, build: str, memory: str, reference: list[list[str]], moment: float
) -> int:
    """A sweep killed with SIGKILL after moment seconds and resumed at once must give the
    reference rows, and leave no program of either running. Returns how many of its
    programs were alive at the kill."""
    tool = start(["sweep", "--no-build", *SWEEP, "--out", out], build, memory)
    time.sleep(moment)
    os.kill(tool.pid, signal.SIGKILL)
    tool.communicate(timeout=60)
    started = pids(out)
    going = sum(1 for p in started if alive(p))
    resumed = runs(
        "sweep",
        "--no-build",
        *SWEEP,
        "--out",
        out,
        env={"BUILD_DIR": build, "XDG_RUNTIME_DIR": memory},
    )
    assert resumed.returncode == 0, resumed.stdout + resumed.stderr
    assert "Traceback" not in resumed.stderr
    assert sweep_rows(out / "sweep.csv") == reference
    assert not any(alive(p) for p in started + pids(out))
    assert wait_until(lambda: os.listdir(memory) == [], 10)
    return going


def test_a_sweep_killed_at_a_random_moment_and_resumed_at_once_gives_its_rows(
    tmp_path: Path, build: str, memory: str, reference: tuple[list[list[str]], float]
) -> None:
    """Before, the resume failed with a traceback ("Directory not empty") while the orphans
    of the killed sweep went on writing into its run folders. By hand, 20 trials:
    VARIATOR_KILL_TRIALS=20 (each trial's moment and the programs it caught are printed)."""
    rows, seconds = reference
    trials = int(os.environ.get("VARIATOR_KILL_TRIALS", "3"))
    chance = random.Random(trials)
    for trial in range(trials):
        moment = chance.uniform(0.1, 0.9 * seconds)
        going = kill_and_resume(tmp_path / f"sweep{trial}", build, memory, rows, moment)
        print(
            f"trial {trial + 1}: killed at {moment:.2f} s of {seconds:.2f}, {going} programs "
            "still alive just after the kill; resumed: the reference rows, none left"
        )


def test_a_resume_refuses_a_run_folder_still_in_use_and_makes_the_others(
    tmp_path: Path, build: str, monkeypatch: pytest.MonkeyPatch, capfd: pytest.CaptureFixture[str]
) -> None:
    """A folder whose lock a program of an earlier try still holds fails that run with a
    message; the other runs are made and the sweep ends with its list of failures."""
    monkeypatch.setenv("BUILD_DIR", build)
    monkeypatch.setattr(sweep, "IN_USE_WAIT", 0.3)
    out = tmp_path / "sweep"
    args = ["--no-build", "--seeds", "1-3", "--lengths", "8", "--pops", "2", "--out", str(out)]
    out.mkdir()
    sweep.open_folder(str(out), sweep.make_plan(sweep.parse(args[1:]))).close()
    held = out / "s2-l8-p2"
    held.mkdir()
    with open(held / run.LOCK, "w", encoding="utf-8") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        (held / "trace.csv").write_text("an orphan's\n")
        assert sweep.main(args, "runs") == 1
    assert "is in use" in (out / "s2-l8-p2.log").read_text()
    assert "Traceback" not in capfd.readouterr().err
    assert (held / "trace.csv").read_text() == "an orphan's\n"
    rows = (out / "sweep.csv").read_text().split("\n")
    assert len(rows) == 4 and rows[1].startswith("1,1,") and rows[2].startswith("3,3,")
    # Once the folder is free, the same sweep makes the run that is missing.
    assert sweep.main(args, "runs") == 0
    assert len((out / "sweep.csv").read_text().split("\n")) == 5


def test_a_run_folder_that_cannot_be_emptied_fails_that_run_alone(
    tmp_path: Path, build: str, monkeypatch: pytest.MonkeyPatch, capfd: pytest.CaptureFixture[str]
) -> None:
    """Before, the rmtree's error ended the whole sweep with a traceback."""
    monkeypatch.setenv("BUILD_DIR", build)
    out = tmp_path / "sweep"
    args = ["--no-build", "--seeds", "1-3", "--lengths", "8", "--pops", "2", "--out", str(out)]
    # The plan first, as a sweep started before would have left it, then the folder of an
    # earlier try at run 2.
    out.mkdir()
    sweep.open_folder(str(out), sweep.make_plan(sweep.parse(args[1:]))).close()
    stuck = out / "s2-l8-p2"
    (stuck / "sub").mkdir(parents=True)
    real = sweep.shutil.rmtree

    def rmtree(path: Path, *a: Any, **k: Any) -> None:
        if os.path.dirname(str(path)) == str(stuck):
            raise OSError(39, "Directory not empty", str(path))
        return real(path, *a, **k)

    monkeypatch.setattr(sweep.shutil, "rmtree", rmtree)
    assert sweep.main(args, "runs") == 1
    assert "Directory not empty" in (out / "s2-l8-p2.log").read_text()
    assert "Traceback" not in capfd.readouterr().err
    rows = (out / "sweep.csv").read_text().split("\n")
    assert len(rows) == 4 and rows[1].startswith("1,1,") and rows[2].startswith("3,3,")
