"""The conformance kit for a selector of one's own, in any language: plays the variator's side
against the command, scenario by scenario, and says what it did against the contract."""

import os
import sys
from typing import List

from runs import programs
from runs.settings import SettingsError, option_value

USAGE = """usage: {cmd} check-selector [--param 'KEYWORD VALUE']... -- COMMAND [ARGS...]
Starts COMMAND ARGS... PARAMETER_FILE PREFIX POLL, as the run tools start every selector, once
for each scenario in a folder of its own, plays the variator's side and reports each scenario
(identity reuse, limits, the archive rule, stale states, restarts, bad populations, refusals)
and a summary line. The program and every argument that names a file here are made absolute
paths. Exit status 0 when every scenario passed, 1 when any failed, 2 when COMMAND cannot be
started.
  --param 'KEYWORD VALUE'   a line added to every parameter file (e.g. 'algorithm nsga2')
"""


def main(args: List[str], cmd: str) -> int:
    if args[:1] in (["-h"], ["--help"]):
        print(USAGE.format(cmd=cmd), end="")
        return 0
    rest = list(args)
    params = []
    while rest and rest[0] != "--":
        word = rest.pop(0)
        if word != "--param":
            raise SettingsError(f"unexpected '{word}': the selector's command follows -- "
                                "(see --help)")
        params.append(option_value(word, rest) + "\n")
    if not rest or len(rest) < 2:
        raise SettingsError("needs -- and the selector's command (see --help)")
    # The kit lies in the Python package, which a checkout holds beside the tools.
    sys.path.insert(0, os.path.join(programs.REPO, "python"))
    from variator_selector import conformance

    return conformance.check(rest[1:], "".join(params))
