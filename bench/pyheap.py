"""The benchmark's pure-Python contender: the module's Python twin.

tests/heap_model.py is the project's one Python model of the walk, the
oracle the suite holds the native module to: the same steps in the same
order, with the same comparisons, guards and errors. Timing it beside the
module shows what those steps cost when the interpreter runs them, and
keeps a second copy of the walk from drifting away from the first. The
min-heap and max-heap functions come from one body there, which takes the
order as an argument.
"""

import sys
from pathlib import Path

sys.path.append(str(Path(__file__).resolve().parents[1] / "tests"))

from heap_model import (  # noqa: E402
    heapify,
    heapify_max,
    heappop,
    heappop_max,
    heappush,
    heappushpop,
    heapreplace,
    heapreplace_max,
)

__all__ = [
    "heappush",
    "heappop",
    "heapify",
    "heapreplace",
    "heappushpop",
    "heappop_max",
    "heapify_max",
    "heapreplace_max",
]
