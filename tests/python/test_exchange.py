"""The exchange files beyond the shared case tables (test_cases.py): missing
files, the writers' exact output and writes that fail."""

import os
import random
import shutil
import subprocess
import sys
from pathlib import Path
from typing import Callable, Iterator

import pytest

from conftest import REPO, read, write
from variator_selector.errors import SelectorError
from variator_selector.exchange import (
    REFUSED,
    Refused,
    mark_taken,
    read_population,
    read_state,
    write_identities,
    write_state,
)
from variator_selector.params import (
    parse_common_params,
    parse_selector_params,
    read_common_params,
    read_selector_params,
)
from variator_selector.wake import lock_prefix


def test_missing_state_file_and_bare_writes(tmp_path: Path) -> None:
    assert read_state(str(tmp_path / "none")) == -1
    write_state(str(tmp_path / "sta"), 11)
    assert read(tmp_path / "sta") == "11"
    mark_taken(str(tmp_path / "var"))
    assert read(tmp_path / "var") == "0"


@pytest.mark.parametrize("reader", [read_common_params, read_selector_params])
def test_missing_files_are_named(tmp_path: Path, reader: Callable[[str], object]) -> None:
    path = str(tmp_path / "none")
    with pytest.raises(SelectorError) as e:
        reader(path)
    assert str(e.value) == "cannot open '%s' for reading" % path
    with pytest.raises(SelectorError, match="cannot open '.*none' for reading"):
        read_population(path, 1)


def test_a_refusal_names_the_file(tmp_path: Path) -> None:
    path = str(tmp_path / "cfg")
    write(path, "alpha 4 mu 4 lambda 4 dim 3")
    with pytest.raises(SelectorError) as e:
        read_common_params(path)
    assert str(e.value) == path + (
        ": keyword 'dim' is 3, but this selector handles two objectives only"
    )


def test_unwritable_file_is_reported(tmp_path: Path) -> None:
    with pytest.raises(SelectorError, match="cannot open '.*' for writing"):
        write_state(str(tmp_path / "no" / "sta"), 1)


# Run in a mount namespace of its own: a memory file system of 64 KB, filled to
# its last page, holds an empty file that every writer then fails to fill.
_FULL_DISK = """
import os, subprocess, sys
sys.path.insert(0, sys.argv[2])
from variator_selector.errors import SelectorError
from variator_selector.exchange import mark_taken, write_identities, write_state
full = os.path.join(sys.argv[1], "full")
os.mkdir(full)
subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", full], check=True)
path = os.path.join(full, "sta")
open(path, "w").close()
fill = os.open(os.path.join(full, "fill"), os.O_WRONLY | os.O_CREAT)
try:
    while True:
        os.write(fill, b"x" * 4096)
except OSError:
    os.close(fill)
for write in (lambda: write_state(path, 2), lambda: write_identities(path, [5, 9]),
              lambda: mark_taken(path)):
    try:
        write()
        print("written")
    except SelectorError as e:
        print(e)
"""


@pytest.mark.skipif(os.geteuid() != 0 or not shutil.which("unshare"), reason="mounts need root")
def test_writes_that_do_not_reach_the_file_fail(tmp_path: Path) -> None:
    """A full disk: every writer fails, and the reason says why."""
    out = subprocess.run(
        [
            "unshare",
            "--mount",
            "--propagation",
            "private",
            sys.executable,
            "-c",
            _FULL_DISK,
            str(tmp_path),
            os.path.join(REPO, "python"),
        ],
        capture_output=True,
        text=True,
        check=True,
    ).stdout
    path = str(tmp_path / "full" / "sta")
    assert out.splitlines() == ["cannot write '%s': No space left on device" % path] * 3


@pytest.mark.parametrize("kind", ["dangling link", "link", "fifo"])
def test_names_holding_no_regular_file_are_refused(tmp_path: Path, kind: str) -> None:
    """A symbolic link (dangling or not) is not followed, so its target is neither
    created nor changed, and a FIFO does not hang the open."""
    path = str(tmp_path / "x_sta")
    lock = str(tmp_path / "x_selector.lock")
    write(tmp_path / "target", "kept")
    for name in (path, lock):
        if kind == "fifo":
            os.mkfifo(name)
        else:
            os.symlink(str(tmp_path / ("missing" if kind == "dangling link" else "target")), name)
    refusal = "refusing '%s': %s" % (path, REFUSED)
    for action in (
        lambda: read_state(path),
        lambda: write_state(path, 2),
        lambda: write_identities(path, [5, 9]),
        lambda: mark_taken(path),
        lambda: read_population(path, 1),
        lambda: read_common_params(path),
    ):
        with pytest.raises(Refused) as e:
            action()
        assert str(e.value) == refusal
    assert not os.path.exists(tmp_path / "missing")
    assert read(tmp_path / "target") == "kept"
    with pytest.raises(OSError) as failed:
        lock_prefix(str(tmp_path / "x_"), "selector")
    assert failed.value.strerror == REFUSED


def hostile_inputs(rng: random.Random, count: int) -> Iterator[bytes]:
    """Words and files of the kinds that have broken readers: long digit runs,
    control bytes, NUL, bytes above ASCII, numbers at and past their limits."""
    pieces = [
        b"0" * 5000,
        b"9" * 5000,
        b"1e-400",
        b"1e400",
        b"-0",
        b"+",
        b"\x00",
        b"\x1b[2J",
        b"\xff\xfe",
        b"END",
        b"alpha",
        b"mu",
        b"lambda",
        b"dim",
        b"length",
        b"trace",
        b"2147483648",
        b"18446744073709551616",
        b"nan",
        b".",
        b"#",
        b"\n",
        b" ",
        b"\t",
        b"4",
        b"2",
        b"0",
        b"-1",
        b"1.5e3",
    ]
    for _ in range(count):
        yield b"".join(rng.choice(pieces) for _ in range(rng.randint(0, 12)))


def test_no_input_raises_anything_but_a_selector_error(tmp_path: Path) -> None:
    rng = random.Random(20)
    path = str(tmp_path / "file")
    for content in hostile_inputs(rng, 3000):
        for parse in (parse_selector_params, parse_common_params):
            try:
                parse(content)
            except SelectorError as e:
                assert all(32 <= ord(c) < 127 for c in str(e)), str(e)
        with open(path, "wb") as f:
            f.write(content)
        assert isinstance(read_state(path), int)
        try:
            read_population(path, rng.randint(1, 3))
        except SelectorError as e:
            assert all(32 <= ord(c) < 127 for c in str(e)) and len(str(e)) < 400, str(e)
