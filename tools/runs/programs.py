"""Where things are, how the programs are built and found, and what a command installs.

Run from a checkout (tools/runs in the repository), the tools run the programs of the build
folder, BUILD_DIR or build/ in the repository, made absolute since the programs of a run start
in the run folder, on the repository's examples, and bring the build up to date first unless
told not to; run folders go to runs/ in the repository. Installed by pip (variator-runs), they
run the installed programs found on the PATH (cmake --install, the Debian package) on the
example files installed beside them, build nothing, and make run folders under runs/ in the
working folder.
"""

import functools
import os
import shutil
import subprocess
import sys
from typing import NamedTuple, Optional, TextIO

from runs import catalogue

PACKAGE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.dirname(PACKAGE)
REPO = os.path.dirname(TOOLS)
CHECKOUT = os.path.isfile(os.path.join(REPO, "CMakeLists.txt"))
EXAMPLES = os.path.join(REPO, "examples")
# Where the installation puts the examples, from its bin folder (packaging/CMakeLists.txt).
EXAMPLES_FROM_BIN = os.path.join("..", "share", "variator", "examples")
# The interpreter of the tools themselves starts the DEAP selectors and looks for the packages
# they need: /usr/bin/python3, Debian's, has python3-deap where another python3 on the PATH may not.
PYTHON = sys.executable or "/usr/bin/python3"
# Every exchange file of a run is this prefix plus cfg, ini, var, sel, arc or sta.
PREFIX = "ex_"


class ToolError(Exception):
    """A failure that ends the command with its message."""


class Programs(NamedTuple):
    """The paths of the three programs a run needs."""

    variator: str
    selector: str
    front_report: str


def installation() -> Optional[str]:
    """The bin folder of the installed programs on the PATH, or None."""
    found = shutil.which("variator")
    return os.path.dirname(os.path.realpath(found)) if found else None


def examples() -> str:
    """The folder of the example parameter files that a run's files are made from."""
    if CHECKOUT:
        return EXAMPLES
    bin_dir = installation()
    if bin_dir is None:
        raise ToolError(NOT_INSTALLED)
    return os.path.normpath(os.path.join(bin_dir, EXAMPLES_FROM_BIN))


NOT_INSTALLED = (
    "no variator on the PATH: install the programs (cmake --install, or the Debian "
    "package), or run the tools from a checkout"
)
# The default parent of the run folders.
RUNS = os.path.join(REPO, "runs") if CHECKOUT else "runs"


def build_dir() -> str:
    return os.path.abspath(os.environ.get("BUILD_DIR") or os.path.join(REPO, "build"))


def binaries() -> Programs:
    """The programs of the build folder, or installed ones outside a checkout; ToolError when
    one is missing."""
    if not CHECKOUT:
        bin_dir = installation()
        if bin_dir is None:
            raise ToolError(NOT_INSTALLED)
        return installed(bin_dir)
    build = build_dir()
    found = Programs(
        os.path.join(build, "variator"),
        os.path.join(build, "selector", "selector"),
        os.path.join(build, "selector", "front_report"),
    )
    for path in found:
        if not os.access(path, os.X_OK):
            raise ToolError(
                f"no {path}: build first (bash tools/demo.sh builds, " f"or cmake --build {build})"
            )
    return found


def installed(bin_dir: str) -> Programs:
    """The programs of an installation, all in bin_dir; ToolError when one is missing."""
    found = Programs(
        os.path.join(bin_dir, "variator"),
        os.path.join(bin_dir, "variator-selector"),
        os.path.join(bin_dir, "variator-front-report"),
    )
    for path in found:
        if not os.access(path, os.X_OK):
            raise ToolError(f"no {path}: the installation is incomplete")
    return found


@functools.lru_cache(maxsize=None)
def sanitized(path: str) -> bool:
    """Whether the program at path was built with AddressSanitizer: its shadow memory takes
    terabytes of address space before main, so no address-space limit can be set on it."""
    try:
        with open(path, "rb") as f:
            return b"__asan_init" in f.read()
    except OSError:
        return False


def build_programs(out: TextIO = sys.stdout) -> None:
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
        print(
            "   (no GoogleTest here: building the programs without the test suite)",
            file=out,
            flush=True,
        )
        if not logged(configure + ["-DVARIATOR_TESTS=OFF"], log):
            raise ToolError(tail(log) + f"cmake could not configure the build, see {log}")
    blog = build + ".build.log"
    if not logged(
        [
            "cmake",
            "--build",
            build,
            "-j",
            str(os.cpu_count() or 1),
            "--target",
            "variator",
            "selector",
            "front_report",
        ],
        blog,
    ):
        raise ToolError(tail(blog) + f"the build failed, see {blog}")


def logged(command: list[str], log: str) -> bool:
    with open(log, "w", encoding="utf-8") as f:
        return (
            subprocess.run(
                command, stdout=f, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, check=False
            ).returncode
            == 0
        )


def tail(path: str, lines: int = 20) -> str:
    with open(path, encoding="utf-8", errors="replace") as f:
        return "".join(f.readlines()[-lines:])


# What each set provides that the commands look for before they ask for the set.
NEEDS: dict[str, dict[str, tuple[str, ...]]] = {
    "running": {"commands": ("cmake", "make", "g++"), "modules": ()},
    "study": {"commands": (), "modules": ("numpy", "scipy", "statsmodels", "matplotlib")},
}


def lacking(set_name: str, algorithm: Optional[str] = None) -> list[str]:
    need = NEEDS[set_name]
    missing = [c for c in need["commands"] if not shutil.which(c)]
    modules = list(need["modules"])
    if algorithm:
        modules += catalogue.SELECTORS[algorithm].needs
    if modules:
        probe = subprocess.run(
            [PYTHON, "-c", "import " + ", ".join(modules)], capture_output=True, check=False
        )
        if probe.returncode != 0:
            missing.extend(modules)
    return missing


def install(set_name: str, algorithm: Optional[str] = None, out: TextIO = sys.stdout) -> None:
    """Installs the named set of tools/install_deps.sh when something of it is missing."""
    missing = lacking(set_name, algorithm)
    if not missing:
        return
    print(f"== installing the {set_name} set ({', '.join(missing)} missing)", file=out, flush=True)
    done = (
        subprocess.run(
            ["bash", os.path.join(TOOLS, "install_deps.sh"), set_name],
            stdin=subprocess.DEVNULL,
            check=False,
        ).returncode
        == 0
    )
    still = lacking(set_name, algorithm)
    if not done or still:
        raise ToolError(
            f"cannot go on without {', '.join(still or missing)}: as root, "
            f"bash tools/install_deps.sh {set_name}"
        )


def ready(build: bool, algorithm: str, out: TextIO = sys.stdout) -> None:
    """The programs a run of the algorithm needs, installed and built first unless build
    is false or there is no checkout to build; ToolError when they are not there."""
    if build and CHECKOUT:
        install("running", algorithm, out)
        build_programs(out)
    elif catalogue.SELECTORS[algorithm].needs and lacking("running", algorithm):
        raise ToolError(
            f"the selector {algorithm} needs "
            f"{', '.join(catalogue.SELECTORS[algorithm].needs)}: "
            "bash tools/install_deps.sh running"
        )
    binaries()
