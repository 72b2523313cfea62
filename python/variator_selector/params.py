"""The selector's own parameter file and the common parameter file it shares
with the variator."""

from dataclasses import dataclass
from typing import Callable, TypeVar, Union

from .constants import TIMEOUT_SECONDS_DEFAULT
from .errors import SelectorError, quoted, shown
from .exchange import read_exchange
from .text import parse_double, parse_int, parse_uint64, read_file, split_words

_Parsed = TypeVar("_Parsed")


@dataclass
class SelectorParams:
    seed: int = 1
    length: int = 0  # bits per individual, which fixes the true front
    maxgen: int = 0  # generations after which the selector ends a run; 0: never
    stop_on_front: bool = False  # end the run once the whole true front is archived
    reset_after: int = 0  # generations after which a run is reset and restarted
    resets: int = 0  # how many such resets and restarts at most
    # seconds without a change of state before giving up
    timeout: float = float(TIMEOUT_SECONDS_DEFAULT)
    trace: str = "selector_trace.csv"


@dataclass
class CommonParams:
    alpha: int
    mu: int
    lambda_: int
    dim: int


def _strip_comments(content: bytes) -> bytes:
    kept = []
    for line in content.split(b"\n"):
        kept.append(line.split(b"#", 1)[0])
    return b"\n".join(kept)


def _bad_value(keyword: str, value: bytes, wanted: str) -> SelectorError:
    got = quoted(value) if value else "nothing"
    return SelectorError("keyword %s needs %s, got %s" % (quoted(keyword), wanted, got))


def _count(least: int) -> Callable[[str, bytes], int]:
    wanted = "a whole number of 0 or more" if least == 0 else "a whole number of 1 or more"

    def parse(keyword: str, value: bytes) -> int:
        parsed = parse_int(value)
        if parsed is None or parsed < least:
            raise _bad_value(keyword, value, wanted)
        return parsed

    return parse


def _switch(keyword: str, value: bytes) -> bool:
    if value not in (b"0", b"1"):
        raise _bad_value(keyword, value, "0 or 1")
    return value == b"1"


def _seconds(keyword: str, value: bytes) -> float:
    parsed = parse_double(value)
    if parsed is None or parsed <= 0:
        raise _bad_value(keyword, value, "a number of seconds above 0")
    return parsed


def _seed(keyword: str, value: bytes) -> int:
    parsed = parse_uint64(value)
    if parsed is None:
        raise _bad_value(keyword, value, "a whole number from 0 to 18446744073709551615")
    return parsed


def _path(keyword: str, value: bytes) -> str:
    # A path goes to the system as a C string, which a NUL byte would cut short.
    if b"\0" in value:
        raise _bad_value(keyword, value, "a path without a NUL byte")
    return value.decode("utf-8", "surrogateescape")


_KEYWORDS: dict[str, Callable[[str, bytes], Union[int, bool, float, str]]] = {
    "seed": _seed,
    "length": _count(1),
    "maxgen": _count(0),
    "stop_on_front": _switch,
    "reset_after": _count(0),
    "resets": _count(0),
    "timeout": _seconds,
    "trace": _path,
}


def parse_selector_params(content: bytes) -> SelectorParams:
    """Keyword and value pairs in any order, each keyword at most once; '#'
    starts a comment that runs to the end of its line. Only "length" is
    required."""
    words = split_words(_strip_comments(content))
    params = SelectorParams()
    seen = set()
    for i in range(0, len(words), 2):
        # One character for each byte: a keyword is compared exactly, byte for byte.
        keyword = words[i].decode("latin-1")
        if i + 1 == len(words):
            raise SelectorError("keyword %s has no value" % quoted(words[i]))
        if keyword in seen:
            raise SelectorError("keyword %s is given twice" % quoted(words[i]))
        seen.add(keyword)
        parse = _KEYWORDS.get(keyword)
        if parse is None:
            raise SelectorError(
                "unknown keyword %s (with value %s)" % (quoted(words[i]), quoted(words[i + 1]))
            )
        setattr(params, keyword, parse(keyword, words[i + 1]))
    if "length" not in seen:
        raise SelectorError("keyword 'length' is missing: the selector needs the bit count")
    if params.resets > 0 and params.reset_after == 0:
        raise SelectorError(
            "keyword 'resets' is %d but 'reset_after' is 0: say after how many generations to reset"
            % params.resets
        )
    return params


def _with_path(
    path: str, parse: Callable[[bytes], _Parsed], read: Callable[[str], bytes] = read_file
) -> _Parsed:
    content = read(path)
    try:
        return parse(content)
    except SelectorError as e:
        raise SelectorError(shown(path) + ": " + str(e)) from None


def read_selector_params(path: str) -> SelectorParams:
    return _with_path(path, parse_selector_params)


def parse_common_params(content: bytes) -> CommonParams:
    """ "alpha N mu N lambda N dim N" in this order; whatever follows is not read."""
    words = split_words(content)
    values = []
    for k, keyword in enumerate(("alpha", "mu", "lambda", "dim")):
        at = 2 * k
        if at >= len(words) or words[at] != keyword.encode():
            got = quoted(words[at]) if at < len(words) else "the end of the file"
            raise SelectorError("expected keyword %s, got %s" % (quoted(keyword), got))
        value = words[at + 1] if at + 1 < len(words) else b""
        parsed = parse_int(value)
        if parsed is None or parsed < 1:
            raise _bad_value(keyword, value, "a whole number of 1 or more")
        values.append(parsed)
    if values[3] != 2:
        raise SelectorError(
            "keyword 'dim' is %d, but this selector handles two objectives only" % values[3]
        )
    return CommonParams(*values)


def read_common_params(path: str) -> CommonParams:
    return _with_path(path, parse_common_params, read_exchange)
