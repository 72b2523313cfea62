"""What the tests share: the repository's root and whole-file reads and writes. The scripted
variator the tests run the selectors against is the package's own
(variator_selector.scripted_variator), which the conformance kit plays too; the root's
pyproject.toml puts the packages and tests/support on the import path."""

import os
from typing import Union

PathText = Union[str, "os.PathLike[str]"]

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))


def write(path: PathText, text: str) -> None:
    with open(path, "w") as f:
        f.write(text)


def read(path: PathText) -> str:
    with open(path) as f:
        return f.read()
