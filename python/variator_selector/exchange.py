"""The files shared with the variator: the state file, the population files it
writes (ini, var) and the identity files the selector writes (sel, arc)."""

import math
from collections import namedtuple
from typing import Optional

from .errors import SelectorError, quoted, quoted_path
from .text import INT32_MAX, parse_double, parse_int, read_file, split_words, write_file


class Individual(namedtuple("Individual", "id objectives")):
    """An individual as the selector knows it: its identity and its objective
    vector (f1, f2), both minimised. The bit strings stay with the variator."""

    __slots__ = ()


def read_state(path):
    """The state as the first integer of the file, or -1 while the file is
    missing, empty or being rewritten."""
    try:
        words = split_words(read_file(path))
    except SelectorError:
        return -1
    state = parse_int(words[0]) if words else None
    return -1 if state is None else state


def write_state(path, state):
    write_file(path, str(state))


def _bad_population(path, what):
    return SelectorError("population file " + quoted_path(path) + ": " + what)


def read_population(path: str, count: int) -> list[Individual]:
    """A population file of exactly count individuals with two objectives each:
    "T", then count records "id f1 f2", then "END", where T = 3 * count. The
    layout of lines and blanks is free; whatever follows END is not read."""
    words = split_words(read_file(path))
    head = parse_int(words[0]) if words else None
    if head is None:
        raise _bad_population(path, "no count of numbers at its head")
    if head != 3 * count:
        raise _bad_population(
            path, "head %d, expected %d for %d individuals" % (head, 3 * count, count)
        )
    end_at = 1 + 3 * count
    if len(words) <= end_at or words[end_at] != b"END":
        raise _bad_population(path, "no END after %d records" % count)
    records = _plain_records(words, end_at)
    if records is None:
        return _records_word_by_word(path, words, end_at)
    return records


# The bytes of plain words. An identity of digits only and at most ten of them is a word
# int() reads as parse_int does, and a maximum bounds them all. A word of these bytes that
# float() takes is one that parse_double's pattern takes (neither "nan", "inf" nor "1_0" can be
# spelt with them), of the same value; parse_double refuses it only when it is not finite or
# when it underflows to a zero that its digits do not say, so only the zeros are read again.
_DIGITS = b"0123456789"
_REAL_BYTES = b"0123456789+-.eE"
_IDENTITY_DIGITS = 10


def _plain_records(words: list[bytes], end_at: int) -> Optional[list[Individual]]:
    """The records of a file whose every word is plain, read a column at a time with
    no work in Python per word; None when any word wants the word-by-word reader, to
    be refused or read with care."""
    ids, reals = words[1:end_at:3], words[2:end_at:3] + words[3:end_at:3]
    if (
        not ids
        or max(map(len, ids)) > _IDENTITY_DIGITS
        or b"".join(ids).translate(None, _DIGITS)
        or b"".join(reals).translate(None, _REAL_BYTES)
    ):
        return None
    try:
        values = list(map(float, reals))
    except ValueError:
        return None
    identities = list(map(int, ids))
    if (
        max(identities) > INT32_MAX
        or len(set(identities)) != len(identities)
        or not all(map(math.isfinite, values))
        or not _zeros_said(reals, values)
    ):
        return None
    count = len(ids)
    return list(map(Individual, identities, zip(values[:count], values[count:])))


def _zeros_said(words: list[bytes], values: list[float]) -> bool:
    """Whether every word read as zero says zero, and is no underflow like 1e-400."""
    at = -1
    for _ in range(values.count(0.0)):
        at = values.index(0.0, at + 1)
        if parse_double(words[at]) is None:
            return False
    return True


def _records_word_by_word(path: str, words: list[bytes], end_at: int) -> list[Individual]:
    """The records checked one word at a time: the first bad one is refused."""
    read: list[Individual] = []
    seen: set[int] = set()
    for at in range(1, end_at, 3):
        ident = parse_int(words[at])
        f1 = parse_double(words[at + 1])
        f2 = parse_double(words[at + 2])
        if ident is None or f1 is None or f2 is None:
            record = b" ".join(words[at : at + 3])
            raise _bad_population(path, "bad record " + quoted(record))
        if ident < 0 or ident in seen:
            raise _bad_population(path, "identity %d is negative or listed twice" % ident)
        seen.add(ident)
        read.append(Individual(ident, (f1, f2)))
    return read


def write_identities(path, ids):
    """A count, the identities, and "END": the layout of the sel and arc files."""
    write_file(path, "%d\n" % len(ids) + "".join("%d\n" % i for i in ids) + "END")


def mark_taken(path):
    """Marks a population file as taken, so that the variator may write the next one."""
    write_file(path, "0")
