"""The soak's check of an output file against the archive it was written from catches each
kind of mismatch. (The short soak itself is a stage of tools/test.sh.)"""

import pytest

from runs import soak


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
