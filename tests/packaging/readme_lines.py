"""Writes the README's lines of one kind as a bash script that runs them one by one, as a user
types them into one shell, and stops at the first that fails, naming its line in the README.

The lines are those of the fenced blocks whose info string is "sh KIND" ("sh installing" by
default, "sh by-hand"), so the guide and its tests read the same text.
Usage: readme_lines.py README.md [KIND] > script.sh"""

import shlex
import sys
from typing import List, Tuple


def marked_lines(text: str, kind: str) -> List[Tuple[int, str]]:
    """(line number, line) of every non-empty line inside a block marked "sh KIND", in order."""
    mark = "```sh " + kind
    lines: List[Tuple[int, str]] = []
    inside = False
    for number, line in enumerate(text.splitlines(), 1):
        if not inside:
            inside = line.strip() == mark
        elif line.strip() == "```":
            inside = False
        elif line.strip():
            lines.append((number, line))
    if inside:
        raise ValueError("a block marked %r is not closed" % mark)
    return lines


def script(lines: List[Tuple[int, str]], readme: str) -> str:
    out = ["set -u"]
    for number, line in lines:
        where = shlex.quote("%s:%d: %s" % (readme, number, line))
        out.append("echo + %s" % shlex.quote(line))
        out.append(line)
        out.append(
            'status=$?; [ "$status" -eq 0 ] || { echo "FAILED with status $status:" %s; '
            "exit 1; }" % where
        )
    out.append('echo "all %d lines passed"' % len(lines))
    return "\n".join(out) + "\n"


def main(argv: List[str]) -> int:
    if len(argv) not in (1, 2):
        print("usage: readme_lines.py README.md [KIND]", file=sys.stderr)
        return 2
    kind = argv[1] if len(argv) == 2 else "installing"
    with open(argv[0], encoding="utf-8") as f:
        lines = marked_lines(f.read(), kind)
    if not lines:
        print("readme_lines.py: no block marked 'sh %s' in %s" % (kind, argv[0]), file=sys.stderr)
        return 1
    sys.stdout.write(script(lines, argv[0]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
