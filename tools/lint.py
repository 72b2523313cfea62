#!/usr/bin/python3
"""The tree's lint: the C++ against .clang-format, the Python through pyflakes, the bash
scripts through shellcheck. Each tool runs over the files of its language that git tracks (in
a tree that is no checkout, every such file outside build folders), prints what it finds, and
any finding makes the run fail.

Usage: tools/lint.py [ROOT]
"""

import os
import subprocess
import sys

CXX_ENDINGS = ('.cpp', '.h')
# Scripts without an ending that are bash all the same.
BASH_NAMES = ('.ci/run',)


def tracked_files(root):
    """The tree's files, relative to root, sorted."""
    try:
        out = subprocess.run(['git', '-C', root, 'ls-files', '-z'], check=True,
                             capture_output=True).stdout
        return sorted(f for f in out.decode().split('\0') if f)
    except (OSError, subprocess.CalledProcessError):
        found = []
        for folder, dirs, files in os.walk(root):
            dirs[:] = [d for d in dirs if d != '.git' and not d.startswith('build')]
            found += [os.path.relpath(os.path.join(folder, f), root) for f in files]
        return sorted(found)


def steps(files):
    """(name, command) for each tool with files to look at."""
    cxx = [f for f in files if f.endswith(CXX_ENDINGS)]
    python = [f for f in files if f.endswith('.py')]
    bash = [f for f in files if f.endswith('.sh') or f in BASH_NAMES]
    # Warnings and errors, but for kinds that are no fault here: variables set on one side and
    # read on the other of a sourced file (tests/support/checks.sh) or of a
    # check's quoted condition, which shellcheck cannot follow (SC2034, SC2154), and commas
    # inside option values such as "--pops 4,6", which it takes for array separators (SC2054).
    shellcheck = ['shellcheck', '--severity=warning', '--exclude=SC2034,SC2054,SC2154']
    return [('clang-format', ['clang-format-14', '--dry-run', '-Werror'], cxx),
            ('pyflakes', ['pyflakes3'], python),
            ('shellcheck', shellcheck, bash)]


def main(argv):
    root = os.path.abspath(argv[1] if len(argv) > 1 else
                           os.path.join(os.path.dirname(__file__), '..'))
    failed = []
    for name, command, files in steps(tracked_files(root)):
        if not files:
            continue
        try:
            status = subprocess.run(command + files, cwd=root).returncode
        except OSError as e:
            print(f'lint: cannot run {command[0]}: {e.strerror}', file=sys.stderr)
            status = 1
        print(f'lint: {name} over {len(files)} files: {"clean" if status == 0 else "FAILED"}')
        if status != 0:
            failed.append(name)
    if failed:
        print(f'lint: failed: {", ".join(failed)}', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
