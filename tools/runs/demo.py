"""The demo's run: builds the programs, runs a whole optimisation in a fresh run folder with
the shipped example parameter files, shows its progress, sums it up and draws the final
front against the true front. bash tools/demo.sh installs what is missing and starts it."""

import dataclasses
import datetime
import math
import os
import subprocess
import sys
import time
from typing import IO, Optional, Sequence

from runs import exchange, programs, report, run, settings as run_settings, sizes, supervise
from variator_selector.version import VERSION

DESCRIPTION = """The demo's run: builds the programs, runs a whole optimisation in a fresh run folder with
the shipped example parameter files, shows its progress, sums it up and draws the final front
against the true front."""
LIMIT = 900


class Show:
    """The trace's last line: ten times a second on a terminal, every five seconds into
    a log, and always when asked to."""

    def __init__(self, folder: str, length: int) -> None:
        self.folder = folder
        self.length = length
        self.tty = sys.stdout.isatty()
        self.last = 0.0

    def __call__(self, final: bool = False) -> None:
        line = run.last_trace_line(self.folder)
        if line is None:
            return
        text = (
            f"   generation {int(line['generation']):6d}   archive {int(line['archive_size']):5d}"
            f"   front points {int(line['front_points']):4d} of {self.length + 1}"
            f"   {float(line['elapsed_s']):7.1f} s"
        )
        if self.tty:
            sys.stdout.write(f"\r{text} ")
        elif final or time.monotonic() - self.last >= 5:
            sys.stdout.write(text + "\n")
            self.last = time.monotonic()
        sys.stdout.flush()


def parser() -> run_settings.Parser:
    p = run_settings.Parser("bash tools/demo.sh", DESCRIPTION)
    p.add_argument(
        "--runs-dir",
        action=run_settings.Once,
        metavar="DIR",
        help="where the run folder is made (default: runs/ in the repository)",
    )
    p.add_argument(
        "--no-build",
        dest="build",
        action="store_false",
        help="install and build nothing: use the binaries already in the build folder",
    )
    p.add_argument(
        "--limit",
        action=run_settings.Once,
        metavar="S",
        help=f"stop the demo after S seconds of running (default {LIMIT})",
    )
    exchange.add_option(p)
    run_settings.add_options(p, ("--wall-limit",))
    return p


def parse(args: Sequence[str]) -> tuple[run_settings.Settings, str, bool]:
    namespace = parser().words(args)
    limit = (
        LIMIT
        if namespace.limit is None
        else run_settings.whole_number("--limit", namespace.limit, 1)
    )
    settings = run_settings.settings_from(run_settings.given(namespace))
    runs_dir = namespace.runs_dir or programs.RUNS
    return dataclasses.replace(settings, wall_limit=limit), runs_dir, namespace.build


def main(args: Sequence[str], cmd: str) -> int:
    settings, runs_dir, build = parse(args)
    sizes.check(settings)
    if build:
        programs.build_programs()
    programs.binaries()
    stamp = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
    folder = os.path.abspath(os.path.join(runs_dir, f"demo-{stamp}-{os.getpid()}"))
    lock = run.prepare(settings, folder)
    s = settings
    print(f"== run folder {folder}")
    print(
        f"   length {s.length}, mu = lambda = {s.pop}, alpha {s.the_alpha}, selector "
        f"{s.algorithm}, seeds {s.seed} and {s.the_variator_seed}",
        flush=True,
    )
    status, supervised = shown_run(s, folder, lock)
    if status != 0:
        return status
    summary(s, folder, supervised.seconds or 0.0)
    print("== final front", flush=True)
    return report.draw(
        ["--length", str(s.length)],
        os.path.join(folder, "output.txt"),
        os.path.join(folder, "front.png"),
    )


def shown_run(
    s: run_settings.Settings,
    folder: str,
    lock: IO[bytes],
    binaries: Optional[programs.Programs] = None,
) -> tuple[int, supervise.Run]:
    """The run in its prepared folder, whose lock it closes at the end, its progress shown.
    Returns the status to end with (0 when the run went well, 130 when interrupted, 1 when it
    failed, its logs' ends shown) and the supervised run."""
    show = Show(folder, s.length)
    supervised = supervise.Run(
        folder, s.algorithm, binaries=binaries, lock=lock.fileno(), limits=sizes.address_limits(s)
    )
    try:
        supervised.start()
        status = supervised.wait(s.wall_limit, show)
    except KeyboardInterrupt:
        supervised.stop()
        print(f"\ninterrupted: both processes stopped; the run folder is {folder}", flush=True)
        return 130, supervised
    finally:
        supervised.stop()
        lock.close()
    show(final=True)
    if show.tty:
        print()
    if status != 0:
        print(
            f"the run failed (selector {supervised.status.get('selector', 'stopped')}, "
            f"variator {supervised.status.get('variator', 'stopped')}); see:",
            file=sys.stderr,
        )
        for name in ("selector.log", "variator.log", "vadrun_error.log"):
            path = os.path.join(folder, name)
            if os.path.exists(path):
                with open(path, encoding="utf-8", errors="replace") as f:
                    print(f"==> {path} <==\n" + "".join(f.readlines()[-5:]), file=sys.stderr)
        return 1, supervised
    return 0, supervised


def summary(s: run_settings.Settings, folder: str, seconds: float) -> None:
    values = run.row_of(s, folder, 0, seconds)
    numbers = run.output_numbers(folder, s.length)
    print("== summary")
    print(
        f"   generations       {values['generations']} (whole front first covered at "
        f"{values['front_generation'] or 'never'})"
    )
    print(f"   wall time         {seconds:.2f} s")
    print(
        f"   front coverage    {numbers.get('front_points')} of {numbers.get('front_size')} true "
        f"front points ({numbers.get('individuals')} individuals in the output file)"
    )
    print(
        f"   hypervolume       {numbers.get('hypervolume')} of {numbers.get('hypervolume_max')}, "
        f"reference point ({s.length + 1}, {s.length + 1})"
    )
    if s.algorithm == "semo":
        # GSEMO needs about e n^3 / 4 to e n^3 / 2 evaluations to spread over this front
        # (a shrinking chance of picking an end of the archive and flipping its one right
        # bit); lambda independent offspring a generation divide that while lambda stays small.
        n3 = math.e * s.length**3
        print(
            f"   expected          about {n3 / (4 * s.pop):.0f} to {n3 / (2 * s.pop):.0f} "
            "generations (e n^3 / (4 lambda) to e n^3 / (2 lambda), from the runtime "
            "analysis of GSEMO)"
        )
    print(f"   files             {folder}")
    print(
        "                     output.txt (final archive with bits), trace.csv (one line per "
        "generation),"
    )
    print(
        "                     selector.log, variator.log, vadrun_error.log (if the variator "
        "logged anything)",
        flush=True,
    )


# The demo of an installed tree (variator-demo): smaller by default, its run folder in the
# working folder, the programs and example files those of the installation.
INSTALLED = run_settings.Settings(length=32, pop=16)
INSTALLED_OPTIONS = ("--length", "--pop", "--algorithm", "--seed")
INSTALLED_LIMIT = 600


def installed_parser(examples: str) -> run_settings.Parser:
    p = run_settings.Parser(
        "variator-demo",
        "Runs the variator against a selector with the installed example "
        f"parameter files ({examples}), set to the sizes given, in a new folder.",
    )
    skip = [o.flag for o in run_settings.OPTIONS if o.flag not in INSTALLED_OPTIONS]
    run_settings.add_options(p, skip, INSTALLED)
    p.add_argument(
        "--dir",
        action=run_settings.Once,
        metavar="DIR",
        help="the run folder, new or empty (default: variator-demo-<time> in the "
        "working folder)",
    )
    p.add_argument(
        "--limit",
        action=run_settings.Once,
        metavar="S",
        help=f"seconds before the run is stopped (default {INSTALLED_LIMIT})",
    )
    exchange.add_option(p)
    p.add_argument("--version", action="version", version=f"variator-demo {VERSION}")
    return p


def installed(args: Sequence[str], bin_dir: str, examples: str) -> int:
    """One whole run of the programs in bin_dir on the example files in examples, and the
    final front drawn in the terminal."""
    namespace = installed_parser(examples).words(args)
    if namespace.seed is not None:
        # One seed for both programs: the variator's 32 bits bound it.
        run_settings.whole_number("--seed", namespace.seed, 0, run_settings.UINT32_MAX)
    limit = (
        INSTALLED_LIMIT
        if namespace.limit is None
        else run_settings.whole_number("--limit", namespace.limit, 1)
    )
    s = dataclasses.replace(
        run_settings.settings_from(run_settings.given(namespace), INSTALLED), wall_limit=limit
    )
    sizes.check(s)
    binaries = programs.installed(bin_dir)
    folder = os.path.abspath(namespace.dir or time.strftime("variator-demo-%Y%m%d-%H%M%S"))
    lock = run.prepare(s, folder, examples)
    print(f"== run folder {folder}")
    print(f"   examples from {examples}")
    print(
        f"   length {s.length}, mu = lambda = {s.pop}, selector {s.algorithm}, seed {s.seed}",
        flush=True,
    )
    status, supervised = shown_run(s, folder, lock, binaries)
    if status != 0:
        return status
    trace = run.trace_rows(folder)
    generations = trace[-1][0] if trace else "0"
    print(
        f"== finished in {supervised.seconds or 0.0:.1f} s, {generations} generations; the "
        "final front against the true front:",
        flush=True,
    )
    return subprocess.run(
        [binaries.front_report, "--plot", os.path.join(folder, "output.txt")],
        stdin=subprocess.DEVNULL,
        check=False,
    ).returncode


if __name__ == "__main__":
    # python3 -m runs.demo BIN_DIR EXAMPLES [options]: how variator-demo starts it.
    from runs import cli

    words = cli.exchange_option(sys.argv[3:])
    sys.exit(cli.guarded("variator-demo", lambda: installed(words, sys.argv[1], sys.argv[2])))
