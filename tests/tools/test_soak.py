"""The soak's check of an output file against the archive it was written from catches each
kind of mismatch, and a short soak sees each of its resets. (A longer one is a stage of
tools/test.sh.)"""

import os
import subprocess
import sys
from pathlib import Path
from types import SimpleNamespace
from typing import cast

import pytest

from conftest import runs
from runs import soak, supervise


ARCHIVE = "3 4 0\n7 0 4\n9 2 2\n"
OUTPUT = "3 0.0 4.0 0000\n7 4.0 0.0 1111\n9 2.0 2.0 1100\n"


@pytest.mark.parametrize(
    "output, same",
    [
        (OUTPUT, True),
        (OUTPUT.replace("9 2.0 2.0 1100\n", ""), False),  # one archived left out
        (OUTPUT + "5 0.0 4.0 0000\n", False),  # one not in the archive
        (OUTPUT.replace("9 2.0 2.0 1100", "3 0.0 4.0 0000"), False),  # one listed twice
        (OUTPUT.replace("1100", "1110"), False),  # bits that disagree
        (OUTPUT.replace("1100", "110"), False),  # a string of another length
        (OUTPUT.replace("9 2.0", "9 x"), False),  # not a number
    ],
)
def test_output_against_its_archive(tmp_path: Path, output: str, same: bool) -> None:
    (tmp_path / "archive").write_text(ARCHIVE)
    (tmp_path / "output").write_text(output)
    assert soak.same_archive(str(tmp_path / "archive"), str(tmp_path / "output"), 4) is same


@pytest.mark.parametrize("mode", [[], ["--exchange-in-run-folder"]])
def test_a_short_soak_sees_every_reset_with_the_files_in_memory_or_not(
    tmp_path: Path, build: str, mode: list[str]
) -> None:
    """With the exchange files in memory a cycle of 1,000 generations lasts some 0.2 s: the
    watch, which once looked ten times a second, missed resets and failed the soak."""
    result = runs(
        "soak",
        "--no-build",
        *mode,
        "--cycles",
        "4",
        "--every",
        "1000",
        "--dir",
        tmp_path / "soak",
        env={"BUILD_DIR": build}
    )
    assert result.returncode == 0, result.stdout + result.stderr
    assert "soak: passed" in result.stdout
    assert {"output1", "output2", "output3", "output4", "output-end"} <= set(
        os.listdir(tmp_path / "soak" / "soak")
    )


def test_the_watch_counts_the_heap_not_the_programs_code(tmp_path: Path) -> None:
    """A leak is anonymous memory; the file-backed pages of the program's own code, which grow
    when a path first runs (the end of the run) and shrink under load, once made the last cycle
    look like one. A process with 64 MiB of a file mapped and read holds them in its resident
    set, and none of it is heap."""
    mapped = tmp_path / "mapped"
    mapped.write_bytes(b"x" * (64 << 20))
    holds = subprocess.Popen(
        [
            sys.executable,
            "-c",
            "import mmap, sys, time\n"
            "f = open(sys.argv[1], 'rb')\n"
            "m = mmap.mmap(f.fileno(), 0, prot=mmap.PROT_READ)\n"
            "sum(m[i] for i in range(0, len(m), 4096))\n"
            "print(flush=True)\n"
            "time.sleep(30)\n",
            str(mapped),
        ],
        stdout=subprocess.PIPE,
    )
    try:
        assert holds.stdout is not None and holds.stdout.readline() == b"\n"
        run = SimpleNamespace(processes={"variator": holds})
        watch = soak.Watch(str(tmp_path), cast(supervise.Run, run))
        watch()
        assert 0 < watch.peak < 32 << 10
    finally:
        holds.kill()
        holds.wait()
