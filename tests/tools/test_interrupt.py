"""An interrupted sweep stops every run it started: no process of any run outlives it."""

import glob
import os
import signal
import subprocess
import time
from pathlib import Path

import pytest

from conftest import COMMAND


def pids(folder: Path) -> list[int]:
    found = []
    for path in glob.glob(os.path.join(folder, "*", "pids")):
        with open(path, encoding="utf-8") as f:
            found += [int(p) for p in f.read().split()]
    return found


@pytest.mark.parametrize("signum, status", [(signal.SIGINT, 130), (signal.SIGTERM, 143)])
def test_an_interrupted_sweep_leaves_no_process(
    tmp_path: Path, build: str, signum: int, status: int
) -> None:
    out = tmp_path / "sweep"
    sweep = subprocess.Popen(
        COMMAND
        + [
            "sweep",
            "--no-build",
            "--seeds",
            "1-8",
            "--lengths",
            "200",
            "--pops",
            "2",
            "--maxgen",
            "0",
            "--jobs",
            "4",
            "--out",
            str(out),
        ],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
        start_new_session=True,
        env=dict(os.environ, BUILD_DIR=build),
    )
    deadline = time.monotonic() + 60
    while len(pids(out)) < 8 and time.monotonic() < deadline:
        time.sleep(0.05)
    started = pids(out)
    assert len(started) == 8, "four runs did not start"
    sweep.send_signal(signum)
    assert sweep.wait(timeout=60) == status
    assert [p for p in pids(out) if os.path.exists(f"/proc/{p}")] == []
    assert len(pids(out)) == 8, "a run started after the interrupt"
