"""The command line: one subcommand per tool."""

import importlib
import signal
import sys

from runs import exchange, programs, settings
from variator_selector.errors import quoted

CMD = "/usr/bin/python3 tools/runs"
SUBCOMMANDS = {
    "run": ("runs.run", "one run in a folder of its own, its CSV row"),
    "sweep": ("runs.sweep", "many runs, here or as Slurm job arrays, in one CSV"),
    "study": ("runs.study.main", "a runtime study from a plan file to a report page"),
    "soak": ("runs.soak", "a long run, reset and restarted, watched for growth and faults"),
    "report": ("runs.report", "a variator output file against the true front, and its plot"),
    "demo": ("runs.demo", "the demo's run, summary and plot (bash tools/demo.sh starts it)"),
}

# The subcommands that run the programs, and so take the exchange files' option.
RUNNING = ("run", "sweep", "study", "soak", "demo")


def usage() -> str:
    lines = [f"usage: {CMD} <subcommand> [options]   ({CMD} <subcommand> --help)"]
    lines += [f"  {name:<7} {text}" for name, (_, text) in SUBCOMMANDS.items()]
    lines += [f"{', '.join(RUNNING)} also take:", exchange.HELP]
    return "\n".join(lines) + "\n"


def terminated(signum: int, _frame: object) -> None:
    raise SystemExit(128 + signum)


def main(argv: list[str]) -> int:
    if not argv or argv[0] in ("-h", "--help"):
        sys.stdout.write(usage())
        return 0 if argv else 2
    if argv[0] not in SUBCOMMANDS:
        sys.stderr.write(f"runs: unknown subcommand {quoted(argv[0])}\n" + usage())
        return 2
    name = argv[0]
    # TERM and HUP end the command as an exception does, so every run it started is stopped
    # and its exchange files come back; a KILL leaves that to the reaper.
    signal.signal(signal.SIGTERM, terminated)
    signal.signal(signal.SIGHUP, terminated)
    args = argv[1:]
    if name in RUNNING and exchange.OPTION in args:
        exchange.keep_in_run_folder()
        args = [a for a in args if a != exchange.OPTION]
    try:
        module = importlib.import_module(SUBCOMMANDS[name][0])
        return module.main(args, CMD)
    except (settings.SettingsError, programs.ToolError) as e:
        sys.stderr.write(f"{name}: {e}\n")
        return 1 if isinstance(e, programs.ToolError) else 2
    except KeyboardInterrupt:
        return 130
