"""Command line of the study layer, called by tools/study.sh.

  main.py groups PLAN          the study's name and run count, then one line per sweep:
                               folder name and sweep options; tab-separated
  main.py report PLAN FOLDER   the tables, figures and page of a (perhaps partial) study
"""

import csv
import os
import sys

import analyse
import page
import plan as study_plan
import plots


def groups(plan):
    print(f"{plan['name']}\t{study_plan.run_count(plan)}")
    for group in study_plan.groups(plan):
        print("\t".join([group[0]] + study_plan.sweep_arguments(plan, group)))


def timing(folder):
    """What the sweeps of the study took, from the lines study.sh appends to timing.csv:
    these figures change from run to run and so stay out of summary.csv."""
    path = os.path.join(folder, "timing.csv")
    if not os.path.exists(path):
        return "<p>No timing recorded.</p>", None
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.DictReader(f))
    seconds = sum(float(r["seconds"]) for r in rows)
    made = sum(int(r["runs"]) for r in rows)
    rate = made * 3600 / seconds if seconds > 0 else None
    text = (f"<p>{made} runs made in {seconds:.0f} s of wall time over {len(rows)} "
            f"invocation(s), at most {max(int(r['jobs']) for r in rows)} at once"
            + (f": {rate:.0f} runs per hour" if rate else "") + ".</p>")
    return text, rate


def report(plan, plan_path, folder):
    runs, failed = analyse.load(plan, folder)
    finished = sum(len(g) for g in runs.values())
    planned = study_plan.run_count(plan)
    summary = analyse.summary_rows(plan, runs)
    fixed = analyse.fixed_target_rows(plan, runs)
    scaling = analyse.scaling_rows(plan, runs)
    comparisons = analyse.comparison_rows(plan, runs)
    analyse.write_csv(os.path.join(folder, "summary.csv"), analyse.SUMMARY_COLUMNS, summary)
    analyse.write_csv(os.path.join(folder, "fixed_target.csv"), analyse.FIXED_TARGET_COLUMNS,
                      fixed)
    analyse.write_csv(os.path.join(folder, "scaling.csv"), analyse.SCALING_COLUMNS, scaling)
    analyse.write_csv(os.path.join(folder, "comparisons.csv"), analyse.COMPARISON_COLUMNS,
                      comparisons)
    plots.runtime(plan, runs, scaling, folder)
    plots.ecdf(plan, runs, folder)
    plots.progress(plan, runs, folder)
    plots.fronts(plan, runs, folder)
    with open(plan_path, encoding="utf-8") as f:
        plan_text = f.read()
    timing_text, _ = timing(folder)
    repo = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    page.write(os.path.join(folder, "index.html"), {
        "name": plan["name"], "partial": finished + len(failed) < planned, "finished": finished,
        "planned": planned, "failed": failed, "budget": plan["budget"], "summary": summary,
        "scaling": scaling, "fixed_target": fixed, "comparisons": comparisons,
        "timing": timing_text, "plan_text": plan_text, "machine": page.machine(repo),
        "folder": folder,
        "rerun": f"bash tools/study.sh {os.path.join(folder, 'plan.txt')} --out {folder}"})
    print(f"study page: {os.path.join(folder, 'index.html')}"
          + (f" (partial: {finished + len(failed)} of {planned} runs)"
             if finished + len(failed) < planned else ""))


def main(argv):
    arguments = {"groups": 2, "report": 3}
    if not argv or len(argv) != arguments.get(argv[0]):
        sys.stderr.write(__doc__)
        return 2
    try:
        plan = study_plan.read(argv[1])
    except study_plan.PlanError as e:
        sys.stderr.write(f"study: {e}\n")
        return 1
    if argv[0] == "groups":
        groups(plan)
    else:
        report(plan, argv[1], argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
