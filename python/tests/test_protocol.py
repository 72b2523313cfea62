"""The selector's side of the protocol against a scripted variator: every state
the selector meets, bad files, a dead peer, and select functions that break
the contract."""

import os
import time

import pytest

from conftest import population_text, read, write
from variator_selector import protocol
from variator_selector.exchange import Individual


def nearest_front(archive, offspring, mu, capacity):
    """A plain selector: the capacity lowest in f1 + f2, parents in turn from them."""
    kept = sorted(archive + offspring, key=lambda x: (sum(x.objectives), x.id))[:capacity]
    return kept, [kept[i % len(kept)] for i in range(mu)]


def hand_population(v, suffix, members, state):
    write(v.file(suffix), population_text(members))
    v.state(state)


def initial(v, first=0, count=4):
    hand_population(v, "ini", [(first + k, (4 - k % 5, k % 5)) for k in range(count)], 1)


def offspring(v, first):
    hand_population(v, "var", [(first + k, (3.0 - k % 4, 1.0 + k % 4)) for k in range(4)], 3)


def test_generations_then_stop_at_maxgen(variator):
    v = variator(extra_params="maxgen 3\n")
    calls = []

    def select(archive, newcomers, mu, capacity):
        calls.append(([x.id for x in archive], [x.id for x in newcomers], mu, capacity))
        return nearest_front(archive, newcomers, mu, capacity)

    v.state(5)  # left by an earlier run: only state 1 starts the selector
    v.start(select)
    time.sleep(0.05)
    assert read(v.file("sta")) == "5" and read(v.file("sel")) == "0" and calls == []
    initial(v)
    held = set(range(4))
    for first in (10, 20):
        v.await_state(2)
        archive, parents = v.identities("arc"), v.identities("sel")
        assert set(archive) <= held and len(parents) == 4 and set(parents) <= set(archive)
        held = set(archive) | set(range(first, first + 4))
        offspring(v, first)
        v.await_state(2, 7)
        assert read(v.file("var")) == "0"
    # At the third generation the selector ends the run, the archive in the arc file again.
    assert v.await_state(7) == 7
    archive = v.identities("arc")
    assert set(archive) <= held
    saved = [line.split() for line in read(v.file("archive")).splitlines()]
    assert [int(s[0]) for s in saved] == archive
    v.state(4)
    time.sleep(0.02)
    v.state(5)
    status, summary = v.finish()
    assert status == protocol.RUN_DONE
    assert (
        summary
        == "selector: run 1 ended after 3 generations with 4 archived, 4 of 5 true front points"
    )
    assert [c[0] for c in calls] == [[], calls[1][0], calls[2][0]] and calls[0][1] == [0, 1, 2, 3]
    assert calls[1][1] == [10, 11, 12, 13] and all(c[2:] == (4, 4) for c in calls)
    lines = read(v.trace).splitlines()
    assert lines[0] == "run,generation,archive_size,front_points,hypervolume,elapsed_s"
    assert [line.split(",")[:4] for line in lines[1:]] == [
        ["1", "1", "4", "4"],
        ["1", "2", "4", "4"],
        ["1", "3", "4", "4"],
    ]


@pytest.mark.parametrize("ending", [[4, 5], [5]])
def test_variator_ends_the_run_at_its_own_limit(variator, ending):
    v = variator()
    v.start(nearest_front)
    initial(v)
    v.await_state(2)
    archive = v.identities("arc")
    for state in ending:
        v.state(state)
        time.sleep(0.02)
    status, _ = v.finish()
    assert status == protocol.RUN_DONE
    assert [int(line.split()[0]) for line in read(v.file("archive")).splitlines()] == archive


def test_reset_and_restart_take_a_new_cfg(variator):
    v = variator(extra_params="reset_after 2 resets 1 maxgen 2\n")
    v.start(nearest_front)
    initial(v)
    v.await_state(2)
    offspring(v, 10)
    assert v.await_state(8) == 8
    archive = v.identities("arc")
    assert [int(line.split()[0]) for line in read(v.file("archive1")).splitlines()] == archive
    write(v.file("cfg"), "alpha 8 mu 4 lambda 4 dim 2")
    v.state(9)
    assert v.await_state(11) == 11
    initial(v, first=100, count=8)
    v.await_state(2)
    assert len(v.identities("arc")) == 8 and set(v.identities("arc")) == set(range(100, 108))
    offspring(v, 200)
    assert v.await_state(7) == 7
    v.state(5)
    status, summary = v.finish()
    assert status == protocol.RUN_DONE and summary.startswith(
        "selector: run 2 ended after 2 generations"
    )
    runs = [line.split(",")[:2] for line in read(v.trace).splitlines()[1:]]
    assert runs == [["1", "1"], ["1", "2"], ["2", "1"], ["2", "2"]]


def test_dead_peer_at_start_and_mid_run(variator):
    v = variator(extra_params="timeout 0.2\n")
    os.remove(v.par)
    write(v.par, "length 4 timeout 0.2 trace %s" % v.trace)
    v.start(nearest_front)
    status, message = v.finish()
    assert status == protocol.RUN_PEER_GONE
    assert message == (
        "the state file '%ssta' has held -1 for more than 0.200000 s: "
        "the variator seems to be gone" % v.prefix
    )

    w = variator()
    write(w.par, "length 4 timeout 0.2 trace %s" % w.trace)
    w.start(nearest_front)
    initial(w)
    w.await_state(2)
    status, message = w.finish()
    assert status == protocol.RUN_PEER_GONE and "has held 2 for more than" in message


def test_bad_offspring_file_ends_the_run(variator):
    v = variator()
    v.start(nearest_front)
    initial(v)
    v.await_state(2)
    write(v.file("var"), "12 1 1 1 END")
    v.state(3)
    status, message = v.finish()
    assert status == protocol.RUN_FAILED
    assert message == "population file '%svar': no END after 4 records" % v.prefix


def test_offspring_under_an_archived_identity_end_the_run(variator):
    v = variator()
    v.start(nearest_front)
    initial(v)
    v.await_state(2)
    archived = v.identities("arc")
    offspring(v, archived[-1])
    status, message = v.finish()
    assert status == protocol.RUN_FAILED
    assert message == (
        "identity %d names two individuals at once (offered twice, or already archived)"
        % archived[-1]
    )


@pytest.mark.parametrize(
    "select, message",
    [
        (
            lambda a, o, mu, c: None,
            "select must return a pair (new archive, parents), got NoneType",
        ),
        (lambda a, o, mu, c: ([], o[:mu]), "select returned an empty archive"),
        (
            lambda a, o, mu, c: (o + o[:1], o[:mu]),
            "select returned identity 0 twice in the archive",
        ),
        (
            lambda a, o, mu, c: ([Individual(9, (0.0, 0.0))], o[:mu]),
            "which is none of the individuals",
        ),
        (
            lambda a, o, mu, c: ([Individual(0, (0.0, 0.0))], o[:mu]),
            "which is none of the individuals",
        ),
        (lambda a, o, mu, c: ([0, 1], o[:mu]), "select returned 0 in the archive"),
        (lambda a, o, mu, c: (o, o[: mu - 1]), "select returned 3 parents, but mu is 4"),
        (lambda a, o, mu, c: (o[:2], o[:mu]), "select chose the parent Individual(id=2"),
    ],
)
def test_select_that_breaks_the_contract_hands_nothing_over(variator, select, message):
    v = variator()
    v.start(select)
    initial(v)
    status, got = v.finish()
    assert status == protocol.RUN_FAILED and message in got
    assert read(v.file("sta")) == "1" and read(v.file("sel")) == "0" and read(v.file("arc")) == "0"


def test_check_refuses_settings_before_the_run(variator):
    v = variator()

    def check(common):
        raise protocol.SelectorError("alpha %d will not do" % common.alpha)

    v.start(nearest_front, check)
    assert v.finish() == (protocol.RUN_FAILED, v.file("cfg") + ": alpha 4 will not do")
    assert not os.path.exists(v.trace)
