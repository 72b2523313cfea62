"""The conformance kit, run as a user runs it (tools/runs check-selector -- COMMAND ...), on
each of the five selectors of the contract tests and the C example, which must pass every
scenario, and on a selector with a fault planted on purpose, which the kit must name."""

import os
import re
import subprocess
from typing import Dict, List

import pytest

from conftest import HERE, REPO
from our_selectors import BUILD, PYTHON, SELECTORS, environment

KIT = [PYTHON, os.path.join(REPO, "tools", "runs"), "check-selector"]
C_EXAMPLE = os.path.join(BUILD, "examples", "my_selector")


def kit_command(command: List[str], params: str = "") -> List[str]:
    words: List[str] = []
    for line in params.splitlines():
        words += ["--param", line]
    return KIT + words + ["--"] + command


@pytest.fixture(scope="module")
def reports() -> Dict[str, subprocess.CompletedProcess[str]]:
    """Every kit run at once, since each spends most of its time waiting on timeouts: the
    name of the selector, and what the kit said and its status."""
    runs = {s.name: kit_command(s.command, s.params) for s in SELECTORS}
    runs["my_selector.c"] = kit_command([C_EXAMPLE])
    runs["faulty"] = kit_command([PYTHON, os.path.join(HERE, "faulty_selector.py")])
    if not os.access(C_EXAMPLE, os.X_OK):
        pytest.fail("no %s: build first, or set BUILD_DIR" % C_EXAMPLE)
    started = {
        name: subprocess.Popen(
            command,
            env=environment(),
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            text=True,
        )
        for name, command in runs.items()
    }
    done = {}
    for name, process in started.items():
        out, _ = process.communicate(timeout=300)
        done[name] = subprocess.CompletedProcess(runs[name], process.returncode, out)
    return done


@pytest.mark.parametrize("name", [s.name for s in SELECTORS] + ["my_selector.c"])
def test_our_selectors_and_the_c_example_pass_every_scenario(
    reports: Dict[str, subprocess.CompletedProcess[str]], name: str
) -> None:
    report = reports[name]
    assert report.returncode == 0, report.stdout
    assert report.stdout.splitlines()[-1] == "34 of 34 scenarios passed", report.stdout


def test_a_planted_fault_is_named(reports: Dict[str, subprocess.CompletedProcess[str]]) -> None:
    """The faulty selector puts back an individual it dropped, under the identity the variator
    freed then: the kit must say so, with the identity and the generation."""
    report = reports["faulty"]
    assert report.returncode == 1, report.stdout
    lines = report.stdout.splitlines()
    failed = [i for i, line in enumerate(lines) if line.startswith("  FAIL  identity reuse: ")]
    assert failed, report.stdout
    assert re.fullmatch(
        r"        generation \d+: the arc file names identity \d+, which the "
        r"variator freed in generation \d+ \(it was not in the archive then\) "
        r"and has not handed out again",
        lines[failed[0] + 1],
    ), report.stdout
    assert re.match(r"\d+ of 34 scenarios passed; failed: identity reuse \(\d\)", lines[-1])


def test_the_kit_refuses_a_command_it_cannot_start() -> None:
    done = subprocess.run(
        kit_command(["no-such-selector"]), env=environment(), capture_output=True, text=True
    )
    assert (done.returncode, done.stdout) == (2, "")
    assert done.stderr == "check-selector: no program no-such-selector to start on the PATH\n"
