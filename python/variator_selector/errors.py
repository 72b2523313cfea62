"""The one failure every selector operation raises, and how its messages show
the words and paths they name."""

from typing import Union

from .constants import MESSAGE_WORD_LIMIT


class SelectorError(Exception):
    """A bad parameter, a file that breaks the contract, or a select function
    that returned something the variator cannot take. The message names the
    file, keyword or identity at fault."""


def _as_bytes(text: Union[str, bytes]) -> bytes:
    return text if isinstance(text, bytes) else text.encode("utf-8", "surrogateescape")


def shown(text: Union[str, bytes]) -> str:
    """Text (bytes, or a str such as a path) for a message, whatever it holds:
    the backslash and every byte outside printable ASCII (control bytes,
    terminal escapes, NUL) are shown as escapes, "\\\\" and "\\xhh"."""
    out = []
    for byte in _as_bytes(text):
        if byte == 0x5C:
            out.append("\\\\")
        elif 0x20 <= byte < 0x7F:
            out.append(chr(byte))
        else:
            out.append("\\x%02x" % byte)
    return "".join(out)


def quoted(word: Union[str, bytes]) -> str:
    """A word read from a file or the command line, shown and wrapped in single
    quotes; a word longer than MESSAGE_WORD_LIMIT bytes is cut there and its
    length said."""
    data = _as_bytes(word)
    if len(data) <= MESSAGE_WORD_LIMIT:
        return "'" + shown(data) + "'"
    return "'%s...' (%d bytes)" % (shown(data[:MESSAGE_WORD_LIMIT]), len(data))


def quoted_path(path: Union[str, bytes]) -> str:
    """A path, shown whole and wrapped in single quotes."""
    return "'" + shown(path) + "'"
