"""What the tests of the run tools share: the build of the programs, the command itself and
stand-in programs for the cases that need a peer to misbehave."""

import os
import resource
import shutil
import stat
import subprocess
from pathlib import Path
from typing import Callable, Optional
from typing import Iterator

import pytest

from runs import programs

COMMAND = ["/usr/bin/python3", os.path.join(programs.REPO, "tools", "runs")]
# What the stand_in fixture gives: stand_in(variator=..., selector=...) makes the build folder.
StandIn = Callable[..., str]


@pytest.fixture(scope="session")
def build() -> str:
    path = programs.build_dir()
    assert os.access(os.path.join(path, "variator"), os.X_OK), f"build first into {path}"
    return path


def small_plan(name: str, seeds: str = "1-3") -> str:
    """A study's plan of 24 runs with three seeds: SEMO and GSEMO at two lengths and two
    population sizes, each within a budget of 400 generations."""
    return (
        f"name {name}\nlengths 3,5\npops 1,2\nalgorithms semo\nmutation_types 1,2\n"
        f"seeds {seeds}\nbudget 400\n"
    )


def runs(
    *args: object, env: Optional[dict[str, str]] = None, timeout: float = 600
) -> subprocess.CompletedProcess[str]:
    """The command's result, started from another working folder than the repository."""
    return subprocess.run(
        COMMAND + [str(a) for a in args],
        capture_output=True,
        text=True,
        timeout=timeout,
        check=False,
        cwd="/",
        env=dict(os.environ, **(env or {})),
    )


def endless_run(folder: Path, wall_limit: int) -> list[str]:
    """The run command's words for a run at length 64 with no generation limit and no front to
    reach, so that only its wall limit, or a signal, ends it."""
    return [
        "run",
        "--no-build",
        "--length",
        "64",
        "--pop",
        "1",
        "--stop-on-front",
        "0",
        "--maxgen",
        "0",
        "--wall-limit",
        str(wall_limit),
        str(folder),
    ]


def bounded() -> None:
    """For a command that would take the machine should it fail to refuse a size: its
    address space, and its programs', held to 4 GB."""
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))


def script(path: str | os.PathLike[str], text: str) -> None:
    with open(path, "w", encoding="utf-8") as f:
        f.write("#!/bin/sh\n" + text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


@pytest.fixture
def stand_in(tmp_path: Path, build: str) -> StandIn:
    """A build folder whose programs are the real ones unless a test replaces one with a
    shell script: stand_in(variator=..., selector=...) writes the scripts."""
    folder = tmp_path / "stand-in-build"
    (folder / "selector").mkdir(parents=True)
    os.symlink(
        os.path.join(build, "selector", "front_report"), folder / "selector" / "front_report"
    )

    def make(variator: Optional[str] = None, selector: Optional[str] = None) -> str:
        for name, text, real in (
            ("variator", variator, os.path.join(build, "variator")),
            ("selector/selector", selector, os.path.join(build, "selector", "selector")),
        ):
            target = folder / name
            if target.exists() or target.is_symlink():
                target.unlink()
            if text is None:
                os.symlink(real, target)
            else:
                script(target, text.replace("REAL", real))
        return str(folder)

    return make


@pytest.fixture
def memory(tmp_path: Path) -> Iterator[str]:
    """A memory place of the test's own, so that its memory folders can be counted."""
    path = f"/dev/shm/runs-test-{os.getpid()}-{tmp_path.name}"
    os.mkdir(path)
    yield path
    shutil.rmtree(path, ignore_errors=True)
