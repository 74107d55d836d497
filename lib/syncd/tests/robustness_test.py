"""Hostile or idle clients on loopback: a handshake that never completes, many idle TLS
connections, and broken HTTP/1.1 and HTTP/2 framing, each of which must cost only its own
connection."""

import os
import re
import socket
import ssl
import sys
import time
import unittest

import h2.config
import h2.connection
import h2.errors
import h2.events

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peer_support as peers  # noqa: E402

DRIVER = None
HANDSHAKE_TIMEOUT_MS = 1000
IDLE_CONNECTIONS = 400
# Idle clients spread over this many loopback addresses, each below the per-address cap.
IDLE_ADDRESSES = 10


# A request that a message body carries: answered, it would show as a 404.
SMUGGLED = b"GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n"
# Sent after each framing case: answered only when the connection stays open.
LAST_REQUEST = b"GET /v1/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"


def chunked(body):
    return b"%x\r\n%s\r\n0\r\n\r\n" % (len(body), body)


def post_with(version, fields, body):
    """A POST to a GET-only route (answered 405) carrying body."""
    return (b"POST /v1/health HTTP/" + version + b"\r\n" + b"".join(
        field + b"\r\n" for field in fields) + b"\r\n" + body)


# Empty lines the daemon skips before a request line.
SKIPPED_EMPTY_LINES = 10

# (case, bytes sent before LAST_REQUEST, the statuses answered, in order). Faulty framing or a
# faulty Host gets one 400, a transfer coding the daemon cannot decode 501, and the connection
# ends; no body is ever answered as a request.
FRAMING_CASES = [
    ("chunked not the last coding",
     post_with(b"1.1", [b"Host: x", b"Transfer-Encoding: chunked, gzip"], SMUGGLED), [400]),
    ("a coding without chunked",
     post_with(b"1.1", [b"Host: x", b"Transfer-Encoding: gzip"], SMUGGLED), [400]),
    ("a coding before chunked",
     post_with(b"1.1", [b"Host: x", b"Transfer-Encoding: gzip, chunked"], chunked(SMUGGLED)),
     [501]),
    ("a coding and chunked on two lines",
     post_with(b"1.1", [b"Host: x", b"Transfer-Encoding: gzip", b"Transfer-Encoding: chunked"],
               chunked(SMUGGLED)), [501]),
    ("chunked on two lines, the first with a coding after it",
     post_with(b"1.1", [b"Host: x", b"Transfer-Encoding: chunked, gzip",
                        b"Transfer-Encoding: chunked"], chunked(chunked(SMUGGLED))), [400]),
    ("a coding without chunked beside a length",
     post_with(b"1.1", [b"Host: x", b"Transfer-Encoding: gzip",
                        b"Content-Length: %d" % len(SMUGGLED)], SMUGGLED), [400]),
    ("chunked twice",
     post_with(b"1.1", [b"Host: x", b"Transfer-Encoding: chunked, chunked"],
               chunked(chunked(SMUGGLED))), [400]),
    ("chunked on HTTP/1.0 with keep-alive",
     post_with(b"1.0", [b"Host: x", b"Connection: keep-alive", b"Transfer-Encoding: chunked"],
               chunked(SMUGGLED)), [400]),
    ("HTTP/1.1 without Host", b"GET /v1/health HTTP/1.1\r\n\r\n", [400]),
    ("two Host lines", b"GET /v1/health HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", [400]),
    ("two Host lines on HTTP/1.0",
     b"GET /v1/health HTTP/1.0\r\nHost: x\r\nHost: x\r\n\r\n", [400]),
    ("a Host with a path", b"GET /v1/health HTTP/1.1\r\nHost: x/y\r\n\r\n", [400]),
    ("a Host with user information", b"GET /v1/health HTTP/1.1\r\nHost: u@x\r\n\r\n", [400]),
    ("a Host with a port that is no number",
     b"GET /v1/health HTTP/1.1\r\nHost: x:http\r\n\r\n", [400]),
    ("an empty Host", b"GET /v1/health HTTP/1.1\r\nHost:\r\n\r\n", [400]),
    ("a Host of a port alone", b"GET /v1/health HTTP/1.1\r\nHost: :7642\r\n\r\n", [400]),
    ("more empty lines before a request than are skipped",
     b"\r\n" * (SKIPPED_EMPTY_LINES + 1), [400]),
    # Sound framing: the body is read and dropped, and the connection goes on.
    ("chunked", post_with(b"1.1", [b"Host: x", b"Transfer-Encoding: chunked"], chunked(SMUGGLED)),
     [405, 200]),
    ("a length", post_with(b"1.1", [b"Host: x", b"Content-Length: %d" % len(SMUGGLED)],
                           SMUGGLED), [405, 200]),
    ("a Host of an IPv6 address and a port",
     b"GET /v1/health HTTP/1.1\r\nHost: [::1]:8443\r\n\r\n", [200, 200]),
    ("HTTP/1.0 without Host", b"GET /v1/health HTTP/1.0\r\n\r\n", [200]),
    # Empty lines before a request line are skipped.
    ("an empty line between two requests",
     b"GET /v1/health HTTP/1.1\r\nHost: x\r\n\r\n\r\n", [200, 200]),
    ("empty lines after a body",
     post_with(b"1.1", [b"Host: x", b"Content-Length: 2"], b"{}\r\n\r\n"), [405, 200]),
    ("as many empty lines as are skipped before the first request",
     b"\r\n" * SKIPPED_EMPTY_LINES, [200]),
]

# The authority of a sound HTTP/2 request.
AUTHORITY = (":authority", "localhost")
# What happens to a stream: answered with this status, or reset as malformed.
RESET = "reset with PROTOCOL_ERROR"

# (case, the fields after :method, :scheme and :path of a GET of /v1/health, outcome). A
# malformed request's stream is reset and the connection goes on: the GET sent after it on the
# same connection is answered.
HTTP2_CASES = [
    ("an authority", [AUTHORITY], 200),
    ("an authority of an IPv6 address and a port", [(":authority", "[::1]:8443")], 200),
    ("an authority with user information", [(":authority", "u@localhost")], RESET),
    ("an empty authority", [(":authority", "")], RESET),
    ("an authority of a port alone", [(":authority", ":7642")], RESET),
    ("a host that differs from the authority", [AUTHORITY, ("host", "other")], RESET),
    ("a host that differs from the authority in its port",
     [AUTHORITY, ("host", "localhost:1")], RESET),
    ("a host the same as the authority", [AUTHORITY, ("host", "localhost")], 200),
    ("a host that differs from the authority in case alone",
     [(":authority", "LocalHost"), ("host", "localhost")], 200),
    ("a host without an authority", [("host", "localhost:7642")], 200),
    ("a host with user information without an authority", [("host", "u@localhost")], RESET),
    ("an empty host without an authority", [("host", "")], RESET),
    ("two hosts the same as the authority",
     [AUTHORITY, ("host", "localhost"), ("host", "localhost")], RESET),
    ("neither an authority nor a host", [], RESET),
]


def answered_statuses(answers):
    """The statuses of the HTTP/1.x answers, one after another, each with a length or none."""
    statuses = []
    while answers:
        head, _, answers = answers.partition(b"\r\n\r\n")
        statuses.append(int(head.split(b" ", 2)[1]))
        length = re.search(rb"(?im)^content-length: *(\d+)\r?$", head)
        answers = answers[int(length.group(1)) if length else 0:]
    return statuses


def http2_outcomes(port, fields):
    """Sends a GET of /v1/health with fields and then a sound one on one HTTP/2 connection; gives
    what happened to each stream (a status, RESET, or None when the connection ended first)."""
    connection = peers.tls_client(port, ["h2"])
    client = h2.connection.H2Connection(h2.config.H2Configuration(
        client_side=True, header_encoding="utf-8", validate_outbound_headers=False,
        normalize_outbound_headers=False, validate_inbound_headers=False))
    client.initiate_connection()
    request = [(":method", "GET"), (":scheme", "https"), (":path", "/v1/health")]
    client.send_headers(1, request + fields, end_stream=True)
    client.send_headers(3, request + [AUTHORITY], end_stream=True)
    connection.sendall(client.data_to_send())
    outcomes = {1: None, 3: None}
    try:
        while None in outcomes.values():
            data = connection.recv(65536)
            if not data:
                break
            for event in client.receive_data(data):
                if isinstance(event, h2.events.ResponseReceived):
                    outcomes[event.stream_id] = int(dict(event.headers)[":status"])
                elif isinstance(event, h2.events.StreamReset):
                    outcomes[event.stream_id] = (
                        RESET if event.error_code == h2.errors.ErrorCodes.PROTOCOL_ERROR
                        else f"reset with {event.error_code!r}")
            connection.sendall(client.data_to_send())
    except (ConnectionResetError, ssl.SSLError, socket.timeout):
        pass
    connection.close()
    return outcomes[1], outcomes[3]


def read_until_closed(connection, limit=1 << 20):
    received = b""
    while len(received) < limit:
        try:
            chunk = connection.recv(65536)
        except (ConnectionResetError, ssl.SSLError):
            break
        if not chunk:
            break
        received += chunk
    return received


class RobustnessTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.daemon = peers.TestDaemon(DRIVER, handshake_timeout_ms=HANDSHAKE_TIMEOUT_MS)
        cls.daemon.write_snapshot('{"ok": 1}')
        cls.token = cls.daemon.paired_token("robust")

    @classmethod
    def tearDownClass(cls):
        cls.daemon.stop()

    def snapshot_answers(self, http2):
        answer = peers.curl(self.daemon.base + "/v1/snapshot", http2=http2,
                            headers=[f"Authorization: Bearer {self.token}"])
        return answer.status, answer.body

    def test_unfinished_handshake_is_dropped_after_the_time_out(self):
        silent = socket.create_connection(("127.0.0.1", self.daemon.port))
        opened = time.monotonic()
        silent.settimeout(HANDSHAKE_TIMEOUT_MS / 1000 * 10)
        self.assertEqual(silent.recv(1), b"")
        waited = time.monotonic() - opened
        silent.close()
        self.assertGreaterEqual(waited, HANDSHAKE_TIMEOUT_MS / 1000 * 0.9)

    def test_idle_connections_do_not_block_a_paired_client(self):
        idle = []
        try:
            for index in range(IDLE_CONNECTIONS):
                source = f"127.0.1.{index % IDLE_ADDRESSES + 1}"
                if index % 2 == 0:
                    idle.append(socket.create_connection(("127.0.0.1", self.daemon.port),
                                                         source_address=(source, 0)))
                else:
                    idle.append(peers.tls_client(self.daemon.port, ["h2", "http/1.1"], source))
            for http2 in (False, True):
                self.assertEqual(self.snapshot_answers(http2), (200, b'{"ok":1}'))
        finally:
            for connection in idle:
                connection.close()

    def test_broken_http1_framing_closes_only_that_connection(self):
        bystander = peers.tls_client(self.daemon.port, ["http/1.1"])
        for garbage in (b"GET /v1/health HTTP/1.1\r\nHost x\r\n\r\n",
                        b"\x00\x01\x02 garbage\r\n\r\n",
                        b"POST /v1/pair HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                        b"Transfer-Encoding: chunked\r\n\r\nzz\r\n"):
            broken = peers.tls_client(self.daemon.port, ["http/1.1"])
            broken.sendall(garbage)
            answer = read_until_closed(broken)
            broken.close()
            self.assertTrue(answer == b"" or answer.startswith(b"HTTP/1.1 400"), answer)
        bystander.sendall(b"GET /v1/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        self.assertTrue(read_until_closed(bystander).endswith(b'{"ok":true}'))
        bystander.close()
        for http2 in (False, True):
            self.assertEqual(self.snapshot_answers(http2), (200, b'{"ok":1}'))

    def test_request_framing(self):
        for case, request, statuses in FRAMING_CASES:
            with self.subTest(case):
                connection = peers.tls_client(self.daemon.port, ["http/1.1"])
                connection.sendall(request + LAST_REQUEST)
                answer = read_until_closed(connection)
                connection.close()
                self.assertEqual(answered_statuses(answer), statuses, answer)

    def test_http2_request_authority(self):
        for case, fields, outcome in HTTP2_CASES:
            with self.subTest(case):
                self.assertEqual(http2_outcomes(self.daemon.port, fields), (outcome, 200))

    def test_head_answer_carries_no_body(self):
        connection = peers.tls_client(self.daemon.port, ["http/1.1"])
        connection.sendall(b"HEAD /v1/health HTTP/1.1\r\nHost: x\r\n\r\n"
                           b"GET /v1/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        answer = read_until_closed(connection)
        connection.close()
        head, rest = answer.split(b"\r\n\r\n", 1)
        self.assertTrue(head.startswith(b"HTTP/1.1 200"))
        self.assertIn(b"Content-Length: 11", head)
        self.assertTrue(rest.startswith(b"HTTP/1.1 200"), rest)
        self.assertTrue(rest.endswith(b'{"ok":true}'))

    def test_broken_http2_framing_closes_only_that_connection(self):
        preface = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
        empty_settings = b"\x00\x00\x00\x04\x00\x00\x00\x00\x00"
        # A DATA frame on stream 0 is a connection error; so is a wrong preface.
        for garbage in (preface + empty_settings + b"\x00\x00\x04\x00\x00\x00\x00\x00\x00abcd",
                        b"PRI * HTTP/2.0\r\n\r\nXX\r\n\r\n" + empty_settings,
                        preface + b"\xff" * 64):
            broken = peers.tls_client(self.daemon.port, ["h2"])
            self.assertEqual(broken.selected_alpn_protocol(), "h2")
            broken.sendall(garbage)
            answer = read_until_closed(broken)
            broken.close()
            # Whatever nghttp2 said (a GOAWAY at most), the connection ended.
            self.assertLess(len(answer), 4096)
        for http2 in (False, True):
            self.assertEqual(self.snapshot_answers(http2), (200, b'{"ok":1}'))


if __name__ == "__main__":
    peers.run_with_driver(sys.modules[__name__])
