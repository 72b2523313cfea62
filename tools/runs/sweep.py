"""Many independent runs, each in a folder of its own, summed up in one CSV file with a
row per run: in one pool on the local cores or as Slurm job arrays. The sweep folder keeps
the sweep's plan, so the same sweep started again into it runs only what has not finished."""

import dataclasses
import datetime
import fcntl
import os
import shutil
import sys
from typing import IO, Callable, Optional, Sequence, TextIO

from runs import exchange, files, pool, programs, row, run, settings as run_settings, slurm
from runs import plan as sweep_plan
from runs.settings import Once, SettingsError
from variator_selector.errors import quoted, quoted_path

DESCRIPTION = """Many runs, each in a folder of its own, summed up in one CSV file with a row per run.
  {cmd} sweep --collect DIR writes DIR/sweep.csv from the rows there.
LIST is numbers and ranges joined by commas, such as 1-10 or 16,32,64; a value listed twice
is refused."""
EPILOG = """The sweep ends with status 0 when every run of the plan finished with status 0. Otherwise
it lists each failed run (its row's status, its log) and each missing run (no row: killed,
by a time or memory limit say, or never run; the log of its task) and ends with status 1.
Each Slurm task runs, INDEX from 0 in the order of the plan's runs,
  {cmd} sweep --task DIR INDEX
"""
PER_RUN = ("--length", "--pop", "--seed", "--variator-seed")
# Seconds a resumed run waits for the programs of its killed try to let go of its folder.
IN_USE_WAIT = 10.0


class Folder:
    """A sweep folder and its plan."""

    def __init__(self, out: str, plan: sweep_plan.Plan) -> None:
        self.out = out
        self.plan = plan

    def run_dir(self, index: int) -> str:
        seed, length, pop = self.plan.runs[index]
        return os.path.join(self.out, f"s{seed}-l{length}-p{pop}")

    def row(self, index: int) -> Optional[dict[str, str]]:
        return row.read(self.run_dir(index) + ".row")

    def status(self, index: int) -> Optional[str]:
        """The status in the run's row, or None when it has no row."""
        values = self.row(index)
        return None if values is None else values["status"]

    def todo(self) -> list[int]:
        return [i for i in range(len(self.plan.runs)) if self.status(i) != "0"]

    def describe(self, index: int) -> str:
        seed, length, pop = self.plan.runs[index]
        return f"seed {seed}, length {length}, pop {pop}"


def run_task(folder: Folder, index: int) -> tuple[str, bool]:
    """One run of the plan, as each local job and each Slurm task runs it: an emptied
    folder, the run, and its row put in place whole or not at all. Returns (line, ok); a
    folder that cannot be had fails this run alone."""
    if not 0 <= index < len(folder.plan.runs):
        raise SettingsError(f"{folder.out} has no run {index}")
    settings = folder.plan.settings(index)
    where = folder.run_dir(index)
    try:
        for leftover in (where + ".row", where + ".log", where + ".row" + files.PART):
            if os.path.lexists(leftover):
                os.remove(leftover)
        lock = emptied(where)
    except (programs.ToolError, OSError) as e:
        return f"{folder.describe(index)}: no row, {logged(where, failure(e))}", False
    try:
        with open(where + ".log", "w", encoding="utf-8") as log:
            values, _ = run.run(settings, where, log, lock=lock)
    except (programs.ToolError, OSError) as e:
        lock.close()
        logged(where, failure(e))
        return f"{folder.describe(index)}: no row, see {where}.log", False
    row.write(where + ".row", values)
    front = values["front_generation"] if values["front_generation"] is not None else "never"
    return (
        f"{folder.describe(index)}: front at {front}, {values['generations'] or 0} "
        f"generations, status {values['status']}"
    ), values["status"] == 0


def logged(where: str, text: str) -> str:
    """Adds text to the run's log, as far as it can be written; returns text."""
    try:
        with open(where + ".log", "a", encoding="utf-8") as log:
            log.write(text + "\n")
    except OSError:
        pass
    return text


def failure(e: Exception) -> str:
    if isinstance(e, OSError):
        return f"{e.strerror or e} ({quoted_path(e.filename or '')})"
    return str(e)


def emptied(where: str) -> IO[bytes]:
    """The run folder, made or emptied of an earlier try, under its lock; the programs of a
    run whose tool was killed may still hold it for a moment while the reaper ends them."""
    if os.path.islink(where) or (os.path.lexists(where) and not os.path.isdir(where)):
        os.remove(where)
    os.makedirs(where, exist_ok=True)
    lock = run.lock_folder(where, IN_USE_WAIT)
    try:
        for name in os.listdir(where):
            path = os.path.join(where, name)
            if name == run.LOCK:
                continue
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.remove(path)
    except BaseException:
        lock.close()
        raise
    return lock


def collect(folder: Folder, out: TextIO = sys.stdout) -> bool:
    """Writes DIR/sweep.csv, the header and every row there in the order of the plan, and
    reports the runs without a finished row; returns True when there is none."""
    rows = [folder.row(i) for i in range(len(folder.plan.runs))]
    path = os.path.join(folder.out, "sweep.csv")
    files.write_whole(path, row.HEADER + "\n" + "".join(row.line(r) + "\n" for r in rows if r))
    failed = missing = 0
    for i, values in enumerate(rows):
        if values is None:
            missing += 1
            print(
                f"   missing  {folder.describe(i)}: no row (killed, by a time or memory limit "
                f"say, or never run), log {log_of(folder, i)}",
                file=out,
            )
        elif values["status"] != "0":
            failed += 1
            print(
                f"   failed   {folder.describe(i)}: status {values['status']}, "
                f"log {log_of(folder, i)}",
                file=out,
            )
    count = len(rows)
    print(
        f"== {path}: {count - failed - missing} of {count} runs finished, {failed} failed, "
        f"{missing} missing",
        file=out,
        flush=True,
    )
    return failed + missing == 0


def log_of(folder: Folder, index: int) -> str:
    """The Slurm task's output when the run has no row and a task last ran it, the run's
    own log otherwise."""
    task = slurm.last_task(folder.out, index)
    if task and folder.row(index) is None:
        return task
    return folder.run_dir(index) + ".log"


def open_folder(out: str, plan: sweep_plan.Plan) -> TextIO:
    """Makes or checks the sweep folder for the plan and locks it; returns the lock's file,
    held open for the sweep's life."""
    try:
        os.makedirs(out, exist_ok=True)
    except OSError as e:
        raise programs.ToolError(f"cannot make {out}: {e.strerror}") from None
    if os.path.exists(os.path.join(out, sweep_plan.NAME)):
        stored = sweep_plan.read(out)
        if stored.text() != plan.text():
            raise SettingsError(
                f"{out} holds another sweep: its plan ({os.path.join(out, sweep_plan.NAME)}) "
                "differs from this one; use another --out folder\n"
                + "\n".join(plan.differences(stored))
            )
    elif os.path.exists(os.path.join(out, sweep_plan.OLD_NAME)):
        sweep_plan.read(out)
    elif os.listdir(out):
        raise SettingsError(
            f"{out} is not empty and holds no sweep: each sweep needs a " "folder of its own"
        )
    else:
        sweep_plan.write(out, plan)
    # Two sweeps at once in one folder would run the same runs into the same folders.
    lock = open(os.path.join(out, "lock"), "w", encoding="utf-8")  # noqa: SIM115
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        lock.close()
        raise programs.ToolError(f"another sweep is running in {out}") from None
    jobs = slurm.sweep_jobs(out)
    if jobs:
        left = slurm.queued_jobs(jobs)
        if left is None:
            raise programs.ToolError(
                f"squeue cannot tell whether the jobs {jobs} of this sweep " "have ended"
            )
        if left:
            raise programs.ToolError(
                f"jobs {left} of this sweep are still queued or running: "
                "let them end (then collect) or scancel them first"
            )
    return lock


def task_weights(folder: Folder, indices: Sequence[int]) -> dict[int, float]:
    return {i: pool.expected_cost(folder.plan.settings(i)) for i in indices}


@dataclasses.dataclass
class Options:
    """A sweep's command line: its lists as given, its folders, how it runs and the options
    (field and text) passed to every run."""

    seeds: str = "1-4"
    lengths: str = "16"
    pops: str = "16"
    out: Optional[str] = None
    jobs: Optional[int] = None
    build: bool = True
    collect: Optional[str] = None
    run: dict[str, str] = dataclasses.field(default_factory=dict)
    cluster: slurm.Options = dataclasses.field(default_factory=slurm.Options)


def parser(cmd: str) -> run_settings.Parser:
    p = run_settings.Parser(f"{cmd} sweep", DESCRIPTION.format(cmd=cmd), EPILOG.format(cmd=cmd))
    add = p.add_argument
    add(
        "--seeds",
        action=Once,
        metavar="LIST",
        help="selector seeds; each run's variator seed is the same (default 1-4)",
    )
    add("--lengths", action=Once, metavar="LIST", help="bit string lengths (default 16)")
    add("--pops", action=Once, metavar="LIST", help="mu = lambda values (default 16)")
    add(
        "--out",
        action=Once,
        metavar="DIR",
        help="sweep folder (default: runs/sweep-<date>); the CSV is DIR/sweep.csv. The same "
        "sweep into the same folder again runs only the runs without a finished row (status "
        "0), each in an emptied folder; a folder that holds another sweep (its stored plan, "
        "DIR/plan.json, differs) is refused.",
    )
    add(
        "--jobs",
        action=Once,
        metavar="N",
        help="runs at once on this machine (default: "
        f"{pool.RUNS_PER_CORE} per core, {pool.default_jobs()})",
    )
    add(
        "--no-build",
        dest="build",
        action="store_false",
        help="install and build nothing: use the binaries already built (default: install "
        "what is missing and bring the build up to date first)",
    )
    add(
        "--collect",
        action=Once,
        metavar="DIR",
        help="write DIR/sweep.csv from the rows there, report the runs without one",
    )
    exchange.add_option(p)
    slurm.add_options(p)
    run_settings.add_options(p, PER_RUN)
    return p


def parse(args: Sequence[str], cmd: str = "runs") -> Options:
    """The sweep's own options and the run options."""
    namespace, rest = parser(cmd).known(args)
    if rest:
        if rest[0] in PER_RUN:
            raise SettingsError(f"{rest[0]} is set per run: use --lengths, --pops or --seeds")
        raise SettingsError(f"unknown option {quoted(rest[0])} (see --help)")
    jobs = (
        None if namespace.jobs is None else run_settings.whole_number("--jobs", namespace.jobs, 1)
    )
    o = Options(
        out=namespace.out,
        jobs=jobs,
        build=namespace.build,
        collect=namespace.collect,
        run=run_settings.given(namespace),
        cluster=slurm.options(namespace, jobs),
    )
    for name in ("seeds", "lengths", "pops"):
        if getattr(namespace, name) is not None:
            setattr(o, name, getattr(namespace, name))
    return o


def make_plan(o: Options) -> sweep_plan.Plan:
    seeds = run_settings.distinct(
        "--seeds", run_settings.number_list("--seeds", o.seeds, 0, run_settings.UINT64_MAX)
    )
    lengths = run_settings.distinct(
        "--lengths", run_settings.number_list("--lengths", o.lengths, 1)
    )
    pops = run_settings.distinct("--pops", run_settings.number_list("--pops", o.pops, 1))
    return sweep_plan.make(o.run, seeds, lengths, pops)


def run_local(
    folders: Sequence[Folder],
    jobs: int,
    planned: Optional[int] = None,
    before: int = 0,
    describe: Optional[Callable[[Folder, int], str]] = None,
) -> bool:
    """Runs the runs to do of every folder in one pool, the longest expected first."""
    tasks: list[pool.Task] = []
    for folder in folders:
        for index, weight in task_weights(folder, folder.todo()).items():
            label = describe(folder, index) if describe else None
            tasks.append(
                (
                    weight,
                    task_function(folder, index, label),
                    generations_so_far(folder.run_dir(index)),
                )
            )
    progress = pool.Progress([t[0] for t in tasks], before, planned, jobs=jobs)
    return pool.run_all(tasks, jobs, progress)


def generations_so_far(where: str) -> pool.Watch:
    """What the progress line reads of a run going on: the generation of its trace's last
    line, or None before it has one."""

    def watch() -> Optional[int]:
        last = run.last_trace_line(where)
        return int(last["generation"]) if last and last["generation"].isdigit() else None

    return watch


def task_function(
    folder: Folder, index: int, label: Optional[str]
) -> Callable[[], tuple[str, bool]]:
    def work() -> tuple[str, bool]:
        line, ok = run_task(folder, index)
        return (f"{label}: {line.split(': ', 1)[1]}" if label else line), ok

    return work


def main(args: Sequence[str], cmd: str) -> int:
    if args[:1] == ["--task"]:
        return task_command(args)
    o = parse(args, cmd)
    if o.collect:
        return collect_command(os.path.abspath(o.collect))
    plan = make_plan(o)
    stamp = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
    out = os.path.abspath(o.out or os.path.join(programs.RUNS, f"sweep-{stamp}-{os.getpid()}"))
    if o.cluster.slurm:
        slurm.check_folder(out)
    lock = open_folder(out, plan)
    try:
        return run_sweep(Folder(out, plan), o, cmd)
    finally:
        lock.close()


def task_command(args: Sequence[str]) -> int:
    """--task DIR INDEX: one run of a sweep folder's plan, as a Slurm task runs it."""
    if len(args) != 3:
        raise SettingsError("--task needs the sweep folder and a run index")
    folder = Folder(os.path.abspath(args[1]), sweep_plan.read(os.path.abspath(args[1])))
    line, ok = run_task(folder, run_settings.whole_number("--task", args[2]))
    print(f"   {line}", flush=True)
    return 0 if ok else 1


def collect_command(out: str) -> int:
    folder = Folder(out, sweep_plan.read(out))
    ids = slurm.sweep_jobs(out)
    left = slurm.queued_jobs(ids) if ids else ""
    if left:
        print(
            f"== jobs {left} of this sweep are still queued or running: their runs show "
            "as missing"
        )
    return 0 if collect(folder) else 1


def run_sweep(folder: Folder, o: Options, cmd: str) -> int:
    """The runs of the locked sweep folder that have no finished row, here or as Slurm job
    arrays, and the CSV of them all."""
    out, todo, count = folder.out, folder.todo(), len(folder.plan.runs)
    if not todo:
        print(f"== all {count} runs of {out} have finished")
        return 0 if collect(folder) else 1
    programs.ready(o.build, folder.plan.base.algorithm)
    started = datetime.datetime.now()
    if o.cluster.slurm:
        print(f"== {len(todo)} of {count} runs to submit, from {out}", flush=True)
        ids = slurm.submit(out, todo, o.cluster.sbatch, o.cluster.array_limit)
        if not o.cluster.wait:
            print(f"== submitted jobs {ids}; once they have ended: {cmd} sweep --collect {out}")
            return 0
        slurm.wait_for_jobs(
            [out], ids, len(todo), f"collect later with {cmd} sweep --collect {out}"
        )
    else:
        jobs = o.jobs or pool.default_jobs()
        print(f"== {len(todo)} of {count} runs to run, {jobs} at a time, in {out}", flush=True)
        run_local([folder], jobs)
    print(f"== done in {(datetime.datetime.now() - started).seconds} s")
    return 0 if collect(folder) else 1
