"""Hostile clients on loopback, one table of cases. Each case attacks from a loopback address of
its own and keeps its sockets open; meanwhile a paired client on its own kept-open connection
must keep getting 200, and afterwards the daemon must have closed the hostile connections by
itself and its resident memory must have come back down. The daemon's time-outs and caps are
lowered so that no case waits long, and it logs into a folder of its own with small files."""

import asyncio
import concurrent.futures
import os
import re
import shutil
import socket
import ssl
import stat
import struct
import sys
import tempfile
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
BODY_DEADLINE_MS = 2000
SEND_TIMEOUT_MS = 1500
IDLE_TIMEOUT_MS = 1500
PER_ADDRESS = 12
MAX_CONNECTIONS = 48
# Event streams write further apart than the send deadline: it runs only while a write waits.
STREAM_INTERVAL_MS = 2000
LOG_FILE_BYTES = 8 * 1024
ROTATED_LOG_FILES = 5
# The longest line a request may make the trace write: its fixed words with a cut method and URI.
MAX_LOG_LINE_BYTES = 1024
# Requests of each flooding address once its burst of traced requests is spent, and how many of
# them the trace may show: one a second, while they take a second or two.
LATER_REQUESTS = 100
LATER_TRACED_AT_MOST = 5
# A receive buffer that a few hundred answers fill.
SMALL_RECEIVE_BUFFER = 16 * 1024
# The silent hosts' wait before they connect again: with a dozen of them past the cap, about a
# thousand connections arrive each second, and some forty make any newcomer the oldest one left
# to close. The phones' new connections come over a slow network, so that hundreds arrive
# before each has shown its token.
SILENT_HOST_PAUSE_SECONDS = 0.01
SILENT_HOST_PHONE_CONNECTIONS = 20
SLOW_NETWORK_PAUSE_SECONDS = 0.3
# Requests a connection that never reads sends, and what it may cost in answers: what its
# buffers and the daemon's small unsent bound hold, a fifth of what it asks for.
UNREAD_REQUESTS = 40_000
UNREAD_ANSWER_ALLOWANCE = 8000
# A slow-read flood: hosts that each keep far more connections going than the per-address cap
# admits, so that the ones refused wait in the listen queue again at once, while the ones let in
# (below the total cap, with room left for the phone) take thousands of answers into their large
# receive buffers before the daemon's writes stall. A paired phone's new connection must have its
# answer well within the handshake time-out meanwhile.
FLOOD_ADDRESSES = 3
FLOOD_QUEUED_PER_ADDRESS = 1000
# How long the flood runs before the phone connects: the queue fills as fast as the daemon
# takes from it, and a daemon that takes one connection per turn falls behind within seconds.
FLOOD_FILL_SECONDS = 4
LARGE_RECEIVE_BUFFER = 4 * 1024 * 1024
PHONE_CONNECTIONS = 10
PHONE_ANSWER_SECONDS = 3
# Under AddressSanitizer every handshake costs several times as much.
SANITIZED_PHONE_ANSWER_SECONDS = 6
# The CPU time that measures what one answer costs (many clock ticks).
CALIBRATION_CPU_SECONDS = 0.3
# What a case may leave behind in resident memory; the faults these cases catch pinned hundreds
# of MiB. AddressSanitizer's quarantine keeps freed memory for a while: more room under it.
MEMORY_MARGIN_KIB = 40 * 1024
SANITIZED_MEMORY_MARGIN_KIB = 160 * 1024
# How long the daemon may take to close what a case left open (a few of its time-outs).
SETTLE_SECONDS = 20
# How late after its deadline the daemon may close a connection that trickles.
CLOSE_MARGIN_SECONDS = 0.5
# How many of its time-outs a connection trickles before it counts as held for ever.
TRICKLED_TIME_OUTS = 5
# The snapshot whose requests are reset, and over how many connections in a row; what that may
# add to the daemon's peak resident memory (a few buffers of the snapshot and the connections'
# own state; a copy of the answer per reset request took hundreds of MiB), with more room for
# AddressSanitizer's quarantine.
LARGE_SNAPSHOT_BYTES = 256 * 1024
RESET_CONNECTIONS = 5
RESET_PEAK_KIB = 8 * 1024
SANITIZED_RESET_PEAK_KIB = 64 * 1024
# How old the snapshot file's times must be before the daemon answers it from memory: a rewrite
# within this time of a read could keep the same stamp.
SNAPSHOT_SETTLE_SECONDS = 2.5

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


def read_answers(connection, count, marker=b"HTTP/1.1 "):
    """Reads HTTP/1.1 answers until count status lines have arrived or the connection ends."""
    seen = 0
    tail = b""
    while seen < count:
        chunk = connection.recv(65536)
        if not chunk:
            break
        data = tail + chunk
        seen += data.count(marker)
        tail = data[-(len(marker) - 1):]
    return seen


def send_unread(connection, message, count, batch=100):
    """Sends count messages in batches without reading anything; stops when the daemon no
    longer takes them. Gives how many went out in whole batches."""
    connection.settimeout(0.5)
    sent = 0
    try:
        while sent < count:
            connection.sendall(message(sent, batch))
            sent += batch
    except (OSError, ssl.SSLError):
        pass
    return sent


def tcp_established(connection):
    """False once the daemon has closed its end (TCP_INFO's state is not ESTABLISHED)."""
    try:
        return connection.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 1)[0] == 1
    except OSError:
        return False


def trickle_until_closed(send_byte, closed_within, interval=BODY_TIMEOUT_MS / 1000 / 4,
                         limit=SETTLE_SECONDS):
    """Sends a byte every interval seconds (by default four times per body progress time-out)
    until the daemon ends what it is sent; gives the time it did, or None when it has not
    within limit seconds."""
    until = time.monotonic() + limit
    while time.monotonic() < until:
        try:
            send_byte()
        except OSError:
            return time.monotonic()
        if closed_within(interval):
            return time.monotonic()
    return None


def trickle_for_time_outs(test, send_byte, connection, time_out_ms, started):
    """Trickles a byte four times per time-out for several time-outs: the daemon must close the
    connection within one time-out (and a margin) of started."""
    closed = trickle_until_closed(send_byte, lambda timeout: closed_by_peer(connection, timeout),
                                  time_out_ms / 1000 / 4, TRICKLED_TIME_OUTS * time_out_ms / 1000)
    test.assertIsNotNone(closed, f"still open after {TRICKLED_TIME_OUTS} time-outs")
    test.assertLess(closed - started, time_out_ms / 1000 + CLOSE_MARGIN_SECONDS)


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

    def __init__(self, port, source, receive_buffer=None):
        self.socket = peers.tls_client(port, ["h2"], source, receive_buffer)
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
    """A head that comes a byte at a time, each well within the head time-out: the head must
    be whole one head time-out after its first byte."""
    connection = peers.tls_client(test.daemon.port, ["http/1.1"], source)
    first_byte = time.monotonic()
    connection.sendall(b"GET /v1/health HTTP/1.1\r\nHost: x\r\n")
    trickle_for_time_outs(test, lambda: connection.sendall(b"X"), connection, HEAD_TIMEOUT_MS,
                          first_byte)
    return [connection]


def trickled_empty_lines(test, source):
    """Empty lines before a request line, a byte at a time, far fewer in a head time-out than are
    skipped: they are part of the head, which must be whole one head time-out after their first
    byte."""
    connection = peers.tls_client(test.daemon.port, ["http/1.1"], source)
    first_byte = time.monotonic()
    connection.sendall(b"\r")
    sent = [b"\r"]
    def send_byte():
        sent.append(b"\n" if sent[-1] == b"\r" else b"\r")
        connection.sendall(sent[-1])
    trickle_for_time_outs(test, send_byte, connection, HEAD_TIMEOUT_MS, first_byte)
    return [connection]


def trickled_tls_record(test, source):
    """An idle HTTP/1.1 connection sent a TLS record a byte at a time, never a whole one: no
    request has begun, and the idle time-out counts from when the connection began to wait."""
    connection = socket.create_connection(("127.0.0.1", test.daemon.port), timeout=10,
                                          source_address=(source, 0))
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = peers.client_context(["http/1.1"]).wrap_bio(incoming, outgoing,
                                                      server_hostname="localhost")
    while True:
        try:
            tls.do_handshake()
            break
        except ssl.SSLWantReadError:
            connection.sendall(outgoing.read())
            incoming.write(connection.recv(65536))
    connection.sendall(outgoing.read())
    waiting = time.monotonic()
    tls.write(b"GET /v1/health HTTP/1.1\r\nHost: x\r\n" + b"X-Padding: x\r\n" * 20)
    record = iter(outgoing.read()[:-1])
    trickle_for_time_outs(test, lambda: connection.sendall(bytes([next(record)])), connection,
                          IDLE_TIMEOUT_MS, waiting)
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
    return [reset_snapshot_requests(test, source)]


def rapid_reset_of_a_large_snapshot(test, source):
    """The same with a 256 KiB snapshot, over five connections in a row: a request reset in the
    read that brought it never runs, and no answer copies the snapshot, so the daemon's peak
    resident memory grows by a few MiB at most."""
    # Renamed into place: the paired client reads the snapshot all the while.
    test.daemon.replace_snapshot(large_snapshot(LARGE_SNAPSHOT_BYTES))
    try:
        # The daemon answers from memory once the file's times are older than its settle time.
        path = test.daemon.snapshot_path
        test.assertTrue(peers.wait_until(
            lambda: time.time() - os.stat(path).st_ctime > SNAPSHOT_SETTLE_SECONDS, timeout=10))
        answer = peers.curl(test.daemon.base + "/v1/snapshot", http2=True,
                            headers=[f"Authorization: Bearer {test.token}"])
        test.assertEqual((answer.status, len(answer.body)), (200, LARGE_SNAPSHOT_BYTES))
        test.daemon.reset_peak_resident()
        before = test.daemon.resident_kib()
        held = [reset_snapshot_requests(test, source) for _ in range(RESET_CONNECTIONS)]
        grown = test.daemon.peak_resident_kib() - before
        test.assertLessEqual(grown, test.reset_peak_allowance, f"peak grew by {grown} KiB")
    finally:
        test.daemon.replace_snapshot('{"ok": 1}')
    return held


def large_snapshot(size):
    """A state.json of exactly size bytes in the daemon's compact form."""
    text = '{"pad":""}'
    return text[:-2] + "x" * (size - len(text)) + text[-2:]


def reset_snapshot_requests(test, source):
    """2,000 snapshot requests on one connection, each reset as soon as it is sent, until the
    daemon ends the connection. Gives the socket."""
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
    return client.socket


HEALTH_REQUEST = b"GET /v1/health HTTP/1.1\r\nHost: x\r\n\r\n"
SLOW_BODY_HEAD = (b"POST /v1/pair HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                  b"Content-Length: 100000\r\n\r\n")
ROTATED_LOG_NAME = re.compile(r"zemvari_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d(\.\d{3})?\.log")


def unread_http1(connection, count):
    return send_unread(connection, lambda first, batch: HEALTH_REQUEST * batch, count)


def long_path_flood(test, source):
    """Hundreds of 8 KiB paths at once from each of eight addresses, then a hundred short ones of
    each address's own a second later, each answer read: every trace line stays short, each
    address has a burst of requests traced, then a line saying how many were left out and about
    one request a second, and however fast the log rotates its folder keeps the current file and
    at most five rotated ones."""
    request = b"GET /" + b"a" * 8000 + b" HTTP/1.1\r\nHost: x\r\n\r\n"
    sources = [source] + [next_source() for _ in range(7)]

    def later_path(address):
        return f"/later/{address}"

    def flood(address):
        connection = peers.tls_client(test.daemon.port, ["http/1.1"], address)
        started = time.monotonic()
        for _ in range(10):
            connection.sendall(request * 20)
            test.assertEqual(read_answers(connection, 20), 20)
        # A second on, the address may have a request or two traced, after its report.
        time.sleep(max(0.0, started + 1.2 - time.monotonic()))
        later = f"GET {later_path(address)} HTTP/1.1\r\nHost: x\r\n\r\n".encode()
        connection.sendall(later * LATER_REQUESTS)
        test.assertEqual(read_answers(connection, LATER_REQUESTS), LATER_REQUESTS)
        return connection

    with concurrent.futures.ThreadPoolExecutor(len(sources)) as pool:
        held = list(pool.map(flood, sources))
    names = sorted(os.listdir(test.log_folder))
    rotated = [name for name in names if name != "zemvari.log"]
    test.assertIn("zemvari.log", names)
    test.assertLessEqual(len(rotated), ROTATED_LOG_FILES, names)
    test.assertTrue(all(ROTATED_LOG_NAME.fullmatch(name) for name in rotated), names)
    lines = []
    for name in names:
        path = os.path.join(test.log_folder, name)
        test.assertLessEqual(os.path.getsize(path), LOG_FILE_BYTES)
        with open(path, "rb") as log:
            lines += log.read().splitlines()
    test.assertLessEqual(max(len(line) for line in lines), MAX_LOG_LINE_BYTES)
    # Untraced, the later requests would fill the files kept with their short lines.
    traced_later = {address: sum(1 for line in lines if line.endswith(
        f"uri={later_path(address)} version=HTTP/1.1}}: started processing request".encode()))
        for address in sources}
    test.assertLessEqual(max(traced_later.values()), LATER_TRACED_AT_MOST, traced_later)
    test.assertTrue(any(b"uri=/aaaa" in line and b"more bytes]" in line for line in lines))
    reported = [int(line.rsplit(b"] ", 1)[1].split()[0]) for line in lines
                if any(f" requests from {address} were not traced".encode() in line
                       for address in sources)]
    test.assertTrue(reported and min(reported) > 0, reported)
    return held


def trickled_http1_body(test, source):
    """A pairing body that comes a byte at a time, each well within the progress time-out: the
    body's own deadline ends the connection."""
    connection = peers.tls_client(test.daemon.port, ["http/1.1"], source)
    connection.sendall(SLOW_BODY_HEAD)
    test.assertIsNotNone(trickle_until_closed(lambda: connection.sendall(b" "),
                                              lambda timeout: closed_by_peer(connection, timeout)))
    return [connection]


def trickled_http2_body(test, source):
    """The same over HTTP/2: the stream is reset."""
    client = RawH2(test.daemon.port, source)
    block = client.request_block("POST", "/v1/pair", [("content-type", "application/json")])
    client.send(header_frames(1, block, end_stream=False))

    def reset_within(timeout):
        return any(received is None or (received[0] == RST_STREAM and received[2] == 1)
                   for received in client.frames(timeout))

    test.assertIsNotNone(trickle_until_closed(lambda: client.send(frame(DATA, 0, 1, b" ")),
                                              reset_within))
    return [client.socket]


def slow_reader(test, source):
    """A client that asks for answers and never reads them: once its buffers are full the
    daemon's write stalls and the send deadline closes the connection."""
    connection = peers.tls_client(test.daemon.port, ["http/1.1"], source,
                                  receive_buffer=SMALL_RECEIVE_BUFFER)
    unread_http1(connection, 5000)
    return [connection]


def snapshot_on_a_new_connection(test, timeout=10, source="127.0.0.1", pause_before_handshake=0):
    """The status a paired phone at source gets on a connection of its own, or the error it
    meets; each step waits at most timeout seconds, and the handshake begins
    pause_before_handshake seconds after the TCP connection."""
    try:
        connection = peers.tls_client(test.daemon.port, ["http/1.1"], source, timeout=timeout,
                                      pause_before_handshake=pause_before_handshake)
    except (OSError, ssl.SSLError) as error:
        return repr(error)
    with connection:
        answer = b""
        try:
            connection.sendall(f"GET /v1/snapshot HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                               f"Authorization: Bearer {test.token}\r\n\r\n".encode())
            while b"\r\n" not in answer:
                chunk = connection.recv(65536)
                if not chunk:
                    break
                answer += chunk
        except (OSError, ssl.SSLError) as error:
            return repr(error)
    return int(answer.split(b" ", 2)[1]) if answer else "closed"


def slow_clients_at_the_cap(test, source):
    """Slow bodies and slow readers from six addresses try to hold more connections than the
    daemon takes in total: each one past the cap takes the place of a connection that has shown
    no token, of the address that holds the most of those, so every new connection of the paired
    phone is served."""
    sources = [source] + [next_source() for _ in range(5)]
    stop = threading.Event()
    live = {address: [] for address in sources}
    attempts = [0]

    def attack(address, reads_nothing):
        mine = live[address]
        while not stop.is_set() and attempts[0] < 2000:
            for connection in [c for c in mine if not tcp_established(c)]:
                mine.remove(connection)
                connection.close()
            if len(mine) >= PER_ADDRESS:
                time.sleep(0.02)
                continue
            attempts[0] += 1
            try:
                if reads_nothing:
                    connection = peers.tls_client(test.daemon.port, ["http/1.1"], address,
                                                  receive_buffer=SMALL_RECEIVE_BUFFER)
                    unread_http1(connection, 2000)
                else:
                    connection = peers.tls_client(test.daemon.port, ["http/1.1"], address)
                    connection.sendall(SLOW_BODY_HEAD + b" ")
            except (OSError, ssl.SSLError):
                time.sleep(0.02)  # refused or closed to make room
                continue
            mine.append(connection)

    attackers = [threading.Thread(target=attack, args=(address, index % 2 == 1), daemon=True)
                 for index, address in enumerate(sources)]
    for attacker in attackers:
        attacker.start()
    try:
        # The listener, the paired client and the connections up to the cap.
        test.assertTrue(peers.wait_until(
            lambda: test.daemon.open_sockets() > MAX_CONNECTIONS, timeout=SETTLE_SECONDS))
        statuses = []
        for _ in range(10):
            statuses.append(snapshot_on_a_new_connection(test))
            time.sleep(0.05)
    finally:
        stop.set()
        for attacker in attackers:
            attacker.join(timeout=30)
    test.assertEqual(statuses, [200] * 10)
    return [connection for held in live.values() for connection in held]


def unfinished_handshakes_at_the_cap(test, source):
    """More hosts than the daemon takes connections, each with one TCP connection that never
    begins its handshake, while the paired phone holds two event streams beside its poll: the
    phone's address then holds the most connections, yet they have shown a token and stay open,
    and those of the hosts make room for each other and for the phone's new connections."""
    streams = [peers.EventStreamReader(test.daemon.base + "/v1/snapshot/sse", test.token, http2)
               for http2 in (False, True)]
    held = []
    try:
        for stream in streams:
            test.assertEqual(peers.event_data(stream.next_event(timeout=10)), '{"ok": 1}')
        for address in [source] + [next_source() for _ in range(MAX_CONNECTIONS + 11)]:
            connection = socket.socket()
            held.append(connection)
            connection.bind((address, 0))
            connection.connect(("127.0.0.1", test.daemon.port))
        test.assertTrue(peers.wait_until(
            lambda: test.daemon.open_sockets() > MAX_CONNECTIONS, timeout=SETTLE_SECONDS))
        test.assertEqual([snapshot_on_a_new_connection(test) for _ in range(3)], [200] * 3)
        # The same text written again is a change the streams send; renamed into place, so that the
        # phone polling beside it never reads it half-written.
        test.daemon.replace_snapshot('{"ok": 1}')
        for stream in streams:
            event = stream.next_event(timeout=STREAM_INTERVAL_MS / 1000 * 2 + 5)
            test.assertEqual(peers.event_data(event), '{"ok": 1}')
    finally:
        for stream in streams:
            stream.close()
    # Bytes that are no TLS record end the handshakes the daemon still waits for.
    for connection in held:
        try:
            connection.sendall(b"\x00" * 5)
        except OSError:
            pass
    return held


class ClientLoop(threading.Thread):
    """Clients of the daemon as the tasks of an event loop of their own, run until stop()."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.port = port
        self.loop = asyncio.new_event_loop()
        self.tasks = []

    async def connect(self, raw, address):
        raw.bind((address, 0))
        raw.setblocking(False)
        await self.loop.sock_connect(raw, ("127.0.0.1", self.port))

    def run(self):
        asyncio.set_event_loop(self.loop)
        self.loop.run_until_complete(asyncio.gather(*self.tasks, return_exceptions=True))
        self.loop.close()

    def stop(self):
        self.loop.call_soon_threadsafe(lambda: [task.cancel() for task in self.tasks])
        self.join(timeout=30)


class SilentHosts(ClientLoop):
    """From each address given, one TCP connection that never begins its handshake, opened again
    SILENT_HOST_PAUSE_SECONDS after the daemon closes it: at the cap every new connection makes
    room by closing another, so connections arrive all along."""

    def __init__(self, port, addresses):
        super().__init__(port)
        self.tasks = [self.loop.create_task(self.hold(address)) for address in addresses]

    async def hold(self, address):
        while True:
            raw = socket.socket()
            try:
                await self.connect(raw, address)
                await self.loop.sock_recv(raw, 1)
            except OSError:
                pass
            finally:
                raw.close()
            await asyncio.sleep(SILENT_HOST_PAUSE_SECONDS)


def silent_hosts_churning_at_the_cap(test, source):
    """More hosts than the daemon takes connections, each holding one connection that never
    begins its handshake and opening it again once closed, while one paired phone holds an event
    stream beside its poll and another, at an address of its own, holds nothing but was answered
    a moment ago: the new connections of both come over a slow network, long enough for hundreds
    of the hosts' to arrive, and each is served; the stream goes on."""
    stream = peers.EventStreamReader(test.daemon.base + "/v1/snapshot/sse", test.token)
    quiet_phone = next_source()
    hosts = SilentHosts(test.daemon.port, [source] + [next_source() for _ in range(
        MAX_CONNECTIONS + 11)])
    try:
        test.assertEqual(peers.event_data(stream.next_event(timeout=10)), '{"ok": 1}')
        test.assertEqual(snapshot_on_a_new_connection(test, source=quiet_phone), 200)
        hosts.start()
        try:
            test.assertTrue(peers.wait_until(
                lambda: test.daemon.open_sockets() > MAX_CONNECTIONS, timeout=SETTLE_SECONDS))
            statuses = [snapshot_on_a_new_connection(
                test, source=phone, pause_before_handshake=SLOW_NETWORK_PAUSE_SECONDS)
                for _ in range(SILENT_HOST_PHONE_CONNECTIONS // 2)
                for phone in ("127.0.0.1", quiet_phone)]
        finally:
            hosts.stop()
        test.assertEqual(statuses, [200] * SILENT_HOST_PHONE_CONNECTIONS)
        test.daemon.replace_snapshot('{"ok": 1}')
        event = stream.next_event(timeout=STREAM_INTERVAL_MS / 1000 * 2 + 5)
        test.assertEqual(peers.event_data(event), '{"ok": 1}')
    finally:
        stream.close()
    return []


class SlowReadFlood(ClientLoop):
    """From each address given, as many connections as its cap admits that pipeline health
    requests and never read an answer, and queued_per_address more that only send a ClientHello:
    the daemon refuses those at once, or answers one that takes a place come free, which the
    flood then gives up again. Every connection is opened again as soon as it ends. pipelining
    counts the pipelining connections open, queued_attempts the others begun."""

    def __init__(self, port, addresses, queued_per_address):
        super().__init__(port)
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        self.context.check_hostname = False
        self.context.verify_mode = ssl.CERT_NONE
        self.context.set_alpn_protocols(["http/1.1"])
        hello = ssl.MemoryBIO()
        handshake = self.context.wrap_bio(ssl.MemoryBIO(), hello, server_hostname="localhost")
        try:
            handshake.do_handshake()
        except ssl.SSLWantReadError:
            pass
        self.client_hello = hello.read()
        self.pipelining = 0
        self.queued_attempts = 0
        self.queued = len(addresses) * queued_per_address
        self.tasks = [self.loop.create_task(self.pipeline(address))
                      for address in addresses for _ in range(PER_ADDRESS)]
        self.tasks += [self.loop.create_task(self.queue_up(address))
                       for address in addresses for _ in range(queued_per_address)]

    async def pipeline(self, address):
        while True:
            raw = socket.socket()
            writer = None
            try:
                raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, LARGE_RECEIVE_BUFFER)
                await self.connect(raw, address)
                _, writer = await asyncio.open_connection(
                    sock=raw, ssl=self.context, server_hostname="localhost",
                    ssl_handshake_timeout=SETTLE_SECONDS)
                writer.transport.pause_reading()
                self.pipelining += 1
                try:
                    while True:
                        writer.write(HEALTH_REQUEST * 1000)
                        await writer.drain()
                        # A lost connection shows in drain only once its callbacks have run.
                        await asyncio.sleep(0)
                finally:
                    self.pipelining -= 1
            except (OSError, ssl.SSLError):
                pass
            finally:
                if writer is not None:
                    writer.transport.abort()
                raw.close()

    async def queue_up(self, address):
        while True:
            raw = socket.socket()
            try:
                self.queued_attempts += 1
                await self.connect(raw, address)
                await self.loop.sock_sendall(raw, self.client_hello)
                # Closed unread when refused; answered when let in.
                await self.loop.sock_recv(raw, 1)
            except OSError:
                pass
            finally:
                raw.close()


def slow_read_flood(test, source):
    """A slow-read flood from several addresses, each far past its cap, while the paired phone
    opens new connections one after another: the daemon takes what waits in its listen queue
    in bulk, so each of the phone's connections is let in, makes its handshake and has its
    answer within seconds, however many connections wait before it and however busy the
    sessions are."""
    flood = SlowReadFlood(test.daemon.port, [source] + [next_source() for _ in range(
        FLOOD_ADDRESSES - 1)], FLOOD_QUEUED_PER_ADDRESS)
    flood.start()
    answers = []
    try:
        # Every place the caps give the flood pipelines, and every queued connection has begun.
        test.assertTrue(peers.wait_until(
            lambda: flood.pipelining == FLOOD_ADDRESSES * PER_ADDRESS
            and flood.queued_attempts >= flood.queued, timeout=SETTLE_SECONDS))
        time.sleep(FLOOD_FILL_SECONDS)
        for _ in range(PHONE_CONNECTIONS):
            started = time.monotonic()
            status = snapshot_on_a_new_connection(test, timeout=test.phone_answer_seconds)
            answers.append((status, round(time.monotonic() - started, 2)))
    finally:
        flood.stop()
    test.assertEqual([status for status, _ in answers], [200] * PHONE_CONNECTIONS, answers)
    test.assertLess(max(seconds for _, seconds in answers), test.phone_answer_seconds, answers)
    return []


def http2_requests(client, first, count):
    """HEADERS frames for count requests of /v1/health on fresh streams."""
    block = client.request_block
    return b"".join(header_frames(2 * (first + index) + 1, block("GET", "/v1/health"))
                    for index in range(count))


class Http1Pipeline:
    """A client that pipelines health requests: reading each hundred answers, or reading none."""

    def __init__(self, port, source, receive_buffer=None):
        self.connection = peers.tls_client(port, ["http/1.1"], source, receive_buffer)
        self.socket = self.connection

    def read_along(self, count):
        """Sends count requests a hundred at a time, reading each hundred answers."""
        for _ in range(count // 100):
            self.connection.sendall(HEALTH_REQUEST * 100)
            assert read_answers(self.connection, 100) == 100

    def send_unread(self, count):
        unread_http1(self.connection, count)


class Http2Pipeline:
    """The same over HTTP/2, a request per stream."""

    def __init__(self, port, source, receive_buffer=None):
        self.client = RawH2(port, source, receive_buffer)
        self.socket = self.client.socket
        self.requests = 0
        # The connection's flow-control window at its largest: only TCP holds the answers back.
        self.client.send(frame(WINDOW_UPDATE, 0, 0, struct.pack(">I", 2**31 - 1 - 65535)))

    def read_along(self, count):
        for _ in range(count // 100):
            self.client.send(http2_requests(self.client, self.requests, 100))
            self.requests += 100
            ended = 0
            for received in self.client.frames(timeout=SETTLE_SECONDS):
                assert received is not None
                kind, flags = received[0], received[1]
                ended += kind in (DATA, HEADERS) and flags & END_STREAM != 0
                if ended == 100:
                    break
            assert ended == 100, ended

    def send_unread(self, count):
        send_unread(self.client.socket,
                    lambda first, batch: http2_requests(self.client, first, batch), count)


def unread_pipelining(test, source):
    """Connections that pipeline thousands of requests, over HTTP/1.1 and over HTTP/2, and never
    read an answer: the daemon stops reading from them while their answers wait unsent, so each
    costs the CPU time of at most a few thousand answers, as a client that reads measures it."""
    held = []
    for pipeline in (Http1Pipeline, Http2Pipeline):
        reader = pipeline(test.daemon.port, source)
        held.append(reader.socket)
        before = test.daemon.cpu_seconds()
        answered = 0
        while test.daemon.cpu_seconds() - before < CALIBRATION_CPU_SECONDS and answered < 200_000:
            reader.read_along(1000)
            answered += 1000
        per_answer = (test.daemon.cpu_seconds() - before) / answered
        sockets = test.daemon.open_sockets()
        before = test.daemon.cpu_seconds()
        unread = [pipeline(test.daemon.port, source, SMALL_RECEIVE_BUFFER) for _ in range(4)]
        held += [connection.socket for connection in unread]
        for connection in unread:
            connection.send_unread(UNREAD_REQUESTS)
        # The send deadline closes what stays unread.
        test.assertTrue(peers.wait_until(lambda: test.daemon.open_sockets() <= sockets,
                                         timeout=SETTLE_SECONDS))
        cost = test.daemon.cpu_seconds() - before
        test.assertLess(cost, len(unread) * UNREAD_ANSWER_ALLOWANCE * per_answer,
                        (pipeline.__name__, cost, per_answer))
    return held


def loose_modes(test, source):
    """The key, the shared secret, the PIN file and their folder opened to others since they
    were written: the next start makes them owner-only again (the certificate stays readable),
    and that daemon serves."""
    folder = tempfile.mkdtemp(prefix="syncd-modes-")
    try:
        peers.TestDaemon(DRIVER, folder=folder).stop()
        data = os.path.join(folder, "syncd")
        files = {name: os.path.join(data, name)
                 for name in ("key.pem", "shared_secret.txt", "pair_pin.txt", "cert.pem")}
        for path in files.values():
            os.chmod(path, 0o644)
        os.chmod(data, 0o755)
        again = peers.TestDaemon(DRIVER, folder=folder)
        try:
            modes = {name: stat.S_IMODE(os.stat(path).st_mode) for name, path in files.items()}
            test.assertEqual(modes, {"key.pem": 0o600, "shared_secret.txt": 0o600,
                                     "pair_pin.txt": 0o600, "cert.pem": 0o644})
            test.assertEqual(stat.S_IMODE(os.stat(data).st_mode), 0o700)
            answer = peers.curl(again.base + "/v1/health", source=source)
            test.assertEqual((answer.status, answer.body), (200, b'{"ok":true}'))
        finally:
            again.stop()
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return []


CASES = [
    ("header-reference flood", header_reference_flood),
    ("many open streams", many_open_streams),
    ("slow HTTP/1.1 head", slow_http1_head),
    ("empty lines trickled before an HTTP/1.1 request line", trickled_empty_lines),
    ("slow HTTP/2 head", slow_http2_head),
    ("TLS record trickled into an idle HTTP/1.1 connection", trickled_tls_record),
    ("slow HTTP/1.1 body", slow_http1_body),
    ("slow HTTP/2 body", slow_http2_body),
    ("idle connections", idle_connections),
    ("per-address cap", per_address_cap),
    ("rapid reset", rapid_reset),
    ("rapid reset of a large snapshot", rapid_reset_of_a_large_snapshot),
    ("long-path flood into a rotating log", long_path_flood),
    ("trickled HTTP/1.1 body", trickled_http1_body),
    ("trickled HTTP/2 body", trickled_http2_body),
    ("slow reader", slow_reader),
    ("slow clients from many addresses at the total cap", slow_clients_at_the_cap),
    ("unfinished handshakes from many hosts at the total cap", unfinished_handshakes_at_the_cap),
    ("silent hosts churning at the total cap", silent_hosts_churning_at_the_cap),
    ("slow-read flood filling the listen queue", slow_read_flood),
    ("unread pipelining", unread_pipelining),
    ("loose modes", loose_modes),
]

_next_source = [40]


def next_source():
    _next_source[0] += 1
    return f"127.0.0.{_next_source[0]}"


class HostileClientsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.log_folder = tempfile.mkdtemp(prefix="syncd-hostile-log-")
        cls.daemon = peers.TestDaemon(DRIVER, stream_interval_ms=STREAM_INTERVAL_MS, options=[
            "--head-timeout-ms", str(HEAD_TIMEOUT_MS), "--body-timeout-ms", str(BODY_TIMEOUT_MS),
            "--body-deadline-ms", str(BODY_DEADLINE_MS), "--send-timeout-ms", str(SEND_TIMEOUT_MS),
            "--idle-timeout-ms", str(IDLE_TIMEOUT_MS), "--max-connections", str(MAX_CONNECTIONS),
            "--max-connections-per-address", str(PER_ADDRESS),
            "--log-folder", cls.log_folder, "--log-file-size", str(LOG_FILE_BYTES)])
        cls.daemon.write_snapshot('{"ok": 1}')
        cls.token = cls.daemon.paired_token("hostile-test")
        with open(f"/proc/{cls.daemon.process.pid}/maps") as maps:
            sanitized = "libasan" in maps.read()
        cls.memory_margin = SANITIZED_MEMORY_MARGIN_KIB if sanitized else MEMORY_MARGIN_KIB
        cls.phone_answer_seconds = (SANITIZED_PHONE_ANSWER_SECONDS if sanitized
                                    else PHONE_ANSWER_SECONDS)
        cls.reset_peak_allowance = SANITIZED_RESET_PEAK_KIB if sanitized else RESET_PEAK_KIB

    @classmethod
    def tearDownClass(cls):
        cls.daemon.stop()
        shutil.rmtree(cls.log_folder, ignore_errors=True)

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

    def test_live_event_streams_outlast_the_idle_and_send_deadlines(self):
        readers = [peers.EventStreamReader(self.daemon.base + "/v1/snapshot/sse", self.token,
                                           http2) for http2 in (False, True)]
        try:
            for reader in readers:
                self.assertEqual(peers.event_data(reader.next_event(timeout=5)), '{"ok": 1}')
            # Keep-alive comments, each later than the send deadline after the one before, go on
            # well past the idle deadline (a closed stream raises).
            past_deadline = time.monotonic() + max(IDLE_TIMEOUT_MS, STREAM_INTERVAL_MS) / 1000 * 2
            while time.monotonic() < past_deadline:
                for reader in readers:
                    self.assertEqual(reader.next_block(timeout=5), ":")
        finally:
            for reader in readers:
                reader.close()


if __name__ == "__main__":
    peers.run_with_driver(sys.modules[__name__])
