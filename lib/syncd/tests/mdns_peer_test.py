"""mDNS advertising against an independent peer, Debian's python3-zeroconf, inside a network and
mount namespace that this test makes for itself: nothing is sent on the host's interfaces, and
/run is a fresh tmpfs, so the only system bus and avahi-daemon are the ones a test starts."""

import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peer_support as peers  # noqa: E402

DRIVER = None
SERVICE_TYPE = "_lanternix._tcp.local."
SYSTEM_BUS_SOCKET = "/run/dbus/system_bus_socket"
FALLBACK_LINE = ("zemvari-syncd: mDNS advertising unavailable; continuing without LAN discovery: "
                 "mDNS error: the name 'zemvari-ns' is taken by another host on the network")
# How long a registration's probe may take here, generously: Avahi probes for about a second.
PROBE_ALLOWANCE = 4


def taken_line(wait):
    return ("zemvari-syncd: the name 'zemvari-ns' was taken by another host on the network; "
            f"registering it again in {wait:g} s")


OURS_AGAIN_LINE = "zemvari-syncd: the name 'zemvari-ns' is ours again; advertising it"


def enter_private_network():
    return peers.rerun_in_private_network(os.path.abspath(__file__))


def txt_strings(raw):
    strings, at = [], 0
    while at < len(raw):
        length = raw[at]
        strings.append(raw[at + 1:at + 1 + length].decode())
        at += 1 + length
    return strings


def read_chosen(daemon):
    with open(os.path.join(daemon.data_dir, "chosen_hostname.txt")) as chosen:
        return chosen.read()


def ask(name, record_type, timeout=0.5):
    """The records sent back for a one-shot query from a port other than 5353, which responders
    answer at once, to the asker alone and from their own records (no cache)."""
    from zeroconf import DNSIncoming, DNSOutgoing, DNSQuestion, const
    query = DNSOutgoing(const._FLAGS_QR_QUERY)
    query.add_question(DNSQuestion(name, record_type, const._CLASS_IN))
    records = []
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("127.0.0.1"))
        sock.bind(("127.0.0.1", 0))
        for packet in query.packets():
            sock.sendto(packet, ("224.0.0.251", 5353))
        deadline = time.monotonic() + timeout
        while (remaining := deadline - time.monotonic()) > 0:
            readable, _, _ = select.select([sock], [], [], remaining)
            if not readable:
                break
            answer = DNSIncoming(sock.recv(9000))
            if answer.is_response():
                records += answer.answers
    return records


def advertised(daemon, name="zemvari-ns"):
    """What a phone needs to find the daemon: a PTR query for the service type gives our
    instance, whose SRV names our port and host and whose TXT is ours."""
    from zeroconf import const
    full_name = name + "." + SERVICE_TYPE
    if not any(record.type == const._TYPE_PTR and record.alias.lower() == full_name.lower()
               for record in ask(SERVICE_TYPE, const._TYPE_PTR)):
        return False
    found = ask(full_name, const._TYPE_SRV) + ask(full_name, const._TYPE_TXT)
    srv = [record for record in found if record.type == const._TYPE_SRV]
    txt = [txt_strings(record.text) for record in found if record.type == const._TYPE_TXT]
    return (any(record.port == daemon.port and record.server.lower() == name + ".local."
                for record in srv)
            and ["v=1", f"fp={daemon.started['fingerprint']}", f"h={name}"] in txt)


class Listener:
    def __init__(self):
        self.added = []
        self.removed = []
        self.lock = threading.Lock()

    def add_service(self, zc, type_, name):
        with self.lock:
            self.added.append(name)

    def remove_service(self, zc, type_, name):
        with self.lock:
            self.removed.append(name)

    def update_service(self, zc, type_, name):
        pass

    def count(self, collection, name):
        with self.lock:
            return collection.count(name)


class SystemAvahi:
    """A private system bus at the standard path and avahi-daemon on it, with a config of its
    own; restartable."""

    BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
""" % SYSTEM_BUS_SOCKET

    AVAHI_CONFIG = """[server]
host-name=system-host
use-ipv4=yes
use-ipv6=no
enable-dbus=yes
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-addresses=yes
publish-hinfo=no
publish-workstation=no
"""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="syncd-avahi-")
        bus_config = os.path.join(self.folder, "bus.conf")
        self.avahi_config = os.path.join(self.folder, "avahi-daemon.conf")
        with open(bus_config, "w") as out:
            out.write(self.BUS_CONFIG)
        with open(self.avahi_config, "w") as out:
            out.write(self.AVAHI_CONFIG)
        self.bus = subprocess.Popen(["dbus-daemon", "--config-file=" + bus_config, "--nofork",
                                     "--nopidfile"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not peers.wait_until(lambda: os.path.exists(SYSTEM_BUS_SOCKET), 10):
            raise RuntimeError("private system bus did not start")
        self.avahi = None
        self.start()

    def start(self):
        ready = threading.Event()
        self.avahi = subprocess.Popen(
            ["avahi-daemon", "-f", self.avahi_config, "--no-drop-root", "--no-chroot",
             "--no-rlimits", "--no-proc-title"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)

        def pump(stream):
            for line in stream:
                if "Server startup complete" in line:
                    ready.set()

        threading.Thread(target=pump, args=(self.avahi.stderr,), daemon=True).start()
        if not ready.wait(15):
            raise RuntimeError("avahi-daemon did not start")

    def stop(self):
        self.avahi.terminate()
        self.avahi.wait(timeout=15)
        self.avahi.stderr.close()

    def close(self):
        if self.avahi.poll() is None:
            self.stop()
        self.bus.terminate()
        self.bus.wait(timeout=15)
        if os.path.exists(SYSTEM_BUS_SOCKET):
            os.unlink(SYSTEM_BUS_SOCKET)
        shutil.rmtree(self.folder, ignore_errors=True)


class ProbeAnswerer:
    """Another host that holds one record under a name: it answers every query for that name,
    as a responder defends its records, but never answers a browse of the service type. Without
    answering, it only sends its record when told to, as a spoofer would. It keeps the records
    of the responses it hears on the group, with the time it heard them."""

    def __init__(self, record, answering=True):
        from zeroconf import DNSOutgoing, const
        self.record = record
        self.answering = answering
        self.heard = []
        self.lock = threading.Lock()
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
        self.sock.bind(("", 5353))
        loopback = socket.inet_aton("127.0.0.1")
        self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                             socket.inet_aton("224.0.0.251") + loopback)
        self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, loopback)
        self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
        answer = DNSOutgoing(const._FLAGS_QR_RESPONSE | const._FLAGS_AA)
        answer.add_answer_at_time(record, 0)
        self.answer = answer.packets()
        self.stopping = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        from zeroconf import DNSIncoming
        wanted = self.record.name.lower()
        while not self.stopping:
            readable, _, _ = select.select([self.sock], [], [], 0.1)
            if not readable:
                continue
            data, _ = self.sock.recvfrom(9000)
            message = DNSIncoming(data)
            if message.is_response():
                with self.lock:
                    self.heard += [(time.monotonic(), record) for record in message.answers]
            elif self.answering and any(q.name.lower() == wanted for q in message.questions):
                self.announce()

    def announce(self):
        for packet in self.answer:
            self.sock.sendto(packet, ("224.0.0.251", 5353))

    def heard_since(self, moment):
        with self.lock:
            return [record for at, record in self.heard if at >= moment]

    def close(self):
        self.stopping = True
        self.thread.join(timeout=5)
        self.sock.close()


def conflicting_records():
    from zeroconf import DNSAddress, DNSService, const
    unique = const._CLASS_IN | const._CLASS_UNIQUE
    return [
        ("instance name", DNSService("zemvari-ns." + SERVICE_TYPE, const._TYPE_SRV, unique,
                                     120, 0, 0, 9, "other-host.local.")),
        ("host name", DNSAddress("zemvari-ns.local.", const._TYPE_A, unique, 120,
                                 socket.inet_aton("127.0.0.9"))),
    ]


class PeerCase(unittest.TestCase):
    backend = None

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

    def start_daemon(self, hostname="zemvari-ns", options=()):
        daemon = peers.TestDaemon(DRIVER, mdns=True, hostname=hostname, options=options)
        self.addCleanup(daemon.stop)
        return daemon

    def assert_found(self, listener, daemon, name):
        full_name = name + "." + SERVICE_TYPE
        self.assertTrue(peers.wait_until(lambda: listener.count(listener.added, full_name), 15))
        info = self.zeroconf.get_service_info(SERVICE_TYPE, full_name, timeout=5000)
        self.assertIsNotNone(info)
        self.assertEqual(info.port, daemon.port)
        # The SRV target and h are the reported name, and that name resolves.
        self.assertEqual(info.server, name + ".local.")
        self.assertIn(socket.inet_aton("127.0.0.1"), info.addresses)
        self.assertEqual(txt_strings(info.text),
                         ["v=1", f"fp={daemon.started['fingerprint']}", f"h={name}"])

    def check_found_with_txt_in_order_and_withdrawn_on_shutdown(self):
        listener = self.browse()
        daemon = peers.TestDaemon(DRIVER, mdns=True, hostname="zemvari-ns")
        try:
            self.assertEqual(daemon.started["mdns_backend"], self.backend)
            self.assertEqual(daemon.started["hostname"], "zemvari-ns")
            self.assert_found(listener, daemon, "zemvari-ns")
            self.assertEqual(read_chosen(daemon), "zemvari-ns")
        finally:
            self.assertEqual(daemon.stop(), {"event": "stopped"})
        full_name = "zemvari-ns." + SERVICE_TYPE
        self.assertTrue(peers.wait_until(lambda: listener.count(listener.removed, full_name), 15))
        # Only the daemon's own lines may reach standard error.
        self.assertEqual([line for line in daemon.stderr_lines
                          if not line.startswith("zemvari-syncd: ")], [])

    def check_collision_while_probing_is_reported_with_the_fallback(self):
        for what, record in conflicting_records():
            with self.subTest(what):
                answerer = ProbeAnswerer(record)
                try:
                    daemon = peers.TestDaemon(DRIVER, mdns=True, hostname="zemvari-ns")
                    try:
                        self.assertFalse(daemon.started["mdns"])
                        self.assertEqual(daemon.started["hostname"], "zemvari-ns")
                        self.assertFalse(os.path.exists(
                            os.path.join(daemon.data_dir, "chosen_hostname.txt")))
                    finally:
                        daemon.stop()
                    self.assertIn(FALLBACK_LINE, daemon.stderr_lines)
                finally:
                    answerer.close()

    def check_two_spoofed_answers_cost_advertising_only_until_the_first_attempt(self):
        first_wait = 1.5
        daemon = self.start_daemon(options=("--mdns-register-again-ms", "1500,60000"))
        self.assertTrue(peers.wait_until(lambda: advertised(daemon), 15))
        for what, record in conflicting_records():
            with self.subTest(what):
                # Two conflicting answers 0.3 s apart: the first sends our record back to
                # probing, the second arrives while it probes and the responder withdraws it.
                spoofer = ProbeAnswerer(record, answering=False)
                try:
                    spoofer.announce()
                    time.sleep(0.3)
                    spoofer.announce()
                finally:
                    spoofer.close()
                self.assertTrue(peers.wait_until(lambda: not advertised(daemon), first_wait))
                self.assertTrue(peers.wait_until(lambda: advertised(daemon),
                                                 first_wait + PROBE_ALLOWANCE))
        self.assertEqual(read_chosen(daemon), "zemvari-ns")
        # A name that came back starts the back-off again.
        self.assertTrue(peers.wait_until(lambda: len(daemon.stderr_lines) >= 4, 5))
        self.assertEqual(daemon.stderr_lines, [taken_line(first_wait), OURS_AGAIN_LINE] * 2)

    def check_a_genuine_owner_keeps_the_name_and_each_attempt_writes_one_line(self):
        from zeroconf import const
        schedule = [0.3, 0.6, 1.0]
        daemon = self.start_daemon(options=(
            "--mdns-register-again-ms", ",".join(str(int(wait * 1000)) for wait in schedule)))
        self.assertTrue(peers.wait_until(lambda: advertised(daemon), 15))
        full_name = "zemvari-ns." + SERVICE_TYPE
        owner = ProbeAnswerer(conflicting_records()[0][1])
        try:
            owner.announce()
            self.assertTrue(peers.wait_until(lambda: daemon.stderr_lines, 5))
            lost = time.monotonic()
            time.sleep(4)
            self.assertFalse(advertised(daemon))
            lines = list(daemon.stderr_lines)
            elapsed = time.monotonic() - lost
            # After our records were withdrawn, nothing of ours contested the owner's: no
            # announcement of our SRV (goodbyes have TTL 0).
            ours = [record for record in owner.heard_since(lost)
                    if record.type == const._TYPE_SRV and record.name.lower() == full_name.lower()
                    and record.port == daemon.port and record.ttl > 0]
            self.assertEqual(ours, [])
            # Stopped just after a collision, while the next attempt's timer is pending: it
            # exits cleanly (a sanitizer's report would fail the stop).
            self.assertTrue(peers.wait_until(lambda: len(daemon.stderr_lines) > len(lines), 5))
            daemon.stop()
        finally:
            owner.close()
        # One line per attempt, each with the schedule's next wait, none sooner than the waits
        # before it allow, and nothing else.
        waits = schedule + [schedule[-1]] * len(daemon.stderr_lines)
        self.assertEqual(daemon.stderr_lines,
                         [taken_line(wait) for wait in waits[:len(daemon.stderr_lines)]])
        self.assertGreaterEqual(len(lines), 3)
        self.assertLessEqual(sum(waits[:len(lines) - 1]), elapsed)


class EmbeddedResponderTest(PeerCase):
    """No system bus: the embedded responder."""
    backend = "embedded"

    def test_instance_found_with_txt_in_order_and_withdrawn_on_shutdown(self):
        self.check_found_with_txt_in_order_and_withdrawn_on_shutdown()

    def test_collision_while_probing_is_reported_with_the_fallback(self):
        self.check_collision_while_probing_is_reported_with_the_fallback()

    def test_two_spoofed_answers_cost_advertising_only_until_the_first_attempt(self):
        self.check_two_spoofed_answers_cost_advertising_only_until_the_first_attempt()

    def test_a_genuine_owner_keeps_the_name_and_each_attempt_writes_one_line(self):
        self.check_a_genuine_owner_keeps_the_name_and_each_attempt_writes_one_line()

    def test_name_taken_in_other_case_makes_the_daemon_take_suffix_2(self):
        from zeroconf import ServiceInfo
        taken = ServiceInfo(SERVICE_TYPE, "ZEMVARI-NS." + SERVICE_TYPE,
                            addresses=[socket.inet_aton("127.0.0.1")], port=9,
                            properties={"v": "1"}, server="other-host.local.")
        self.zeroconf.register_service(taken)
        try:
            listener = self.browse()
            daemon = self.start_daemon()
            self.assertEqual(daemon.started["hostname"], "zemvari-ns-2")
            self.assert_found(listener, daemon, "zemvari-ns-2")
            self.assertEqual(read_chosen(daemon), "zemvari-ns-2")
        finally:
            self.zeroconf.unregister_service(taken)


    def test_an_address_added_later_is_published(self):
        listener = self.browse()
        daemon = self.start_daemon()
        self.assert_found(listener, daemon, "zemvari-ns")
        subprocess.run(["ip", "addr", "add", "127.0.0.2/32", "dev", "lo"], check=True)
        try:
            full_name = "zemvari-ns." + SERVICE_TYPE

            def published():
                info = self.zeroconf.get_service_info(SERVICE_TYPE, full_name, timeout=1000)
                return info is not None and socket.inet_aton("127.0.0.2") in info.addresses

            self.assertTrue(peers.wait_until(published, 15, step=0.5))
        finally:
            subprocess.run(["ip", "addr", "del", "127.0.0.2/32", "dev", "lo"], check=True)


class SystemDaemonTest(PeerCase):
    """avahi-daemon on a private system bus: used in place of the embedded responder."""
    backend = "system"

    def setUp(self):
        self.avahi = SystemAvahi()
        self.addCleanup(self.avahi.close)
        super().setUp()

    def test_instance_found_with_txt_in_order_and_withdrawn_on_shutdown(self):
        self.check_found_with_txt_in_order_and_withdrawn_on_shutdown()

    def test_collision_while_probing_is_reported_with_the_fallback(self):
        self.check_collision_while_probing_is_reported_with_the_fallback()

    def test_two_spoofed_answers_cost_advertising_only_until_the_first_attempt(self):
        self.check_two_spoofed_answers_cost_advertising_only_until_the_first_attempt()

    def test_a_genuine_owner_keeps_the_name_and_each_attempt_writes_one_line(self):
        self.check_a_genuine_owner_keeps_the_name_and_each_attempt_writes_one_line()

    def test_instance_of_the_system_daemon_under_our_name_makes_the_daemon_take_suffix_2(self):
        publisher = subprocess.Popen(["avahi-publish", "-s", "zemvari-ns", "_lanternix._tcp", "9"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            listener = self.browse()
            self.assertTrue(peers.wait_until(
                lambda: listener.count(listener.added, "zemvari-ns." + SERVICE_TYPE), 15))
            daemon = self.start_daemon()
            self.assertEqual(daemon.started["mdns_backend"], "system")
            self.assertEqual(daemon.started["hostname"], "zemvari-ns-2")
            self.assert_found(listener, daemon, "zemvari-ns-2")
            self.assertEqual(read_chosen(daemon), "zemvari-ns-2")
        finally:
            publisher.terminate()
            publisher.wait(timeout=10)

    def test_registration_comes_back_when_the_system_daemon_returns(self):
        listener = self.browse()
        daemon = self.start_daemon()
        full_name = "zemvari-ns." + SERVICE_TYPE
        self.assert_found(listener, daemon, "zemvari-ns")
        self.avahi.stop()
        self.assertTrue(peers.wait_until(lambda: listener.count(listener.removed, full_name), 15))
        self.avahi.start()
        self.assertTrue(peers.wait_until(lambda: listener.count(listener.added, full_name) == 2,
                                         15))
        self.assert_found(listener, daemon, "zemvari-ns")
        self.assertTrue(peers.wait_until(lambda: len(daemon.stderr_lines) >= 2, 5))
        self.assertEqual(daemon.stderr_lines, [
            "zemvari-syncd: the system mDNS daemon went away; continuing without LAN discovery: "
            "Daemon connection failed",
            "zemvari-syncd: the system mDNS daemon is back; advertising 'zemvari-ns' again",
        ])


if __name__ == "__main__":
    peers.run_with_driver(sys.modules[__name__], before_tests=enter_private_network)
