"""Where a run's exchange files live: by default in a folder of their own on a memory file
system, since each generation rewrites several of them and on a disk every rewrite may wait
for the device; the run folder keeps what users read (parameter files, output file, trace,
logs) and gets the exchange files, the final archive among them, copied in whole at the end.
The memory folder goes when the run ends, and with the tool's reaper when the tool dies.

The place: Slurm's node-local $TMPDIR inside a Slurm job, else $XDG_RUNTIME_DIR or /dev/shm
when it is a memory file system; where there is none, the run folder, said once.
"""

import argparse
import os
import shutil
import sys
import tempfile

from runs import programs, reaper
from variator_selector.errors import quoted, quoted_path

MEMORY_FILE_SYSTEMS = ("tmpfs", "ramfs")
# Each exchange file name is the prefix and a three-letter suffix in a 128-byte buffer.
LONGEST_PREFIX = 124

OPTION = "--exchange-in-run-folder"
HELP = """  --exchange-in-run-folder         keep the exchange files in the run folder (default: in a
                                   folder of their own in memory, $XDG_RUNTIME_DIR or /dev/shm,
                                   copied into the run folder at the end)"""

_in_run_folder = False
_told = False


def add_option(parser: argparse.ArgumentParser) -> None:
    """Names the option in a command's help. The command line takes it out of the words before
    any parser sees them (cli.exchange_option), for every run of the process."""
    parser.add_argument(
        OPTION,
        action="store_true",
        help="keep the exchange files in the run folder (default: in a folder of "
        "their own in memory, $XDG_RUNTIME_DIR or /dev/shm, copied into the run "
        "folder at the end)",
    )


def in_run_folder() -> bool:
    return _in_run_folder


def keep_in_run_folder() -> None:
    """The tool's option: every run of this process keeps its exchange files in its folder."""
    global _in_run_folder
    _in_run_folder = True


def file_system(path: str) -> str | None:
    """The type of the file system that holds path, from the mount table."""
    path = os.path.realpath(path)
    best, kind = "", None
    try:
        with open("/proc/self/mountinfo", encoding="utf-8", errors="surrogateescape") as f:
            for line in f:
                fields = line.split()
                if " - " not in line or len(fields) < 5:
                    continue
                point = fields[4].replace("\\040", " ")
                after = line.split(" - ", 1)[1].split()
                inside = path == point or path.startswith(point.rstrip("/") + "/")
                if inside and len(point) >= len(best) and after:
                    best, kind = point, after[0]
    except OSError:
        return None
    return kind


def places() -> list[str]:
    """The candidate places, the best first."""
    found = []
    if os.environ.get("SLURM_JOB_ID") and os.environ.get("TMPDIR"):
        found.append(os.environ["TMPDIR"])
    for path in (os.environ.get("XDG_RUNTIME_DIR"), "/dev/shm"):
        if path and file_system(path) in MEMORY_FILE_SYSTEMS:
            found.append(path)
    return found


def make_folder() -> str | None:
    """A new memory folder for one run, watched by the reaper; None when none can be had,
    said once on the standard error."""
    global _told
    if _in_run_folder:
        return None
    for place in places():
        if len(os.path.join(place, "variator-run-12345678", programs.PREFIX)) > LONGEST_PREFIX:
            continue
        try:
            path = tempfile.mkdtemp(prefix="variator-run-", dir=place)
        except OSError:
            continue
        reaper.watch_folder(path)
        return path
    if not _told:
        _told = True
        print(
            "runs: no memory file system for the exchange files ($XDG_RUNTIME_DIR, /dev/shm): "
            "each run keeps them in its run folder",
            file=sys.stderr,
            flush=True,
        )
    return None


def carry(folder: str, memory: str) -> None:
    """Copies the exchange files the run folder holds (its cfg file) into the memory folder."""
    for name in sorted(os.listdir(folder)):
        source = os.path.join(folder, name)
        if name.startswith(programs.PREFIX) and os.path.isfile(source):
            shutil.copyfile(source, os.path.join(memory, name))


def bring_back(memory: str, folder: str) -> None:
    """Copies every file of the memory folder into the run folder, then removes it. A copy
    that fails is said on the standard error and the others go on: the run's row and its
    output file do not depend on them."""
    try:
        for name in sorted(os.listdir(memory)):
            source = os.path.join(memory, name)
            if os.path.isfile(source) and not os.path.islink(source):
                try:
                    shutil.copyfile(source, os.path.join(folder, name), follow_symlinks=False)
                except OSError as e:
                    print(
                        f"runs: cannot copy {quoted(name)} back into {quoted_path(folder)}: "
                        f"{e.strerror}",
                        file=sys.stderr,
                        flush=True,
                    )
    finally:
        shutil.rmtree(memory, ignore_errors=True)
        reaper.folder_removed(memory)
