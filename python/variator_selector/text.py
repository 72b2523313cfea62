"""Whole-file input and output and the parsing of single words.

Files are read as bytes and split on the six ASCII white-space characters, so a
stray byte that is no text can neither end a word nor slip into a number. Every
file is opened, used and closed within one call: nothing stays open between
turns.
"""

import math
import re

from .errors import SelectorError, quoted

INT32_MIN = -(2**31)
INT32_MAX = 2**31 - 1
UINT64_MAX = 2**64 - 1

# A number takes the whole word or nothing: "12x" is no integer, and neither is
# Python's "1_000" or a digit of another script.
_INTEGER = re.compile(rb"[+-]?[0-9]+\Z")
_UNSIGNED = re.compile(rb"\+?[0-9]+\Z")
_REAL = re.compile(rb"[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?\Z")


def read_file(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        raise SelectorError("cannot open " + quoted(path) + " for reading") from None


def _put_file(path, content, mode):
    try:
        f = open(path, mode)
    except OSError:
        raise SelectorError("cannot open " + quoted(path) + " for writing") from None
    try:
        # Closing flushes; a full disk shows up only there.
        with f:
            f.write(content.encode("ascii"))
    except OSError:
        raise SelectorError("cannot write " + quoted(path)) from None


def write_file(path, content):
    _put_file(path, content, "wb")


def append_file(path, content):
    _put_file(path, content, "ab")


def split_words(content):
    """The words of a file's bytes, split on white space of any kind and amount."""
    return content.split()


def show(word):
    """A word of a file as text for a message, whatever bytes it holds."""
    return word.decode("ascii", "backslashreplace")


def parse_int(word):
    """A 32-bit signed integer, or None."""
    if not _INTEGER.match(word):
        return None
    value = int(word)
    return value if INT32_MIN <= value <= INT32_MAX else None


def parse_uint64(word):
    if not _UNSIGNED.match(word):
        return None
    value = int(word)
    return value if value <= UINT64_MAX else None


def parse_double(word):
    """A finite real, or None."""
    if not _REAL.match(word):
        return None
    value = float(word)
    return value if math.isfinite(value) else None
