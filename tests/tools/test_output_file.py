"""The run tools' reader of the variator's output file against protocol/cases/output.tsv,
the table front_report's reader is held to as well (tests/selector/cases_test.cpp)."""

import pathlib
from typing import List

import pytest

from case_file import load
from runs import output_file


CASES = load("output.tsv")


@pytest.mark.parametrize("number, fields", CASES, ids=[f"line {n}" for n, _ in CASES])
def test_the_output_file_cases(tmp_path: pathlib.Path, number: int, fields: List[bytes]) -> None:
    length, content, outcome, detail = (f.decode() for f in fields[:4])
    if len(fields) > 4 and fields[4] != b"python":
        pytest.skip(f"a case of {fields[4].decode()} only")
    path = tmp_path / "output.txt"
    path.write_text(content)
    if outcome == "refuses":
        with pytest.raises(output_file.OutputFileError) as refused:
            output_file.read(str(path), int(length))
        assert str(refused.value) == detail.replace("{path}", output_file.shown(str(path)))
        return
    read_length, individuals = output_file.read(str(path), int(length))
    words = detail.split(" ")
    assert words[0] == f"length={read_length}"
    assert [f"{x.identity}:{x.f1:g}:{x.f2:g}" for x in individuals] == words[1:]
