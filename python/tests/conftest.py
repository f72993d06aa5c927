import os
import sys
from pathlib import Path

# The tests' own helpers (naive.py).
sys.path.insert(0, str(Path(__file__).resolve().parent))

SOURCE = Path(__file__).resolve().parents[1] / "src"
# TALVO_TEST_INSTALLED=1: test the talvo package installed in this
# interpreter (as the wheel test does), not the one in this source tree.
INSTALLED = os.environ.get("TALVO_TEST_INSTALLED") == "1"
if not INSTALLED:
    sys.path.insert(0, str(SOURCE))
