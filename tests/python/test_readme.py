"""The README's by-hand commands, the block marked "sh by-hand", exactly as written, one by one
in one shell, from the top of a tree that has the checkout's build, examples and python folders:
they must run both programs to their end in the run folder they name and report the whole
front."""

import os
import subprocess

from conftest import REPO
from our_selectors import BUILD, PYTHON

LINES = os.path.join(REPO, "tests", "packaging", "readme_lines.py")


def test_the_by_hand_commands_work_in_the_folder_they_say(tmp_path: "os.PathLike[str]") -> None:
    top = os.fspath(tmp_path)
    os.symlink(BUILD, os.path.join(top, "build"))
    for name in ("examples", "python"):
        os.symlink(os.path.join(REPO, name), os.path.join(top, name))
    script = subprocess.run(
        [PYTHON, LINES, os.path.join(REPO, "README.md"), "by-hand"],
        capture_output=True,
        text=True,
        check=True,
    ).stdout
    done = subprocess.run(
        ["bash", "-c", script],
        cwd=top,
        capture_output=True,
        text=True,
        timeout=120,
        env={"PATH": "/usr/bin:/bin", "HOME": top},
    )
    assert done.returncode == 0, done.stdout + done.stderr
    assert "true front points  33 of 33\n" in done.stdout, done.stdout
    assert os.path.exists(os.path.join(top, "runs", "by-hand", "output.txt"))
