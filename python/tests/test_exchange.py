"""The exchange files as the selector reads and writes them."""

import pytest

from conftest import population_text, read, write
from variator_selector.errors import SelectorError
from variator_selector.exchange import (
    Individual,
    mark_taken,
    read_population,
    read_state,
    write_identities,
    write_state,
)
from variator_selector.text import parse_double, parse_int


@pytest.mark.parametrize(
    "content, state",
    [
        ("3", 3),
        (" 3\n", 3),
        ("11 and more", 11),
        ("+2", 2),
        ("", -1),
        ("x3", -1),
        ("3x", -1),
        ("\x003", -1),
        ("99999999999", -1),
    ],
)
def test_read_state(tmp_path, content, state):
    write(tmp_path / "sta", content)
    assert read_state(str(tmp_path / "sta")) == state


def test_read_state_without_file_and_write_state(tmp_path):
    assert read_state(str(tmp_path / "none")) == -1
    write_state(str(tmp_path / "sta"), 11)
    assert read(tmp_path / "sta") == "11"


@pytest.mark.parametrize(
    "word, value",
    [
        (b"7", 7),
        (b"-7", -7),
        (b"+7", 7),
        (b"2147483647", 2**31 - 1),
        (b"2147483648", None),
        (b"-2147483649", None),
        (b"+-7", None),
        (b"1_0", None),
        ("\u0663".encode(), None),
        (b"7.0", None),
        (b"", None),
    ],
)
def test_parse_int_takes_whole_words_only(word, value):
    assert parse_int(word) == value


@pytest.mark.parametrize(
    "word, value",
    [
        (b"1.000000E+001", 10.0),
        (b"-2.5", -2.5),
        (b"+.5", 0.5),
        (b"3.", 3.0),
        (b"1e999", None),
        (b"inf", None),
        (b"nan", None),
        (b"1e", None),
        (b"1_0.0", None),
        (b"0x1p3", None),
    ],
)
def test_parse_double_takes_finite_whole_words_only(word, value):
    assert parse_double(word) == value


def test_population_file_in_any_layout(tmp_path):
    path = str(tmp_path / "ini")
    write(path, population_text([(0, (7, 3)), (5, (10, 10))]))
    expected = [Individual(0, (7.0, 3.0)), Individual(5, (10.0, 10.0))]
    assert read_population(path, 2) == expected
    write(path, "6 0 7 3\n\n\t5 1.0E+001 +10 END and then anything")
    assert read_population(path, 2) == expected


@pytest.mark.parametrize(
    "content, message",
    [
        ("", "no count of numbers at its head"),
        ("0", "head 0, expected 6 for 2 individuals"),
        ("9 0 1 1 1 1 1 END", "head 9, expected 6 for 2 individuals"),
        ("6 0 1 1 1 1 1", "no END after 2 records"),
        ("6 0 1 1 1 1 1 end", "no END after 2 records"),
        ("6 0 1 1 1 1 1 1 END", "no END after 2 records"),
        ("6 0 1 1 x 1 1 END", "bad record 'x 1 1'"),
        ("6 0 1 1 1 nan 1 END", "bad record '1 nan 1'"),
        ("6 0 1 1 1 1 1e999 END", "bad record '1 1 1e999'"),
        ("6 0 1 1 -1 1 1 END", "identity -1 is negative or listed twice"),
        ("6 4 1 1 4 1 1 END", "identity 4 is negative or listed twice"),
        ("6 0 1 1 1 \xff 1 END", "bad record '1 \\xc3\\xbf 1'"),
    ],
)
def test_bad_population_files_name_file_and_fault(tmp_path, content, message):
    path = str(tmp_path / "var")
    write(path, content)
    with pytest.raises(SelectorError) as e:
        read_population(path, 2)
    assert str(e.value) == "population file '%s': %s" % (path, message)


def test_missing_population_file(tmp_path):
    with pytest.raises(SelectorError, match="cannot open '.*none' for reading"):
        read_population(str(tmp_path / "none"), 1)


def test_identity_files_and_taken_mark(tmp_path):
    path = str(tmp_path / "sel")
    write_identities(path, [5, 9, 5])
    assert read(path) == "3\n5\n9\n5\nEND"
    mark_taken(path)
    assert read(path) == "0"


def test_unwritable_file_is_reported(tmp_path):
    with pytest.raises(SelectorError, match="cannot open '.*' for writing"):
        write_identities(str(tmp_path / "no" / "arc"), [1])
