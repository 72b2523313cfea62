#!/usr/bin/python3
"""The tree's lint: the C++ against .clang-format; the Python through pyflakes, through mypy
(every function annotated, every body checked: pyproject.toml says how) and through black's
check of its layout; the bash scripts through shellcheck. Each tool runs over the files of its
language that git tracks (in a tree that is no checkout, every such file outside build folders),
prints what it finds, and any finding makes the run fail.

Usage: tools/lint.py [ROOT]
"""

import os
import subprocess
import sys

CXX_ENDINGS = (".c", ".cpp", ".h")
# Scripts without an ending that are bash, or Python, all the same.
BASH_NAMES = (".ci/run",)
PYTHON_NAMES = ("packaging/variator-demo.in",)


def tracked_files(root: str) -> list[str]:
    """The tree's files, relative to root, sorted."""
    try:
        out = subprocess.run(
            ["git", "-C", root, "ls-files", "-z"], check=True, capture_output=True
        ).stdout
        return sorted({f for f in out.decode().split("\0") if f})
    except (OSError, subprocess.CalledProcessError):
        found: list[str] = []
        for folder, dirs, files in os.walk(root):
            dirs[:] = [d for d in dirs if d != ".git" and not d.startswith("build")]
            found += [os.path.relpath(os.path.join(folder, f), root) for f in files]
        return sorted(found)


def steps(files: list[str]) -> list[tuple[str, list[str], list[str]]]:
    """(name, command) for each tool with files to look at."""
    cxx = [f for f in files if f.endswith(CXX_ENDINGS)]
    python = [f for f in files if f.endswith(".py") or f in PYTHON_NAMES]
    bash = [f for f in files if f.endswith(".sh") or f in BASH_NAMES]
    # Warnings and errors, but for kinds that are no fault here: variables set on one side and
    # read on the other of a sourced file (tests/support/checks.sh) or of a
    # check's quoted condition, which shellcheck cannot follow (SC2034, SC2154), and commas
    # inside option values such as "--pops 4,6", which it takes for array separators (SC2054).
    shellcheck = ["shellcheck", "--severity=warning", "--exclude=SC2034,SC2054,SC2154"]
    return (
        [
            ("clang-format", ["clang-format-14", "--dry-run", "-Werror"], cxx),
            ("pyflakes", ["pyflakes3"], python),
        ]
        + [
            (f'mypy{" " + label if label else ""}', ["mypy"], group)
            for label, group in mypy_groups(python)
        ]
        + [("black", ["black", "--check"], python), ("shellcheck", shellcheck, bash)]
    )


def mypy_groups(python: list[str]) -> list[tuple[str, list[str]]]:
    """The Python files in the runs of mypy: each test folder that holds a conftest.py in a run
    of its own, since its conftest is a top-level module of that name to the tests beside it and
    two of them in one run clash; every other file in the first run."""
    folders = sorted(os.path.dirname(f) for f in python if os.path.basename(f) == "conftest.py")
    rest = [f for f in python if not any(f.startswith(d + "/") for d in folders)]
    return [("", rest)] + [(d, [f for f in python if f.startswith(d + "/")]) for d in folders]


def main(argv: list[str]) -> int:
    root = os.path.abspath(
        argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    )
    failed = []
    for name, command, files in steps(tracked_files(root)):
        if not files:
            continue
        try:
            status = subprocess.run(command + files, cwd=root).returncode
        except OSError as e:
            print(f"lint: cannot run {command[0]}: {e.strerror}", file=sys.stderr)
            status = 1
        print(f'lint: {name} over {len(files)} files: {"clean" if status == 0 else "FAILED"}')
        if status != 0:
            failed.append(name)
    if failed:
        print(f'lint: failed: {", ".join(failed)}', file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
