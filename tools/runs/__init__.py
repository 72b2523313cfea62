"""The run tools. They share the Python selectors' helpers (the trace's columns, how a message
shows a text), so the folder of that package goes on the import path here, once."""

import os
import sys

_SELECTORS = os.path.join(
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "python"
)
if _SELECTORS not in sys.path:
    sys.path.insert(0, _SELECTORS)
