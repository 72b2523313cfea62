"""What the machine cannot hold is refused before anything starts, and a program whose size
was misjudged ends in its own "out of memory" failure under its address-space limit, never
in the kernel's out-of-memory killer."""

import json
import os
import subprocess
import sys
import time
from pathlib import Path
from typing import NoReturn

import pytest

from runs import plan as sweep_plan
from runs import run, settings, sizes
from runs.settings import SettingsError
from conftest import COMMAND, bounded

GB = 1 << 30


def refused(words: list[str], folder: Path, build: str) -> subprocess.CompletedProcess[str]:
    """What the command said to words under a 4 GB address space, once it is seen to have
    refused them within 10 s, with status 2 and before it made the folder."""
    started = time.monotonic()
    result = subprocess.run(
        COMMAND + words,
        capture_output=True,
        text=True,
        timeout=60,
        check=False,
        preexec_fn=bounded,
        env=dict(os.environ, BUILD_DIR=build),
    )
    assert time.monotonic() - started < 10
    assert result.returncode == 2, result.stderr
    assert not folder.exists()
    return result


@pytest.mark.parametrize(
    "words",
    [
        ["--alpha", "2147483647"],
        ["--length", "2147483647"],
        ["--pop", "2147483647"],
        ["--length", "100000000", "--pop", "1000"],
    ],
)
def test_a_run_the_machine_cannot_hold_is_refused_before_it_starts(
    tmp_path: Path, build: str, words: list[str]
) -> None:
    """Before, alpha 2147483647 grew the variator to 23.9 GB on a 23 GB machine in 60 s and
    the kernel's killer fired."""
    result = refused(["run", "--no-build", *words, str(tmp_path / "run")], tmp_path / "run", build)
    assert "of memory, more than the" in result.stderr and "this machine has" in result.stderr
    assert "make --alpha, --pop or --length smaller" in result.stderr


def test_the_refusal_is_the_estimate_against_the_machine() -> None:
    fits = settings.Settings(length=1000, pop=1000, alpha=1000)
    need = sizes.variator_bytes(fits) + sizes.selector_bytes(fits)
    sizes.check(fits, need)
    with pytest.raises(SettingsError, match="more than the"):
        sizes.check(fits, need - 1)
    # Four bytes a bit for every individual held at once, whatever form the bits take.
    assert sizes.variator_bytes(fits) >= 4 * 1000 * (1000 + 2 * 1000)
    selector, variator = sizes.address_limits(fits, 64 * GB)
    assert variator >= 2 * sizes.variator_bytes(fits) and selector >= 2 * sizes.selector_bytes(fits)
    # Never above the machine unless the estimate itself comes near it.
    assert max(sizes.address_limits(fits, need)) <= need + sizes.ADDRESS_SLACK


@pytest.mark.parametrize(
    "args, message",
    [
        # Before: out of memory building the list.
        (["--seeds", "0-2147483647"], "--seeds lists 2147483648 values, more than the 100000"),
        (["--seeds", "1-50000", "--lengths", "8,9,10"], "make 150000 runs, more than the 100000"),
        (["--lengths", "8,2147483647"], "this machine has"),
        (["--alpha", "2147483647"], "this machine has"),
    ],
)
def test_a_sweep_too_large_is_refused_at_once(
    tmp_path: Path, build: str, args: list[str], message: str
) -> None:
    out = tmp_path / "sweep"
    result = refused(["sweep", "--no-build", *args, "--out", str(out)], out, build)
    assert message in result.stderr, result.stderr


def test_a_stored_plan_too_large_is_refused(tmp_path: Path) -> None:
    runs_listed = [[s, 8, 2] for s in range(settings.MAX_RUNS + 1)]
    (tmp_path / "plan.json").write_text(
        json.dumps({"format": sweep_plan.FORMAT, "options": {}, "runs": runs_listed})
    )
    with pytest.raises(SettingsError, match="more than 100000 runs"):
        sweep_plan.read(str(tmp_path))
    (tmp_path / "plan.json").write_text(
        json.dumps(
            {"format": sweep_plan.FORMAT, "options": {"alpha": "2147483647"}, "runs": [[1, 8, 2]]}
        )
    )
    with pytest.raises(SettingsError, match="this machine has"):
        sweep_plan.read(str(tmp_path))


def test_a_failed_write_leaves_no_part_behind(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    """Before, 20 million runs ran out of memory writing plan.json and left an empty
    plan.json.part that blocked the folder."""
    plan = sweep_plan.make({}, [1, 2], [8], [2])

    def fail() -> NoReturn:
        raise MemoryError()

    monkeypatch.setattr(plan, "text", fail)
    with pytest.raises(MemoryError):
        sweep_plan.write(str(tmp_path), plan)
    assert os.listdir(tmp_path) == []


def test_a_misjudged_size_ends_in_the_variators_own_out_of_memory(
    tmp_path: Path, build: str, monkeypatch: pytest.MonkeyPatch
) -> None:
    """The estimate made wrong on purpose, and the slack small: the variator's allocations
    fail under its address-space limit and it says so itself, at once."""
    monkeypatch.setenv("BUILD_DIR", build)
    monkeypatch.setattr(sizes, "variator_bytes", lambda _s: 64 << 20)
    monkeypatch.setattr(sizes, "ADDRESS_SLACK", 256 << 20)
    big = settings.Settings(length=64, pop=2, alpha=20_000_000, maxgen=3)
    started = time.monotonic()
    values, supervised = run.run(big, str(tmp_path / "run"), sys.stderr)
    assert time.monotonic() - started < 60
    assert values["status"] == 1 and supervised.status["variator"] == 1
    assert "variator out of memory" in (tmp_path / "run" / "vadrun_error.log").read_text()
    # Its peak stayed under the limit: 2 x 64 MB + 256 MB of address space.
    assert supervised.variator_usage is not None
    assert supervised.variator_usage.ru_maxrss * 1024 < 384 << 20
