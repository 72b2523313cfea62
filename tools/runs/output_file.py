"""The variator's output file, read as front_report reads it: one line per individual,
"identity leading-ones trailing-zeros bits", blank lines skipped, each count checked against
the bits; f1 = length - leading ones, f2 = length - trailing zeros. protocol/cases/output.tsv
holds this reader and front_report's to the same answers."""

import re
from typing import List, NamedTuple, Tuple

from variator_selector.errors import shown

# A count as the variator writes it ("%.1f") and as a reader of decimal numbers takes it.
COUNT = re.compile(r"[+-]?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][+-]?[0-9]+)?")
IDENTITY = re.compile(r"[+-]?[0-9]+")


class OutputFileError(Exception):
    pass


class Individual(NamedTuple):
    identity: int
    f1: float
    f2: float
    bits: str


def _count(word: str, actual: int, which: str) -> float:
    if not COUNT.fullmatch(word) or float(word) != actual:
        raise OutputFileError(
            f"{which} count '{shown(word)}' is not the number of "
            f"{'leading ones' if which == 'first' else 'trailing zeros'}, "
            f"{actual}"
        )
    return float(word)


def _individual(words: List[str], length: int) -> Tuple[Individual, int]:
    if len(words) != 4:
        raise OutputFileError(f"expected identity, two counts and bits, got {len(words)} fields")
    bits = words[3]
    if bits.strip("01"):
        raise OutputFileError(f"bits '{shown(bits)}' hold something other than 0 and 1")
    length = length or len(bits)
    if len(bits) != length:
        raise OutputFileError(f"{len(bits)} bits where {length} were expected")
    if not IDENTITY.fullmatch(words[0]) or not -(2**31) <= int(words[0]) < 2**31:
        raise OutputFileError(f"identity '{shown(words[0])}' is no whole number")
    ones = _count(words[1], len(bits) - len(bits.lstrip("1")), "first")
    zeros = _count(words[2], len(bits) - len(bits.rstrip("0")), "second")
    return Individual(int(words[0]), length - ones, length - zeros, bits), length


def read(path: str, length: int = 0) -> Tuple[int, List[Individual]]:
    """(length, individuals) of the output file at path; a length of 0 is taken from the
    bits. OSError when the file cannot be read, OutputFileError naming the line that is
    wrong."""
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        lines = f.read().split("\n")
    found = []
    for number, line in enumerate(lines, 1):
        words = line.split()
        if not words:
            continue
        try:
            individual, length = _individual(words, length)
        except OutputFileError as e:
            raise OutputFileError(f"{shown(path)}, line {number}: {e}") from None
        found.append(individual)
    if length == 0:
        raise OutputFileError(
            f"{shown(path)}: no individual to take the length from; " "give it with --length"
        )
    return length, found
