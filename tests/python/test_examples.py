"""The example parameter files as they ship, copied into a run folder as the README's by-hand
commands copy them, reach the whole true front with every selector the README shows: the
reference selector's two algorithms, the two DEAP selectors and both selectors of one's own."""

import os
import shutil
import subprocess
from typing import Dict, List, Tuple

import pytest

from conftest import REPO
from our_selectors import BUILD, SELECTORS, environment

EXAMPLES = os.path.join(REPO, "examples")
# The parameter file each takes: the reference selector's by algorithm; the others take the
# DEAP selectors' keywords, which are the reference selector's but for algorithm.
PARAMETERS = {
    "reference-semo": "semo.par",
    "reference-nsga2": "nsga2.par",
    "deap-nsga2": "deap-nsga2.par",
    "deap-spea2": "deap-spea2.par",
    "my_selector": "deap-nsga2.par",
    "my_selector.c": "deap-nsga2.par",
}


@pytest.fixture(scope="module")
def runs(tmp_path_factory: pytest.TempPathFactory) -> Dict[str, Tuple[int, int, str]]:
    """Every run at once, each to its end: the variator's and the selector's statuses and the
    front report of the output file."""
    commands: Dict[str, List[str]] = {s.name: s.command for s in SELECTORS}
    commands["my_selector.c"] = [os.path.join(BUILD, "examples", "my_selector")]
    started = {}
    for name, command in commands.items():
        folder = tmp_path_factory.mktemp(name)
        shutil.copy(os.path.join(EXAMPLES, "cfg"), folder / "ex_cfg")
        shutil.copy(os.path.join(EXAMPLES, "variator.par"), folder / "variator.par")
        shutil.copy(os.path.join(EXAMPLES, PARAMETERS[name]), folder / "selector.par")
        with open(folder / "selector.err", "wb") as err:
            selector = subprocess.Popen(
                command + ["selector.par", "ex_", "0.001"],
                cwd=folder,
                env=environment(),
                stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL,
                stderr=err,
            )
        variator = subprocess.Popen(
            [os.path.join(BUILD, "variator"), "variator.par", "ex_", "0.01"],
            cwd=folder,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        started[name] = (folder, selector, variator)
    done = {}
    for name, (folder, selector, variator) in started.items():
        try:
            statuses = (variator.wait(300), selector.wait(10))
        finally:
            for p in (selector, variator):
                if p.poll() is None:
                    p.kill()
                    p.wait()
        report = subprocess.run(
            [os.path.join(BUILD, "selector", "front_report"), str(folder / "output.txt")],
            capture_output=True,
            text=True,
        )
        done[name] = statuses + (
            report.stdout + report.stderr + (folder / "selector.err").read_text(errors="replace"),
        )
    return done


@pytest.mark.parametrize("name", list(PARAMETERS))
def test_the_examples_as_shipped_reach_the_whole_front(
    runs: Dict[str, Tuple[int, int, str]], name: str
) -> None:
    variator, selector, report = runs[name]
    assert (variator, selector) == (0, 0), report
    assert "true front points  33 of 33\n" in report, report
