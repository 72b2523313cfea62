"""A runtime study from a plan file to a report page: every run of every group of the plan
(an algorithm with its operator settings) in one pool, the longest expected runs first,
then the statistics, the figures and index.html, all in one study folder. Each group's
runs stay a sweep folder of their own (runs/<group>), so a rerun into the same study folder
makes only the runs still missing."""

import csv
import dataclasses
import datetime
import os
import shutil
from typing import Dict, List, Optional, Sequence, Tuple

from runs import exchange, pool, programs, slurm, sweep
from runs import plan as sweep_plan
from runs.settings import Once, Parser, SettingsError, whole_number

from . import plan as study_plan

DESCRIPTION = """A runtime study from a plan file to a report page: every run of every group of the plan
in one pool, then the statistics, the figures and index.html, all in one study folder. The Slurm
options submit each group's runs as job arrays instead, as the sweep does; see
  {cmd} sweep --help"""


@dataclasses.dataclass
class Options:
    """A study's command line."""

    plan: str
    out: Optional[str] = None
    report: bool = False
    jobs: Optional[int] = None
    build: bool = True
    cluster: slurm.Options = dataclasses.field(default_factory=slurm.Options)


def parser(cmd: str) -> Parser:
    p = Parser(f"{cmd} study", DESCRIPTION.format(cmd=cmd))
    p.add_argument("plan", metavar="PLAN", help="the plan file (see examples/study.plan)")
    p.add_argument(
        "--out",
        action=Once,
        metavar="DIR",
        help="study folder (default runs/study-<plan name>); a rerun into it makes "
        "only the runs still missing, and a folder of another plan is refused",
    )
    p.add_argument(
        "--report",
        action="store_true",
        help="make no runs: the tables, figures and page from the runs finished so far",
    )
    p.add_argument(
        "--jobs",
        action=Once,
        metavar="N",
        help="runs at once on this machine, all groups in one pool, the longest "
        f"expected runs first (default: {pool.RUNS_PER_CORE} per core that this "
        f"process may use, its CPU affinity: {pool.default_jobs()})",
    )
    p.add_argument(
        "--no-build",
        dest="build",
        action="store_false",
        help="install and build nothing: use the binaries already built",
    )
    exchange.add_option(p)
    slurm.add_options(p)
    return p


def parse(args: Sequence[str], cmd: str = "runs") -> Options:
    if not args or args[0].startswith("-") and args[0] not in ("-h", "--help"):
        raise SettingsError("needs the plan file first (see --help)")
    namespace = parser(cmd).words(args)
    jobs = None if namespace.jobs is None else whole_number("--jobs", namespace.jobs, 1)
    return Options(
        namespace.plan,
        namespace.out,
        namespace.report,
        jobs,
        namespace.build,
        slurm.options(namespace, jobs),
    )


def group_folders(plan: Dict, out: str) -> List[Tuple[str, sweep.Folder]]:
    """(group name, sweep folder) of every sweep of every group, its plan made from the
    study's."""
    folders = []
    for group in study_plan.groups(plan):
        for part in study_plan.sweeps(plan, group):
            try:
                made = sweep_plan.Plan(
                    dict(study_plan.run_options(plan, group), **part.options), part.runs
                )
            except SettingsError as e:
                raise SettingsError(f"group {group[0]}: {e}") from None
            folders.append((group[0], sweep.Folder(os.path.join(out, part.folder), made)))
    return folders


def make_runs(plan: Dict, out: str, o: Options, cmd: str) -> bool:
    """Runs every missing run of the study; returns True when all went well."""
    folders = group_folders(plan, out)
    locks = [sweep.open_folder(f.out, f.plan) for _, f in folders]
    try:
        planned = study_plan.run_count(plan)
        todo = sum(len(f.todo()) for _, f in folders)
        print(
            f"== study '{plan['name']}': {planned} runs planned, {planned - todo} finished, "
            f"in {out}",
            flush=True,
        )
        if todo == 0:
            return all(sweep.collect(f, open(os.devnull, "w")) for _, f in folders)
        programs.ready(o.build, "semo")
        for algorithm in plan["algorithms"]:
            programs.ready(False, algorithm)
        names = {id(f): name for name, f in folders}
        if o.cluster.slurm:
            return submit(out, folders, o, cmd)
        jobs = o.jobs or pool.default_jobs()
        print(f"== {todo} runs to run, {jobs} at a time, every group in one pool", flush=True)
        started = datetime.datetime.now()
        ok = sweep.run_local(
            [f for _, f in folders],
            jobs,
            planned,
            planned - todo,
            lambda f, i: f"{f.describe(i)} ({names[id(f)]})",
        )
        seconds = (datetime.datetime.now() - started).total_seconds()
        record_timing(out, seconds, todo, jobs)
        for _, f in folders:
            ok = sweep.collect(f) and ok
        return ok
    finally:
        for lock in locks:
            lock.close()


def submit(out: str, folders: List[Tuple[str, sweep.Folder]], o: Options, cmd: str) -> bool:
    """Each group's runs as job arrays; the timing line has 0 for the runs at once, which the
    cluster decides."""
    started = datetime.datetime.now()
    ids, count = [], 0
    for name, f in folders:
        todo = f.todo()
        count += len(todo)
        if todo:
            print(f"== group {name}: {len(todo)} runs to submit", flush=True)
            ids.append(slurm.submit(f.out, todo, o.cluster.sbatch, o.cluster.array_limit))
    jobs = ",".join(ids)
    if not o.cluster.wait:
        print(
            f"== submitted jobs {jobs}; once they have ended, the same command with "
            "--report makes the page"
        )
        return True
    submitted = [f.out for _, f in folders if os.path.exists(os.path.join(f.out, "slurm"))]
    slurm.wait_for_jobs(
        submitted,
        jobs,
        count,
        f"once they have ended, {cmd} study " f"{o.plan} --out {out} --report makes the page",
    )
    record_timing(out, (datetime.datetime.now() - started).total_seconds(), count, 0)
    ok = True
    for _, f in folders:
        ok = sweep.collect(f) and ok
    return ok


def record_timing(out: str, seconds: float, made: int, jobs: int) -> None:
    """What the runs of one invocation took; these figures change from run to run and so
    stay out of summary.csv."""
    path = os.path.join(out, "timing.csv")
    new = not os.path.exists(path)
    with open(path, "a", encoding="utf-8") as f:
        if new:
            f.write("group,seconds,runs,jobs,cores\n")
        # The cores of this process's CPU affinity, which the runs inherit.
        f.write(f"all,{round(seconds)},{made},{jobs},{len(os.sched_getaffinity(0))}\n")


def timing(folder: str) -> Tuple[str, Optional[float]]:
    """What the runs of the study took, from timing.csv."""
    path = os.path.join(folder, "timing.csv")
    if not os.path.exists(path):
        return "<p>No timing recorded.</p>", None
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.DictReader(f))
    seconds = sum(float(r["seconds"]) for r in rows)
    made = sum(int(r["runs"]) for r in rows)
    rate = made * 3600 / seconds if seconds > 0 else None
    text = (
        f"<p>{made} runs made in {seconds:.0f} s of wall time over {len(rows)} "
        f"invocation(s), at most {max(int(r['jobs']) for r in rows)} at once"
        + (f": {rate:.0f} runs per hour" if rate else "")
        + ".</p>"
    )
    return text, rate


def report(plan: Dict, plan_path: str, folder: str, cmd: str) -> None:
    from . import analyse, page, plots

    runs, failed = analyse.load(plan, folder)
    finished = sum(len(g) for g in runs.values())
    planned = study_plan.run_count(plan)
    summary = analyse.summary_rows(plan, runs)
    fixed = analyse.fixed_target_rows(plan, runs)
    scaling = analyse.scaling_rows(plan, runs)
    comparisons = analyse.comparison_rows(plan, runs)
    local_slopes = analyse.local_slope_rows(plan, runs)
    analyse.write_csv(os.path.join(folder, "summary.csv"), analyse.SUMMARY_COLUMNS, summary)
    analyse.write_csv(os.path.join(folder, "fixed_target.csv"), analyse.FIXED_TARGET_COLUMNS, fixed)
    analyse.write_csv(os.path.join(folder, "scaling.csv"), analyse.SCALING_COLUMNS, scaling)
    analyse.write_csv(
        os.path.join(folder, "comparisons.csv"), analyse.COMPARISON_COLUMNS, comparisons
    )
    analyse.write_csv(
        os.path.join(folder, "local_slopes.csv"), analyse.LOCAL_SLOPE_COLUMNS, local_slopes
    )
    plots.runtime(plan, runs, scaling, folder)
    plots.ecdf(plan, runs, folder)
    plots.progress(plan, runs, folder)
    plots.fronts(plan, runs, folder)
    with open(plan_path, encoding="utf-8") as f:
        plan_text = f.read()
    timing_text, _ = timing(folder)
    page.write(
        os.path.join(folder, "index.html"),
        {
            "name": plan["name"],
            "partial": finished + len(failed) < planned,
            "finished": finished,
            "planned": planned,
            "failed": failed,
            "budget": plan["budget"],
            "summary": summary,
            "scaling": scaling,
            "fixed_target": fixed,
            "comparisons": comparisons,
            "local_slopes": local_slopes,
            "timing": timing_text,
            "plan_text": plan_text,
            "machine": page.machine(programs.REPO),
            "folder": folder,
            "rerun": f"{cmd} study {os.path.join(folder, 'plan.txt')} --out {folder}",
        },
    )
    print(
        f"study page: {os.path.join(folder, 'index.html')}"
        + (
            f" (partial: {finished + len(failed)} of {planned} runs)"
            if finished + len(failed) < planned
            else ""
        )
    )


def main(args: Sequence[str], cmd: str) -> int:
    o = parse(args, cmd)
    try:
        plan = study_plan.read(o.plan)
    except study_plan.PlanError as e:
        raise SettingsError(str(e)) from None
    # The figures and tables need Python's numerical packages; the runs need the build.
    programs.install("study")
    out = os.path.abspath(o.out or os.path.join(programs.RUNS, f"study-{plan['name']}"))
    os.makedirs(os.path.join(out, "runs"), exist_ok=True)
    stored = os.path.join(out, "plan.txt")
    if os.path.exists(stored):
        with open(o.plan, "rb") as a, open(stored, "rb") as b:
            if a.read() != b.read():
                raise programs.ToolError(
                    f"{out} holds the study of another plan ({stored}): " "give another --out"
                )
    else:
        shutil.copyfile(o.plan, stored)
    ok = True
    if not o.report:
        ok = make_runs(plan, out, o, cmd)
        if o.cluster.slurm and not o.cluster.wait:
            return 0
    report(plan, stored, out, cmd)
    return 0 if ok else 1
