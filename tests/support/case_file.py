"""The case tables of protocol/cases/, read as the C++ tests read them: one case
a line, fields split on tabs, '#' lines and blank lines skipped, and in every
field the escapes \\\\, \\t, \\n, \\r, \\xhh (one byte) and \\*N; (the byte
before, N times in all). The Python selectors' tests and the run tools' tests both read
them through this."""

import os
import re

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CASES = os.path.join(REPO, "protocol", "cases")

_ESCAPE = re.compile(rb"\\(?:x([0-9a-f]{2})|\*([0-9]+);|(.))", re.S)
_NAMED = {b"\\": b"\\", b"t": b"\t", b"n": b"\n", b"r": b"\r"}


def unescape(field: bytes) -> bytes:
    out = bytearray()
    at = 0
    for m in _ESCAPE.finditer(field):
        out += field[at : m.start()]
        hexa, times, named = m.groups()
        if hexa is not None:
            out.append(int(hexa, 16))
        elif times is not None:
            assert out, "a repeat with no byte before it in %r" % field
            out += out[-1:] * (int(times) - 1)
        else:
            assert named in _NAMED, "unknown escape in %r" % field
            out += _NAMED[named]
        at = m.end()
    return bytes(out + field[at:])


def load(name: str) -> list[tuple[int, list[bytes]]]:
    """The rows of a table, each its line number and its fields as bytes."""
    with open(os.path.join(CASES, name), "rb") as f:
        lines = f.read().split(b"\n")
    return [
        (number, [unescape(field) for field in line.split(b"\t")])
        for number, line in enumerate(lines, 1)
        if line and not line.startswith(b"#")
    ]


def fields(detail: bytes) -> dict[str, bytes]:
    """ "key=value key=value" as a dict of str to bytes."""
    pairs = (item.split(b"=", 1) for item in detail.split(b" "))
    return {k.decode(): v for k, v in pairs}
