#!/usr/bin/python3
"""Waits until the app's first Overview section shows on an Xvfb screen (the file that Xvfb's
-fbdir keeps), found as the window-cost benchmark finds it. Exits 0 once it shows, 1 when it has
not shown within the given seconds.

    wait_for_overview.py <screen file> <seconds>
"""

import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
# Beside this file when copied alone with the benchmark, else in the checkout's bench folder.
sys.path[:0] = [str(HERE), str(HERE.parent.parent / "bench")]
from window_cost import APP_FIRST_SECTION, Screen  # noqa: E402

POLL_SECONDS = 0.05


def main():
    screen_file, seconds = Path(sys.argv[1]), float(sys.argv[2])
    deadline = time.monotonic() + seconds
    while not screen_file.exists():
        if time.monotonic() > deadline:
            sys.exit(f"wait_for_overview: no screen file {screen_file}")
        time.sleep(POLL_SECONDS)
    screen = Screen(screen_file)
    while not screen.holds(APP_FIRST_SECTION):
        if time.monotonic() > deadline:
            print(f"wait_for_overview: no Overview section within {seconds:g} s", file=sys.stderr)
            sys.exit(1)
        time.sleep(POLL_SECONDS)


if __name__ == "__main__":
    main()
