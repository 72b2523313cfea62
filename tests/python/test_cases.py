"""The shared case tables of protocol/cases/ against the Python side; the C++
tests read the same files."""

import pytest
from pathlib import Path
from typing import Any, Callable, Union

from case_file import fields, load
from variator_selector.constants import TRACE_HEADER
from variator_selector.errors import SelectorError, quoted, quoted_path
from variator_selector.exchange import (
    Individual,
    read_population,
    read_state,
    write_identities,
)
from variator_selector.params import parse_common_params, parse_selector_params
from variator_selector.text import parse_double, parse_int, parse_uint64
from variator_selector.trace import trace_generation, trace_start


def rows(name: str, width: int) -> list[Any]:
    """The rows that hold for this side, as parameters named by their table line."""
    kept = []
    for number, row in load(name):
        assert width <= len(row) <= width + 1, "%s line %d" % (name, number)
        only = row[width] if len(row) > width else b""
        if only in (b"", b"python"):
            kept.append(pytest.param(*row[:width], id="%s:%d" % (name, number)))
    return kept


def same(expected: bytes, actual: Union[bool, int, float, str]) -> bool:
    """A value of a table against what the parser made of it."""
    if isinstance(actual, bool):
        return expected == (b"1" if actual else b"0")
    if isinstance(actual, int):
        return int(expected) == actual
    if isinstance(actual, float):
        return float(expected) == actual
    return expected == actual.encode("utf-8", "surrogateescape")


PARSERS = {b"int": parse_int, b"uint64": parse_uint64, b"double": parse_double}


@pytest.mark.parametrize("kind, word, value", rows("words.tsv", 3))
def test_words(kind: bytes, word: bytes, value: bytes) -> None:
    got = PARSERS[kind](word)
    if value == b"refused":
        assert got is None
    else:
        assert got is not None and same(value, got)


@pytest.mark.parametrize("kind, text, expected", rows("quoted.tsv", 3))
def test_messages_show_words_and_paths(kind: bytes, text: bytes, expected: bytes) -> None:
    show = quoted if kind == b"word" else quoted_path
    assert show(text) == expected.decode()


@pytest.mark.parametrize("content, state", rows("state.tsv", 2))
def test_state_file(tmp_path: Path, content: bytes, state: bytes) -> None:
    path = tmp_path / "sta"
    path.write_bytes(content)
    assert read_state(str(path)) == int(state)


@pytest.mark.parametrize("ids, content", rows("identities.tsv", 2))
def test_identity_files(tmp_path: Path, ids: bytes, content: bytes) -> None:
    path = tmp_path / "sel"
    write_identities(str(path), [int(w) for w in ids.split()])
    assert path.read_bytes() == content


def check_outcome(parse: Callable[[], object], outcome: bytes, detail: bytes) -> None:
    if outcome == b"refuses":
        with pytest.raises(SelectorError) as e:
            parse()
        assert str(e.value) == detail.decode()
        return
    assert outcome == b"accepts"
    got = parse()
    for key, value in fields(detail).items():
        assert same(value, getattr(got, "lambda_" if key == "lambda" else key)), key


@pytest.mark.parametrize("content, outcome, detail", rows("selector_params.tsv", 3))
def test_selector_params(content: bytes, outcome: bytes, detail: bytes) -> None:
    check_outcome(lambda: parse_selector_params(content), outcome, detail)


@pytest.mark.parametrize("content, outcome, detail", rows("cfg.tsv", 3))
def test_cfg(content: bytes, outcome: bytes, detail: bytes) -> None:
    check_outcome(lambda: parse_common_params(content), outcome, detail)


@pytest.mark.parametrize("count, content, outcome, detail", rows("population.tsv", 4))
def test_population(
    tmp_path: Path, count: bytes, content: bytes, outcome: bytes, detail: bytes
) -> None:
    path = tmp_path / "var"
    path.write_bytes(content)
    if outcome == b"refuses":
        with pytest.raises(SelectorError) as e:
            read_population(str(path), int(count))
        assert str(e.value) == detail.decode().replace("{path}", str(path))
        return
    assert read_population(str(path), int(count)) == members(detail)


def members(detail: bytes) -> list[Individual]:
    return [
        Individual(int(i), (float(f1), float(f2)))
        for i, f1, f2 in (r.split(b":") for r in detail.split(b" "))
    ]


@pytest.mark.parametrize("run, generation, length, seconds, archive, line", rows("trace.tsv", 6))
def test_trace_lines(
    tmp_path: Path,
    run: bytes,
    generation: bytes,
    length: bytes,
    seconds: bytes,
    archive: bytes,
    line: bytes,
) -> None:
    path = str(tmp_path / "trace.csv")
    trace_start(path)
    trace_generation(path, int(run), int(generation), members(archive), int(length), float(seconds))
    assert (tmp_path / "trace.csv").read_bytes() == TRACE_HEADER.encode() + b"\n" + line
