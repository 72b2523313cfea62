"""One whole run in a folder of its own: the parameter files, both programs there, and the
run's row from its trace and its output file."""

import csv
import fcntl
import os
import subprocess
import sys
import time
from typing import IO, Callable, Optional, Sequence, TextIO

from variator_selector.errors import quoted, quoted_path
from variator_selector.trace import TRACE_HEADER

from runs import exchange, programs, row, settings as run_settings, sizes, supervise

# The run folder's lock: held by the tool and inherited by both programs.
LOCK = "lock"

TRACE_COLUMNS = TRACE_HEADER.strip().split(",")
# front_report --csv: the columns of its last line.
REPORT_COLUMNS = (
    "individuals",
    "nondominated",
    "front_points",
    "front_size",
    "hypervolume",
    "hypervolume_max",
    "length",
)

DESCRIPTION = """One whole run in a new folder: writes the parameter files, runs the variator and the
selector there, and prints the run's CSV row under its header."""
EPILOG = "Prints the run's row under this header:\n  {header}"


def prepare(
    settings: run_settings.Settings, folder: str, examples: Optional[str] = None
) -> IO[bytes]:
    """Claims a new run folder (claim) and writes the run's parameter files into it, made from
    the example files (those of the checkout or the installation unless others are given);
    returns the folder's lock."""
    lock = claim(folder)
    try:
        run_settings.parameter_files(
            settings, folder, examples or programs.examples(), programs.PREFIX
        )
    except BaseException:
        lock.close()
        raise
    return lock


def claim(folder: str) -> IO[bytes]:
    """Makes the run folder, or takes an empty one, and returns its lock, held. Two tools
    given one folder both find it there: the lock, taken before the folder is looked into,
    lets one of them have it and refuses the other."""
    parent = os.path.dirname(folder)
    try:
        os.makedirs(parent, exist_ok=True)
    except FileExistsError:
        raise programs.ToolError(
            f"cannot make {quoted_path(folder)}: {quoted_path(parent)} " "is not a folder"
        ) from None
    except OSError as e:
        raise programs.ToolError(f"cannot make {quoted_path(folder)}: {e.strerror}") from None
    try:
        os.mkdir(folder)
    except FileExistsError:
        pass
    except OSError as e:
        raise programs.ToolError(f"cannot make {quoted_path(folder)}: {e.strerror}") from None
    if not os.path.isdir(folder):
        raise programs.ToolError(f"{quoted_path(folder)} is not a folder")
    lock = lock_folder(folder)
    if [n for n in os.listdir(folder) if n != LOCK]:
        lock.close()
        raise programs.ToolError(
            f"{quoted_path(folder)} exists and is not empty: each run " "needs a folder of its own"
        )
    return lock


def lock_folder(folder: str, wait: float = 0.0) -> IO[bytes]:
    """The run folder's lock, taken; waits up to `wait` seconds for the programs of an
    earlier run that hold it to end, then ToolError."""
    try:
        fd = os.open(
            os.path.join(folder, LOCK),
            os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC,
            0o644,
        )
    except OSError as e:
        raise programs.ToolError(f"cannot lock {quoted_path(folder)}: {e.strerror}") from None
    lock = os.fdopen(fd, "rb")
    deadline = time.monotonic() + wait
    while True:
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return lock
        except BlockingIOError:
            if time.monotonic() >= deadline:
                lock.close()
                raise programs.ToolError(
                    f"{quoted_path(folder)} is in use: another tool, or a program of an earlier "
                    f"run (see its pids file), holds {LOCK} there"
                ) from None
            time.sleep(0.05)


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
    result = subprocess.run(
        [report, "--csv", "--length", str(length), os.path.join(folder, "output.txt")],
        capture_output=True,
        text=True,
        check=False,
    )
    lines = result.stdout.strip().split("\n")
    values = lines[-1].split(",") if result.returncode == 0 and lines else []
    return dict(zip(REPORT_COLUMNS, values)) if len(values) == len(REPORT_COLUMNS) else {}


def row_of(
    settings: run_settings.Settings, folder: str, status: int, seconds: Optional[float]
) -> dict[str, object]:
    full = str(settings.length + 1)
    generations = trace_rows(folder)
    numbers = output_numbers(folder, settings.length)
    return {
        "seed": settings.seed,
        "variator_seed": settings.the_variator_seed,
        "length": settings.length,
        "alpha": settings.the_alpha,
        "mu": settings.pop,
        "lambda": settings.pop,
        "algorithm": settings.algorithm,
        "front_generation": next((g for g, p in generations if p == full), None),
        "generations": generations[-1][0] if generations else None,
        "front_points": numbers.get("front_points"),
        "front_size": numbers.get("front_size"),
        "hypervolume": numbers.get("hypervolume"),
        "hypervolume_max": numbers.get("hypervolume_max"),
        "wall_s": None if seconds is None else f"{seconds:.2f}",
        "status": status,
    }


def run(
    settings: run_settings.Settings,
    folder: str,
    log: TextIO = sys.stderr,
    watch: Optional[Callable[[], object]] = None,
    variator_prefix: Sequence[str] = (),
    lock: Optional[IO[bytes]] = None,
) -> tuple[dict[str, object], supervise.Run]:
    """Makes the run in folder, claimed first unless its lock is given with the folder
    emptied; returns (row, supervised run)."""
    if lock is None:
        lock = prepare(settings, folder)
    else:
        run_settings.parameter_files(settings, folder, programs.examples(), programs.PREFIX)
    with lock:
        supervised = supervise.Run(
            folder,
            settings.algorithm,
            variator_prefix,
            lock=lock.fileno(),
            limits=sizes.address_limits(settings),
        )
        try:
            supervised.start()
            status = supervised.wait(settings.wall_limit, watch)
        finally:
            supervised.stop()
    if status == supervise.WALL_LIMIT_STATUS:
        print(
            f"run in {quoted_path(folder)} took longer than --wall-limit {settings.wall_limit} s: "
            "stopped it",
            file=log,
            flush=True,
        )
    elif status != 0:
        print(
            f"run in {quoted_path(folder)} failed: selector "
            f"{supervised.status.get('selector', 'stopped')}, "
            f"variator {supervised.status.get('variator', 'stopped')}; see its "
            "selector.log and variator.log",
            file=log,
            flush=True,
        )
    return row_of(settings, folder, status, supervised.seconds), supervised


def parser(cmd: str) -> run_settings.Parser:
    p = run_settings.Parser(f"{cmd} run", DESCRIPTION, EPILOG.format(header=row.HEADER))
    p.add_argument(
        "folder", nargs="?", metavar="<run folder>", help="the run's folder, new or empty"
    )
    p.add_argument(
        "--no-build",
        dest="build",
        action="store_false",
        help="install and build nothing: use the binaries already built (default: "
        "install what is missing and bring the build up to date first, its messages "
        "on the standard error)",
    )
    p.add_argument(
        "--peak-memory",
        action="store_true",
        help="also print the variator's peak resident size on the standard error: "
        '"variator peak resident N KiB"',
    )
    exchange.add_option(p)
    run_settings.add_options(p)
    return p


def main(args: Sequence[str], cmd: str) -> int:
    namespace, rest = parser(cmd).known(args)
    if rest and rest[0].startswith("-"):
        raise run_settings.SettingsError(f"unknown option {quoted(rest[0])}")
    if rest or namespace.folder is None:
        raise run_settings.SettingsError("needs one run folder (see --help)")
    settings = run_settings.settings_from(run_settings.given(namespace))
    sizes.check(settings)
    programs.ready(namespace.build, settings.algorithm, sys.stderr)
    values, supervised = run(settings, os.path.abspath(namespace.folder))
    sys.stdout.write(row.text(values))
    if namespace.peak_memory and supervised.variator_usage is not None:
        # Linux counts ru_maxrss in KiB.
        print(f"variator peak resident {supervised.variator_usage.ru_maxrss} KiB", file=sys.stderr)
    status = values["status"]
    return status if isinstance(status, int) else 1
