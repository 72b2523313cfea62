"""The demo's run: builds the programs, runs a whole optimisation in a fresh run folder with
the shipped example parameter files, shows its progress, sums it up and draws the final
front against the true front. bash tools/demo.sh installs what is missing and starts it."""

import dataclasses
import datetime
import math
import os
import sys
import time

from runs import programs, report, run, settings as run_settings, sizes, supervise
from variator_selector.errors import quoted

USAGE = """usage: bash tools/demo.sh [options]
{options}
  --runs-dir DIR       where the run folder is made (default: runs/ in the repository)
  --no-build           install and build nothing: use the binaries already in the build folder
  --exchange-in-run-folder  keep the exchange files in the run folder, not in memory
  --limit S            stop the demo after S seconds of running (default 900)
"""
LIMIT = 900


class Show:
    """The trace's last line: ten times a second on a terminal, every five seconds into
    a log, and always when asked to."""

    def __init__(self, folder, length):
        self.folder = folder
        self.length = length
        self.tty = sys.stdout.isatty()
        self.last = 0.0

    def __call__(self, final=False):
        line = run.last_trace_line(self.folder)
        if line is None:
            return
        text = (f"   generation {int(line['generation']):6d}   archive {int(line['archive_size']):5d}"
                f"   front points {int(line['front_points']):4d} of {self.length + 1}"
                f"   {float(line['elapsed_s']):7.1f} s")
        if self.tty:
            sys.stdout.write(f"\r{text} ")
        elif final or time.monotonic() - self.last >= 5:
            sys.stdout.write(text + "\n")
            self.last = time.monotonic()
        sys.stdout.flush()


def parse(args):
    runs_dir, build, limit, words = os.path.join(programs.REPO, "runs"), True, LIMIT, []
    rest = list(args)
    while rest:
        word = rest.pop(0)
        if word == "--no-build":
            build = False
        elif word in ("--runs-dir", "--limit"):
            value = run_settings.option_value(word, rest)
            if word == "--runs-dir":
                runs_dir = value
            else:
                limit = run_settings.whole_number(word, value, 1)
        elif word in run_settings.BY_FLAG and word != "--wall-limit":
            words += [word] + rest[:1]
            rest = rest[1:]
        else:
            raise run_settings.SettingsError(f"unknown option {quoted(word)} (see --help)")
    settings, _, _ = run_settings.parse(words)
    return dataclasses.replace(settings, wall_limit=limit), runs_dir, build


def main(args: list[str], cmd: str) -> int:
    if any(a in ("-h", "--help") for a in args):
        print(USAGE.format(options=run_settings.options_help(("--wall-limit",))), end="")
        return 0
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
    print(f"   length {s.length}, mu = lambda = {s.pop}, alpha {s.the_alpha}, selector "
          f"{s.algorithm}, seeds {s.seed} and {s.the_variator_seed}", flush=True)
    show = Show(folder, s.length)
    supervised = supervise.Run(folder, s.algorithm, (), lock.fileno(), sizes.address_limits(s))
    try:
        supervised.start()
        status = supervised.wait(s.wall_limit, show)
    except KeyboardInterrupt:
        supervised.stop()
        print(f"\ninterrupted: both processes stopped; the run folder is {folder}", flush=True)
        return 130
    finally:
        supervised.stop()
        lock.close()
    show(final=True)
    if show.tty:
        print()
    if status != 0:
        print(f"the run failed (selector {supervised.status.get('selector', 'stopped')}, "
              f"variator {supervised.status.get('variator', 'stopped')}); see:", file=sys.stderr)
        for name in ("selector.log", "variator.log", "vadrun_error.log"):
            path = os.path.join(folder, name)
            if os.path.exists(path):
                with open(path, encoding="utf-8", errors="replace") as f:
                    print(f"==> {path} <==\n" + "".join(f.readlines()[-5:]), file=sys.stderr)
        return 1
    summary(s, folder, supervised.seconds)
    print("== final front", flush=True)
    return report.draw(["--length", str(s.length)], os.path.join(folder, "output.txt"),
                       os.path.join(folder, "front.png"))


def summary(s, folder, seconds):
    values = run.row_of(s, folder, 0, seconds)
    numbers = run.output_numbers(folder, s.length)
    print("== summary")
    print(f"   generations       {values['generations']} (whole front first covered at "
          f"{values['front_generation'] or 'never'})")
    print(f"   wall time         {seconds:.2f} s")
    print(f"   front coverage    {numbers.get('front_points')} of {numbers.get('front_size')} true "
          f"front points ({numbers.get('individuals')} individuals in the output file)")
    print(f"   hypervolume       {numbers.get('hypervolume')} of {numbers.get('hypervolume_max')}, "
          f"reference point ({s.length + 1}, {s.length + 1})")
    if s.algorithm == "semo":
        # GSEMO needs about e n^3 / 4 to e n^3 / 2 evaluations to spread over this front
        # (a shrinking chance of picking an end of the archive and flipping its one right
        # bit); lambda independent offspring a generation divide that while lambda stays small.
        n3 = math.e * s.length ** 3
        print(f"   expected          about {n3 / (4 * s.pop):.0f} to {n3 / (2 * s.pop):.0f} "
              "generations (e n^3 / (4 lambda) to e n^3 / (2 lambda), from the runtime "
              "analysis of GSEMO)")
    print(f"   files             {folder}")
    print("                     output.txt (final archive with bits), trace.csv (one line per "
          "generation),")
    print("                     selector.log, variator.log, vadrun_error.log (if the variator "
          "logged anything)", flush=True)
