"""A small real study through the study command: the real variator and selector, short lengths
and few seeds. Needs the programs built (BUILD_DIR, or build/ in the source folder). The
page is checked in headless Chromium and its screenshot kept in STUDY_ARTEFACTS (a
temporary folder when unset)."""

import csv
import filecmp
import os
import re
import shutil
import subprocess
from pathlib import Path
from typing import Dict, List, Tuple

import pytest

from conftest import small_plan
from runs.programs import REPO
from runs.study import analyse, check_figures, check_page, plots

PLAN = small_plan("e2e")
RUNS = 2 * 2 * 2 * 3
# The plan's path, the two study folders made from it and the first one's log.
Made = Tuple[str, str, str, str]


def study(plan_path: str, folder: str, *options: str) -> str:
    result = subprocess.run(
        [
            "/usr/bin/python3",
            os.path.join(REPO, "tools", "runs"),
            "study",
            plan_path,
            "--out",
            folder,
            "--jobs",
            "8",
            "--no-build",
            *options,
        ],
        capture_output=True,
        text=True,
        timeout=300,
        check=False,
    )
    assert result.returncode == 0, result.stdout + result.stderr
    return result.stdout


def read_csv(path: str) -> List[Dict[str, str]]:
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


@pytest.fixture(scope="module")
def made(tmp_path_factory: pytest.TempPathFactory) -> Made:
    build = os.environ.get("BUILD_DIR", os.path.join(REPO, "build"))
    assert os.access(os.path.join(build, "variator"), os.X_OK), f"build first into {build}"
    base = tmp_path_factory.mktemp("study")
    plan_path = os.path.join(base, "e2e.plan")
    with open(plan_path, "w") as f:
        f.write(PLAN)
    first, second = os.path.join(base, "first"), os.path.join(base, "second")
    log = study(plan_path, first)
    study(plan_path, second)
    return plan_path, first, second, log


def test_every_run_reports_progress_and_lands_in_the_summary(made: Made) -> None:
    _, first, _, log = made
    numbered = [l for l in log.splitlines() if l.startswith("[") and "seed " in l]
    assert len(numbered) == RUNS
    assert numbered[-1].startswith(f"[{RUNS}/{RUNS},")
    rows = read_csv(os.path.join(first, "summary.csv"))
    assert list(rows[0]) == analyse.SUMMARY_COLUMNS
    assert len(rows) == 8
    assert sum(int(r["runs"]) for r in rows) == RUNS


def test_evaluations_agree_with_the_sweep_rows(made: Made) -> None:
    """The sweep's own CSV gives the trace generation of the first full front; the
    summary must count (generation - 1) * lambda evaluations from it, the budget when empty."""
    _, first, _, _ = made
    summary = {
        (r["length"], r["mu"], r["mutation_type"]): r
        for r in read_csv(os.path.join(first, "summary.csv"))
    }
    for m in (1, 2):
        by_config: Dict[Tuple[str, str, str], List[Tuple[int, bool]]] = {}
        for row in read_csv(os.path.join(first, "runs", f"semo-m{m}-r0", "sweep.csv")):
            assert row["status"] == "0"
            lam = int(row["lambda"])
            hit = row["front_generation"] != ""
            cost = (int(row["front_generation"]) - 1) * lam if hit else 400 * lam
            by_config.setdefault((row["length"], row["mu"], str(m)), []).append((cost, hit))
        for key, outcome in by_config.items():
            row = summary[key]
            won = [c for c, h in outcome if h]
            assert int(row["successes"]) == len(won)
            total = sum(c for c, _ in outcome)
            if won:
                assert float(row["ert_evaluations"]) == pytest.approx(total / len(won))
                assert float(row["mean_evaluations"]) == pytest.approx(sum(won) / len(won))
            else:
                assert row["ert_evaluations"] == "" and row["mean_evaluations"] == ""


def test_the_same_plan_and_seeds_give_the_same_summary(made: Made) -> None:
    _, first, second, _ = made
    assert filecmp.cmp(
        os.path.join(first, "summary.csv"), os.path.join(second, "summary.csv"), shallow=False
    )


def test_a_rerun_makes_no_run_and_rewrites_the_same_tables(made: Made, tmp_path: Path) -> None:
    plan_path, first, _, _ = made
    copy = os.path.join(tmp_path, "again")
    shutil.copytree(first, copy)
    log = study(plan_path, copy)
    assert "seed " not in log
    for name in ("summary.csv", "fixed_target.csv", "scaling.csv", "comparisons.csv"):
        assert filecmp.cmp(os.path.join(first, name), os.path.join(copy, name), shallow=False)


def test_a_rerun_finishes_only_the_missing_runs(made: Made, tmp_path: Path) -> None:
    """A study cut short: two runs of one group have no row. Running it again makes those
    two and ends with the summary of the whole study."""
    plan_path, first, _, _ = made
    copy = os.path.join(tmp_path, "resumed")
    shutil.copytree(first, copy)
    group = os.path.join(copy, "runs", "semo-m1-r0")
    for name in ("s2-l5-p1", "s3-l3-p2"):
        os.remove(os.path.join(group, name + ".row"))
        shutil.rmtree(os.path.join(group, name))
    log = study(plan_path, copy)
    numbered = [l for l in log.splitlines() if l.startswith("[") and "seed " in l]
    assert len(numbered) == 2
    assert {l.split("] ")[1].split(":")[0] for l in numbered} == {
        "seed 2, length 5, pop 1 (semo-m1-r0)",
        "seed 3, length 3, pop 2 (semo-m1-r0)",
    }
    assert filecmp.cmp(
        os.path.join(first, "summary.csv"), os.path.join(copy, "summary.csv"), shallow=False
    )


def test_another_plan_is_refused_in_a_study_folder(made: Made, tmp_path: Path) -> None:
    _, first, _, _ = made
    other = os.path.join(tmp_path, "other.plan")
    with open(other, "w") as f:
        f.write(small_plan("e2e", seeds="1-4"))
    result = subprocess.run(
        ["/usr/bin/python3", os.path.join(REPO, "tools", "runs"), "study", other, "--out", first],
        capture_output=True,
        text=True,
        check=False,
    )
    assert result.returncode != 0
    assert "another plan" in result.stderr


def test_a_partial_study_gives_a_page_marked_partial(made: Made, tmp_path: Path) -> None:
    _, first, _, _ = made
    copy = os.path.join(tmp_path, "partial")
    shutil.copytree(first, copy)
    for name in os.listdir(os.path.join(copy, "runs", "semo-m2-r0")):
        if name.endswith(".row") and name.startswith("s3-"):
            os.remove(os.path.join(copy, "runs", "semo-m2-r0", name))
    log = study(os.path.join(copy, "plan.txt"), copy, "--report")
    assert f"partial: {RUNS - 4} of {RUNS} runs" in log
    with open(os.path.join(copy, "index.html")) as f:
        assert "Partial study" in f.read()


def test_the_page_shows_every_figure_with_its_pdf_and_readable_names(made: Made) -> None:
    _, first, _, _ = made
    with open(os.path.join(first, "index.html")) as f:
        text = f.read()
    rows = read_csv(os.path.join(first, "summary.csv"))
    # The final fronts are drawn only of unsuccessful runs.
    missed = any(r["successes"] != r["runs"] for r in rows)
    figures = ["runtime", "ecdf", "progress"] + (["fronts"] if missed else [])
    for name in figures:
        assert f'src="{name}.png"' in text and f'href="{name}.pdf"' in text
        with open(os.path.join(first, name + ".pdf"), "rb") as f:
            assert f.read(5) == b"%PDF-"
    assert ("fronts.png" in text) == missed
    assert ("the figure is left out" in text) == (not missed)
    assert text.count("<figcaption>") == len(figures)
    assert "Partial study" not in text
    # Configurations by their names (SEMO is one-bit mutation, GSEMO bit-wise, two
    # populations), never the codes of the CSV files.
    assert "SEMO, n = 3" in text and "GSEMO, μ = 2, n = 5" in text
    assert "m1 r0" not in text and "mu=" not in text
    # The runs inherit this process's CPU affinity.
    cores = re.search(r"cores the runs could use</td><td[^>]*>(\d+) \(", text)
    assert cores and int(cores.group(1)) == len(os.sched_getaffinity(0))


def test_the_browser_check_finds_what_a_reader_would_miss(tmp_path: Path) -> None:
    """A page whose table is far wider than the window, an image without a caption and
    one whose caption links a PDF that is not there."""
    figure = plots.plt.figure(figsize=(2, 1))
    plots.save(figure, str(tmp_path), "a")
    os.remove(tmp_path / "a.pdf")
    cells = "".join(f"<td>{'x' * 30}</td>" for _ in range(60))
    (tmp_path / "index.html").write_text(
        f'<!DOCTYPE html><html><body><div style="overflow-x: auto"><table><tr>{cells}</tr>'
        f'</table></div><figure><img src="a.png"><figcaption>Caption. <a href="a.pdf">'
        f'PDF</a></figcaption></figure><img src="a.png"></body></html>'
    )
    problems = check_page.check(str(tmp_path / "index.html"), str(tmp_path / "shot.png"))
    assert any("scrolls sideways" in p for p in problems)
    assert sum("links no PDF or SVG" in p for p in problems) == 2
    assert sum("has no caption" in p for p in problems) == 1
    assert len(problems) == 4


def test_the_page_opens_in_a_browser(made: Made) -> None:
    _, first, _, _ = made
    artefacts = os.environ.get("STUDY_ARTEFACTS") or first
    os.makedirs(artefacts, exist_ok=True)
    screenshot = os.path.join(artefacts, "study-page.png")
    assert check_page.check(os.path.join(first, "index.html"), screenshot) == []
    with open(screenshot, "rb") as f:
        assert f.read(8) == b"\x89PNG\r\n\x1a\n"


@pytest.mark.skipif(shutil.which("pdffonts") is None, reason="pdffonts (poppler-utils) missing")
def test_the_real_study_s_figures_pass_the_print_checks(made: Made) -> None:
    """The figures the study left, and the same drawn again from its runs: print widths,
    7-point text, tick labels apart, no one-entry legend, TrueType fonts."""
    _, first, _, _ = made
    assert check_figures.check_folder(first) == []
