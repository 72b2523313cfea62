"""The population reader against a plain reference written from the layout of the
file, word by word, on random and hostile files: the same records, bit for bit, or
the same refusal. The reader takes plain files a column at a time; a test that
refuses the word-by-word path shows that plain files, zeros and signs included,
never need it."""

import pathlib
import random
import struct
from typing import Any, Callable, NoReturn, Union

import pytest

from variator_selector import exchange
from variator_selector.errors import SelectorError, quoted, quoted_path
from variator_selector.exchange import Individual, read_population
from variator_selector.text import parse_double, parse_int


def reference_population(path: str, content: bytes, count: int) -> list[Individual]:
    """'T', count records 'id f1 f2', 'END': the head, then END in its place, then
    each record in turn, the first fault refused."""
    where = "population file " + quoted_path(path) + ": "
    words = content.split()
    head = parse_int(words[0]) if words else None
    if head is None:
        raise SelectorError(where + "no count of numbers at its head")
    if head != 3 * count:
        raise SelectorError(
            where + "head %d, expected %d for %d individuals" % (head, 3 * count, count)
        )
    end_at = 1 + 3 * count
    if len(words) <= end_at or words[end_at] != b"END":
        raise SelectorError(where + "no END after %d records" % count)
    read: list[Individual] = []
    seen: set[int] = set()
    for at in range(1, end_at, 3):
        ident, f1, f2 = (
            parse_int(words[at]),
            parse_double(words[at + 1]),
            parse_double(words[at + 2]),
        )
        if ident is None or f1 is None or f2 is None:
            raise SelectorError(where + "bad record " + quoted(b" ".join(words[at : at + 3])))
        if ident < 0 or ident in seen:
            raise SelectorError(where + "identity %d is negative or listed twice" % ident)
        seen.add(ident)
        read.append(Individual(ident, (f1, f2)))
    return read


# Words that have split readers: zeros of every spelling, underflows and overflows, signs,
# exponents of three digits (the variator's), identities past 32 bits and of many leading
# zeros, words float() or int() would take and the files do not ("nan", "1_0", "inf", "0x1"),
# NUL and bytes above ASCII.
HOSTILE = [
    b"0",
    b"-0",
    b"+0",
    b"0.0",
    b"0e-999",
    b"0.000E+000",
    b"1e-400",
    b"4.9e-324",
    b"1e-320",
    b"1e308",
    b"1e309",
    b"-1e309",
    b"+7",
    b"-3",
    b"7.",
    b".5",
    b"-.5",
    b"1.e5",
    b"e5",
    b"1e",
    b"1e+",
    b"+-1",
    b"--1",
    b".",
    b"1_0",
    b"nan",
    b"inf",
    b"0x1",
    b"2147483647",
    b"2147483648",
    b"0000000007",
    b"00000000007",
    b"9" * 11,
    b"0" * 400 + b"1",
    b"0." + b"0" * 400 + b"1",
    b"1." + b"0" * 400,
    b"\x00",
    b"1\x002",
    b"\xd9\xa3",
    b"END",
    b"end",
    b"1.000000E-100",
    b"1.000000E-099",
    b"7.000000E+000",
]
BLANKS = [b" ", b"\n", b"\t", b"\r\n", b"\x0b", b"\x0c", b"  "]


def hostile_file(rng: random.Random, count: int) -> bytes:
    words = [b"%d" % (3 * count)]
    for _ in range(count):
        words.append(b"%d" % rng.randint(0, 4 * count + 1))
        words += [b"%.6E" % rng.choice([0, 1, 7.5, 1e-300, 2e5, -3]) for _ in "12"]
    words.append(b"END")
    for _ in range(rng.randint(0, 3)):
        at = rng.randrange(len(words))
        action = rng.randrange(4)
        if action == 0:
            words[at] = rng.choice(HOSTILE)
        elif action == 1:
            del words[at]
        else:
            words.insert(at, rng.choice(HOSTILE))
        if not words:
            break
    return b"".join(w + rng.choice(BLANKS) for w in words)


def outcome(
    read: Callable[..., list[Individual]], *args: Any
) -> Union[str, list[tuple[int, bytes]]]:
    """The records with every number's bits, or the refusal's message."""
    try:
        return [(x.id, struct.pack("<2d", *x.objectives)) for x in read(*args)]
    except SelectorError as e:
        return str(e)


def test_the_reader_matches_the_reference_on_hostile_files(tmp_path: pathlib.Path) -> None:
    rng = random.Random(2504)
    accepted = 0
    for trial in range(4000):
        count = rng.choice([0, 1, 1, 2, 3, 5, 40])
        content = hostile_file(rng, count)
        path = str(tmp_path / ("var%d" % trial))
        with open(path, "wb") as f:
            f.write(content)
        got = outcome(read_population, path, count)
        assert got == outcome(reference_population, path, content, count), content
        accepted += isinstance(got, list)
    assert accepted > 400


@pytest.mark.parametrize(
    "records",
    [
        [(0, b"0", b"-0"), (1, b"+7", b"1.e5"), (2, b"-.5", b"0.000000E+000")],
        [(2147483647, b"1.000000E-099", b"4.0E+002"), (0, b"0000.000", b"-1e308")],
        [(i, b"%.6E" % (1000 - i), b"%.6E" % i) for i in range(1000)],
    ],
)
def test_plain_files_take_no_word_by_word_read(
    tmp_path: pathlib.Path, monkeypatch: pytest.MonkeyPatch, records: list[tuple[int, bytes, bytes]]
) -> None:
    def refuse(*args: Any) -> NoReturn:
        raise AssertionError("a plain file read word by word")

    monkeypatch.setattr(exchange, "_records_word_by_word", refuse)
    path = tmp_path / "var"
    lines = [b"%d %s %s" % record for record in records]
    path.write_bytes(b"%d\n" % (3 * len(records)) + b"\n".join(lines) + b"\nEND")
    want = [Individual(i, (float(f1), float(f2))) for i, f1, f2 in records]
    assert read_population(str(path), len(records)) == want
