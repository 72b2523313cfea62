"""The study page: one HTML file that names its figures relatively, so the folder can be
moved, archived or opened from a file:// URL without a network."""

import csv
import html
import importlib
import os
import platform
import re
import subprocess
import sys
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple

from runs import catalogue

from . import analyse, plots, stats
from .analyse import Config, Family, Row


def command_line(*argv: str) -> str:
    try:
        out = subprocess.run(argv, capture_output=True, text=True, timeout=10, check=False)
        return out.stdout.strip().splitlines()[0] if out.stdout.strip() else ""
    except (OSError, subprocess.TimeoutExpired):
        return ""


def machine(repo: str) -> List[Tuple[str, str]]:
    cpu = ""
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            cpu = next((l.split(":", 1)[1].strip() for l in f if l.startswith("model name")), "")
    except OSError:
        pass
    system = ""
    try:
        with open("/etc/os-release", encoding="utf-8") as f:
            system = next(
                (l.split("=", 1)[1].strip().strip('"') for l in f if l.startswith("PRETTY_NAME=")),
                "",
            )
    except OSError:
        pass
    commit = command_line("git", "-C", repo, "describe", "--always", "--dirty")
    facts = [
        ("host", platform.node()),
        ("processor", cpu),
        ("cores of the machine", str(os.cpu_count())),
        ("system", f"{system}, {platform.system()} {platform.release()}"),
        ("source", commit),
        ("compiler", command_line("g++", "--version")),
        ("python", f"{sys.executable} {platform.python_version()}"),
    ]
    for name in ("numpy", "scipy", "statsmodels", "matplotlib"):
        facts.append((name, importlib.import_module(name).__version__))
    return facts


def study_cores(folder: str) -> List[Tuple[str, str]]:
    """What the runs had, from timing.csv, which the study writes from inside the runs'
    CPU affinity: the cores they could use and the runs at once. A folder from before the
    cores were recorded gives the affinity of this process, said as such."""
    rows = []
    path = os.path.join(folder, "timing.csv")
    if os.path.exists(path):
        with open(path, newline="", encoding="utf-8") as f:
            rows = list(csv.DictReader(f))
    jobs = sorted({r["jobs"] for r in rows if r.get("jobs")}, key=int)
    cores = sorted({r["cores"] for r in rows if r.get("cores")}, key=int)
    facts = []
    if cores:
        facts.append(
            (
                "cores the runs could use",
                " or ".join(cores) + " (their CPU affinity, as nproc saw it)",
            )
        )
    else:
        facts.append(
            (
                "cores the runs could use",
                f"not recorded; this page was made with " f"{len(os.sched_getaffinity(0))}",
            )
        )
    if jobs:
        facts.append(("runs at once", " or ".join(jobs)))
    return facts


NUMERIC = re.compile(r"^[-+0-9.,e%/ –<()]*$")


def cell(value: Any) -> str:
    """Numbers, intervals and counts align right, words left."""
    text = str(value)
    align = "" if NUMERIC.match(text) else ' class="text"'
    return f"<td{align}>{html.escape(text)}</td>"


def grid(head: Sequence, rows: Sequence[Sequence[Any]]) -> str:
    """A table of cells already formatted; head is one row of titles or several, each a
    list of (title, columns spanned)."""
    if head and isinstance(head[0], str):
        head = [[(h, 1) for h in head]]
    top = "\n".join(
        "<tr>"
        + "".join(
            f'<th colspan="{span}">{html.escape(t)}</th>'
            if span > 1
            else f"<th>{html.escape(t)}</th>"
            for t, span in line
        )
        + "</tr>"
        for line in head
    )
    body = "\n".join("<tr>" + "".join(cell(c) for c in r) + "</tr>" for r in rows)
    return f'<div class="wide"><table>\n{top}\n{body}\n</table></div>'


STYLE = """
body { font-family: sans-serif; margin: 2em; max-width: 75em; color: #222; }
table { border-collapse: collapse; margin: 0.5em 0 1.5em; font-size: 0.85em; }
th, td { border: 1px solid #bbb; padding: 0.2em 0.5em; text-align: right; }
th { background: #eee; text-align: center; }
td.text { text-align: left; }
pre { background: #f6f6f6; padding: 0.7em; overflow-x: auto; }
figure { margin: 1em 0 2em; }
figcaption { font-size: 0.9em; line-height: 1.4; }
img { max-width: 100%; border: 1px solid #ddd; margin: 0.5em 0; }
.wide { overflow-x: auto; }
.machine td { text-align: left; overflow-wrap: anywhere; }
.partial { background: #fff3c4; border: 1px solid #e0b000; padding: 0.7em; }
"""


# The page's number formats, one per kind of column (the CSV files keep every digit).
def evaluations(value: Optional[float]) -> str:
    """Evaluations and ERTs as whole numbers with thousands marked: 86,798."""
    return "" if value is None else f"{value:,.0f}"


def fixed(digits: int) -> Callable[[Optional[float]], str]:
    def shown(value: Optional[float]) -> str:
        return "" if value is None else f"{value:.{digits}f}"

    return shown


def p_value(value: Optional[float]) -> str:
    """p values to three places, and below 0.001 as such."""
    if value is None:
        return ""
    return "< 0.001" if value < 0.001 else f"{value:.3f}"


ratio, slope, statistic = fixed(3), fixed(2), fixed(1)


def span(
    low: Optional[float], high: Optional[float], shown: Callable[[Optional[float]], str]
) -> str:
    return "" if low is None or high is None else f"{shown(low)} – {shown(high)}"


def summary_table(summary: Sequence[Row]) -> str:
    head = [
        "configuration",
        "n",
        "runs",
        "successes",
        "ERT",
        "mean",
        "95 % CI of the mean",
        "sd",
        "median",
        "quartiles",
        "mean / n³",
    ]
    return grid(
        head,
        [
            [
                analyse.readable_name(analyse.family_key(analyse.row_config(r))),
                r["length"],
                r["runs"],
                r["successes"],
                evaluations(r["ert_evaluations"]),
                evaluations(r.get("mean_evaluations")),
                span(r.get("mean_low_95"), r.get("mean_high_95"), evaluations),
                evaluations(r.get("sd_evaluations")),
                evaluations(r.get("median_evaluations")),
                span(r.get("q1_evaluations"), r.get("q3_evaluations"), evaluations),
                ratio(r.get("evaluations_per_n3")),
            ]
            for r in summary
        ],
    )


def names_by_code(summary: Sequence[Row]) -> Dict[str, Config]:
    """Readable names of the configurations by the codes the CSV files use."""
    return {analyse.config_name(analyse.row_config(r)): analyse.row_config(r) for r in summary}


def exponent_interval(r: Row) -> str:
    """The free k's 95 % interval; a side the runs do not bound within the searched
    exponents is said as such."""
    if r.get("k") is None:
        return ""
    low = f"below {slope(stats.EXPONENTS[0])}" if r["k_low"] is None else slope(r["k_low"])
    high = f"above {slope(stats.EXPONENTS[-1])}" if r["k_high"] is None else slope(r["k_high"])
    return f"{low} – {high}"


def chi2_text(r: Row, name: str) -> str:
    return (
        ""
        if r.get(f"chi2_{name}") is None
        else f"{statistic(r[f'chi2_{name}'])} on {r[f'dof_{name}']}"
    )


def scaling_table(scaling: Sequence[Row], families: Dict[str, Family]) -> str:
    head = [
        [
            ("configuration", 1),
            ("lengths", 1),
            ("log-log fit", 2),
            ("mean / n³ = a + c·n^(−k), k free", 3),
            ("k = 1", 2),
            ("k = 1/2", 2),
        ],
        [
            ("", 1),
            ("", 1),
            ("slope", 1),
            ("95 % CI", 1),
            ("k", 1),
            ("95 % CI", 1),
            ("χ² on dof", 1),
            ("χ² on dof", 1),
            ("p", 1),
            ("χ² on dof", 1),
            ("p", 1),
        ],
    ]
    rows = []
    for r in scaling:
        rows.append(
            [
                analyse.readable_name(families[r["family"]]),
                r["lengths"],
                slope(r["slope"]),
                span(r["slope_low"], r["slope_high"], slope),
                slope(r.get("k")),
                exponent_interval(r),
                chi2_text(r, "k"),
                chi2_text(r, "k1"),
                p_value(r.get("p_k1")),
                chi2_text(r, "k05"),
                p_value(r.get("p_k05")),
            ]
        )
    return grid(head, rows)


def local_slope_table(rows: Sequence[Row], families: Dict[str, Family]) -> str:
    """A row per configuration, a column per two consecutive lengths."""
    pairs = sorted({(r["length_from"], r["length_to"]) for r in rows})
    cells: Dict[str, Dict[Tuple[int, int], str]] = {}
    for r in rows:
        cells.setdefault(r["family"], {})[
            (r["length_from"], r["length_to"])
        ] = f"{slope(r['slope'])} ({span(r['slope_low'], r['slope_high'], slope)})"
    head = ["configuration"] + [f"n = {a} to {b}" for a, b in pairs]
    return grid(
        head,
        [
            [analyse.readable_name(families[f])] + [by.get(p, "") for p in pairs]
            for f, by in cells.items()
        ],
    )


def lower_order_terms(scaling: Sequence[Row], families: Dict[str, Family]) -> List[str]:
    """What the fits of mean / n³ say of a lower-order term, one item per family: the free
    k with its interval, the two candidate forms judged by their chi-square, and plainly
    when the runs cannot tell them apart."""
    said = []
    for r in scaling:
        name = analyse.readable_name(families[r["family"]])
        if r.get("p_k1") is None:
            said.append(
                f"{name}: too few lengths whose mean has a standard error (three are "
                "needed) to judge a lower-order term."
            )
            continue
        text = f"{name}: "
        if r.get("k") is not None and (
            r["k"] in (stats.EXPONENTS[0], stats.EXPONENTS[-1])
            or r["k_low"] is None
            and r["k_high"] is None
        ):
            text += (
                f"with k free, the least χ² lies at k = {slope(r['k'])}, but its 95 % "
                f"profile interval is {exponent_interval(r)}: these runs do not fix k; "
            )
        elif r.get("k") is not None:
            text += (
                f"with k free, k = {slope(r['k'])} (95 % profile interval "
                f"{exponent_interval(r)}); "
            )
        text += (
            f"k = 1, the form a·n³ + c·n², has χ² = {chi2_text(r, 'k1')} degrees of "
            f"freedom (p = {p_value(r['p_k1'])}); k = 1/2, a·n³ + c·n^2.5, has "
            f"χ² = {chi2_text(r, 'k05')} (p = {p_value(r['p_k05'])}). "
        )
        rejected = [k for k, name_k in (("1", "k1"), ("1/2", "k05")) if r[f"p_{name_k}"] < 0.05]
        if not rejected:
            text += (
                "Neither form is rejected at the 5 % level: these runs cannot tell a "
                "lower-order term in n² from one in n^2.5, and other forms may fit as well."
            )
        elif len(rejected) == 2:
            text += "Both forms are rejected at the 5 % level: neither describes these means."
        else:
            kept = "1/2" if rejected == ["1"] else "1"
            text += (
                f"k = {rejected[0]} is rejected at the 5 % level and k = {kept} is not; "
                "that does not make k = " + kept + " the form, since others may fit as well."
            )
        said.append(text)
    return said


def partial_successes(summary: Sequence[Row]) -> List[str]:
    """A sentence per family with lengths at which some run did not cover the front: its
    means there are of the successful runs alone, and so are its fits and local slopes."""
    short: Dict[Family, List[int]] = {}
    for r in summary:
        if 0 < r["successes"] < r["runs"]:
            short.setdefault(analyse.family_key(analyse.row_config(r)), []).append(r["length"])
    return [
        f"{analyse.readable_name(f)}: at n = {', '.join(map(str, lengths))} some runs did "
        "not cover the front within the budget; the means there are of the successful "
        "runs alone, which a budget cuts short from above, so the fits and local slopes "
        "that use them describe those runs, not the runtime of every run."
        for f, lengths in sorted(short.items())
    ]


def fixed_target_table(rows: Sequence[Row], configs: Dict[str, Config]) -> str:
    shares = [f"{round(f * 100)} %" for f in analyse.FRACTIONS]
    head = [
        [
            ("configuration", 1),
            ("runs", 1),
            ("ERT to cover this share of the front's " "points", len(shares)),
            ("ERT to reach this share of the largest hypervolume", len(shares)),
        ],
        [("", 1), ("", 1)] + [(s, 1) for s in shares] * 2,
    ]
    cells = []
    for r in rows:
        cells.append(
            [analyse.readable_config(configs[r["configuration"]]), r["runs"]]
            + [evaluations(r[c]) for c in analyse.FIXED_TARGET_COLUMNS[2:]]
        )
    return grid(head, cells)


SETTING_NAMES = {
    "algorithm": "selector",
    "mu": "μ = λ",
    "mutation_type": "mutation",
    "recombination_type": "crossover",
    "pop_form": "N",
}


def comparison_table(rows: Sequence[Row], configs: Dict[str, Config]) -> str:
    head = ["n", "differs in", "first", "second", "runs", "U", "p", "p (Holm)", "A12"]
    return grid(
        head,
        [
            [
                r["length"],
                SETTING_NAMES[r["setting"]],
                analyse.readable_name(analyse.family_key(configs[r["first"]])),
                analyse.readable_name(analyse.family_key(configs[r["second"]])),
                f"{r['runs_first']} / {r['runs_second']}",
                statistic(r["u"]),
                p_value(r["p"]),
                p_value(r["p_holm"]),
                ratio(r["a12"]),
            ]
            for r in rows
        ],
    )


def figure(number: int, image: str, alt: str, caption: str) -> str:
    """An image with its caption, and the PDF beside the PNG for print."""
    vector = image[: -len(".png")] + ".pdf"
    return (
        f'<figure><img src="{image}" alt="{html.escape(alt)}">'
        f"<figcaption><b>Figure {number}.</b> {html.escape(caption)} "
        f'<a href="{vector}">PDF</a>.</figcaption></figure>'
    )


def counts(values: Sequence[int], unit: str) -> str:
    """'100 runs per point' or '95 to 100 runs per point'."""
    found = sorted(set(values))
    if not found:
        return f"no runs per {unit}"
    many = "run" if found == [1] else "runs"
    return (
        f"{found[0]} {many} per {unit}"
        if len(found) == 1
        else f"{found[0]} to {found[-1]} runs per {unit}"
    )


def runtime_caption(summary: Sequence[Row], families: Sequence[Family]) -> str:
    anchor = plots.guide_anchor(summary)
    guide = (
        ""
        if anchor is None
        else f" Grey dash-dot: a guide proportional to n³ drawn through the mean of "
        f"{analyse.readable_name(anchor[0])} at n = {anchor[1]}; only its slope carries "
        f"meaning, not its height."
    )
    return (
        "Left: mean evaluations to cover the whole front against the length n, log-log, "
        "over the successful runs, "
        + counts(
            [r["successes"] for r in summary if r.get("mean_evaluations") is not None], "point"
        )
        + " (the legend gives the count where it differs between lengths), with Student's t "
        "95 % intervals of the mean (bars with caps, cut at 0; each configuration's points "
        "drawn a little aside of their length so that the bars stay apart). "
        "Lines: the fitted power law of each configuration, its slope and the bootstrap "
        "95 % interval of the slope in the legend."
        + guide
        + " Right: the same means divided by n³ with their intervals, and the fits of "
        "a + c·n^(−k) weighted by the means' standard errors at k = 1 (dashed), k = 1/2 "
        "(dotted) and k free (solid), each with its χ² in the legend; points on a level "
        "line would be growth as n³ alone. " + analyse.glossary(families)
    )


Section = Callable[[Dict[str, Any]], str]


def head_section(c: Dict[str, Any]) -> str:
    text = (
        f'<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n'
        f"<title>Study {html.escape(c['name'])}</title>\n<style>{STYLE}</style>\n</head>\n"
        f"<body>\n<h1>Runtime study: {html.escape(c['name'])}</h1>"
    )
    if c["partial"]:
        text += (
            f"\n<p class=\"partial\"><b>Partial study:</b> {c['finished']} of "
            f"{c['planned']} planned runs have finished; every table and figure below "
            f"covers only those.</p>"
        )
    glossary = analyse.glossary(sorted(set(c["families"].values())))
    return (
        text + f"\n<p>{c['finished']} runs finished, {len(c['failed'])} failed, of "
        f"{c['planned']} planned. Budget: {c['budget']} generations of offspring per "
        f"run.</p>\n<p>Configurations: {html.escape(glossary)}</p>"
    )


def counting_section(c: Dict[str, Any]) -> str:
    return (
        "<h2>How runtime is counted</h2><p><b>Evaluations</b> of a run are the "
        "offspring created up to and including the generation in which the archive "
        "first holds the whole true front (length + 1 points); the initial population "
        "is <b>not</b> counted. A run that does not cover the front within the budget "
        "is unsuccessful and counts at its budget (budget × lambda evaluations). ERT "
        "(expected running time) is all evaluations spent, unsuccessful runs "
        "included, divided by the number of successful runs, and empty when none "
        "succeeded. Means, their Student's t 95 % intervals (cut at 0, since evaluations "
        "are never negative), standard deviations and quartiles (linear "
        "interpolation) are over the successful runs. Successes out of runs say whether "
        "a configuration covers the front within the budget.</p>"
    )


def summary_section(c: Dict[str, Any]) -> str:
    return (
        "<h2>Summary</h2>"
        + summary_table(c["summary"])
        + "<p>Evaluations, as counted above, rounded to whole evaluations; n is the length "
        "in bits. The same table with every column (λ, the operator codes, mean "
        'generations) and unrounded: <a href="summary.csv">summary.csv</a>.</p>'
    )


def runtime_section(c: Dict[str, Any]) -> str:
    return "<h2>Runtime against length</h2>" + figure(
        1,
        "runtime.png",
        "runtime against length",
        runtime_caption(c["summary"], sorted(set(c["families"].values()))),
    )


def theory_note(families: Dict[str, Family]) -> str:
    """The order the runtime analysis gives, for the configurations it is about."""
    if not any(
        f[0] == "semo" and f[1] == 1 and catalogue.operator("mutation", f[2]).semo and not f[4]
        for f in families.values()
    ):
        return ""
    return (
        " For SEMO and GSEMO on this problem the runtime analysis gives order n³: a "
        "slope of 3 as n grows."
    )


def scaling_section(c: Dict[str, Any]) -> str:
    largest = max((r["length_to"] for r in c["local_slopes"]), default=None)
    return (
        "<h2>Scaling</h2><p>How the mean evaluations grow, at the lengths with successful "
        "runs. The <b>log-log fit</b> is the least-squares line of log(mean) on log(n), "
        "with a seeded percentile bootstrap 95 % interval of its slope (runs resampled "
        "within each length). The <b>fits of mean / n³ = a + c·n^(−k)</b> weigh each "
        "length by the standard error of its mean and ask what lower-order term the "
        "runs show: with k free (its 95 % interval from the profile of χ², the ks whose "
        "χ² lies within 3.84 of the least) and at the candidates k = 1 (a·n³ + c·n²) and "
        "k = 1/2 (a·n³ + c·n^2.5), each judged by its χ² on the lengths less two degrees "
        "of freedom; p is the chance of a χ² at least that large were the form right."
        + theory_note(c["families"])
        + "</p>"
        + scaling_table(c["scaling"], c["families"])
        + "<p><b>Lower-order terms.</b></p><ul>"
        + "".join(
            f"<li>{html.escape(t)}</li>"
            for t in lower_order_terms(c["scaling"], c["families"])
            + partial_successes(c["summary"])
        )
        + "</ul><p><b>Local slopes</b>: the log-log slope between each two consecutive "
        "lengths, log(m₂ / m₁) / log(n₂ / n₁), straight from their means, with a 95 % "
        "interval from the means' standard errors (normal, by the delta method). They "
        "describe the measured lengths only"
        + (f" and say nothing of lengths beyond n = {largest}" if largest else "")
        + ".</p>"
        + (
            local_slope_table(c["local_slopes"], c["families"])
            if c["local_slopes"]
            else "<p>No two lengths have means with a " "standard error.</p>"
        )
    )


def fixed_target_section(c: Dict[str, Any]) -> str:
    return (
        "<h2>Fixed targets</h2><p>ERT in evaluations to cover 25, 50, 75 and 100 % of "
        "the true front's points (ceil(fraction × (length + 1)) points) and to reach "
        "the same fractions of the maximal hypervolume (length + 1)(length + 2)/2, "
        "from each run's trace.</p>" + fixed_target_table(c["fixed_target"], c["configs"])
    )


def comparison_section(c: Dict[str, Any]) -> str:
    return (
        "<h2>Comparisons</h2><p>Every pair of configurations at the same length that "
        "differ in one setting: two-sided Mann–Whitney U test on the evaluations, "
        "unsuccessful runs ranked last and tied; p values corrected by Holm's method "
        "over all comparisons of the study; Vargha–Delaney A12 is the chance that a "
        "run of the first needs more evaluations than a run of the second (ties half), "
        "so below 0.5 the first is faster. U is the first's.</p>"
        + (
            comparison_table(c["comparisons"], c["configs"])
            if c["comparisons"]
            else "<p>No two configurations differ in one setting.</p>"
        )
    )


def distribution_sections(c: Dict[str, Any]) -> str:
    per_config = [r["runs"] for r in c["summary"] if r["runs"]]
    return (
        "<h2>Runtime distributions</h2>"
        + figure(
            2,
            "ecdf.png",
            "runtime distributions",
            "The fraction of a configuration's runs that have covered the whole "
            f"front within the evaluations on the x axis (log scale), "
            f"{counts(per_config, 'curve')}. Colour and marker tell the length, line "
            "style the configuration. A curve that ends below 1 falls short by the "
            "share of unsuccessful runs.",
        )
        + "<h2>Progress over generations</h2>"
        + figure(
            3,
            "progress.png",
            "progress over generations",
            f"Median over the runs (line) and quartile band (shaded), "
            f"{counts(per_config, 'line')}, of the share of the true front's n + 1 "
            "points that the archive covers (left) and of the largest hypervolume, "
            "(n + 1)(n + 2)/2 (right), after each generation of offspring. The x "
            "axis is logarithmic throughout and begins at the first generation of "
            "offspring; a run that ended keeps its last value.",
        )
    )


def fronts_section(c: Dict[str, Any]) -> str:
    text = "<h2>Final fronts of unsuccessful runs</h2>"
    # The figure is made only when some run was unsuccessful.
    if os.path.exists(os.path.join(c["folder"], "fronts.png")):
        return text + figure(
            4,
            "fronts.png",
            "final fronts",
            "For each configuration with an unsuccessful run, the final "
            "archive (small squares) of its one unsuccessful run that covered "
            "the fewest points, against the true front (hollow circles).",
        )
    return text + (
        "<p>Every run covered the whole true front, so every final front is the "
        "true front itself; the figure is left out.</p>"
    )


def failed_section(c: Dict[str, Any]) -> str:
    if not c["failed"]:
        return ""
    return "<h2>Failed runs</h2><p>Kept out of every statistic.</p>" + grid(
        ["configuration", "seed", "folder", "status"],
        [
            [analyse.readable_config(f[0]), f[1], os.path.relpath(f[2], c["folder"]), f[3]]
            for f in c["failed"]
        ],
    )


def closing_sections(c: Dict[str, Any]) -> str:
    facts = c["machine"] + study_cores(c["folder"])
    return (
        "<h2>Time</h2>"
        + c["timing"]
        + "\n<h2>Plan</h2><pre>"
        + html.escape(c["plan_text"])
        + "</pre>"
        + '\n<h2>Machine and versions</h2><div class="machine">'
        + grid(["what", "value"], facts)
        + "</div>"
        + "\n<h2>Rerunning</h2><p>From the source folder; a rerun into the same study "
        "folder makes only the missing runs and then this page again:</p><pre>"
        + html.escape(c["rerun"])
        + "</pre>\n</body>\n</html>\n"
    )


SECTIONS: Tuple[Section, ...] = (
    head_section,
    counting_section,
    summary_section,
    runtime_section,
    scaling_section,
    fixed_target_section,
    comparison_section,
    distribution_sections,
    fronts_section,
    failed_section,
    closing_sections,
)


def write(path: str, context: Dict[str, Any]) -> None:
    """The page from the study's tables: context holds them with the facts of the study
    (see main.report); the configurations' readable names come from the summary."""
    configs = names_by_code(context["summary"])
    c = dict(
        context,
        configs=configs,
        families={
            analyse.family_name(analyse.family_key(k)): analyse.family_key(k)
            for k in configs.values()
        },
    )
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(part for part in (section(c) for section in SECTIONS) if part))
