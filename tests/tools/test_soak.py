"""The soak's check of an output file against the archive it was written from catches each
kind of mismatch, and a short soak sees each of its resets. (A longer one is a stage of
tools/test.sh.)"""

import os

import pytest
from pathlib import Path

from conftest import runs
from runs import soak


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
