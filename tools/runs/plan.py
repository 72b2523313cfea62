"""The plan of a sweep, stored in its folder as plan.json: the runs' shared options, as
the option texts given, and one (seed, length, pop) entry per run in the order of the rows
of its CSV. It is read as data and every value checked again as an option is."""

import dataclasses
import json
import os
from typing import Any, Mapping, NamedTuple, Sequence

from runs import files, settings as run_settings, sizes
from variator_selector.errors import quoted, quoted_path, shown

FORMAT = "variator sweep plan 1"
NAME = "plan.json"
# The text plan of the sweeps before this one.
OLD_NAME = "plan"
# The largest plan file read: a run's entry takes at most some 60 bytes.
LARGEST = 64 * run_settings.MAX_RUNS + (1 << 20)


class Entry(NamedTuple):
    """One run of a plan."""

    seed: int
    length: int
    pop: int


class Plan:
    def __init__(self, options: Mapping[str, str], runs: Sequence[Sequence[int]]) -> None:
        self.options = dict(options)  # setting field -> option text
        self.runs = [Entry(*r) for r in runs]
        self.base = run_settings.settings_from(self.options)

    def settings(self, index: int) -> run_settings.Settings:
        seed, length, pop = self.runs[index]
        given = dict(self.options, seed=str(seed), length=str(length), pop=str(pop))
        return run_settings.settings_from(given)

    def text(self) -> str:
        return (
            json.dumps(
                {"format": FORMAT, "options": self.options, "runs": [list(r) for r in self.runs]},
                indent=1,
            )
            + "\n"
        )

    def differences(self, other: "Plan") -> list[str]:
        """Lines that say where this plan and the stored one part."""
        lines = []
        if self.options != other.options:
            lines.append(f"   this sweep:  options {self.options}")
            lines.append(f"   stored plan: options {other.options}")
        if self.runs != other.runs:
            mine, theirs = set(self.runs), set(other.runs)
            for label, runs in (("this sweep: ", mine - theirs), ("stored plan:", theirs - mine)):
                for seed, length, pop in sorted(runs)[:3]:
                    lines.append(f"   {label} run seed {seed}, length {length}, pop {pop}")
            if mine == theirs:
                lines.append("   the same runs in another order")
        return lines


def make(
    options: Mapping[str, str], seeds: Sequence[int], lengths: Sequence[int], pops: Sequence[int]
) -> Plan:
    """The plan of every combination: rows by length, then pop, then seed. Refused when it
    lists more runs than MAX_RUNS or a run that cannot fit in the machine's memory."""
    count = len(seeds) * len(lengths) * len(pops)
    if count > run_settings.MAX_RUNS:
        raise run_settings.SettingsError(
            f"{len(seeds)} seeds, {len(lengths)} lengths and {len(pops)} pops make {count} runs, "
            f"more than the {run_settings.MAX_RUNS} one sweep or study may plan: split it"
        )
    base = run_settings.settings_from(options)
    for n in lengths:
        for p in pops:
            sizes.check(dataclasses.replace(base, length=n, pop=p))
    return Plan(options, [Entry(s, n, p) for n in lengths for p in pops for s in seeds])


def read(folder: str) -> Plan:
    path = os.path.join(folder, NAME)
    if not os.path.exists(path):
        if os.path.exists(os.path.join(folder, OLD_NAME)):
            raise run_settings.SettingsError(
                f"{folder} holds a sweep of the old bash tools (a text plan file): these tools "
                "do not read it; run the sweep again into a new folder"
            )
        raise run_settings.SettingsError(f"{folder} holds no sweep (no {NAME})")
    try:
        with open(path, "rb") as f:
            text = f.read(LARGEST + 1)
        if len(text) > LARGEST:
            raise run_settings.SettingsError(
                f"{quoted_path(path)} is larger than any plan of " f"{run_settings.MAX_RUNS} runs"
            )
        data = json.loads(text.decode("utf-8"))
    except (OSError, ValueError) as e:
        raise run_settings.SettingsError(
            f"cannot read the plan {quoted_path(path)}: " f"{shown(str(e))}"
        ) from None
    except RecursionError:
        raise run_settings.SettingsError(
            f"cannot read the plan {quoted_path(path)}: " "its values are nested too deep"
        ) from None
    return parse(data, quoted_path(path))


def parse(data: Any, where: str) -> Plan:
    if (
        not isinstance(data, dict)
        or data.get("format") != FORMAT
        or set(data) != {"format", "options", "runs"}
    ):
        raise run_settings.SettingsError(f"{where} is not a sweep plan ({FORMAT})")
    options, runs = data["options"], data["runs"]
    if not isinstance(options, dict) or not all(isinstance(v, str) for v in options.values()):
        raise run_settings.SettingsError(f"{where}: the options must map settings to texts")
    for key in ("seed", "length", "pop", "variator_seed"):
        if key in options:
            raise run_settings.SettingsError(f"{where}: '{key}' is set per run, not in the options")
    if not isinstance(runs, list) or not runs:
        raise run_settings.SettingsError(f"{where}: no runs")
    if len(runs) > run_settings.MAX_RUNS:
        raise run_settings.SettingsError(f"{where}: more than {run_settings.MAX_RUNS} runs")
    for entry in runs:
        if not isinstance(entry, list) or len(entry) != 3 or not all(type(v) is int for v in entry):
            raise run_settings.SettingsError(
                f"{where}: a run is [seed, length, pop], got " f"{shown_value(entry)}"
            )
    if len({tuple(r) for r in runs}) != len(runs):
        raise run_settings.SettingsError(f"{where}: a run is listed twice")
    try:
        plan = Plan(options, runs)
        for i in range(len(plan.runs)):
            sizes.check(plan.settings(i))
    except run_settings.SettingsError as e:
        raise run_settings.SettingsError(f"{where}: {e}") from None
    return plan


def shown_value(value: Any) -> str:
    """A value of the plan for a message: its JSON, escaped and cut short."""
    try:
        return quoted(json.dumps(value))
    except (RecursionError, ValueError):
        return "a value nested too deep"


def write(folder: str, plan: Plan) -> None:
    files.write_whole(os.path.join(folder, NAME), plan.text())
