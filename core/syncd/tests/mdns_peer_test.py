"""mDNS advertising against an independent peer, Debian's python3-zeroconf, inside a network
namespace that this test makes for itself: nothing is sent on the host's interfaces."""

import os
import socket
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peer_support as peers  # noqa: E402

DRIVER = None
SERVICE_TYPE = "_lanternix._tcp.local."
INSIDE_MARKER = "SYNCD_MDNS_TEST_IN_NAMESPACE"


def enter_private_network():
    """Re-runs this script in a new network namespace with only a multicast-capable loopback."""
    if os.environ.get(INSIDE_MARKER) == "1":
        return None
    setup = ("ip link set lo up && ip link set lo multicast on && "
             "ip route add 224.0.0.0/4 dev lo && exec /usr/bin/python3 \"$0\" \"$@\"")
    environment = dict(os.environ, **{INSIDE_MARKER: "1"})
    return subprocess.call(["unshare", "-n", "sh", "-c", setup, os.path.abspath(__file__)]
                           + sys.argv[1:], env=environment)


def txt_strings(raw):
    strings, at = [], 0
    while at < len(raw):
        length = raw[at]
        strings.append(raw[at + 1:at + 1 + length].decode())
        at += 1 + length
    return strings


class Listener:
    def __init__(self):
        self.added = set()
        self.removed = set()
        self.lock = threading.Lock()

    def add_service(self, zc, type_, name):
        with self.lock:
            self.added.add(name)

    def remove_service(self, zc, type_, name):
        with self.lock:
            self.removed.add(name)

    def update_service(self, zc, type_, name):
        pass

    def saw(self, collection, name):
        with self.lock:
            return name in collection


class MdnsPeerTest(unittest.TestCase):
    def setUp(self):
        from zeroconf import IPVersion, Zeroconf
        self.zeroconf = Zeroconf(interfaces=["127.0.0.1"], ip_version=IPVersion.V4Only)

    def tearDown(self):
        self.zeroconf.close()

    def browse(self):
        from zeroconf import ServiceBrowser
        listener = Listener()
        self.browser = ServiceBrowser(self.zeroconf, SERVICE_TYPE, listener)
        return listener

    def test_instance_found_with_txt_in_order_and_withdrawn_on_shutdown(self):
        listener = self.browse()
        daemon = peers.TestDaemon(DRIVER, mdns=True, hostname="zemvari-ns")
        try:
            self.assertTrue(daemon.started["mdns"])
            self.assertEqual(daemon.started["hostname"], "zemvari-ns")
            full_name = "zemvari-ns." + SERVICE_TYPE
            self.assertTrue(peers.wait_until(lambda: listener.saw(listener.added, full_name), 15))
            info = self.zeroconf.get_service_info(SERVICE_TYPE, full_name, timeout=5000)
            self.assertIsNotNone(info)
            self.assertEqual(info.port, daemon.port)
            self.assertEqual(info.server, "zemvari-ns.local.")
            self.assertIn(socket.inet_aton("127.0.0.1"), info.addresses)
            self.assertEqual(txt_strings(info.text),
                             ["v=1", f"fp={daemon.started['fingerprint']}", "h=zemvari-ns"])
            with open(os.path.join(daemon.data_dir, "chosen_hostname.txt")) as chosen:
                self.assertEqual(chosen.read(), "zemvari-ns")
        finally:
            self.assertEqual(daemon.stop(), {"event": "stopped"})
        self.assertTrue(peers.wait_until(lambda: listener.saw(listener.removed, full_name), 15))
        # Only the daemon's own lines may reach standard error.
        self.assertEqual([line for line in daemon.stderr_lines
                          if not line.startswith("zemvari-syncd: ")], [])

    def test_name_taken_in_other_case_makes_the_daemon_take_suffix_2(self):
        from zeroconf import ServiceInfo
        taken = ServiceInfo(SERVICE_TYPE, "ZEMVARI-NS." + SERVICE_TYPE,
                            addresses=[socket.inet_aton("127.0.0.1")], port=9,
                            properties={"v": "1"}, server="other-host.local.")
        self.zeroconf.register_service(taken)
        try:
            listener = self.browse()
            daemon = peers.TestDaemon(DRIVER, mdns=True, hostname="zemvari-ns")
            try:
                self.assertEqual(daemon.started["hostname"], "zemvari-ns-2")
                full_name = "zemvari-ns-2." + SERVICE_TYPE
                self.assertTrue(
                    peers.wait_until(lambda: listener.saw(listener.added, full_name), 15))
                with open(os.path.join(daemon.data_dir, "chosen_hostname.txt")) as chosen:
                    self.assertEqual(chosen.read(), "zemvari-ns-2")
            finally:
                daemon.stop()
        finally:
            self.zeroconf.unregister_service(taken)


if __name__ == "__main__":
    peers.run_with_driver(sys.modules[__name__], before_tests=enter_private_network)
