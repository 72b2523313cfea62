"""The command line: one subcommand per tool. Installed, the command is variator-runs; in a
checkout, /usr/bin/python3 tools/runs (see __main__.py)."""

import importlib
import signal
import sys
from types import FrameType
from typing import Callable, NoReturn, Optional, Sequence

from runs import exchange, programs, settings
from variator_selector.errors import quoted
from variator_selector.version import VERSION

INSTALLED_CMD = "variator-runs"
# How the help names the command: as it is started from a checkout, or installed.
CMD = "/usr/bin/python3 tools/runs" if programs.CHECKOUT else INSTALLED_CMD
SUBCOMMANDS = {
    "run": ("runs.run", "one run in a folder of its own, its CSV row"),
    "sweep": ("runs.sweep", "many runs, here or as Slurm job arrays, in one CSV"),
    "study": ("runs.study.main", "a runtime study from a plan file to a report page"),
    "soak": ("runs.soak", "a long run, reset and restarted, watched for growth and faults"),
    "report": ("runs.report", "a variator output file against the true front, and its plot"),
    "demo": ("runs.demo", "the demo's run, summary and plot (bash tools/demo.sh starts it)"),
    "check-selector": ("runs.check_selector", "a selector of one's own against the contract"),
}
# The subcommands that run the programs, and so take the exchange files' option.
RUNNING = ("run", "sweep", "study", "soak", "demo")


def usage(cmd: str) -> str:
    lines = [f"usage: {cmd} <subcommand> [options]   ({cmd} <subcommand> --help)"]
    lines += [f"  {name:<14} {text}" for name, (_, text) in SUBCOMMANDS.items()]
    lines += [f"{', '.join(RUNNING)} also take:", exchange.HELP]
    return "\n".join(lines) + "\n"


def terminated(signum: int, _frame: Optional[FrameType]) -> NoReturn:
    raise SystemExit(128 + signum)


def main(argv: Sequence[str], cmd: str = CMD) -> int:
    if not argv or argv[0] in ("-h", "--help"):
        sys.stdout.write(usage(cmd))
        return 0 if argv else 2
    if list(argv) == ["--version"]:
        print(f"{INSTALLED_CMD} {VERSION}")
        return 0
    if argv[0] not in SUBCOMMANDS:
        sys.stderr.write(f"runs: unknown subcommand {quoted(argv[0])}\n" + usage(cmd))
        return 2
    name = argv[0]
    args = list(argv[1:])
    if name in RUNNING:
        args = exchange_option(args)
    module = importlib.import_module(SUBCOMMANDS[name][0])
    return guarded(name, lambda: int(module.main(args, cmd)))


def exchange_option(args: Sequence[str]) -> list[str]:
    """The words without the exchange files' option, which is taken for the whole process."""
    if exchange.OPTION in args:
        exchange.keep_in_run_folder()
    return [a for a in args if a != exchange.OPTION]


def guarded(name: str, start: Callable[[], int]) -> int:
    """The status of a command: its own, 2 for settings it refuses, 1 for a tool's failure
    (each said under the command's name), 130 for an interrupt."""
    # TERM and HUP end the command as an exception does, so every run it started is stopped
    # and its exchange files come back; a KILL leaves that to the reaper.
    signal.signal(signal.SIGTERM, terminated)
    signal.signal(signal.SIGHUP, terminated)
    try:
        return start()
    except (settings.SettingsError, programs.ToolError) as e:
        sys.stderr.write(f"{name}: {e}\n")
        return 1 if isinstance(e, programs.ToolError) else 2
    except KeyboardInterrupt:
        return 130


def command() -> NoReturn:
    """The installed command."""
    sys.exit(main(sys.argv[1:], INSTALLED_CMD))
