import sys
from pathlib import Path

# The tests use the package from this source tree and their own helpers.
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "src"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
