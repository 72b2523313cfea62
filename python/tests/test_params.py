"""The selector's parameter file and the common parameter file."""

import pytest

from variator_selector.errors import SelectorError
from variator_selector.params import CommonParams, parse_common_params, parse_selector_params


def test_selector_params_any_order_with_comments():
    p = parse_selector_params(
        b"# a comment\nmaxgen 9 length 16 # another\nseed 18446744073709551615\n"
        b"stop_on_front 1 reset_after 3 resets 2 timeout 0.5 trace t.csv"
    )
    assert (p.length, p.maxgen, p.seed, p.stop_on_front) == (16, 9, 2**64 - 1, True)
    assert (p.reset_after, p.resets, p.timeout, p.trace) == (3, 2, 0.5, "t.csv")
    defaults = parse_selector_params(b"length 4")
    assert (defaults.seed, defaults.maxgen, defaults.timeout) == (1, 0, 600.0)
    assert defaults.trace == "selector_trace.csv"


@pytest.mark.parametrize(
    "content, message",
    [
        (b"seed 1", "keyword 'length' is missing: the selector needs the bit count"),
        (b"length 4 maxgen", "keyword 'maxgen' has no value"),
        (b"length 4 length 5", "keyword 'length' is given twice"),
        (b"length 4 algorithm nsga2", "unknown keyword 'algorithm' (with value 'nsga2')"),
        (b"length 0", "keyword 'length' needs a whole number of 1 or more, got '0'"),
        (b"length 4 maxgen -1", "keyword 'maxgen' needs a whole number of 0 or more, got '-1'"),
        (b"length 4 stop_on_front yes", "keyword 'stop_on_front' needs 0 or 1, got 'yes'"),
        (b"length 4 timeout 0", "keyword 'timeout' needs a number of seconds above 0, got '0'"),
        (
            b"length 4 seed 18446744073709551616",
            "keyword 'seed' needs a whole number from 0 to 18446744073709551615, "
            "got '18446744073709551616'",
        ),
        (
            b"length 4 seed -1",
            "keyword 'seed' needs a whole number from 0 to " "18446744073709551615, got '-1'",
        ),
        (
            b"length 4 resets 2",
            "keyword 'resets' is 2 but 'reset_after' is 0: say after how many generations to reset",
        ),
    ],
)
def test_bad_selector_params(content, message):
    with pytest.raises(SelectorError) as e:
        parse_selector_params(content)
    assert str(e.value) == message


def test_common_params():
    assert parse_common_params(b"alpha 68\nmu 16 lambda\t16 dim 2 notes") == CommonParams(
        68, 16, 16, 2
    )


@pytest.mark.parametrize(
    "content, message",
    [
        (b"", "expected keyword 'alpha', got the end of the file"),
        (b"mu 1 alpha 1 lambda 1 dim 2", "expected keyword 'alpha', got 'mu'"),
        (b"alpha 1 MU 1 lambda 1 dim 2", "expected keyword 'mu', got 'MU'"),
        (
            b"alpha 0 mu 1 lambda 1 dim 2",
            "keyword 'alpha' needs a whole number of 1 or more, got '0'",
        ),
        (
            b"alpha 1 mu 1 lambda 1 dim",
            "keyword 'dim' needs a whole number of 1 or more, got nothing",
        ),
        (
            b"alpha 1 mu 1 lambda 1 dim 3",
            "keyword 'dim' is 3, but this selector handles two objectives only",
        ),
    ],
)
def test_bad_common_params(content, message):
    with pytest.raises(SelectorError) as e:
        parse_common_params(content)
    assert str(e.value) == message
