"""Resident memory of the sync daemon under hostile HTTP/2 clients and many open event streams,
on loopback, with the daemon's own limits and time-outs.

Goals: one hostile HTTP/2 connection raises resident memory by at most 8 MiB and ten of them by
at most 80 MiB (the header-reference flood: 100 streams of 65,000 one-byte references each; and
100 streams of pairing bodies that never end); 1,000 open event streams stay within 64 KiB each.
Each attack first proves it was served as intended (every flooded stream reset, bodies refused
past the connection's limit, every event stream given its first event).

    /usr/bin/python3 bench/daemon_hostile_memory.py [path/to/syncd_test_daemon]

The driver is built by the syncd tests (target syncd_test_daemon). Nothing leaves loopback.
"""

import concurrent.futures
import os
import subprocess
import sys
import time
import unittest

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(root, "core", "syncd", "tests"))
import hostile_clients_test as hostile  # noqa: E402
import peer_support as peers  # noqa: E402

MIB = 1024
GOALS_KIB = {1: 8 * MIB, 10: 80 * MIB}
STREAMS = 1000
STREAM_GOAL_KIB = 64


class Probe(unittest.TestCase):
    """The attacks' own checks, outside a test run."""

    def runTest(self):
        pass


def growth_under(daemon, probe, attack, connections):
    """Resident memory growth while that many hostile connections of one kind, attacking at
    the same time, stay open."""
    sockets = daemon.open_sockets()
    before = daemon.resident_kib()
    with concurrent.futures.ThreadPoolExecutor(max_workers=connections) as pool:
        attacks = [pool.submit(attack, probe, f"127.0.2.{index + 1}")
                   for index in range(connections)]
        held = [connection for done in attacks for connection in done.result()]
    try:
        time.sleep(0.5)
        after = daemon.resident_kib()
    finally:
        for connection in held:
            connection.close()
    peers.wait_until(lambda: daemon.open_sockets() <= sockets, timeout=30)
    return after - before


def event_stream_growth(daemon, token):
    before = daemon.resident_kib()
    clients = subprocess.Popen(
        ["/usr/bin/python3", os.path.join(root, "bench", "daemon_sse_clients.py"),
         "--port", str(daemon.port), "--token", token, "--streams", str(STREAMS)],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        line = clients.stdout.readline().strip()
        if line != f"open {STREAMS}":
            raise RuntimeError(f"event streams did not open: {line!r}")
        time.sleep(1)
        return daemon.resident_kib() - before
    finally:
        clients.communicate("\n", timeout=60)


def verdict(value, goal):
    return "ok" if value <= goal else "OVER"


def main():
    driver = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        root, "build", "core", "syncd", "syncd_test_daemon")
    hostile.DRIVER = driver
    daemon = peers.TestDaemon(driver)
    try:
        daemon.write_snapshot('{"ok": 1}')
        probe = Probe()
        probe.daemon = daemon
        probe.token = daemon.paired_token("bench")
        for http2 in (False, True):
            answer = peers.curl(daemon.base + "/v1/snapshot", http2=http2,
                                headers=[f"Authorization: Bearer {probe.token}"])
            assert (answer.status, answer.body) == (200, b'{"ok":1}'), answer.status
        print(f"daemon at start: {daemon.resident_kib()} KiB resident")
        for name, attack in (("header-reference flood", hostile.header_reference_flood),
                             ("open streams with endless bodies", hostile.many_open_streams)):
            for connections, goal in GOALS_KIB.items():
                grown = growth_under(daemon, probe, attack, connections)
                print(f"{name:34} x{connections:<3} +{grown:7} KiB  "
                      f"(goal <= {goal} KiB: {verdict(grown, goal)})")
        grown = event_stream_growth(daemon, probe.token)
        per_stream = grown / STREAMS
        print(f"{STREAMS} open event streams (HTTP/1.1)   +{grown:7} KiB  = {per_stream:.1f} KiB "
              f"per stream (goal <= {STREAM_GOAL_KIB}: {verdict(per_stream, STREAM_GOAL_KIB)})")
    finally:
        daemon.stop()


if __name__ == "__main__":
    main()
