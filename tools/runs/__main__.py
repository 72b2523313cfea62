"""The run tools as a program: python3 -m runs where the package is installed, and
/usr/bin/python3 tools/runs <subcommand> ... in a checkout, from any working folder.

Started as a folder, the package is not importable by its name: the folder itself comes first
on the path, its modules as top-level ones. So the folder's run starts the interpreter again
(the same process, by exec, so that signals and the exit status are the command's) on the
module, with the checkout's two package folders on PYTHONPATH, as an installed package would be
found, and with -P, so that no working folder (such as the repository, whose runs/ holds the
run folders) comes before them. Nothing edits the import path at run time."""

import os
import sys

if __package__:
    from runs import cli

    sys.exit(cli.main(sys.argv[1:]))

tools = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
folders = [tools, os.path.join(os.path.dirname(tools), "python")]
if os.environ.get("PYTHONPATH"):
    folders.append(os.environ["PYTHONPATH"])
python = sys.executable or "/usr/bin/python3"
os.execve(
    python,
    [python, "-P", "-m", "runs"] + sys.argv[1:],
    dict(os.environ, PYTHONPATH=os.pathsep.join(folders)),
)
