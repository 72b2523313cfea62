"""The sweep's Slurm back end: one array task per run, in as many arrays as the cluster's
MaxArraySize asks for, and the queue watched until they have left it.

DIR/slurm/tasks gets "run job task" for each run submitted; DIR/slurm/sweep.sbatch is the
batch script, whose one argument is the first run index of its array."""

import argparse
import dataclasses
import os
import re
import shlex
import shutil
import subprocess
import time
from typing import NamedTuple, Optional, Sequence

from runs import exchange, files, programs
from runs.settings import Once, SettingsError, whole_number
from variator_selector.errors import quoted, quoted_path

SBATCH_OPTIONS = ("--partition", "--account", "--qos", "--time", "--mem", "--cpus-per-task")
DEFAULT_MAX_ARRAY_SIZE = 1001
# A value becomes part of an #SBATCH line: white space or a control character would end
# the option or start a new line of the script.
SAFE_VALUE = re.compile(r"[^\s\x00-\x1f\x7f]+")


def safe(value: str) -> bool:
    """Whether value can stand in an #SBATCH line: no white space or control character, and
    text the script can be written in (a byte that is not UTF-8 reaches here escaped)."""
    try:
        value.encode("utf-8")
    except UnicodeEncodeError:
        return False
    return SAFE_VALUE.fullmatch(value) is not None


class Task(NamedTuple):
    """A line of DIR/slurm/tasks: the run's index in the plan, its job and its array task."""

    run: str
    job: str
    task: str


@dataclasses.dataclass
class Options:
    """The Slurm options of a sweep or a study: whether to submit, whether to wait for the
    jobs, the #SBATCH options ("--time=10") and the tasks of an array at once."""

    slurm: bool = False
    wait: bool = True
    sbatch: list[str] = dataclasses.field(default_factory=list)
    array_limit: Optional[int] = None


def add_options(parser: argparse.ArgumentParser) -> None:
    group = parser.add_argument_group(
        "Slurm",
        """\
One array task per run, each in its folder. The repository, its build folder and the output
folder must be on a file system that the nodes share; the programs are built once, here,
before submitting, and each task runs them there. A value passed to sbatch holds no white
space or control characters.""",
    )
    group.add_argument(
        "--slurm",
        action="store_true",
        help="submit the runs as job arrays (sbatch) instead of running them here",
    )
    for flag in SBATCH_OPTIONS:
        group.add_argument(
            flag,
            action=Once,
            metavar="N" if flag == "--cpus-per-task" else "V",
            help=f"sbatch's {flag} (default: the cluster's own)",
        )
    group.add_argument(
        "--array-limit",
        action=Once,
        metavar="N",
        help="at most N tasks of an array at once (--array=...%%N)",
    )
    group.add_argument(
        "--no-wait",
        dest="wait",
        action="store_false",
        help="submit, print the job ids and end; collect the rows later",
    )


def options(namespace: argparse.Namespace, jobs: Optional[int]) -> Options:
    """The Slurm options given, each value checked, and checked against the --jobs of a run
    on this machine."""
    o = Options(slurm=namespace.slurm, wait=namespace.wait)
    for flag in SBATCH_OPTIONS:
        value = getattr(namespace, flag[2:].replace("-", "_"))
        if value is not None:
            o.sbatch.append(sbatch_option(flag, value))
    if namespace.array_limit is not None:
        o.array_limit = whole_number("--array-limit", namespace.array_limit, 1)
    if not o.slurm and (o.sbatch or o.array_limit or not o.wait):
        raise SettingsError(
            "--partition, --account, --qos, --time, --mem, --cpus-per-task, "
            "--array-limit and --no-wait go with --slurm"
        )
    if o.slurm and jobs:
        raise SettingsError("--jobs is for a sweep on this machine, not with --slurm")
    return o


def sbatch_option(flag: str, value: str) -> str:
    if flag == "--cpus-per-task":
        whole_number(flag, value, 1)
    elif not safe(value):
        raise SettingsError(
            f"{flag} takes no white space or control characters, and UTF-8 "
            f"text only, got {quoted(value)}"
        )
    return f"{flag}={value}"


def check_folder(out: str) -> None:
    if not safe(out):
        raise SettingsError(
            "a Slurm sweep's folder cannot hold white space or control "
            f"characters, nor bytes that are not UTF-8 (#SBATCH lines): "
            f"{quoted_path(out)}"
        )


def tasks_file(out: str) -> str:
    return os.path.join(out, "slurm", "tasks")


def read_tasks(out: str) -> list[Task]:
    """[(run, job, task)] of every run submitted so far."""
    try:
        with open(tasks_file(out), encoding="utf-8") as f:
            entries = [line.split() for line in f]
    except OSError:
        return []
    return [Task(*e) for e in entries if len(e) == 3 and all(v.isdigit() for v in e)]


def sweep_jobs(out: str) -> str:
    """The ids of the jobs submitted for the sweep so far, joined by commas."""
    return ",".join(sorted({job for _, job, _ in read_tasks(out)}, key=int))


def last_task(out: str, index: int) -> Optional[str]:
    """The output file of the task that last ran run index, or None."""
    found = [(job, task) for run, job, task in read_tasks(out) if int(run) == index]
    if not found:
        return None
    job, task = found[-1]
    return os.path.join(out, "slurm", f"{job}_{task}.out")


def queued_jobs(ids: str) -> Optional[str]:
    """The jobs among ids still queued or running, joined by commas; None when the
    controller cannot be asked. squeue refuses a list of ids none of which it still knows:
    those jobs are done; where there is no squeue, no job of the sweep runs here."""
    if not shutil.which("squeue"):
        return ""
    result = subprocess.run(
        ["squeue", "-h", "-j", ids, "-o", "%F"], capture_output=True, text=True, check=False
    )
    if result.returncode != 0:
        return "" if "Invalid job id" in result.stdout + result.stderr else None
    return ",".join(sorted(set(result.stdout.split()), key=int))


def ranges(numbers: Sequence[int]) -> str:
    """Sorted numbers joined into ranges: 0 1 2 5 7 8 gives 0-2,5,7-8."""
    parts: list[list[int]] = []
    for n in numbers:
        if parts and n == parts[-1][1] + 1:
            parts[-1][1] = n
        else:
            parts.append([n, n])
    return ",".join(f"{a}" if a == b else f"{a}-{b}" for a, b in parts)


def max_array_size() -> int:
    result = subprocess.run(
        ["scontrol", "show", "config"], capture_output=True, text=True, check=False
    )
    for line in result.stdout.splitlines():
        words = line.split()
        if (
            len(words) >= 3
            and words[0] == "MaxArraySize"
            and re.fullmatch(r"[1-9][0-9]*", words[2])
        ):
            return int(words[2])
    return DEFAULT_MAX_ARRAY_SIZE


def batch_script(out: str, options: Sequence[str]) -> str:
    lines = [
        "#!/bin/bash",
        f"#SBATCH --job-name=sweep-{os.path.basename(out)}",
        f"#SBATCH --output={out}/slurm/%A_%a.out",
    ]
    lines += [f"#SBATCH {option}" for option in options]
    lines.append(f"export BUILD_DIR={shlex.quote(programs.build_dir())}")
    keep = f" {exchange.OPTION}" if exchange.in_run_folder() else ""
    lines.append(
        f"exec {programs.PYTHON} {shlex.quote(programs.PACKAGE)} sweep{keep} --task "
        f"{shlex.quote(out)} $((SLURM_ARRAY_TASK_ID + $1))"
    )
    return "\n".join(lines) + "\n"


def submit(
    out: str, todo: Sequence[int], options: Sequence[str], array_limit: Optional[int]
) -> str:
    """Submits the runs to do as job arrays. A task's index must be below the cluster's
    MaxArraySize, so a larger sweep goes in several arrays, each numbering its tasks from
    0. Returns the job ids, joined by commas."""
    largest = max_array_size()
    os.makedirs(os.path.join(out, "slurm"), exist_ok=True)
    script = os.path.join(out, "slurm", "sweep.sbatch")
    files.write_whole(script, batch_script(out, options))
    ids: list[str] = []
    for first in range(0, max(todo) + 1, largest):
        indices = [i - first for i in todo if first <= i < first + largest]
        if not indices:
            continue
        array = ranges(indices) + (f"%{array_limit}" if array_limit else "")
        result = subprocess.run(
            ["sbatch", "--parsable", f"--array={array}", script, str(first)],
            capture_output=True,
            text=True,
            check=False,
        )
        job = result.stdout.strip().split(";")[0]
        if result.returncode != 0 or not job.isdigit():
            going = f" (jobs {','.join(ids)} were submitted and go on)" if ids else ""
            raise programs.ToolError(
                f"sbatch refused the runs from {first} on{going}: " f"{result.stderr.strip()}"
            )
        with open(tasks_file(out), "a", encoding="utf-8") as f:
            f.write("".join(f"{i + first} {job} {i}\n" for i in indices))
        ids.append(job)
        print(
            f"   job {job}: {len(indices)} of the runs from {first} on (--array={array})",
            flush=True,
        )
    return ",".join(ids)


def new_rows(out: str) -> int:
    """Rows written in the sweep folder since its batch script."""
    since = os.path.getmtime(os.path.join(out, "slurm", "sweep.sbatch"))
    return sum(
        1
        for n in os.listdir(out)
        if n.endswith(".row") and os.path.getmtime(os.path.join(out, n)) >= since
    )


def wait_for_jobs(outs: Sequence[str], jobs: str, count: int, later: str) -> None:
    """Polls squeue until the jobs of the sweep folders outs have left the queue, printing
    how many runs have a new row; every second at first, less often the longer it takes,
    at most every 30 s."""
    pause, shown = 1.0, -1
    try:
        while True:
            left = queued_jobs(jobs)
            if left == "":
                break
            if left is None:
                print("   (squeue did not answer: asking again)", flush=True)
            rows = sum(new_rows(out) for out in outs)
            if rows != shown:
                print(f"   {rows} of {count} runs done", flush=True)
                shown = rows
            time.sleep(pause)
            pause = min(pause * 1.25, 30.0)
    except KeyboardInterrupt:
        print(f"\n== the jobs go on: {later} (or scancel {jobs})", flush=True)
        raise
