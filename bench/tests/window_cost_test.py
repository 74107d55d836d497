#!/usr/bin/python3
"""window_cost.py's stop(): a web process that ends while stop() looks at it is gone, not an
error."""

import subprocess
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
import window_cost  # noqa: E402


class StopTest(unittest.TestCase):
    def test_a_process_that_ends_between_two_looks_counts_as_gone(self):
        window = subprocess.Popen(["sleep", "30"])
        looks = []
        started = (1, 0.0, 42)

        def proc_stat(pid):
            # alive when stop() starts and at its first look, gone from then on
            looks.append(pid)
            return started if len(looks) <= 2 else None

        original = window_cost.proc_stat
        window_cost.proc_stat = proc_stat
        try:
            window_cost.stop(window, [4242], "test")
        finally:
            window_cost.proc_stat = original
        self.assertIsNotNone(window.returncode)
        self.assertGreaterEqual(len(looks), 3)


if __name__ == "__main__":
    unittest.main()
