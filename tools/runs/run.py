"""One whole run in a folder of its own: the parameter files, both programs there, and the
run's row from its trace and its output file."""

import csv
import os
import subprocess
import sys
from typing import Callable, Optional, Sequence, TextIO

from variator_selector.trace import TRACE_HEADER

from runs import programs, row, settings as run_settings, supervise

TRACE_COLUMNS = TRACE_HEADER.strip().split(",")
# front_report --csv: the columns of its last line.
REPORT_COLUMNS = ("individuals", "nondominated", "front_points", "front_size", "hypervolume",
                  "hypervolume_max", "length")

DESCRIPTION = """One whole run in a new folder: writes the parameter files, runs the variator and the
selector there, and prints the run's CSV row under its header."""
EPILOG = "Prints the run's row under this header:\n  {header}"


def prepare(settings: run_settings.Settings, folder: str, examples: Optional[str] = None) -> None:
    """A new run folder holding the run's parameter files, made from the example files (those
    of the checkout or the installation unless others are given)."""
    if os.path.isdir(folder) and os.listdir(folder):
        raise programs.ToolError(f"{folder} exists and is not empty: each run needs a folder of its own")
    try:
        os.makedirs(folder, exist_ok=True)
    except OSError as e:
        raise programs.ToolError(f"cannot make {folder}: {e.strerror}") from None
    run_settings.parameter_files(settings, folder, examples or programs.examples(), programs.PREFIX)


def trace_rows(folder: str) -> list[tuple[str, str]]:
    """The trace as (generation, front_points) pairs; none when there is no trace."""
    try:
        with open(os.path.join(folder, "trace.csv"), newline="", encoding="utf-8") as f:
            reader = csv.reader(f)
            if next(reader, None) != TRACE_COLUMNS:
                return []
            g, p = TRACE_COLUMNS.index("generation"), TRACE_COLUMNS.index("front_points")
            return [(r[g], r[p]) for r in reader if len(r) == len(TRACE_COLUMNS)]
    except OSError:
        return []


def last_trace_line(folder: str) -> Optional[dict[str, str]]:
    """The last line of the trace as a mapping of its columns, or None."""
    try:
        with open(os.path.join(folder, "trace.csv"), "rb") as f:
            f.seek(0, os.SEEK_END)
            f.seek(max(0, f.tell() - 4096))
            last = f.read().decode("utf-8", "replace").rstrip("\n").split("\n")[-1]
    except OSError:
        return None
    values = last.split(",")
    if len(values) != len(TRACE_COLUMNS) or values[0] == TRACE_COLUMNS[0]:
        return None
    return dict(zip(TRACE_COLUMNS, values))


def output_numbers(folder: str, length: int) -> dict[str, str]:
    """front_report's numbers of the run's output file, or an empty mapping."""
    report = programs.binaries().front_report
    result = subprocess.run([report, "--csv", "--length", str(length),
                             os.path.join(folder, "output.txt")],
                            capture_output=True, text=True, check=False)
    lines = result.stdout.strip().split("\n")
    values = lines[-1].split(",") if result.returncode == 0 and lines else []
    return dict(zip(REPORT_COLUMNS, values)) if len(values) == len(REPORT_COLUMNS) else {}


def row_of(settings: run_settings.Settings, folder: str, status: int,
           seconds: Optional[float]) -> dict[str, object]:
    full = str(settings.length + 1)
    generations = trace_rows(folder)
    numbers = output_numbers(folder, settings.length)
    return {
        "seed": settings.seed, "variator_seed": settings.the_variator_seed,
        "length": settings.length, "alpha": settings.the_alpha, "mu": settings.pop,
        "lambda": settings.pop, "algorithm": settings.algorithm,
        "front_generation": next((g for g, p in generations if p == full), None),
        "generations": generations[-1][0] if generations else None,
        "front_points": numbers.get("front_points"), "front_size": numbers.get("front_size"),
        "hypervolume": numbers.get("hypervolume"),
        "hypervolume_max": numbers.get("hypervolume_max"),
        "wall_s": None if seconds is None else f"{seconds:.2f}", "status": status,
    }


def run(settings: run_settings.Settings, folder: str, log: TextIO = sys.stderr,
        watch: Optional[Callable[[], object]] = None, variator_prefix: Sequence[str] = ()
        ) -> tuple[dict[str, object], supervise.Run]:
    """Makes the run in folder; returns (row, supervised run)."""
    prepare(settings, folder)
    supervised = supervise.Run(folder, settings.algorithm, variator_prefix)
    try:
        supervised.start()
        status = supervised.wait(settings.wall_limit, watch)
    finally:
        supervised.stop()
    if status == supervise.WALL_LIMIT_STATUS:
        print(f"run in {folder} took longer than --wall-limit {settings.wall_limit} s: "
              "stopped it", file=log, flush=True)
    elif status != 0:
        print(f"run in {folder} failed: selector {supervised.status.get('selector', 'stopped')}, "
              f"variator {supervised.status.get('variator', 'stopped')}; see its "
              "selector.log and variator.log", file=log, flush=True)
    return row_of(settings, folder, status, supervised.seconds), supervised


def parser(cmd: str) -> run_settings.Parser:
    p = run_settings.Parser(f"{cmd} run", DESCRIPTION, EPILOG.format(header=row.HEADER))
    p.add_argument("folder", nargs="?", metavar="<run folder>", help="the run's folder, new or empty")
    p.add_argument("--no-build", dest="build", action="store_false",
                   help="install and build nothing: use the binaries already built (default: "
                   "install what is missing and bring the build up to date first, its messages "
                   "on the standard error)")
    p.add_argument("--peak-memory", action="store_true",
                   help="also print the variator's peak resident size on the standard error: "
                   '"variator peak resident N KiB"')
    run_settings.add_options(p)
    return p


def main(args: Sequence[str], cmd: str) -> int:
    namespace, rest = parser(cmd).known(args)
    if rest and rest[0].startswith("-"):
        raise run_settings.SettingsError(f"unknown option '{rest[0]}'")
    if rest or namespace.folder is None:
        raise run_settings.SettingsError("needs one run folder (see --help)")
    settings = run_settings.settings_from(run_settings.given(namespace))
    programs.ready(namespace.build, settings.algorithm, sys.stderr)
    values, supervised = run(settings, os.path.abspath(namespace.folder))
    sys.stdout.write(row.text(values))
    if namespace.peak_memory and supervised.variator_usage is not None:
        # Linux counts ru_maxrss in KiB.
        print(f"variator peak resident {supervised.variator_usage.ru_maxrss} KiB", file=sys.stderr)
    status = values["status"]
    return status if isinstance(status, int) else 1
