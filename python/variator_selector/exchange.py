"""The files shared with the variator: the state file, the population files it
writes (ini, var) and the identity files the selector writes (sel, arc)."""

from typing import NamedTuple, Sequence

from .errors import SelectorError, quoted, quoted_path
from .text import parse_double, parse_int, read_file, split_words, write_file


class Individual(NamedTuple):
    """An individual as the selector knows it: its identity and its objective
    vector (f1, f2), both minimised. The bit strings stay with the variator."""

    id: int
    objectives: tuple[float, float]


def read_state(path: str) -> int:
    """The state as the first integer of the file, or -1 while the file is
    missing, empty or being rewritten."""
    try:
        words = split_words(read_file(path))
    except SelectorError:
        return -1
    state = parse_int(words[0]) if words else None
    return -1 if state is None else state


def write_state(path: str, state: int) -> None:
    write_file(path, str(state))


def _bad_population(path: str, what: str) -> SelectorError:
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
    read = []
    seen = set()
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


def write_identities(path: str, ids: Sequence[int]) -> None:
    """A count, the identities, and "END": the layout of the sel and arc files."""
    write_file(path, "%d\n" % len(ids) + "".join("%d\n" % i for i in ids) + "END")


def mark_taken(path: str) -> None:
    """Marks a population file as taken, so that the variator may write the next one."""
    write_file(path, "0")
