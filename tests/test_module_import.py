"""What importing the module does, beyond the attributes it makes."""
import os
import subprocess
import sys

import _korvel

from test_surface import NAMES

KORVEL_DIR = os.path.dirname(os.path.abspath(_korvel.__file__))


def test_import_raises_no_warning():
    # -W error turns any warning into an exception: a mismatch between the
    # API version the module declares and the interpreter's, for one.
    child = subprocess.run(
        [sys.executable, "-W", "error", "-S", "-c",
         "import sys; sys.path.insert(0, sys.argv[1]); import _korvel", KORVEL_DIR],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True,
        timeout=120)
    assert child.returncode == 0 and child.stdout == "", child.stdout


def test_import_after_removal_hands_back_the_same_functions():
    # A module without state is initialised once per process: a second
    # import copies what the first one made instead of running init again.
    first = sys.modules.pop("_korvel")
    try:
        again = __import__("_korvel")
        assert again is not first
        for name in NAMES:
            assert getattr(again, name) is getattr(first, name), name
        assert again.__about__ is first.__about__
    finally:
        sys.modules["_korvel"] = first
