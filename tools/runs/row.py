"""The run row: one CSV line per run, with its header, as the run writes it, the sweep
collects it and the study reads it."""

from typing import Dict, Mapping, Optional

from runs import files

# A row as the run makes it: each column's value, None where the run has none.
Values = Mapping[str, object]

COLUMNS = (
    "seed",
    "variator_seed",
    "length",
    "alpha",
    "mu",
    "lambda",
    "algorithm",
    "front_generation",
    "generations",
    "front_points",
    "front_size",
    "hypervolume",
    "hypervolume_max",
    "wall_s",
    "status",
)
HEADER = ",".join(COLUMNS)


def line(values: Values) -> str:
    """The CSV line of a row given as a mapping; a value missing or None is empty."""
    return ",".join("" if values.get(c) is None else str(values[c]) for c in COLUMNS)


def text(values: Values) -> str:
    return HEADER + "\n" + line(values) + "\n"


def write(path: str, values: Values) -> None:
    """Puts the row file in place whole or not at all, so that no reader sees half a row."""
    files.write_whole(path, text(values))


def read(path: str) -> Optional[dict[str, str]]:
    """The row of a row file as a mapping of column to text, or None when there is no
    such file or it is not a whole row under the header."""
    try:
        with open(path, encoding="utf-8") as f:
            return parse(f.read())
    except OSError:
        return None


def parse(content: str) -> Optional[Dict[str, str]]:
    """The row of a row file's content, as read gives it."""
    lines = content.split("\n")
    if len(lines) != 3 or lines[0] != HEADER or lines[2] != "":
        return None
    values = lines[1].split(",")
    if len(values) != len(COLUMNS):
        return None
    return dict(zip(COLUMNS, values))
