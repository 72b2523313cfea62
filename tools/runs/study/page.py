"""The study page: one HTML file that names its figures relatively, so the folder can be
moved, archived or opened from a file:// URL without a network."""

import html
import importlib
import os
import platform
import subprocess
import sys

from . import analyse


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
    facts = [("host", platform.node()), ("processor", cpu), ("cores", str(os.cpu_count())),
             ("system", f"{system}, {platform.system()} {platform.release()}"),
             ("source", commit), ("compiler", command_line("g++", "--version")),
             ("python", f"{sys.executable} {platform.python_version()}")]
    for name in ("numpy", "scipy", "statsmodels", "matplotlib"):
        facts.append((name, importlib.import_module(name).__version__))
    return facts


def table(columns, rows, form=analyse.number):
    head = "".join(f"<th>{html.escape(c)}</th>" for c in columns)
    body = "\n".join("<tr>" + "".join(f"<td>{html.escape(form(r.get(c)))}</td>"
                                      for c in columns) + "</tr>" for r in rows)
    return f"<div class=\"wide\"><table>\n<tr>{head}</tr>\n{body}\n</table></div>"


def short(value):
    """Numbers on the page, unlike the CSV files, are rounded for reading."""
    if isinstance(value, float):
        return f"{value:.4g}"
    return analyse.number(value)


STYLE = """
body { font-family: sans-serif; margin: 2em; max-width: 75em; color: #222; }
table { border-collapse: collapse; margin: 0.5em 0 1.5em; font-size: 0.85em; }
th, td { border: 1px solid #bbb; padding: 0.2em 0.5em; text-align: right; }
th { background: #eee; }
pre { background: #f6f6f6; padding: 0.7em; overflow-x: auto; }
img { max-width: 100%; border: 1px solid #ddd; margin: 0.5em 0; }
.wide { overflow-x: auto; }
.partial { background: #fff3c4; border: 1px solid #e0b000; padding: 0.7em; }
"""


def write(path, context):
    c = context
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
    parts.append("<h2>How runtime is counted</h2><p><b>Evaluations</b> of a run are the "
                 "offspring created up to and including the generation in which the archive "
                 "first holds the whole true front (length + 1 points); the initial population "
                 "is <b>not</b> counted. A run that does not cover the front within the budget "
                 "is unsuccessful and counts at its budget (budget × lambda evaluations). ERT "
                 "(expected running time) is all evaluations spent, unsuccessful runs "
                 "included, divided by the number of successful runs, and empty when none "
                 "succeeded. Means, standard deviations and quartiles (linear interpolation) "
                 "are over the successful runs.</p>")
    parts.append("<h2>Summary</h2>" + table(analyse.SUMMARY_COLUMNS, c["summary"], short)
                 + "<p>The same table, unrounded: <a href=\"summary.csv\">summary.csv</a>.</p>")
    parts.append("<h2>Runtime against length</h2><img src=\"runtime.png\" alt=\"runtime\">")
    parts.append("<h2>Scaling</h2><p>Least-squares fit of log(mean evaluations) on "
                 "log(length), with a seeded percentile bootstrap 95 % interval of the slope "
                 "(runs resampled within each length). The runtime analysis of these "
                 "optimisers on this problem gives order n³, a slope of 3.</p>"
                 + table(analyse.SCALING_COLUMNS, c["scaling"], short))
    parts.append("<h2>Fixed targets</h2><p>ERT in evaluations to cover 25, 50, 75 and 100 % of "
                 "the true front's points (ceil(fraction × (length + 1)) points) and to reach "
                 "the same fractions of the maximal hypervolume (length + 1)(length + 2)/2, "
                 "from each run's trace.</p>"
                 + table(analyse.FIXED_TARGET_COLUMNS, c["fixed_target"], short))
    parts.append("<h2>Comparisons</h2><p>Every pair of configurations at the same length that "
                 "differ in one setting: two-sided Mann–Whitney U test on the evaluations, "
                 "unsuccessful runs ranked last and tied; p values corrected by Holm's method "
                 "over all comparisons of the study; Vargha–Delaney A12 is the chance that a "
                 "run of the first needs more evaluations than a run of the second (ties half), "
                 "so below 0.5 the first is faster.</p>"
                 + (table(analyse.COMPARISON_COLUMNS, c["comparisons"], short)
                    if c["comparisons"] else "<p>No two configurations differ in one setting.</p>"))
    parts.append("<h2>Runtime distributions</h2><img src=\"ecdf.png\" alt=\"ECDF\">")
    parts.append("<h2>Progress over generations</h2><img src=\"progress.png\" alt=\"progress\">")
    parts.append("<h2>Final fronts of the median runs</h2><img src=\"fronts.png\" alt=\"fronts\">")
    if c["failed"]:
        parts.append("<h2>Failed runs</h2><p>Kept out of every statistic.</p>"
                     + table(["configuration", "seed", "folder", "status"],
                             [{"configuration": analyse.config_name(f[0]), "seed": f[1],
                               "folder": os.path.relpath(f[2], c["folder"]), "status": f[3]}
                              for f in c["failed"]]))
    parts.append("<h2>Time</h2>" + c["timing"])
    parts.append("<h2>Plan</h2><pre>" + html.escape(c["plan_text"]) + "</pre>")
    parts.append("<h2>Machine and versions</h2>"
                 + table(["what", "value"], [{"what": k, "value": v} for k, v in c["machine"]]))
    parts.append("<h2>Rerunning</h2><p>From the source folder; a rerun into the same study "
                 "folder makes only the missing runs and then this page again:</p><pre>"
                 + html.escape(c["rerun"]) + "</pre>")
    parts.append("</body>\n</html>\n")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(parts))
