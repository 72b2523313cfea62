"""The supervision of a run's two processes: no limit on a run's length unless one is
asked for, the selector's --timeout only its wait on a silent peer, a peer's failure
ending the run at once, and no fixed delay added to a run."""

import os
import select
import time
from pathlib import Path
from typing import Optional

import pytest

from runs import row, supervise
from conftest import StandIn, endless_run, runs


def read_row(text: str) -> dict[str, str]:
    values = row.parse(text)
    assert values is not None, text
    return values


def gone(folder: Path) -> bool:
    with open(os.path.join(folder, "pids"), encoding="utf-8") as f:
        pids = [int(p) for p in f.read().split()]
    return all(not os.path.exists(f"/proc/{p}") for p in pids)


def test_a_run_longer_than_a_minute_past_its_timeout_finishes_with_its_row(
    tmp_path: Path, build: str
) -> None:
    """The old tools killed every run at --timeout + 60 s. A run with --timeout 1 is made
    to last well past 61 s (its generations set from a short run's pace) and must end
    normally, with its numbers."""
    base = ["--length", "32", "--pop", "32", "--stop-on-front", "0", "--timeout", "1"]
    seconds = {}
    for count in (200, 2000):
        probe = runs(
            "run",
            "--no-build",
            *base,
            "--maxgen",
            count,
            tmp_path / f"probe{count}",
            env={"BUILD_DIR": build},
        )
        assert probe.returncode == 0, probe.stderr
        seconds[count] = float(read_row(probe.stdout)["wall_s"])
    # The seconds of a generation, without the run's start and end; a run that still ends too
    # soon (the machine got faster) sets the pace for the next try.
    pace = max(seconds[2000] - seconds[200], 0.01) / 1800
    for attempt in range(3):
        generations = int(90 / pace)
        result = runs(
            "run",
            "--no-build",
            *base,
            "--maxgen",
            generations,
            tmp_path / f"long{attempt}",
            env={"BUILD_DIR": build},
            timeout=1200,
        )
        assert result.returncode == 0, result.stderr
        values = read_row(result.stdout)
        if float(values["wall_s"]) > 61:
            break
        pace = float(values["wall_s"]) / generations
    assert float(values["wall_s"]) > 61, "the machine ran faster than planned: no proof"
    assert values["status"] == "0" and values["generations"] == str(generations)
    assert values["hypervolume"] != "" and values["front_size"] == "33"


def test_a_run_ends_at_its_wall_limit_only_when_asked(tmp_path: Path, build: str) -> None:
    started = time.monotonic()
    result = runs(*endless_run(tmp_path / "run", 2), env={"BUILD_DIR": build})
    assert 2 <= time.monotonic() - started < 30
    assert result.returncode == supervise.WALL_LIMIT_STATUS
    assert "took longer than --wall-limit 2 s" in result.stderr
    assert read_row(result.stdout)["status"] == "124"
    assert gone(tmp_path / "run")


@pytest.mark.parametrize("failing", ["variator", "selector"])
def test_a_peer_that_fails_ends_the_run_at_once(
    tmp_path: Path, stand_in: StandIn, monkeypatch: pytest.MonkeyPatch, failing: str
) -> None:
    """The other program would wait its whole --timeout (600 s) on a peer that is gone."""
    monkeypatch.setenv("BUILD_DIR", stand_in(**{failing: "exit 3\n"}))
    started = time.monotonic()
    result = runs("run", "--no-build", "--length", "8", "--pop", "2", tmp_path / "run")
    assert time.monotonic() - started < 30
    assert result.returncode == 1
    assert f"{failing} 3" in result.stderr
    assert read_row(result.stdout)["status"] == "1"
    assert gone(tmp_path / "run")


def test_a_peer_that_ends_normally_leaves_the_other_its_grace(
    tmp_path: Path, stand_in: StandIn, monkeypatch: pytest.MonkeyPatch
) -> None:
    monkeypatch.setenv("BUILD_DIR", stand_in(variator="exit 0\n", selector="exec sleep 600\n"))
    monkeypatch.setattr(supervise, "PEER_GRACE", 1)
    (tmp_path / "run").mkdir()
    run = supervise.Run(str(tmp_path / "run"), "semo")
    run.start()
    started = time.monotonic()
    assert run.wait() == 1
    assert time.monotonic() - started < 10
    assert run.status == {"variator": 0}
    assert gone(tmp_path / "run")


def test_the_wait_sleeps_on_the_processes_alone(
    tmp_path: Path, stand_in: StandIn, monkeypatch: pytest.MonkeyPatch
) -> None:
    """Supervision costs no fixed delay: without a watch the wait never sleeps and blocks
    in poll with no timeout, once per process ending; its only wake-ups are the ends."""
    monkeypatch.setenv("BUILD_DIR", stand_in(variator="sleep 0.3\n", selector="sleep 0.2\n"))
    timeouts = []
    real_poll = select.poll

    class Poll:
        def __init__(self) -> None:
            self.inner = real_poll()

        def register(self, *a: int) -> None:
            self.inner.register(*a)

        def unregister(self, *a: int) -> None:
            self.inner.unregister(*a)

        def poll(self, timeout: Optional[float] = None) -> list[tuple[int, int]]:
            timeouts.append(timeout)
            return self.inner.poll(timeout)

    monkeypatch.setattr(supervise.select, "poll", Poll)
    monkeypatch.setattr(supervise.time, "sleep", lambda _s: pytest.fail("the wait slept"))
    (tmp_path / "run").mkdir()
    run = supervise.Run(str(tmp_path / "run"), "semo")
    run.start()
    assert run.wait() == 0
    assert run.status == {"variator": 0, "selector": 0}
    # The first wake-up is the selector's end; the variator's end may come in it or next.
    assert timeouts[0] is None and 1 <= len(timeouts) <= 2


@pytest.mark.parametrize("built_with_asan", [False, True])
def test_only_a_program_built_with_asan_runs_without_an_address_limit(
    tmp_path: Path, stand_in: StandIn, monkeypatch: pytest.MonkeyPatch, built_with_asan: bool
) -> None:
    """AddressSanitizer maps terabytes of shadow memory before main: under the limit the
    sanitized programs of the test command's ASan stage died before they started."""
    marker = "# __asan_init\n" if built_with_asan else ""
    seen = tmp_path / "limit"
    monkeypatch.setenv(
        "BUILD_DIR", stand_in(variator=f'{marker}ulimit -v > {seen}\nexec REAL "$@"\n')
    )
    result = runs("run", "--no-build", "--length", "8", "--pop", "2", tmp_path / "run")
    assert result.returncode == 0, result.stderr
    limit = seen.read_text().strip()
    assert (limit == "unlimited") == built_with_asan, limit
