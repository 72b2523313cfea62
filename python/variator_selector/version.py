"""The package's version, written here once: pyproject.toml takes the Python package's version
from this line and CMake the programs' and the Debian package's, so the three never differ."""

VERSION = "0.1.0"
