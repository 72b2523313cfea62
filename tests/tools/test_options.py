"""Options and plans that the run tools refuse, each with the message that says why, and
the values they take read exactly as given."""

import json
import os
from pathlib import Path

import pytest

from runs import plan as sweep_plan
from runs import settings, slurm, sweep
from runs.study import main as study
from runs.settings import SettingsError

from conftest import runs


@pytest.mark.parametrize(
    "words, message",
    [
        # Octal to the old tools: 016 ran with 14 and 08 failed.
        (["--pop", "016"], "--pop needs a whole number without leading zeros, got '016'"),
        (["--pop", "08"], "--pop needs a whole number without leading zeros, got '08'"),
        (["--length", "0"], "--length needs a whole number from 1 to 2147483647, got '0'"),
        (["--length", "2147483648"], "--length needs a whole number from 1 to"),
        (["--pop", "-3"], "--pop needs a whole number, got '-3'"),
        (["--pop", " 3"], "--pop needs a whole number, got ' 3'"),
        (["--pop", "3.0"], "--pop needs a whole number, got '3.0'"),
        (["--pop", "١٢"], "--pop needs a whole number"),
        (
            ["--seed", "18446744073709551616"],
            "--seed needs a whole number from 0 to 18446744073709551615",
        ),
        (["--seed", "4294967296"], "does not fit the variator's seed: give --variator-seed"),
        (["--timeout", "0"], "--timeout needs a whole number from 1"),
        (["--wall-limit", "0"], "--wall-limit needs a whole number from 1"),
        (
            ["--algorithm", "$(id)"],
            "--algorithm needs semo, nsga2, deap-nsga2 or deap-spea2, got '$(id)'",
        ),
        (["--mutation-type", "3"], "--mutation-type needs 0, 1 or 2, got '3'"),
        (["--stop-on-front", "yes"], "--stop-on-front needs 0 or 1, got 'yes'"),
        (
            ["--mutation-probability", "1.5"],
            "--mutation-probability needs a number from 0 to 1, got '1.5'",
        ),
        (["--bit-turn-probability", "1e-3"], "--bit-turn-probability needs a number from 0 to 1"),
        (["--recombination-probability", "0.5\nx"], "needs a number from 0 to 1"),
        (["--maxgen"], "--maxgen needs a value"),
        (["--maxgen", "5", "--maxgen", "6"], "--maxgen is given twice"),
    ],
)
def test_bad_run_options(words: list[str], message: str) -> None:
    with pytest.raises(SettingsError) as e:
        settings.parse(words)
    assert message in str(e.value)


def test_values_are_read_in_decimal_and_written_as_given(tmp_path: Path) -> None:
    s, given, rest = settings.parse(
        [
            "--pop",
            "16",
            "--length",
            "10",
            "--seed",
            "4294967296",
            "--variator-seed",
            "7",
            "--mutation-probability",
            ".50",
            "folder",
        ]
    )
    assert (s.pop, s.length, s.seed, s.the_variator_seed, rest) == (
        16,
        10,
        4294967296,
        7,
        ["folder"],
    )
    settings.parameter_files(s, str(tmp_path), os.path.join(sweep.programs.EXAMPLES), "ex_")
    assert (tmp_path / "ex_cfg").read_text() == "alpha 16 mu 16 lambda 16 dim 2\n"
    variator = (tmp_path / "variator.par").read_text().split("\n")
    assert variator[:9] == [
        "seed 7",
        "length 10",
        "maxgen 1000000",
        "outputfile output.txt",
        "mutation_type 2",
        "recombination_type 0",
        "mutation_probability .50",
        "recombination_probability 0.0",
        "bit_turn_probability 0.1",
    ]
    assert "seed 4294967296\n" in (tmp_path / "selector.par").read_text()


def test_a_refused_run_makes_no_folder(tmp_path: Path, build: str) -> None:
    result = runs("run", "--no-build", "--pop", "016", tmp_path / "run", env={"BUILD_DIR": build})
    assert result.returncode == 2
    assert "run: --pop needs a whole number without leading zeros, got '016'" in result.stderr
    assert not (tmp_path / "run").exists()


@pytest.mark.parametrize(
    "words, message",
    [
        (["--seeds", "1,1,1"], "--seeds lists 1 twice"),
        (["--seeds", "1-3,2"], "--seeds lists 2 twice"),
        (["--lengths", "8,8"], "--lengths lists 8 twice"),
        (["--pops", "016"], "--pops needs a whole number without leading zeros, got '016'"),
        (["--seeds", "3-1"], "--seeds has a range that runs backwards: '3-1'"),
        (["--seeds", "1-x"], "--seeds needs numbers and ranges such as 1-10,12, got '1-x'"),
        (["--lengths", "0,4"], "--lengths needs a whole number from 1"),
        (["--length", "8"], "--length is set per run: use --lengths, --pops or --seeds"),
        (["--jobs", "0"], "--jobs needs a whole number from 1"),
        (["--partition", "short"], "go with --slurm"),
        (["--no-wait"], "go with --slurm"),
        (
            ["--slurm", "--partition", "short\ntouch x"],
            "--partition takes no white space or control characters",
        ),
        (["--slurm", "--account", "a b"], "--account takes no white space"),
        (["--slurm", "--qos", "a\tb"], "--qos takes no white space"),
        (["--slurm", "--time", "1\x1b"], "--time takes no white space"),
        (["--slurm", "--mem", ""], "--mem takes no white space or control characters"),
        (
            ["--slurm", "--cpus-per-task", "02"],
            "--cpus-per-task needs a whole number without leading zeros",
        ),
        (["--slurm", "--array-limit", "0"], "--array-limit needs a whole number from 1"),
        (["--slurm", "--jobs", "4"], "--jobs is for a sweep on this machine"),
        (["--colour", "red"], "unknown option '--colour'"),
    ],
)
def test_bad_sweep_options(words: list[str], message: str) -> None:
    with pytest.raises(SettingsError) as e:
        sweep.make_plan(sweep.parse(words))
    assert message in str(e.value)


def test_a_sweep_with_duplicate_seeds_runs_nothing(tmp_path: Path, build: str) -> None:
    result = runs(
        "sweep",
        "--no-build",
        "--seeds",
        "1,1,1",
        "--lengths",
        "4",
        "--pops",
        "2",
        "--out",
        tmp_path / "sweep",
        env={"BUILD_DIR": build},
    )
    assert result.returncode == 2 and "--seeds lists 1 twice" in result.stderr
    assert not (tmp_path / "sweep").exists()


def test_a_slurm_sweep_folder_with_white_space_is_refused(tmp_path: Path) -> None:
    with pytest.raises(SettingsError, match="cannot hold white space or control characters"):
        slurm.check_folder(str(tmp_path / "a\nb"))


def plan_text(**changes: object) -> dict[str, object]:
    data: dict[str, object] = {
        "format": sweep_plan.FORMAT,
        "options": {"maxgen": "5"},
        "runs": [[1, 4, 2]],
    }
    data.update(changes)
    return data


@pytest.mark.parametrize(
    "data, message",
    [
        # The old tools ran the options line through eval: here it is a text to check.
        (plan_text(options={"maxgen": "$(touch pwned; echo 5)"}), "--maxgen needs a whole number"),
        (plan_text(options={"algorithm": "semo; touch pwned"}), "--algorithm needs semo"),
        (plan_text(options={"shell": "touch pwned"}), "unknown run setting 'shell'"),
        (plan_text(options={"maxgen": 5}), "the options must map settings to texts"),
        (plan_text(options={"seed": "3"}), "'seed' is set per run"),
        (plan_text(runs=[[1, 4, "2"]]), "a run is [seed, length, pop]"),
        (plan_text(runs=[[1, 4, True]]), "a run is [seed, length, pop]"),
        (plan_text(runs=[[1, 4]]), "a run is [seed, length, pop]"),
        (plan_text(runs=[[1, 0, 2]]), "--length needs a whole number from 1"),
        (plan_text(runs=[[1, 4, 2], [1, 4, 2]]), "a run is listed twice"),
        (plan_text(runs=[]), "no runs"),
        (plan_text(format="variator sweep plan 0"), "is not a sweep plan"),
        (dict(plan_text(), extra=1), "is not a sweep plan"),
    ],
)
def test_bad_plans(tmp_path: Path, data: dict[str, object], message: str) -> None:
    (tmp_path / "plan.json").write_text(json.dumps(data))
    with pytest.raises(SettingsError) as e:
        sweep_plan.read(str(tmp_path))
    assert message in str(e.value)


def test_no_plan_is_evaluated(tmp_path: Path, build: str) -> None:
    """Neither the collect step nor a task runs what a plan holds: the plans of the old
    tools (a text plan whose options were evaluated) and a tampered JSON plan alike."""
    old, tampered = tmp_path / "old", tmp_path / "tampered"
    old.mkdir()
    (old / "plan").write_text(
        "# tools/sweep.sh plan\noptions $(touch pwned; echo --maxgen 5)\n" "run 1 4 2\n"
    )
    tampered.mkdir()
    (tampered / "plan.json").write_text(
        json.dumps(plan_text(options={"maxgen": "$(touch pwned; echo 5)"}))
    )
    for args, message in (
        (["sweep", "--collect", old], "holds a sweep of the old bash tools"),
        (["sweep", "--task", old, "0"], "holds a sweep of the old bash tools"),
        (["sweep", "--collect", tampered], "--maxgen needs a whole number"),
        (["sweep", "--task", tampered, "0"], "--maxgen needs a whole number"),
    ):
        result = runs(*args, env={"BUILD_DIR": build})
        assert result.returncode == 2 and message in result.stderr, result.stderr
    for folder in ("/", tmp_path, old, tampered):
        assert not os.path.exists(os.path.join(str(folder), "pwned"))


@pytest.mark.parametrize(
    "words, message",
    [
        ([], "needs the plan file first"),
        (["--out", "x"], "needs the plan file first"),
        (["p.plan", "--jobs", "016"], "--jobs needs a whole number without leading zeros"),
        (["p.plan", "--slurm", "--jobs", "4"], "--jobs is for a sweep on this machine"),
        (["p.plan", "--time", "10"], "go with --slurm"),
        (["p.plan", "--slurm", "--partition", "a\nb"], "--partition takes no white space"),
        (["p.plan", "--maxgen", "5"], "unknown option '--maxgen'"),
    ],
)
def test_bad_study_options(words: list[str], message: str) -> None:
    with pytest.raises(SettingsError) as e:
        study.parse(words)
    assert message in str(e.value)


@pytest.mark.parametrize(
    "words, message",
    [
        # Python's int() refuses more than 4,300 digits with an exception of its own.
        (["--maxgen", "9" * 5000], "--maxgen needs a whole number from 0 to 2147483647, got '999"),
        (["--seed", "1" * 4301], "--seed needs a whole number from 0 to 18446744073709551615"),
        (["--pop", "\x1b[2J"], "--pop needs a whole number, got '\\x1b[2J'"),
        (["--algorithm", "semo\x07"], "got 'semo\\x07'"),
    ],
)
def test_hostile_option_values_get_a_message_with_the_text_escaped(
    words: list[str], message: str
) -> None:
    with pytest.raises(SettingsError) as e:
        settings.parse(words)
    assert message in str(e.value)
    assert "\x1b" not in str(e.value) and "\x07" not in str(e.value)


@pytest.mark.parametrize(
    "text, message",
    [
        ("[" * 100000 + "]" * 100000, "nested too deep"),
        (
            json.dumps(plan_text(options={"algorithm": "\x1b]0;owned\x07"})),
            "got '\\x1b]0;owned\\x07'",
        ),
        (json.dumps(plan_text(options={"\x1b[31m": "1"})), "unknown run setting '\\x1b[31m'"),
        (json.dumps(plan_text(runs=[[1, 4, "\x1b[31m"]])), "got '[1, 4, \"\\\\u001b[31m\"]'"),
        (
            json.dumps(plan_text(options={"maxgen": "9" * 5000})),
            "--maxgen needs a whole number from",
        ),
        ("\xff\xfe", "cannot read the plan"),
    ],
)
def test_hostile_plans_get_a_message(tmp_path: Path, text: str, message: str) -> None:
    (tmp_path / "plan.json").write_text(text, encoding="latin-1" if "\xff" in text else "utf-8")
    with pytest.raises(SettingsError) as e:
        sweep_plan.read(str(tmp_path))
    assert message in str(e.value)
    assert "\x1b" not in str(e.value)


def test_a_slurm_option_that_is_not_utf8_is_refused_and_writes_nothing(
    tmp_path: Path, build: str
) -> None:
    """Before: a traceback from the batch script's write, and an empty sweep.sbatch left."""
    import subprocess
    from conftest import COMMAND

    out = tmp_path / "sweep"
    result = subprocess.run(
        [os.fsencode(a) for a in COMMAND]
        + [
            b"sweep",
            b"--no-build",
            b"--slurm",
            b"--partition",
            b"short\xff",
            b"--out",
            os.fsencode(out),
        ],
        capture_output=True,
        timeout=60,
        check=False,
        env=dict(os.environ, BUILD_DIR=build),
    )
    assert result.returncode == 2, result.stderr
    assert b"--partition takes no white space or control characters" in result.stderr
    assert b"'short\\xff'" in result.stderr and b"Traceback" not in result.stderr
    assert not out.exists()
    with pytest.raises(SettingsError, match="not UTF-8"):
        slurm.check_folder(os.fsdecode(os.fsencode(str(tmp_path)) + b"/\xff"))
