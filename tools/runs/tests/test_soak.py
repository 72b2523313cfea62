"""The soak: the short version that CI runs passes on a sound variator, and the check of an
output file against the archive it was written from catches each kind of mismatch."""

import pytest

from runs import soak
from runs.tests.conftest import runs


def test_the_short_soak_passes(tmp_path, build):
    result = runs("soak", "--no-build", "--cycles", "4", "--every", "100", "--dir", tmp_path / "soak",
                  env={"BUILD_DIR": build})
    assert result.returncode == 0, result.stdout + result.stderr
    assert "soak: 500 generations in 4 resets and restarts" in result.stdout
    assert result.stdout.count("  cycle ") == 4 and "soak: passed" in result.stdout


ARCHIVE = "3 4 0\n7 0 4\n9 2 2\n"
OUTPUT = "3 0.0 4.0 0000\n7 4.0 0.0 1111\n9 2.0 2.0 1100\n"


@pytest.mark.parametrize("output, same", [
    (OUTPUT, True),
    (OUTPUT.replace("9 2.0 2.0 1100\n", ""), False),              # one archived left out
    (OUTPUT + "5 0.0 4.0 0000\n", False),                         # one not in the archive
    (OUTPUT.replace("9 2.0 2.0 1100", "3 0.0 4.0 0000"), False),  # one listed twice
    (OUTPUT.replace("1100", "1110"), False),                      # bits that disagree
    (OUTPUT.replace("1100", "110"), False),                       # a string of another length
    (OUTPUT.replace("9 2.0", "9 x"), False),                      # not a number
])
def test_output_against_its_archive(tmp_path, output, same):
    (tmp_path / "archive").write_text(ARCHIVE)
    (tmp_path / "output").write_text(output)
    assert soak.same_archive(str(tmp_path / "archive"), str(tmp_path / "output"), 4) is same
