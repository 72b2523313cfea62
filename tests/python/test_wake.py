"""The selector's wake and lock: a write of the variator ends a long wait at
once, whether it lands during the wait or before it; a file replaced by a rename
or made later is watched again; other files do not end a wait; VARIATOR_WAIT=sleep
and a system without inotify give the plain sleep, the second said once; and a
whole run with the real variator writes the same files with the wake and with
the plain sleep. One selector per prefix is part of the contract every selector
keeps (test_contract.py)."""

import errno
import os
import subprocess
import threading
import time
from pathlib import Path

import pytest

from conftest import REPO, read, write
from variator_selector import wake

BUILD = os.environ.get("BUILD_DIR", os.path.join(REPO, "build"))


@pytest.fixture
def prefix(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> str:
    monkeypatch.delenv("VARIATOR_WAIT", raising=False)
    return str(tmp_path / "x_")


def later(path: str, text: str) -> threading.Thread:
    def go() -> None:
        time.sleep(0.05)
        write(path, text)

    t = threading.Thread(target=go)
    t.start()
    return t


def test_a_peers_write_ends_a_long_wait(prefix: str) -> None:
    write(prefix + "sta", "1")
    w = wake.StateWatch("test", prefix, "sta")
    assert w.active()
    peer = later(prefix + "sta", "2")
    assert w.wait(60)
    peer.join()
    w.close()


def test_a_write_before_the_wait_is_not_lost(prefix: str) -> None:
    write(prefix + "sta", "1")
    w = wake.StateWatch("test", prefix, "sta")
    assert read(prefix + "sta") == "1"
    write(prefix + "sta", "2")
    assert w.wait(60)
    assert not w.wait(0.01), "one write, one wake"
    w.close()


def test_a_file_replaced_or_made_later_is_watched_again(prefix: str) -> None:
    w = wake.StateWatch("test", prefix, "sta")
    write(prefix + "sta", "0")
    assert w.wait(60)
    write(prefix + "aside", "1")
    os.rename(prefix + "aside", prefix + "sta")
    assert w.wait(60)
    w.wait(0.01)
    peer = later(prefix + "sta", "2")
    assert w.wait(60)
    peer.join()
    w.close()


def test_other_files_do_not_end_a_wait(prefix: str) -> None:
    write(prefix + "sta", "2")
    w = wake.StateWatch("test", prefix, "sta")
    write(prefix + "var", "0")
    write(prefix.replace("x_", "y_") + "sta", "2")
    assert not w.wait(0.1)
    w.close()


def test_the_switch_gives_the_plain_sleep(prefix: str, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv("VARIATOR_WAIT", "sleep")
    w = wake.StateWatch("test", prefix, "sta")
    assert not w.active()
    write(prefix + "sta", "2")
    begin = time.monotonic()
    assert not w.wait(0.03)
    assert time.monotonic() - begin >= 0.03


def test_without_inotify_the_wait_sleeps_and_says_so_once(
    prefix: str, monkeypatch: pytest.MonkeyPatch, capsys: pytest.CaptureFixture[str]
) -> None:
    monkeypatch.setattr(wake, "_libc", lambda: None)
    monkeypatch.setattr(wake, "_fallback_said", False)
    for _ in range(2):
        w = wake.StateWatch("selector", prefix, "sta")
        assert not w.active()
        assert not w.wait(0.01)
    assert capsys.readouterr().err == (
        "selector: no wake on the state file (this system has no inotify): each wait "
        "sleeps its whole polling interval\n"
    )


def snapshot(folder: str) -> dict[str, str]:
    return {name: read(os.path.join(folder, name)) for name in sorted(os.listdir(folder))}


def whole_run(folder: str, plain_sleep: bool) -> dict[str, str]:
    """The Python SEMO of examples/my_selector.py against the real variator."""
    os.makedirs(folder)
    write(os.path.join(folder, "ex_cfg"), "alpha 1 mu 1 lambda 1 dim 2\n")
    write(
        os.path.join(folder, "variator.par"),
        "seed 4 length 8 maxgen 1000000 outputfile output.txt mutation_type 1 "
        "recombination_type 0 mutation_probability 1.0 recombination_probability 1.0 "
        "bit_turn_probability 0.125\n",
    )
    write(os.path.join(folder, "selector.par"), "length 8\nseed 4\nstop_on_front 1\n")
    env = dict(os.environ, PYTHONPATH=os.path.join(REPO, "python"))
    env.pop("VARIATOR_WAIT", None)
    if plain_sleep:
        env["VARIATOR_WAIT"] = "sleep"
    selector = subprocess.Popen(
        [
            "/usr/bin/python3",
            os.path.join(REPO, "examples", "my_selector.py"),
            "selector.par",
            "ex_",
            "0.001",
        ],
        cwd=folder,
        env=env,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    )
    variator = subprocess.run(
        [os.path.join(BUILD, "variator"), "variator.par", "ex_", "0.01"],
        cwd=folder,
        env=env,
        capture_output=True,
        timeout=120,
    )
    out, err = selector.communicate(timeout=120)
    assert variator.returncode == 0 and selector.returncode == 0, err
    files = snapshot(folder)
    files["selector_trace.csv"] = "\n".join(
        line.rsplit(",", 1)[0] for line in files["selector_trace.csv"].splitlines()
    )
    return files


def test_whole_runs_with_the_wake_and_the_plain_sleep_write_the_same_files(tmp_path: Path) -> None:
    woken = whole_run(str(tmp_path / "wake"), False)
    slept = whole_run(str(tmp_path / "sleep"), True)
    assert woken == slept
    assert woken["output.txt"]


def test_a_file_system_without_locks_goes_on_unguarded(
    prefix: str, monkeypatch: pytest.MonkeyPatch, capsys: pytest.CaptureFixture[str]
) -> None:
    def no_locks(fd: int, operation: int) -> None:
        raise OSError(errno.ENOLCK, os.strerror(errno.ENOLCK))

    monkeypatch.setattr(wake.fcntl, "flock", no_locks)
    fd = wake.lock_prefix(prefix, "selector")
    assert fd is not None
    os.close(fd)
    assert capsys.readouterr().err == (
        "selector: no lock on '%sselector.lock' (No locks available): a second selector on "
        "the prefix would not be stopped\n" % prefix
    )
