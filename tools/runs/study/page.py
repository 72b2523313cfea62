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

from . import analyse, plots


def command_line(*argv):
    try:
        out = subprocess.run(argv, capture_output=True, text=True, timeout=10, check=False)
        return out.stdout.strip().splitlines()[0] if out.stdout.strip() else ""
    except (OSError, subprocess.TimeoutExpired):
        return ""


def machine(repo):
    cpu = ""
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            cpu = next((l.split(":", 1)[1].strip() for l in f if l.startswith("model name")), "")
    except OSError:
        pass
    system = ""
    try:
        with open("/etc/os-release", encoding="utf-8") as f:
            system = next((l.split("=", 1)[1].strip().strip('"') for l in f
                           if l.startswith("PRETTY_NAME=")), "")
    except OSError:
        pass
    commit = command_line("git", "-C", repo, "describe", "--always", "--dirty")
    facts = [("host", platform.node()), ("processor", cpu),
             ("cores of the machine", str(os.cpu_count())),
             ("system", f"{system}, {platform.system()} {platform.release()}"),
             ("source", commit), ("compiler", command_line("g++", "--version")),
             ("python", f"{sys.executable} {platform.python_version()}")]
    for name in ("numpy", "scipy", "statsmodels", "matplotlib"):
        facts.append((name, importlib.import_module(name).__version__))
    return facts


def study_cores(folder):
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
        facts.append(("cores the runs could use", " or ".join(cores)
                      + " (their CPU affinity, as nproc saw it)"))
    else:
        facts.append(("cores the runs could use", f"not recorded; this page was made with "
                      f"{len(os.sched_getaffinity(0))}"))
    if jobs:
        facts.append(("runs at once", " or ".join(jobs)))
    return facts


NUMERIC = re.compile(r"^[-+0-9.e%/ –]*$")


def cell(value):
    """Numbers, intervals and counts align right, words left."""
    text = str(value)
    align = "" if NUMERIC.match(text) else " class=\"text\""
    return f"<td{align}>{html.escape(text)}</td>"


def grid(head, rows):
    """A table of cells already formatted; head is one row of titles or several, each a
    list of (title, columns spanned)."""
    if head and isinstance(head[0], str):
        head = [[(h, 1) for h in head]]
    top = "\n".join("<tr>" + "".join(f"<th colspan=\"{span}\">{html.escape(t)}</th>"
                                     if span > 1 else f"<th>{html.escape(t)}</th>"
                                     for t, span in line) + "</tr>" for line in head)
    body = "\n".join("<tr>" + "".join(cell(c) for c in r) + "</tr>" for r in rows)
    return f"<div class=\"wide\"><table>\n{top}\n{body}\n</table></div>"


def short(value):
    """Numbers on the page, unlike the CSV files, are rounded for reading."""
    if isinstance(value, float):
        return f"{value:.4g}"
    return analyse.number(value)


def span(low, high):
    return "" if low is None or high is None else f"{short(low)} – {short(high)}"


def config_of(row):
    return (row["algorithm"], row["length"], row["mu"], row["mutation_type"],
            row["recombination_type"])


def summary_table(summary):
    head = ["configuration", "n", "runs", "successes", "ERT", "mean", "95 % CI of the mean",
            "sd", "median", "quartiles", "mean / n³"]
    return grid(head, [[analyse.readable_name(analyse.family_key(config_of(r))), r["length"],
                        r["runs"], r["successes"], short(r["ert_evaluations"]),
                        short(r.get("mean_evaluations")),
                        span(r.get("mean_low_95"), r.get("mean_high_95")),
                        short(r.get("sd_evaluations")), short(r.get("median_evaluations")),
                        span(r.get("q1_evaluations"), r.get("q3_evaluations")),
                        short(r.get("evaluations_per_n3"))] for r in summary])


def names_by_code(summary):
    """Readable names of the configurations by the codes the CSV files use."""
    return {analyse.config_name(config_of(r)): config_of(r) for r in summary}


def scaling_table(scaling, families):
    head = [[("configuration", 1), ("lengths", 1), ("log-log fit", 2),
             ("fit a·n³ + b·n²", 4)],
            [("", 1), ("", 1), ("slope", 1), ("95 % CI", 1), ("a", 1), ("b", 1),
             ("its log-log slope", 1), ("largest deviation", 1)]]
    rows = []
    for r in scaling:
        deviation = r.get("two_term_deviation")
        rows.append([analyse.readable_name(families[r["family"]]), r["lengths"],
                     short(r["slope"]), span(r["slope_low"], r["slope_high"]),
                     short(r.get("a_n3")), short(r.get("b_n2")), short(r.get("two_term_slope")),
                     "" if deviation is None else f"{100 * deviation:.1f} %"])
    return grid(head, rows)


def lower_order_terms(scaling, summary, families):
    """What the two fits say together, one item per configuration family."""
    intervals = {}
    for r in summary:
        if r.get("mean_low_95") is not None:
            family = analyse.family_name(analyse.family_key(config_of(r)))
            intervals.setdefault(family, []).append(
                (r["length"], r["mean_low_95"], r["mean_high_95"]))
    said = []
    for r in scaling:
        if r["slope"] is None or r.get("a_n3") is None:
            continue
        text = f"{analyse.readable_name(families[r['family']])}: log-log slope {r['slope']:.2f}"
        if r["slope_low"] is not None:
            inside = r["slope_low"] <= 3 <= r["slope_high"]
            text += (f", its interval [{r['slope_low']:.2f}, {r['slope_high']:.2f}] "
                     f"{'holds' if inside else 'excludes'} 3")
        text += f"; a = {r['a_n3']:.3g}, b = {r['b_n2']:.3g}"
        if r.get("two_term_slope") is not None:
            text += (", a curve whose own log-log slope over these lengths is "
                     f"{r['two_term_slope']:.2f}")
        bands = intervals.get(r["family"], [])
        held = sum(1 for n, low, high in bands
                   if low <= r["a_n3"] * n ** 3 + r["b_n2"] * n ** 2 <= high)
        if len(r["lengths"].split()) == 2:
            text += ("; with two lengths both fits pass through both means, so they cannot "
                     "tell n³ from lower-order terms here")
        elif bands:
            text += (f"; the fit lies inside the 95 % interval of the mean at {held} of "
                     f"{len(bands)} lengths")
        said.append(text + ".")
    return said


def fixed_target_table(rows, configs):
    shares = [f"{round(f * 100)} %" for f in analyse.FRACTIONS]
    head = [[("configuration", 1), ("runs", 1), ("ERT to cover this share of the front's "
                                                 "points", len(shares)),
             ("ERT to reach this share of the largest hypervolume", len(shares))],
            [("", 1), ("", 1)] + [(s, 1) for s in shares] * 2]
    cells = []
    for r in rows:
        cells.append([analyse.readable_config(configs[r["configuration"]]), r["runs"]]
                     + [short(r[c]) for c in analyse.FIXED_TARGET_COLUMNS[2:]])
    return grid(head, cells)


SETTING_NAMES = {"algorithm": "selector", "mu": "μ = λ", "mutation_type": "mutation",
                 "recombination_type": "crossover"}


def comparison_table(rows, configs):
    head = ["n", "differs in", "first", "second", "runs", "U", "p", "p (Holm)", "A12"]
    return grid(head, [[r["length"], SETTING_NAMES[r["setting"]],
                        analyse.readable_name(analyse.family_key(configs[r["first"]])),
                        analyse.readable_name(analyse.family_key(configs[r["second"]])),
                        f"{r['runs_first']} / {r['runs_second']}", short(r["u"]),
                        short(r["p"]), short(r["p_holm"]), short(r["a12"])] for r in rows])


def figure(number, image, alt, caption):
    """An image with its caption, and the PDF beside the PNG for print."""
    vector = image[:-len(".png")] + ".pdf"
    return (f"<figure><img src=\"{image}\" alt=\"{html.escape(alt)}\">"
            f"<figcaption><b>Figure {number}.</b> {html.escape(caption)} "
            f"<a href=\"{vector}\">PDF</a>.</figcaption></figure>")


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


def runtime_caption(summary, families):
    anchor = plots.guide_anchor(summary)
    guide = ("" if anchor is None else
             f" Dashed: a guide proportional to n³ drawn through the mean of "
             f"{analyse.readable_name(anchor[0])} at n = {anchor[1]}; only its slope carries "
             f"meaning, not its height.")
    return ("Left: mean evaluations to cover the whole front against the length n, log-log, "
            "over the successful runs, with Student's t 95 % intervals of the mean (bars, cut "
            "at 0; each configuration's points drawn a little aside of their length so that "
            "the bars stay apart). "
            "Solid lines: the fitted power law of each configuration, its slope and the "
            "bootstrap 95 % interval of the slope in the legend." + guide
            + " Right: the same means divided by n³ with their intervals, and the fit "
            "a·n³ + b·n², which is the curve a + b/n here; points on a level line would be "
            "growth as n³ alone. " + analyse.glossary(families))


def write(path, context):
    c = context
    configs = names_by_code(c["summary"])
    families = {analyse.family_name(analyse.family_key(k)): analyse.family_key(k)
                for k in configs.values()}
    parts = [f"<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
             f"<title>Study {html.escape(c['name'])}</title>\n<style>{STYLE}</style>\n</head>\n"
             f"<body>\n<h1>Runtime study: {html.escape(c['name'])}</h1>"]
    if c["partial"]:
        parts.append(f"<p class=\"partial\"><b>Partial study:</b> {c['finished']} of "
                     f"{c['planned']} planned runs have finished; every table and figure below "
                     f"covers only those.</p>")
    parts.append(f"<p>{c['finished']} runs finished, {len(c['failed'])} failed, of "
                 f"{c['planned']} planned. Budget: {c['budget']} generations of offspring per "
                 f"run.</p>")
    glossary = analyse.glossary(sorted(set(families.values())))
    parts.append(f"<p>Configurations: {html.escape(glossary)}</p>")
    parts.append("<h2>How runtime is counted</h2><p><b>Evaluations</b> of a run are the "
                 "offspring created up to and including the generation in which the archive "
                 "first holds the whole true front (length + 1 points); the initial population "
                 "is <b>not</b> counted. A run that does not cover the front within the budget "
                 "is unsuccessful and counts at its budget (budget × lambda evaluations). ERT "
                 "(expected running time) is all evaluations spent, unsuccessful runs "
                 "included, divided by the number of successful runs, and empty when none "
                 "succeeded. Means, their Student's t 95 % intervals (cut at 0, since evaluations "
                 "are never negative), standard deviations and quartiles (linear "
                 "interpolation) are over the successful runs.</p>")
    parts.append("<h2>Summary</h2>" + summary_table(c["summary"])
                 + "<p>Evaluations, as counted above; n is the length in bits. The same table "
                 "with every column (λ, the operator codes, mean generations) and unrounded: "
                 "<a href=\"summary.csv\">summary.csv</a>.</p>")
    parts.append("<h2>Runtime against length</h2>"
                 + figure(1, "runtime.png", "runtime against length",
                          runtime_caption(c["summary"], set(families.values()))))
    parts.append("<h2>Scaling</h2><p>Two fits of the mean evaluations at the lengths with "
                 "successful runs. The <b>log-log fit</b> is the least-squares line of "
                 "log(mean) on log(n), with a seeded percentile bootstrap 95 % interval of its "
                 "slope (runs resampled within each length). The <b>two-term fit</b> is "
                 "mean ≈ a·n³ + b·n², least squares of mean / n³ on 1/n; its largest "
                 "deviation is from any one mean, relative to that mean. The runtime analysis "
                 "of these optimisers on this problem gives order n³: a slope of 3 as n "
                 "grows.</p>"
                 + scaling_table(c["scaling"], families)
                 + "<p><b>Lower-order terms.</b> The local log-log slope of a·n³ + b·n² is "
                 "3 − b / (a·n + b): with b &gt; 0 it is below 3 at short lengths and comes to "
                 "3 only as n grows. A straight line through short lengths therefore has a "
                 "slope below 3, and its interval can exclude 3, with runtimes that grow as n³ "
                 "plus a term in n².</p><ul>"
                 + "".join(f"<li>{html.escape(t)}</li>"
                           for t in lower_order_terms(c["scaling"], c["summary"], families))
                 + "</ul>")
    parts.append("<h2>Fixed targets</h2><p>ERT in evaluations to cover 25, 50, 75 and 100 % of "
                 "the true front's points (ceil(fraction × (length + 1)) points) and to reach "
                 "the same fractions of the maximal hypervolume (length + 1)(length + 2)/2, "
                 "from each run's trace.</p>" + fixed_target_table(c["fixed_target"], configs))
    parts.append("<h2>Comparisons</h2><p>Every pair of configurations at the same length that "
                 "differ in one setting: two-sided Mann–Whitney U test on the evaluations, "
                 "unsuccessful runs ranked last and tied; p values corrected by Holm's method "
                 "over all comparisons of the study; Vargha–Delaney A12 is the chance that a "
                 "run of the first needs more evaluations than a run of the second (ties half), "
                 "so below 0.5 the first is faster. U is the first's.</p>"
                 + (comparison_table(c["comparisons"], configs)
                    if c["comparisons"] else "<p>No two configurations differ in one setting.</p>"))
    parts.append("<h2>Runtime distributions</h2>"
                 + figure(2, "ecdf.png", "runtime distributions",
                          "The fraction of a configuration's runs that have covered the whole "
                          "front within the evaluations on the x axis (log scale). Colour "
                          "tells the length, line style the configuration. A curve that ends "
                          "below 1 falls short by the share of unsuccessful runs."))
    parts.append("<h2>Progress over generations</h2>"
                 + figure(3, "progress.png", "progress over generations",
                          "Median over the runs (line) and quartile band (shaded) of the share "
                          "of the true front's n + 1 points that the archive covers (left) and "
                          "of the largest hypervolume, (n + 1)(n + 2)/2 (right), after each "
                          "generation of offspring. The x axis is logarithmic throughout and "
                          "begins at the first generation of offspring; a run that ended keeps "
                          "its last value."))
    parts.append("<h2>Final fronts of unsuccessful runs</h2>")
    # The figure is made only when some run was unsuccessful.
    if os.path.exists(os.path.join(c["folder"], "fronts.png")):
        parts.append(figure(4, "fronts.png", "final fronts",
                            "For each configuration with an unsuccessful run, the final archive "
                            "(filled dots) of its unsuccessful run that covered the fewest "
                            "points, against the true front (hollow circles)."))
    else:
        parts.append("<p>Every run covered the whole true front, so every final front is the "
                     "true front itself; the figure is left out.</p>")
    if c["failed"]:
        parts.append("<h2>Failed runs</h2><p>Kept out of every statistic.</p>"
                     + grid(["configuration", "seed", "folder", "status"],
                            [[analyse.readable_config(f[0]), f[1],
                              os.path.relpath(f[2], c["folder"]), f[3]] for f in c["failed"]]))
    parts.append("<h2>Time</h2>" + c["timing"])
    parts.append("<h2>Plan</h2><pre>" + html.escape(c["plan_text"]) + "</pre>")
    facts = c["machine"] + study_cores(c["folder"])
    parts.append("<h2>Machine and versions</h2><div class=\"machine\">"
                 + grid(["what", "value"], facts) + "</div>")
    parts.append("<h2>Rerunning</h2><p>From the source folder; a rerun into the same study "
                 "folder makes only the missing runs and then this page again:</p><pre>"
                 + html.escape(c["rerun"]) + "</pre>")
    parts.append("</body>\n</html>\n")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(parts))
