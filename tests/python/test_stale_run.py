"""Files a dead run left behind, met by a selector (the reference and a Python
one) that starts before the new variator, or while the new variator rewrites
them: the selector tells the dead run's files from a live variator's by the
variator's lock on the prefix, and neither program waits for ever or ends
with a failure."""

import fcntl
import os
import subprocess
import time
from pathlib import Path
from typing import List

import pytest

from conftest import REPO, write

BUILD = os.environ.get("BUILD_DIR", os.path.join(REPO, "build"))
VARIATOR_PARAMS = (
    "seed 4 length 8 maxgen 1000000 outputfile output.txt mutation_type 1 "
    "recombination_type 1 mutation_probability 1.0 recombination_probability 1.0 "
    "bit_turn_probability 0.125\n"
)
SELECTORS = {
    "reference": [os.path.join(BUILD, "selector", "selector")],
    "deap-nsga2": ["/usr/bin/python3", "-m", "variator_selector.deap_nsga2"],
}
# An ini of a dead run for twelve individuals, where the cfg now says eight.
OTHER_SIZES = "36\n" + "".join("%d 1.000000E+000 7.000000E+000 \n" % i for i in range(12)) + "END"


def start(folder: str, command: List[str]) -> "subprocess.Popen[str]":
    env = dict(os.environ, PYTHONPATH=os.path.join(REPO, "python"))
    return subprocess.Popen(
        command, cwd=folder, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True
    )


def folder_of_a_dead_run(tmp_path: Path, ini: str) -> str:
    folder = str(tmp_path)
    write(os.path.join(folder, "ex_cfg"), "alpha 8 mu 8 lambda 8 dim 2\n")
    write(os.path.join(folder, "variator.par"), VARIATOR_PARAMS)
    write(os.path.join(folder, "selector.par"), "length 8\nseed 4\nmaxgen 30\ntimeout 60\n")
    write(os.path.join(folder, "ex_sta"), "1")
    write(os.path.join(folder, "ex_ini"), ini)
    write(os.path.join(folder, "ex_variator.lock"), "")
    return folder


def run_to_the_end(folder: str, selector: "subprocess.Popen[str]") -> None:
    variator = start(folder, [os.path.join(BUILD, "variator"), "variator.par", "ex_", "0.01"])
    try:
        _, err = variator.communicate(timeout=60)
        assert variator.returncode == 0, err
        _, err = selector.communicate(timeout=60)
        assert selector.returncode == 0, err
    finally:
        for p in (variator, selector):
            if p.poll() is None:
                p.kill()
                p.wait()


@pytest.mark.parametrize("name", sorted(SELECTORS))
def test_a_dead_runs_ini_for_other_sizes_waits_for_a_variator(tmp_path: Path, name: str) -> None:
    """State 1 and an ini for other sizes, and the dead variator's lock file that
    no process holds: the selector waits instead of reading that ini, and the
    variator started after it rewrites every file."""
    folder = folder_of_a_dead_run(tmp_path, OTHER_SIZES)
    selector = start(folder, SELECTORS[name] + ["selector.par", "ex_", "0.01"])
    time.sleep(1.0)
    assert selector.poll() is None, selector.communicate()[1]
    run_to_the_end(folder, selector)


@pytest.mark.parametrize("name", sorted(SELECTORS))
@pytest.mark.parametrize("ini", ["0", OTHER_SIZES], ids=["emptied", "other-sizes"])
def test_an_ini_being_rewritten_by_a_new_variator_is_tried_again(
    tmp_path: Path, name: str, ini: str
) -> None:
    """A variator holds the lock (the test, standing in for one that has just
    started) while the ini holds what a new variator's start leaves in it for a
    moment: the "0" it empties it with, or the dead run's ini not yet emptied.
    The selector tries again instead of ending; the real variator then runs."""
    folder = folder_of_a_dead_run(tmp_path, ini)
    lock = os.open(os.path.join(folder, "ex_variator.lock"), os.O_RDONLY)
    try:
        fcntl.flock(lock, fcntl.LOCK_EX)
        selector = start(folder, SELECTORS[name] + ["selector.par", "ex_", "0.01"])
        time.sleep(1.0)
        assert selector.poll() is None, selector.communicate()[1]
    finally:
        os.close(lock)
    run_to_the_end(folder, selector)
