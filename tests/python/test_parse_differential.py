"""The Python selectors' readers against the reference selector's on random and
hostile inputs: every word, message, parameter file, cfg file, state file and
population file must give the same value or the same refusal, byte for byte.
The C++ side answers through build/tests/selector/selector_parse."""

import os
import random
import subprocess
from pathlib import Path
from typing import Sequence

import pytest

from our_selectors import BUILD
from variator_selector.errors import SelectorError, quoted, quoted_path
from variator_selector.exchange import read_population, read_state
from variator_selector.params import parse_common_params, parse_selector_params
from variator_selector.text import parse_double, parse_int, parse_uint64

PARSE = os.path.join(BUILD, "tests", "selector", "selector_parse")

# Pieces of the kinds that have split the readers: digit runs past every limit and past
# Python's int() limit, signs, exponents, under- and overflow, NUL, control bytes and
# terminal escapes, bytes above ASCII, keywords and tags.
DIGITS = [
    b"0" * 5000,
    b"9" * 4301,
    b"0",
    b"1",
    b"7",
    b"2147483647",
    b"2147483648",
    b"18446744073709551615",
    b"18446744073709551616",
    b"4294967296",
]
SIGNS = [b"", b"", b"+", b"-", b"+-", b"."]
TAILS = [
    b"",
    b"",
    b"e-400",
    b"e400",
    b"e308",
    b"e-324",
    b"e",
    b".",
    b".5",
    b"x",
    b"\x00",
    b"_0",
    b"\x1b[2J",
    b"\xff",
    b"e+5",
    b"E-5",
]
WORDS = [
    b"END",
    b"end",
    b"alpha",
    b"mu",
    b"lambda",
    b"dim",
    b"length",
    b"seed",
    b"maxgen",
    b"stop_on_front",
    b"reset_after",
    b"resets",
    b"timeout",
    b"trace",
    b"#",
    b"nan",
    b"inf",
    b"\x1b]0;x\x07",
    b"\x9b",
    b"a\\b",
    b"x" * 70,
    b"\xc3\xa9",
]
BLANKS = [b" ", b"\n", b"\t", b"  ", b"\r\n", b"\x0b", b"\x0c"]


def word(rng: random.Random) -> bytes:
    if rng.random() < 0.3:
        return rng.choice(WORDS)
    digits = rng.choice(DIGITS)[: rng.choice([1, 3, 11, 25, 6000])]
    return rng.choice(SIGNS) + digits + rng.choice(TAILS)


def text(rng: random.Random, lead: Sequence[bytes] = ()) -> bytes:
    words = list(lead) + [word(rng) for _ in range(rng.randint(0, 12))]
    return b"".join(w + rng.choice(BLANKS) for w in words)


def params_text(rng: random.Random) -> bytes:
    keywords = [
        b"seed",
        b"maxgen",
        b"stop_on_front",
        b"reset_after",
        b"resets",
        b"timeout",
        b"trace",
        sometimes(rng, b"length"),
    ]
    values = [b"0", b"1", b"3", b"0.5", b"t.csv"]
    pairs = [
        (sometimes(rng, k), sometimes(rng, rng.choice(values)))
        for k in rng.sample(keywords, rng.randint(0, 4))
    ]
    pairs.append((b"length", rng.choice([b"8", word(rng)])))
    rng.shuffle(pairs)
    return b" ".join(k + b" " + v for k, v in pairs) + rng.choice([b"", b" # c\n", b" x"])


def sometimes(rng: random.Random, plain: bytes) -> bytes:
    """Mostly the plain token, now and then a hostile word in its place."""
    return plain if rng.random() < 0.85 else word(rng)


def cfg_text(rng: random.Random) -> bytes:
    lead = []
    for keyword, value in ((b"alpha", b"8"), (b"mu", b"+0004"), (b"lambda", b"4"), (b"dim", b"2")):
        lead += [sometimes(rng, keyword), sometimes(rng, value)]
    return text(rng, lead[: rng.choice([8, 8, 8, rng.randint(0, 8)])])


def population_text(rng: random.Random, count: int) -> bytes:
    lead = [sometimes(rng, b"%d" % (3 * count))]
    for _ in range(count):
        lead.append(sometimes(rng, b"%d" % rng.randint(0, 9)))
        lead += [sometimes(rng, b"%E" % rng.choice([0, 1, 7.5, 1e-300, 4.9e-324])) for _ in "12"]
    lead.append(sometimes(rng, b"END"))
    return text(rng, lead)[: rng.choice([10**9, 10**9, rng.randint(0, 60)])]


def real(x: float) -> str:
    return "%.17g" % x


def refusal(e: SelectorError) -> str:
    return "refuses " + str(e).encode().hex()


def python_answer(kind: str, data: bytes, count: int = 0) -> str:
    if kind in ("int", "uint64", "double"):
        value = {"int": parse_int, "uint64": parse_uint64, "double": parse_double}[kind](data)
        return "refused" if value is None else (real(value) if kind == "double" else str(value))
    if kind == "quoted":
        return quoted(data).encode().hex()
    if kind == "path":
        return quoted_path(data).encode().hex()
    if kind == "state":
        return str(read_state(data.decode()))
    try:
        if kind == "params":
            p = parse_selector_params(data)
            return (
                "accepts seed=%d length=%d maxgen=%d stop_on_front=%d reset_after=%d resets=%d "
                "timeout=%s trace=%s"
                % (
                    p.seed,
                    p.length,
                    p.maxgen,
                    p.stop_on_front,
                    p.reset_after,
                    p.resets,
                    real(p.timeout),
                    p.trace.encode("utf-8", "surrogateescape").hex(),
                )
            )
        if kind == "cfg":
            c = parse_common_params(data)
            return "accepts %d %d %d %d" % (c.alpha, c.mu, c.lambda_, c.dim)
        read = read_population(data.decode(), count)
        return "accepts" + "".join(
            " %d:%s:%s" % (x.id, real(x.objectives[0]), real(x.objectives[1])) for x in read
        )
    except SelectorError as e:
        return refusal(e)


def test_both_selectors_read_every_input_alike(tmp_path: Path) -> None:
    if not os.access(PARSE, os.X_OK):
        pytest.fail("no %s: build first, or set BUILD_DIR" % PARSE)
    rng = random.Random(2026)
    cases = []
    for n in range(600):
        for kind in ("int", "uint64", "double", "quoted"):
            cases.append((kind, word(rng), 0))
        cases.append(("path", text(rng), 0))
        cases.append(("params", params_text(rng), 0))
        cases.append(("cfg", cfg_text(rng), 0))
        path = tmp_path / ("file%d" % n)
        path.write_bytes(text(rng))
        cases.append(("state", str(path).encode(), 0))
        count = rng.randint(1, 3)
        path = tmp_path / ("population%d" % n)
        path.write_bytes(population_text(rng, count))
        cases.append(("population", str(path).encode(), count))
    lines = [
        "%s %s%s\n" % (kind, "%d " % count if kind == "population" else "", data.hex())
        for kind, data, count in cases
    ]
    done = subprocess.run(
        [PARSE], input="".join(lines), capture_output=True, text=True, timeout=300
    )
    assert done.returncode == 0, done.stderr
    answers = done.stdout.splitlines()
    assert len(answers) == len(cases)
    for (kind, data, count), theirs in zip(cases, answers):
        ours = python_answer(kind, data, count)
        assert ours == theirs, (kind, data[:200], count, ours[:300], theirs[:300])
