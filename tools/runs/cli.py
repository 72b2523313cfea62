"""The command line: one subcommand per tool."""

import importlib
import signal
import sys

from runs import programs, settings

CMD = "/usr/bin/python3 tools/runs"
SUBCOMMANDS = {
    "run": ("runs.run", "one run in a folder of its own, its CSV row"),
    "sweep": ("runs.sweep", "many runs, here or as Slurm job arrays, in one CSV"),
    "study": ("runs.study.main", "a runtime study from a plan file to a report page"),
    "soak": ("runs.soak", "a long run, reset and restarted, watched for growth and faults"),
    "report": ("runs.report", "a variator output file against the true front, and its plot"),
    "demo": ("runs.demo", "the demo's run, summary and plot (bash tools/demo.sh starts it)"),
    "check-selector": ("runs.check_selector", "a selector of one's own against the contract"),
}


def usage():
    lines = [f"usage: {CMD} <subcommand> [options]   ({CMD} <subcommand> --help)"]
    lines += [f"  {name:<14} {text}" for name, (_, text) in SUBCOMMANDS.items()]
    return "\n".join(lines) + "\n"


def terminated(signum, _frame):
    raise SystemExit(128 + signum)


def main(argv):
    if not argv or argv[0] in ("-h", "--help"):
        sys.stdout.write(usage())
        return 0 if argv else 2
    if argv[0] not in SUBCOMMANDS:
        sys.stderr.write(f"runs: unknown subcommand '{argv[0]}'\n" + usage())
        return 2
    name = argv[0]
    # TERM ends the command as an exception does, so every run it started is stopped.
    signal.signal(signal.SIGTERM, terminated)
    try:
        module = importlib.import_module(SUBCOMMANDS[name][0])
        return module.main(argv[1:], CMD)
    except (settings.SettingsError, programs.ToolError) as e:
        sys.stderr.write(f"{name}: {e}\n")
        return 1 if isinstance(e, programs.ToolError) else 2
    except KeyboardInterrupt:
        return 130
