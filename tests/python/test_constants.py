"""The Python twin of the protocol headers holds every name they define, with the
same value, and nothing else."""

import glob
import os
import re

from conftest import REPO
from variator_selector import constants

# inline constexpr <type> <name>[] = <value>; the value may run onto the next line.
DEFINITION = re.compile(r"inline constexpr [\w ]+? (\w+)(?:\[\])? =\s*([^;]+);")


def header_value(text: str, names: dict[str, object]) -> object:
    text = text.strip()
    if text.startswith('"'):
        return text[1:-1]
    if re.fullmatch(r"[A-Za-z_]\w*", text):
        return names[text]
    return float(text) if re.search(r"[.eE]", text) else int(text)


def header_definitions() -> dict[str, object]:
    names: dict[str, object] = {}
    for path in sorted(glob.glob(os.path.join(REPO, "protocol", "*.h"))):
        with open(path) as f:
            for name, value in DEFINITION.findall(f.read()):
                names[name] = header_value(value, names)
    return names


def test_the_twin_holds_every_header_value() -> None:
    defined = header_definitions()
    assert {"state_vary", "poll_seconds_lowest", "trace_header"} <= set(defined)
    twin = {k: v for k, v in vars(constants).items() if k.isupper()}
    assert twin == {name.upper(): value for name, value in defined.items()}
