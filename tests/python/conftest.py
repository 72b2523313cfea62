"""What the tests share: the package on the import path, the repository's root and
whole-file reads and writes. The scripted variator the tests run the selectors against lives
beside the package, in python/tests."""

import os
import sys
from typing import Union

PathText = Union[str, "os.PathLike[str]"]

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))

sys.path.insert(0, os.path.join(REPO, "python"))
sys.path.insert(0, os.path.join(REPO, "python", "tests"))


def write(path: PathText, text: str) -> None:
    with open(path, "w") as f:
        f.write(text)


def read(path: PathText) -> str:
    with open(path) as f:
        return f.read()
