"""Whole-file input and output and the parsing of single words.

Files are read as bytes and split on the six ASCII white-space characters, so a
stray byte that is no text can neither end a word nor slip into a number. Every
file is opened, used and closed within one call: nothing stays open between
turns.
"""

import math
import os
import re
from typing import Optional

from .errors import SelectorError, quoted_path

INT32_MIN = -(2**31)
INT32_MAX = 2**31 - 1
UINT64_MAX = 2**64 - 1

# A number takes the whole word or nothing: "12x" is no integer, and neither is
# Python's "1_000" or a digit of another script. No two parts of a pattern can
# take the same digits, so a long word that fails costs time in its length, not
# its square.
_INTEGER = re.compile(rb"[+-]?[0-9]+\Z")
_UNSIGNED = re.compile(rb"\+?[0-9]+\Z")
_REAL = re.compile(rb"[+-]?([0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?\Z")
_NONZERO = re.compile(rb"[1-9]")


def read_file(path: str) -> bytes:
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        raise SelectorError("cannot open " + quoted_path(path) + " for reading") from None


def write_failure(path: str, e: OSError) -> SelectorError:
    """The failure of a write to path, with the system's reason for it."""
    reason = os.strerror(e.errno) if e.errno else str(e)
    return SelectorError("cannot write %s: %s" % (quoted_path(path), reason))


def _put_file(path: str, content: str, mode: str) -> None:
    try:
        f = open(path, mode)
    except OSError:
        raise SelectorError("cannot open " + quoted_path(path) + " for writing") from None
    try:
        # Closing flushes; a full disk shows up only there.
        with f:
            f.write(content.encode("ascii"))
    except OSError as e:
        raise write_failure(path, e) from None


def write_file(path: str, content: str) -> None:
    _put_file(path, content, "wb")


def append_file(path: str, content: str) -> None:
    _put_file(path, content, "ab")


def split_words(content: bytes) -> list[bytes]:
    """The words of a file's bytes, split on white space of any kind and amount."""
    return content.split()


def _whole(word: bytes, lowest: int, highest: int) -> Optional[int]:
    """The integer of a matched word, or None outside lowest ... highest. Leading
    zeros go first: Python's int() refuses a string of more than 4300 digits,
    and no number in range has more digits than the largest bound."""
    digits = word.lstrip(b"+-").lstrip(b"0") or b"0"
    if len(digits) > len(str(max(-lowest, highest))):
        return None
    value = -int(digits) if word.startswith(b"-") else int(digits)
    return value if lowest <= value <= highest else None


def parse_int(word: bytes) -> Optional[int]:
    """A 32-bit signed integer, or None."""
    return _whole(word, INT32_MIN, INT32_MAX) if _INTEGER.match(word) else None


def parse_uint64(word: bytes) -> Optional[int]:
    return _whole(word, 0, UINT64_MAX) if _UNSIGNED.match(word) else None


def parse_double(word: bytes) -> Optional[float]:
    """A finite real, or None. So is a word too small for a double that is not
    zero (1e-400): read as 0.0, it would say what the word does not."""
    match = _REAL.match(word)
    if match is None:
        return None
    value = float(word)
    if not math.isfinite(value) or (value == 0 and _NONZERO.search(match.group(1))):
        return None
    return value
