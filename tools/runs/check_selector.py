"""The conformance kit for a selector of one's own, in any language: plays the variator's side
against the command, scenario by scenario, and says what it did against the contract."""

import argparse
from typing import Sequence

from runs.settings import Parser, SettingsError
from variator_selector import conformance

DESCRIPTION = """Starts COMMAND ARGS... PARAMETER_FILE PREFIX POLL, as the run tools start every
selector, once for each scenario in a folder of its own, plays the variator's side and reports
each scenario (identity reuse, limits, the archive rule, stale states, restarts, bad
populations, refusals) and a summary line. The program and every argument that names a file
here are made absolute paths. Exit status 0 when every scenario passed, 1 when any failed, 2
when COMMAND cannot be started."""


def parser(cmd: str) -> Parser:
    p = Parser(f"{cmd} check-selector", DESCRIPTION)
    p.usage = f"{cmd} check-selector [--param 'KEYWORD VALUE']... -- COMMAND [ARGS...]"
    p.add_argument(
        "--param",
        action="append",
        default=[],
        metavar="'KEYWORD VALUE'",
        help="a line added to every parameter file (such as 'algorithm nsga2')",
    )
    return p


def main(args: Sequence[str], cmd: str) -> int:
    words = list(args)
    split = words.index("--") if "--" in words else len(words)
    namespace: argparse.Namespace = parser(cmd).words(words[:split])
    command = words[split + 1 :]
    if not command:
        raise SettingsError("needs -- and the selector's command (see --help)")
    return conformance.check(command, "".join(line + "\n" for line in namespace.param))
