"""What the tests share: the package on the import path, the repository's root and
whole-file reads and writes."""

import os
import sys
from typing import Union

PathText = Union[str, "os.PathLike[str]"]

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

REPO = os.path.dirname(os.path.dirname(HERE))


def write(path: PathText, text: str) -> None:
    with open(path, "w") as f:
        f.write(text)


def read(path: PathText) -> str:
    with open(path) as f:
        return f.read()
