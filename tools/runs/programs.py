"""Where things are, how the programs are built and found, and what a command installs.

The build folder is BUILD_DIR or build/ in the repository, made absolute, since the
programs of a run start in the run folder.
"""

import os
import shutil
import subprocess
import sys

PACKAGE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.dirname(PACKAGE)
REPO = os.path.dirname(TOOLS)
EXAMPLES = os.path.join(REPO, "examples")
PYTHON = "/usr/bin/python3"
# Every exchange file of a run is this prefix plus cfg, ini, var, sel, arc or sta.
PREFIX = "ex_"


class ToolError(Exception):
    """A failure that ends the command with its message."""


def build_dir():
    return os.path.abspath(os.environ.get("BUILD_DIR") or os.path.join(REPO, "build"))


def binaries():
    """(variator, selector, front_report) of the build folder; ToolError when missing."""
    build = build_dir()
    found = (os.path.join(build, "variator"), os.path.join(build, "selector", "selector"),
             os.path.join(build, "selector", "front_report"))
    for path in found:
        if not os.access(path, os.X_OK):
            raise ToolError(f"no {path}: build first (bash tools/demo.sh builds, "
                            f"or cmake --build {build})")
    return found


def build_programs(out=sys.stdout):
    """Configures the build folder and builds the three programs into it. Only the test
    suite needs GoogleTest: where it is missing the folder is configured without it."""
    build = build_dir()
    log = build + ".configure.log"
    print(f"== building in {build}", file=out, flush=True)
    if not shutil.which("cmake"):
        raise ToolError("no cmake: bash tools/install_deps.sh running installs it")
    os.makedirs(os.path.dirname(build), exist_ok=True)
    configure = ["cmake", "-S", REPO, "-B", build]
    # A folder configured before keeps its build type (a sanitizer build stays one).
    if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
        configure.append("-DCMAKE_BUILD_TYPE=Release")
    if not logged(configure, log):
        with open(log, encoding="utf-8", errors="replace") as f:
            text = f.read()
        if "Could NOT find GTest" not in text:
            raise ToolError(tail(log) + f"cmake could not configure the build, see {log}")
        print("   (no GoogleTest here: building the programs without the test suite)",
              file=out, flush=True)
        if not logged(configure + ["-DVARIATOR_TESTS=OFF"], log):
            raise ToolError(tail(log) + f"cmake could not configure the build, see {log}")
    blog = build + ".build.log"
    if not logged(["cmake", "--build", build, "-j", str(os.cpu_count() or 1), "--target",
                   "variator", "selector", "front_report"], blog):
        raise ToolError(tail(blog) + f"the build failed, see {blog}")


def logged(command, log):
    with open(log, "w", encoding="utf-8") as f:
        return subprocess.run(command, stdout=f, stderr=subprocess.STDOUT,
                              stdin=subprocess.DEVNULL, check=False).returncode == 0


def tail(path, lines=20):
    with open(path, encoding="utf-8", errors="replace") as f:
        return "".join(f.readlines()[-lines:])


# What each set provides that the commands look for before they ask for the set.
NEEDS = {
    "running": {"commands": ("cmake", "make", "g++"), "modules": ()},
    "study": {"commands": (), "modules": ("numpy", "scipy", "statsmodels", "matplotlib")},
}


def lacking(set_name, algorithm=None):
    need = NEEDS[set_name]
    missing = [c for c in need["commands"] if not shutil.which(c)]
    modules = list(need["modules"])
    if algorithm and algorithm.startswith("deap-"):
        modules.append("deap")
    if modules:
        probe = subprocess.run([PYTHON, "-c", "import " + ", ".join(modules)],
                               capture_output=True, check=False)
        if probe.returncode != 0:
            missing.extend(modules)
    return missing


def install(set_name, algorithm=None, out=sys.stdout):
    """Installs the named set of tools/install_deps.sh when something of it is missing."""
    missing = lacking(set_name, algorithm)
    if not missing:
        return
    print(f"== installing the {set_name} set ({', '.join(missing)} missing)", file=out, flush=True)
    done = subprocess.run(["bash", os.path.join(TOOLS, "install_deps.sh"), set_name],
                          stdin=subprocess.DEVNULL, check=False).returncode == 0
    still = lacking(set_name, algorithm)
    if not done or still:
        raise ToolError(f"cannot go on without {', '.join(still or missing)}: as root, "
                        f"bash tools/install_deps.sh {set_name}")


def ready(build, algorithm, out=sys.stdout):
    """The programs a run of the algorithm needs, installed and built first unless build
    is false; ToolError when they are not there."""
    if build:
        install("running", algorithm, out)
        build_programs(out)
    elif algorithm.startswith("deap-") and lacking("running", algorithm):
        raise ToolError("the DEAP selectors need python3-deap: bash tools/install_deps.sh running")
    binaries()
