"""What the tests share: the package on the import path, and a scripted variator
that plays the other side of the exchange files from the test's own thread."""

import os
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import pytest  # noqa: E402

from variator_selector import protocol  # noqa: E402

REPO = os.path.dirname(os.path.dirname(HERE))


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def read(path):
    with open(path) as f:
        return f.read()


def population_text(members):
    """A population file as the variator writes it."""
    lines = ["%d\n" % (3 * len(members))]
    lines += ["%d %E %E \n" % (i, f1, f2) for i, (f1, f2) in members]
    return "".join(lines) + "END"


class ScriptedVariator:
    """The variator's side, one step at a time, with the selector running in a
    thread of its own against the same folder."""

    def __init__(self, folder, alpha=4, mu=4, lam=4, extra_params=""):
        self.prefix = os.path.join(str(folder), "ex_")
        self.folder = str(folder)
        self.par = os.path.join(self.folder, "selector.par")
        self.trace = os.path.join(self.folder, "trace.csv")
        write(self.prefix + "cfg", "alpha %d mu %d lambda %d dim 2\n" % (alpha, mu, lam))
        write(self.par, "length 4\ntimeout 5\ntrace %s\n%s" % (self.trace, extra_params))
        for suffix in ("var", "sel", "ini", "arc"):
            write(self.prefix + suffix, "0")
        self.result = None
        self.thread = None

    def file(self, suffix):
        return self.prefix + suffix

    def start(self, select, check=None):
        def go():
            self.result = protocol.run(select, self.par, self.prefix, 0.001, check)

        self.thread = threading.Thread(target=go, daemon=True)
        self.thread.start()

    def state(self, value):
        write(self.file("sta"), str(value))

    def await_state(self, *wanted, limit=5.0):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            try:
                got = int(read(self.file("sta")))
            except (OSError, ValueError):
                got = None
            if got in wanted:
                return got
            if not self.thread.is_alive():
                pytest.fail(
                    "the selector ended (%r) while state %r was awaited" % (self.result, wanted)
                )
            time.sleep(0.001)
        pytest.fail("the selector never wrote any of %r" % (wanted,))

    def identities(self, suffix):
        words = read(self.file(suffix)).split()
        assert words[-1] == "END" and int(words[0]) == len(words) - 2
        return [int(w) for w in words[1:-1]]

    def finish(self, limit=5.0):
        self.thread.join(limit)
        assert not self.thread.is_alive(), "the selector did not end"
        return self.result


@pytest.fixture
def variator(tmp_path):
    """Makes scripted variators, each in a folder of its own."""
    count = [0]

    def make(**settings):
        folder = tmp_path / ("variator%d" % count[0])
        count[0] += 1
        folder.mkdir()
        return ScriptedVariator(folder, **settings)

    return make
