"""The reaper: a small process that outlives the tool that started it by as long as it takes
to end that tool's programs and remove its memory folders, however the tool ends.

The tool tells it, one line at a time on a pipe, each process group it starts and each
memory folder it makes, and again when it has ended or removed one itself. The pipe's only
writer is the tool (its end is never inherited), so the reaper reads end-of-file exactly when
the tool has gone, by a normal exit, an exception or a SIGKILL alike; it then kills every
group still listed and removes every folder still listed. It runs in a session of its own,
so the terminal's signals to the tool never reach it.

Run as a script: /usr/bin/python3 -I reaper.py (the tool's side is in this module too).
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import threading
from typing import BinaryIO

PYTHON = "/usr/bin/python3"


def serve(stream: BinaryIO) -> None:
    """Reads the tool's lines until end-of-file, then ends what is left."""
    groups: set[int] = set()
    folders: set[str] = set()
    for line in stream:
        try:
            what, value = json.loads(line)
        except ValueError:
            continue
        if what == "group":
            groups.add(int(value))
        elif what == "ended":
            groups.discard(int(value))
        elif what == "folder":
            folders.add(str(value))
        elif what == "removed":
            folders.discard(str(value))
    for group in groups:
        try:
            os.killpg(group, signal.SIGKILL)
        except OSError:
            pass
    for folder in folders:
        shutil.rmtree(folder, ignore_errors=True)


class Reaper:
    """The tool's side: starts the reaper on first use, one for the whole process."""

    def __init__(self) -> None:
        self.lock = threading.Lock()
        self.process: subprocess.Popen[bytes] | None = None

    def tell(self, what: str, value: int | str) -> None:
        with self.lock:
            if self.process is None:
                self.process = subprocess.Popen(
                    [PYTHON, "-I", os.path.abspath(__file__)],
                    stdin=subprocess.PIPE,
                    stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL,
                    cwd="/",
                    start_new_session=True,
                )
            assert self.process.stdin is not None
            try:
                self.process.stdin.write(json.dumps([what, value]).encode("utf-8") + b"\n")
                self.process.stdin.flush()
            except OSError:
                # A reaper killed by hand: the programs still die with the thread that
                # started them (see supervise), only a memory folder may stay behind.
                pass


_reaper = Reaper()


def watch_group(group: int) -> None:
    """The reaper kills this process group if the tool goes before it has ended."""
    _reaper.tell("group", group)


def group_ended(group: int) -> None:
    _reaper.tell("ended", group)


def watch_folder(path: str) -> None:
    """The reaper removes this folder if the tool goes before it has removed it."""
    _reaper.tell("folder", path)


def folder_removed(path: str) -> None:
    _reaper.tell("removed", path)


if __name__ == "__main__":
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    serve(sys.stdin.buffer)
