"""The exchange files beyond the shared case tables (test_cases.py): missing
files, the writers' exact output and writes that fail."""

import random

import pytest

from conftest import read, write
from variator_selector.errors import SelectorError
from variator_selector.exchange import mark_taken, read_population, read_state, write_state
from variator_selector.params import (
    parse_common_params,
    parse_selector_params,
    read_common_params,
    read_selector_params,
)


def test_missing_state_file_and_bare_writes(tmp_path):
    assert read_state(str(tmp_path / "none")) == -1
    write_state(str(tmp_path / "sta"), 11)
    assert read(tmp_path / "sta") == "11"
    mark_taken(str(tmp_path / "var"))
    assert read(tmp_path / "var") == "0"


@pytest.mark.parametrize("reader", [read_common_params, read_selector_params])
def test_missing_files_are_named(tmp_path, reader):
    path = str(tmp_path / "none")
    with pytest.raises(SelectorError) as e:
        reader(path)
    assert str(e.value) == "cannot open '%s' for reading" % path
    with pytest.raises(SelectorError, match="cannot open '.*none' for reading"):
        read_population(path, 1)


def test_a_refusal_names_the_file(tmp_path):
    path = str(tmp_path / "cfg")
    write(path, "alpha 4 mu 4 lambda 4 dim 3")
    with pytest.raises(SelectorError) as e:
        read_common_params(path)
    assert str(e.value) == path + (
        ": keyword 'dim' is 3, but this selector handles two objectives only"
    )


def test_unwritable_file_is_reported(tmp_path):
    with pytest.raises(SelectorError, match="cannot open '.*' for writing"):
        write_state(str(tmp_path / "no" / "sta"), 1)
    with pytest.raises(SelectorError) as e:
        write_state("/dev/full", 2)
    assert str(e.value) == "cannot write '/dev/full': No space left on device"


def hostile_inputs(rng, count):
    """Words and files of the kinds that have broken readers: long digit runs,
    control bytes, NUL, bytes above ASCII, numbers at and past their limits."""
    pieces = [b"0" * 5000, b"9" * 5000, b"1e-400", b"1e400", b"-0", b"+", b"\x00", b"\x1b[2J",
              b"\xff\xfe", b"END", b"alpha", b"mu", b"lambda", b"dim", b"length", b"trace",
              b"2147483648", b"18446744073709551616", b"nan", b".", b"#", b"\n", b" ", b"\t",
              b"4", b"2", b"0", b"-1", b"1.5e3"]
    for _ in range(count):
        yield b"".join(rng.choice(pieces) for _ in range(rng.randint(0, 12)))


def test_no_input_raises_anything_but_a_selector_error(tmp_path):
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
