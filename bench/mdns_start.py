#!/usr/bin/python3
"""Start and shutdown time of the sync daemon with mDNS on, through the system's avahi-daemon and
through the embedded responder, against the same daemon with mDNS off; inside network and mount
namespaces of its own (nothing leaves them).
Goals: a start with mDNS costs the 1.5 s browse and at most 0.3 s more than one without; a
shutdown with mDNS takes at most 0.1 s more than one without (no wait for the goodbye).

    bench/mdns_start.py [path/to/syncd_test_daemon] [runs, default 5]
"""

import os
import statistics
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "core", "syncd", "tests"))
import mdns_peer_test as mdns  # noqa: E402
import peer_support as peers  # noqa: E402

BROWSE_SECONDS = 1.5


def measure(driver, runs, mdns_on):
    starts, stops = [], []
    for _ in range(runs):
        began = time.monotonic()
        daemon = peers.TestDaemon(driver, mdns=mdns_on, hostname="zemvari-bench")
        starts.append(time.monotonic() - began)
        if mdns_on and not daemon.started["mdns"]:
            raise RuntimeError(f"advertising failed: {daemon.stderr_lines}")
        began = time.monotonic()
        daemon.stop()
        stops.append(time.monotonic() - began)
    return statistics.median(starts), statistics.median(stops)


def main():
    status = peers.rerun_in_private_network(os.path.abspath(__file__))
    if status is not None:
        sys.exit(status)
    driver = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        ROOT, "build", "core", "syncd", "syncd_test_daemon")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    base_start, base_stop = measure(driver, runs, mdns_on=False)
    embedded = measure(driver, runs, mdns_on=True)
    avahi = mdns.SystemAvahi()
    try:
        system = measure(driver, runs, mdns_on=True)
    finally:
        avahi.close()
    print(f"median of {runs} runs; mDNS off: start {base_start:.3f} s, shutdown {base_stop:.3f} s")
    met = True
    for name, (start, stop) in (("embedded responder", embedded), ("system avahi-daemon", system)):
        extra_start = start - base_start - BROWSE_SECONDS
        extra_stop = stop - base_stop
        ok = extra_start <= 0.3 and extra_stop <= 0.1
        met = met and ok
        print(f"{name}: start {start:.3f} s (browse + {extra_start:+.3f} s), "
              f"shutdown {stop:.3f} s ({extra_stop:+.3f} s) {'goal met' if ok else 'GOAL MISSED'}")
    sys.exit(0 if met else 1)


if __name__ == "__main__":
    main()
