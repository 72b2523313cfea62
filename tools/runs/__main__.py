"""/usr/bin/python3 tools/runs <subcommand> ...: the run tools, from any working folder."""

import os
import sys

# Started as a folder, the package's own folder comes first on the path: put the folder
# that holds the package there instead, so that its modules are imported as runs.*.
sys.path[0] = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

from runs import cli  # noqa: E402

sys.exit(cli.main(sys.argv[1:]))
