"""The five selectors of this tree, as the contract tests start them: the reference selector of
the build folder with both algorithms, the two DEAP selectors and examples/my_selector.py, with
the package on the path."""

import os
from typing import Any, Dict, List, Union

from conftest import REPO
from variator_selector.scripted_variator import ScriptedVariator, Selector

BUILD = os.environ.get("BUILD_DIR", os.path.join(REPO, "build"))
PYTHON = "/usr/bin/python3"


def python_module(module: str) -> List[str]:
    return [PYTHON, "-m", "variator_selector." + module]


SELECTORS = [
    Selector(
        "reference-semo",
        [os.path.join(BUILD, "selector", "selector")],
        "variator-selector",
        "algorithm semo\n",
        "nondominated",
    ),
    Selector(
        "reference-nsga2",
        [os.path.join(BUILD, "selector", "selector")],
        "variator-selector",
        "algorithm nsga2\n",
        "capacity",
    ),
    Selector("deap-nsga2", python_module("deap_nsga2"), "deap-nsga2", "", "capacity"),
    Selector("deap-spea2", python_module("deap_spea2"), "deap-spea2", "", "capacity"),
    Selector(
        "my_selector",
        [PYTHON, os.path.join(REPO, "examples", "my_selector.py")],
        "my_selector",
        "",
        "nondominated",
    ),
]


def environment() -> Dict[str, str]:
    """The package on the path, and the sanitizers' settings when a sanitized build is under
    test."""
    env = {"PYTHONPATH": os.path.join(REPO, "python"), "PATH": "/usr/bin:/bin"}
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    return env


def scripted(
    folder: Union[str, "os.PathLike[str]"], selector: Selector, **settings: Any
) -> ScriptedVariator:
    """A scripted variator for one of the selectors, in the folder."""
    return ScriptedVariator(folder, selector, env=environment(), **settings)
