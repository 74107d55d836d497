"""Hostile clients on loopback, one table of cases. Each case attacks from a loopback address of
its own and keeps its sockets open; meanwhile a paired client on its own kept-open connection
must keep getting 200, and afterwards the daemon must have closed the hostile connections by
itself and its resident memory must have come back down. The daemon's time-outs are shortened
so that no case waits long."""

import os
import socket
import ssl
import struct
import sys
import threading
import time
import unittest

import h2.config
import h2.connection
import h2.events
import hpack

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peer_support as peers  # noqa: E402

DRIVER = None
HEAD_TIMEOUT_MS = 800
BODY_TIMEOUT_MS = 800
IDLE_TIMEOUT_MS = 1500
PER_ADDRESS = 12
STREAM_INTERVAL_MS = 300
# What a case may leave behind in resident memory; the faults these cases catch pinned hundreds
# of MiB. AddressSanitizer's quarantine keeps freed memory for a while: more room under it.
MEMORY_MARGIN_KIB = 40 * 1024
SANITIZED_MEMORY_MARGIN_KIB = 160 * 1024
# How long the daemon may take to close what a case left open (a few of its time-outs).
SETTLE_SECONDS = 20

PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
DATA, HEADERS, RST_STREAM, SETTINGS, GOAWAY, WINDOW_UPDATE, CONTINUATION = 0, 1, 3, 4, 7, 8, 9
END_STREAM, END_HEADERS = 0x1, 0x4
CANCEL, REFUSED_STREAM = 0x8, 0x7


def closed_by_peer(connection, timeout):
    """True when the daemon ends the connection within timeout (whatever it sent first)."""
    connection.settimeout(timeout)
    try:
        while connection.recv(65536):
            pass
        return True
    except (ConnectionResetError, BrokenPipeError, ssl.SSLError, OSError) as error:
        return not isinstance(error, socket.timeout)


def frame(kind, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload


def header_frames(stream, block, end_stream=True, end_headers=True, size=16384):
    """One header block as HEADERS and CONTINUATION frames."""
    pieces = [block[i:i + size] for i in range(0, len(block), size)] or [b""]
    frames = []
    for index, piece in enumerate(pieces):
        last = index == len(pieces) - 1
        flags = (END_HEADERS if last and end_headers else 0)
        if index == 0:
            frames.append(frame(HEADERS, flags | (END_STREAM if end_stream else 0), stream, piece))
        else:
            frames.append(frame(CONTINUATION, flags, stream, piece))
    return b"".join(frames)


class RawH2:
    """An HTTP/2 client that writes frames as they are given and reads the daemon's frames."""

    def __init__(self, port, source):
        self.socket = peers.tls_client(port, ["h2"], source)
        self.socket.sendall(PREFACE + frame(SETTINGS, 0, 0))
        self.buffer = b""
        self.encoder = hpack.Encoder()

    def request_block(self, method, path, extra=()):
        return self.encoder.encode([(":method", method), (":scheme", "https"),
                                    (":path", path), (":authority", "localhost"), *extra])

    def send(self, data):
        self.socket.sendall(data)

    def frames(self, timeout):
        """The daemon's frames as (type, flags, stream, payload) until it closes the connection or
        timeout passes."""
        deadline = time.monotonic() + timeout
        while True:
            while len(self.buffer) >= 9:
                length = int.from_bytes(self.buffer[:3], "big")
                if len(self.buffer) < 9 + length:
                    break
                kind, flags = self.buffer[3], self.buffer[4]
                stream = int.from_bytes(self.buffer[5:9], "big") & 0x7FFFFFFF
                payload = self.buffer[9:9 + length]
                self.buffer = self.buffer[9 + length:]
                yield kind, flags, stream, payload
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return
            self.socket.settimeout(remaining)
            try:
                chunk = self.socket.recv(65536)
            except socket.timeout:
                return
            except (ConnectionResetError, ssl.SSLError, OSError):
                chunk = b""
            if not chunk:
                yield None
                return
            self.buffer += chunk

    def close(self):
        self.socket.close()


class PairedClient(threading.Thread):
    """A paired phone: one kept-open HTTP/1.1 connection that asks for the snapshot every 100 ms
    and notes every answer that is not 200 and every lost connection."""

    def __init__(self, port, token):
        super().__init__(daemon=True)
        self.port = port
        self.token = token
        self.answers = 0
        self.failures = []
        self.running = True

    def run(self):
        connection = None
        request = (f"GET /v1/snapshot HTTP/1.1\r\nHost: x\r\n"
                   f"Authorization: Bearer {self.token}\r\n\r\n").encode()
        while self.running:
            try:
                if connection is None:
                    connection = peers.tls_client(self.port, ["http/1.1"])
                connection.sendall(request)
                head = b""
                while b"\r\n\r\n" not in head:
                    chunk = connection.recv(65536)
                    if not chunk:
                        raise ConnectionError("closed")
                    head += chunk
                status = int(head.split(b" ", 2)[1])
                length = int(head.lower().split(b"content-length: ", 1)[1].split(b"\r\n")[0])
                body = head.split(b"\r\n\r\n", 1)[1]
                while len(body) < length:
                    body += connection.recv(65536)
                self.answers += 1
                if status != 200:
                    self.failures.append(status)
            except (OSError, ConnectionError, ValueError, IndexError) as error:
                self.failures.append(repr(error))
                connection = None
            time.sleep(0.1)
        if connection is not None:
            connection.close()

    def stop(self):
        self.running = False
        self.join(timeout=10)


# --- the cases: each attacks from source and gives back what it holds open --------------------

def header_reference_flood(test, source):
    """100 open streams (no END_STREAM), each a header block of 65,000 one-byte references to a
    small table entry."""
    client = RawH2(test.daemon.port, source)
    blocks = []
    for index in range(100):
        stream = 2 * index + 1
        block = client.request_block("GET", "/v1/health")
        if index == 0:
            # "a" with an empty value into the dynamic table (index 62), then referenced by one
            # byte each: a field whose name and value together are one byte.
            block += b"\x40\x01a\x00" + b"\xbe" * 64_999
        else:
            block += b"\xbe" * 65_000
        blocks.append(header_frames(stream, block, end_stream=False))
    client.send(b"".join(blocks))
    resets = set()
    for received in client.frames(timeout=SETTLE_SECONDS):
        if received is None or received[0] == GOAWAY:
            break
        if received[0] == RST_STREAM:
            resets.add(received[2])
    test.assertEqual(len(resets), 100)
    return [client.socket]


def many_open_streams(test, source):
    """100 streams of pairing requests whose bodies never end, sent as fast as flow control
    lets them: the daemon holds no more than a few MiB of them and refuses the rest."""
    connection = peers.tls_client(test.daemon.port, ["h2"], source)
    h2c = h2.connection.H2Connection(h2.config.H2Configuration(client_side=True))
    h2c.initiate_connection()
    streams = [h2c.get_next_available_stream_id() + 2 * i for i in range(100)]
    for stream in streams:
        h2c.send_headers(stream, [(":method", "POST"), (":scheme", "https"),
                                  (":path", "/v1/pair"), (":authority", "localhost"),
                                  ("content-type", "application/json")])
    connection.sendall(h2c.data_to_send())
    chunk = b" " * 16384
    sent = dict.fromkeys(streams, 0)
    refused = set()
    connection.settimeout(0.05)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and any(
            n < 2_000_000 for s, n in sent.items() if s not in refused):
        for stream in streams:
            if stream in refused or sent[stream] >= 2_000_000:
                continue
            window = min(h2c.local_flow_control_window(stream), len(chunk))
            if window > 0:
                h2c.send_data(stream, chunk[:window])
                sent[stream] += window
        connection.sendall(h2c.data_to_send())
        try:
            data = connection.recv(65536)
        except socket.timeout:
            continue
        if not data:
            break
        for event in h2c.receive_data(data):
            if isinstance(event, h2.events.StreamReset):
                refused.add(event.stream_id)
        connection.sendall(h2c.data_to_send())
    # Refused for the connection's limit, or reset as stalled once the sending stopped.
    test.assertTrue(refused, "no stream was refused")
    return [connection]


def slow_http1_head(test, source):
    connection = peers.tls_client(test.daemon.port, ["http/1.1"], source)
    connection.sendall(b"GET /v1/health HTTP/1.1\r\nHost: x\r\n")
    for _ in range(10):
        try:
            connection.sendall(b"X")
        except OSError:
            break
        time.sleep(HEAD_TIMEOUT_MS / 1000 / 4)
    test.assertTrue(closed_by_peer(connection, SETTLE_SECONDS))
    return [connection]


def slow_http2_head(test, source):
    """A header block whose CONTINUATION never comes."""
    client = RawH2(test.daemon.port, source)
    client.send(header_frames(1, client.request_block("GET", "/v1/health"), end_headers=False))
    frames = list(client.frames(timeout=SETTLE_SECONDS))
    test.assertEqual(frames[-1:], [None])
    return [client.socket]


def slow_http1_body(test, source):
    """A POST that declares 2 MB and sends 1 KB."""
    connection = peers.tls_client(test.daemon.port, ["http/1.1"], source)
    connection.sendall(b"POST /v1/pair HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                       b"Content-Length: 2000000\r\n\r\n" + b" " * 1024)
    test.assertTrue(closed_by_peer(connection, SETTLE_SECONDS))
    return [connection]


def slow_http2_body(test, source):
    """A POST stream that sends 1 KB of its body and then nothing: reset, then a GOAWAY."""
    client = RawH2(test.daemon.port, source)
    block = client.request_block("POST", "/v1/pair", [("content-type", "application/json")])
    client.send(header_frames(1, block, end_stream=False) + frame(DATA, 0, 1, b" " * 1024))
    kinds = []
    for received in client.frames(timeout=SETTLE_SECONDS):
        if received is None:
            break
        if received[0] == RST_STREAM:
            test.assertEqual((received[2], int.from_bytes(received[3], "big")), (1, CANCEL))
        kinds.append(received[0])
    test.assertIn(RST_STREAM, kinds)
    test.assertIn(GOAWAY, kinds)
    return [client.socket]


def idle_connections(test, source):
    """Idle connections past the deadline: HTTP/1.1, HTTP/2 (which gets a GOAWAY) and TLS
    without ALPN."""
    held = [peers.tls_client(test.daemon.port, alpn, source)
            for alpn in (["http/1.1"], ["h2"], [])]
    idle_h2 = RawH2(test.daemon.port, source)
    kinds = [received and received[0] for received in idle_h2.frames(timeout=SETTLE_SECONDS)]
    test.assertIn(GOAWAY, kinds)
    test.assertEqual(kinds[-1], None)
    for connection in held:
        test.assertTrue(closed_by_peer(connection, SETTLE_SECONDS))
    return held + [idle_h2.socket]


def per_address_cap(test, source):
    """More connections from one address than it may hold: the ones above the cap are closed
    at once, before their handshake."""
    held = []
    refused = 0
    for _ in range(PER_ADDRESS + 8):
        try:
            held.append(peers.tls_client(test.daemon.port, ["http/1.1"], source))
        except (ConnectionResetError, ssl.SSLError, OSError):
            refused += 1
    test.assertEqual((len(held), refused), (PER_ADDRESS, 8))
    # Another address is not locked out.
    other = peers.tls_client(test.daemon.port, ["http/1.1"], next_source())
    other.close()
    return held


def rapid_reset(test, source):
    """Requests reset as soon as they are sent: their handlers are cancelled, and while the
    handlers of reset streams still wind down they count against the stream limit, so new
    streams are refused rather than started without bound (how many depends on how fast the
    handlers end: a cached snapshot may leave none to refuse); the daemon ends the connection."""
    client = RawH2(test.daemon.port, source)
    auth = ("authorization", f"Bearer {test.token}")
    burst = []
    for index in range(2000):
        stream = 2 * index + 1
        block = client.request_block("GET", f"/v1/snapshot?rapid={index}", [auth])
        burst.append(header_frames(stream, block) + frame(RST_STREAM, 0, stream,
                                                          CANCEL.to_bytes(4, "big")))
    try:
        for start in range(0, len(burst), 400):
            client.send(b"".join(burst[start:start + 400]))
    except OSError:
        pass  # the daemon said goodbye half-way
    last = None
    for received in client.frames(timeout=SETTLE_SECONDS):
        last = received
    test.assertIsNone(last)
    return [client.socket]


CASES = [
    ("header-reference flood", header_reference_flood),
    ("many open streams", many_open_streams),
    ("slow HTTP/1.1 head", slow_http1_head),
    ("slow HTTP/2 head", slow_http2_head),
    ("slow HTTP/1.1 body", slow_http1_body),
    ("slow HTTP/2 body", slow_http2_body),
    ("idle connections", idle_connections),
    ("per-address cap", per_address_cap),
    ("rapid reset", rapid_reset),
]

_next_source = [40]


def next_source():
    _next_source[0] += 1
    return f"127.0.0.{_next_source[0]}"


class HostileClientsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.daemon = peers.TestDaemon(DRIVER, stream_interval_ms=STREAM_INTERVAL_MS, options=[
            "--head-timeout-ms", str(HEAD_TIMEOUT_MS), "--body-timeout-ms", str(BODY_TIMEOUT_MS),
            "--idle-timeout-ms", str(IDLE_TIMEOUT_MS),
            "--max-connections-per-address", str(PER_ADDRESS)])
        cls.daemon.write_snapshot('{"ok": 1}')
        cls.token = cls.daemon.paired_token("hostile-test")
        with open(f"/proc/{cls.daemon.process.pid}/maps") as maps:
            sanitized = "libasan" in maps.read()
        cls.memory_margin = SANITIZED_MEMORY_MARGIN_KIB if sanitized else MEMORY_MARGIN_KIB

    @classmethod
    def tearDownClass(cls):
        cls.daemon.stop()

    def settled(self, sockets, memory):
        return (self.daemon.open_sockets() <= sockets
                and self.daemon.resident_kib() <= memory + self.memory_margin)

    def test_hostile_clients(self):
        for name, attack in CASES:
            with self.subTest(name):
                paired = PairedClient(self.daemon.port, self.token)
                paired.start()
                self.assertTrue(peers.wait_until(lambda: paired.answers > 0, timeout=10))
                sockets = self.daemon.open_sockets()
                memory = self.daemon.resident_kib()
                held = []
                try:
                    held = attack(self, next_source())
                    # The daemon itself closes what the attack still holds open.
                    self.assertTrue(peers.wait_until(lambda: self.settled(sockets, memory),
                                                     timeout=SETTLE_SECONDS),
                                    (self.daemon.open_sockets(), sockets,
                                     self.daemon.resident_kib(), memory))
                finally:
                    for connection in held:
                        connection.close()
                    paired.stop()
                self.assertEqual(paired.failures, [])
                for http2 in (False, True):
                    answer = peers.curl(self.daemon.base + "/v1/snapshot", http2=http2,
                                        headers=[f"Authorization: Bearer {self.token}"])
                    self.assertEqual((answer.status, answer.body), (200, b'{"ok":1}'))

    def test_live_event_streams_outlast_the_idle_deadline(self):
        readers = [peers.EventStreamReader(self.daemon.base + "/v1/snapshot/sse", self.token,
                                           http2) for http2 in (False, True)]
        try:
            for reader in readers:
                self.assertEqual(peers.event_data(reader.next_event(timeout=5)), '{"ok": 1}')
            # Keep-alive comments go on well past the idle deadline (a closed stream raises).
            past_deadline = time.monotonic() + IDLE_TIMEOUT_MS / 1000 * 2
            while time.monotonic() < past_deadline:
                for reader in readers:
                    self.assertEqual(reader.next_block(timeout=5), ":")
        finally:
            for reader in readers:
                reader.close()


if __name__ == "__main__":
    peers.run_with_driver(sys.modules[__name__])
