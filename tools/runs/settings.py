"""The settings of one run: one typed record, one table of options and one validator.

Every value is read once, here. Whole numbers are decimal digits without a leading zero
(so "016" is refused rather than read as octal by one tool and as sixteen by another) and
are held to the range that the programs take; probabilities are decimal fractions from 0
to 1, kept as the text given, so that the parameter file says exactly what was asked for.
Number lists ("1-3,7") are parsed here too, for the sweep and the study alike, and the command
lines of every tool go through one argument parser (Parser), the run options added to it from
the table.
"""

import argparse
import dataclasses
import re
from typing import Any, Collection, Mapping, NoReturn, Optional, Sequence

from runs import catalogue
from variator_selector.errors import quoted

ALGORITHMS = tuple(catalogue.SELECTORS)
INT_MAX = 2**31 - 1
UINT32_MAX = 2**32 - 1
UINT64_MAX = 2**64 - 1
# The most runs one list, sweep or study may plan: listing them takes some kilobytes each
# before the first run starts, and a sweep this large keeps the machine busy for days.
MAX_RUNS = 100_000

WHOLE = re.compile(r"(0|[1-9][0-9]*)")
PROBABILITY = re.compile(r"(0(\.[0-9]+)?|1(\.0*)?|\.[0-9]+)")


class SettingsError(Exception):
    pass


def whole_number(name: str, text: str, low: int = 0, high: int = INT_MAX) -> int:
    """The value of a whole number option, or SettingsError naming the option."""
    if not isinstance(text, str) or not WHOLE.fullmatch(text):
        if isinstance(text, str) and re.fullmatch(r"0[0-9]+", text):
            raise SettingsError(
                f"{name} needs a whole number without leading zeros, " f"got {quoted(text)}"
            )
        raise SettingsError(f"{name} needs a whole number, got {quoted(str(text))}")
    # Longer than the limit's digits is past it, and is never converted: Python refuses
    # numbers of many thousands of digits with an exception of its own.
    if len(text) > len(str(high)) or not low <= int(text) <= high:
        raise SettingsError(f"{name} needs a whole number from {low} to {high}, got {quoted(text)}")
    return int(text)


def probability(name: str, text: str) -> str:
    if not isinstance(text, str) or not PROBABILITY.fullmatch(text):
        raise SettingsError(f"{name} needs a number from 0 to 1, got {quoted(str(text))}")
    return text


def number_list(name: str, text: object, low: int = 0, high: int = INT_MAX) -> list[int]:
    """'1-3,7' gives [1, 2, 3, 7]; every number checked as a whole number is, and no more
    than MAX_RUNS of them, counted before the list is made."""
    if not isinstance(text, str) or not re.fullmatch(r"[0-9]+(-[0-9]+)?(,[0-9]+(-[0-9]+)?)*", text):
        raise SettingsError(
            f"{name} needs numbers and ranges such as 1-10,12, " f"got {quoted(str(text))}"
        )
    ranges: list[tuple[int, int]] = []
    for part in text.split(","):
        first, _, last = part.partition("-")
        a = whole_number(name, first, low, high)
        b = whole_number(name, last, low, high) if last else a
        if b < a:
            raise SettingsError(f"{name} has a range that runs backwards: {quoted(part)}")
        ranges.append((a, b))
    count = sum(b - a + 1 for a, b in ranges)
    if count > MAX_RUNS:
        raise SettingsError(
            f"{name} lists {count} values, more than the {MAX_RUNS} runs one "
            "sweep or study may plan: split it"
        )
    return [v for a, b in ranges for v in range(a, b + 1)]


def distinct(name: str, values: list[int]) -> list[int]:
    """Refuses a list that names a value twice: two runs of one folder would delete each
    other's files."""
    seen = set()
    for v in values:
        if v in seen:
            raise SettingsError(f"{name} lists {v} twice")
        seen.add(v)
    return values


@dataclasses.dataclass(frozen=True)
class Option:
    field: str
    flag: str
    kind: str  # "whole", "choice" or "probability"
    low: int = 0
    high: int = INT_MAX
    choices: tuple[str, ...] = ()
    meta: str = "N"
    text: str = ""


OPTIONS = (
    Option("length", "--length", "whole", 1, text="bits per individual"),
    Option("pop", "--pop", "whole", 1, text="parents and offspring per generation, mu = lambda"),
    Option(
        "alpha",
        "--alpha",
        "whole",
        1,
        text="initial population, and the archive size of nsga2 "
        "(default: pop for semo, 4 (length + 1) for the others)",
    ),
    Option(
        "algorithm",
        "--algorithm",
        "choice",
        choices=ALGORITHMS,
        meta="A",
        text=catalogue.selectors_help(),
    ),
    Option("seed", "--seed", "whole", 0, UINT64_MAX, text="selector seed"),
    Option(
        "variator_seed",
        "--variator-seed",
        "whole",
        0,
        UINT32_MAX,
        text="variator seed (default: the selector seed)",
    ),
    Option(
        "maxgen",
        "--maxgen",
        "whole",
        0,
        text="the selector ends the run after N generations (0: no limit of its own)",
    ),
    Option(
        "variator_maxgen",
        "--variator-maxgen",
        "whole",
        1,
        text="the variator ends the run after N generations",
    ),
    Option(
        "stop_on_front",
        "--stop-on-front",
        "choice",
        choices=("0", "1"),
        meta="0|1",
        text="the selector ends the run once the true front is covered",
    ),
    Option(
        "timeout",
        "--timeout",
        "whole",
        1,
        meta="S",
        text="seconds the selector waits on an unchanged state before it gives up "
        "(no limit on the run's length: see --wall-limit)",
    ),
    Option(
        "mutation_type",
        "--mutation-type",
        "choice",
        choices=catalogue.codes("mutation"),
        meta="T",
        text=catalogue.help_text("mutation"),
    ),
    Option(
        "recombination_type",
        "--recombination-type",
        "choice",
        choices=catalogue.codes("recombination"),
        meta="T",
        text=catalogue.help_text("recombination"),
    ),
    Option(
        "mutation_probability",
        "--mutation-probability",
        "probability",
        meta="P",
        text="chance that an offspring is mutated",
    ),
    Option(
        "recombination_probability",
        "--recombination-probability",
        "probability",
        meta="P",
        text="chance that a pair is recombined",
    ),
    Option(
        "bit_turn_probability",
        "--bit-turn-probability",
        "probability",
        meta="P",
        text="chance of each bit to flip under type 2 (default 1/length)",
    ),
    Option(
        "wall_limit",
        "--wall-limit",
        "whole",
        1,
        meta="S",
        text="stop the run after S seconds of wall time (default: none)",
    ),
)


@dataclasses.dataclass(frozen=True)
class Settings:
    """One run. None marks a value derived from others (alpha, the variator seed, the
    bit-turn probability) or, for wall_limit, no limit."""

    length: int = 64
    pop: int = 64
    alpha: Optional[int] = None
    algorithm: str = "semo"
    seed: int = 1
    variator_seed: Optional[int] = None
    maxgen: int = 20000
    variator_maxgen: int = 1000000
    stop_on_front: int = 1
    timeout: int = 600
    mutation_type: int = 2
    recombination_type: int = 0
    mutation_probability: str = "1.0"
    recombination_probability: str = "0.0"
    bit_turn_probability: Optional[str] = None
    wall_limit: Optional[int] = None

    @property
    def the_alpha(self) -> int:
        # NSGA-II covers this front for certain once its population is at least
        # 4 (length + 1); the DEAP archives take the same size.
        if self.alpha is not None:
            return self.alpha
        if catalogue.SELECTORS[self.algorithm].archive == "pop":
            return self.pop
        return 4 * (self.length + 1)

    @property
    def the_variator_seed(self) -> int:
        return self.seed if self.variator_seed is None else self.variator_seed

    @property
    def the_bit_turn_probability(self) -> str:
        if self.bit_turn_probability is not None:
            return self.bit_turn_probability
        return f"{1 / self.length:.10g}"


def convert(option: Option, text: str) -> Any:
    """The typed value of one option's text."""
    if option.kind == "whole":
        return whole_number(option.flag, text, option.low, option.high)
    if option.kind == "probability":
        return probability(option.flag, text)
    if text not in option.choices:
        names = ", ".join(option.choices[:-1]) + " or " + option.choices[-1]
        raise SettingsError(f"{option.flag} needs {names}, got {quoted(str(text))}")
    return text if option.field == "algorithm" else int(text)


def validate(settings: Settings) -> Settings:
    """The checks across settings; returns the settings."""
    if settings.variator_seed is None and settings.seed > UINT32_MAX:
        raise SettingsError(
            f"--seed {settings.seed} does not fit the variator's seed: "
            f"give --variator-seed (0 to {UINT32_MAX})"
        )
    return settings


class Parser(argparse.ArgumentParser):
    """The command line of a tool. Every fault in it is a SettingsError with a message of this
    tool's own ("--maxgen needs a value", "unknown option '--x' (see --help)"), so that every
    command refuses alike and ends with status 2; an option is spelled out whole, never
    abbreviated, and given at most once. The help is laid out by argparse, wrapped to the
    terminal; a description or epilog keeps the lines it is written in."""

    def __init__(
        self,
        prog: str,
        description: Optional[str] = None,
        epilog: Optional[str] = None,
        add_help: bool = True,
    ) -> None:
        super().__init__(
            prog=prog,
            description=description,
            epilog=epilog,
            add_help=add_help,
            allow_abbrev=False,
            exit_on_error=False,
            formatter_class=argparse.RawDescriptionHelpFormatter,
        )

    def error(self, message: str) -> NoReturn:
        raise SettingsError(message)

    def known(self, words: Sequence[str]) -> tuple[argparse.Namespace, list[str]]:
        """The options of this parser among words, and the other words in their order."""
        try:
            return self.parse_known_args(list(words))
        except argparse.ArgumentError as e:
            what = "needs a value" if e.message == "expected one argument" else e.message
            raise SettingsError(f"{e.argument_name} {what}" if e.argument_name else what) from None

    def words(self, words: Sequence[str]) -> argparse.Namespace:
        """The options of this parser, every word one of them or its value."""
        namespace, rest = self.known(words)
        if rest:
            raise SettingsError(
                f"unknown option {quoted(rest[0])} (see --help)"
                if rest[0].startswith("-")
                else f"unexpected {quoted(rest[0])} (see --help)"
            )
        return namespace


class Once(argparse.Action):
    """An option's value, kept as given; the option given a second time is refused."""

    def __call__(
        self,
        parser: argparse.ArgumentParser,
        namespace: argparse.Namespace,
        values: Any,
        option_string: Optional[str] = None,
    ) -> None:
        if getattr(namespace, self.dest, None) is not None:
            raise argparse.ArgumentError(self, "is given twice")
        setattr(namespace, self.dest, values)


def add_options(
    parser: argparse.ArgumentParser, skip: Collection[str] = (), defaults: Optional[Settings] = None
) -> None:
    """The run options of the table, but those named in skip, as options of parser: each one's
    text under its field's name, None when not given; given() gathers them. The help shows the
    defaults given (those of Settings otherwise)."""
    defaults = defaults or Settings()
    group = parser.add_argument_group("run options")
    for o in OPTIONS:
        if o.flag in skip:
            continue
        default = getattr(defaults, o.field)
        group.add_argument(
            o.flag,
            dest=o.field,
            metavar=o.meta,
            action=Once,
            help=o.text + ("" if default is None else f" (default {default})"),
        )


def given(namespace: argparse.Namespace) -> dict[str, str]:
    """The field and text of each run option given, in the order of the table."""
    return {
        o.field: getattr(namespace, o.field)
        for o in OPTIONS
        if getattr(namespace, o.field, None) is not None
    }


def parse(
    words: Sequence[str], base: Optional[Settings] = None
) -> tuple[Settings, dict[str, str], list[str]]:
    """Reads the run options among words. Returns (settings, given, rest): given maps each field
    set here to its text, rest holds the words that are no run option, in their order."""
    parser = Parser("runs", add_help=False)
    add_options(parser)
    namespace, rest = parser.known(words)
    texts = given(namespace)
    return settings_from(texts, base), texts, rest


def settings_from(given: Mapping[str, str], base: Optional[Settings] = None) -> Settings:
    """Settings from a mapping of field to option text, each value checked."""
    flags = {o.field: o for o in OPTIONS}
    values: dict[str, Any] = {}
    for field, text in given.items():
        if field not in flags:
            raise SettingsError(f"unknown run setting {quoted(field)}")
        values[field] = convert(flags[field], text)
    return validate(dataclasses.replace(base or Settings(), **values))


def parameter_files(settings: Settings, folder: str, examples: str, prefix: str) -> None:
    """Writes the cfg file and the two local parameter files of a run into folder."""
    s = settings
    alpha = s.the_alpha
    with open(f"{folder}/{prefix}cfg", "w", encoding="utf-8") as f:
        f.write(f"alpha {alpha} mu {s.pop} lambda {s.pop} dim 2\n")
    set_values(
        f"{examples}/variator.par",
        f"{folder}/variator.par",
        {
            "seed": s.the_variator_seed,
            "length": s.length,
            "maxgen": s.variator_maxgen,
            "mutation_type": s.mutation_type,
            "recombination_type": s.recombination_type,
            "mutation_probability": s.mutation_probability,
            "recombination_probability": s.recombination_probability,
            "bit_turn_probability": s.the_bit_turn_probability,
        },
    )
    set_values(
        f"{examples}/{catalogue.SELECTORS[s.algorithm].parameters}",
        f"{folder}/selector.par",
        {
            "length": s.length,
            "seed": s.seed,
            "maxgen": s.maxgen,
            "stop_on_front": s.stop_on_front,
            "timeout": s.timeout,
        },
    )


def set_values(source: str, target: str, values: Mapping[str, object]) -> None:
    """Copies a parameter file, rewriting the value after each keyword named in values at
    the start of a line; every keyword must be there."""
    with open(source, encoding="utf-8") as f:
        lines = f.read().split("\n")
    found = set()
    for i, line in enumerate(lines):
        m = re.match(r"([A-Za-z_]+)(\s+)(\S+)", line)
        if m and m.group(1) in values and m.group(1) not in found:
            found.add(m.group(1))
            lines[i] = f"{m.group(1)}{m.group(2)}{values[m.group(1)]}{line[m.end():]}"
    missing = [k for k in values if k not in found]
    if missing:
        raise SettingsError(f"{source} has no line for {quoted(missing[0])}")
    with open(target, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))
