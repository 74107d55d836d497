"""Shared helpers of the real-peer tests: the test daemon, curl, openssl and pairing."""

import argparse
import base64
import hashlib
import hmac
import json
import os
import queue
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading
import sys
import time
import unittest

CURL = shutil.which("curl") or "/usr/bin/curl"
OPENSSL = shutil.which("openssl") or "/usr/bin/openssl"


def free_port(host="127.0.0.1"):
    with socket.socket() as probe:
        probe.bind((host, 0))
        return probe.getsockname()[1]


class TestDaemon:
    """syncd_test_daemon in a fresh data folder, driven through its standard input."""

    def __init__(self, driver, *, mdns=False, hostname="zemvari-test", stream_interval_ms=15000,
                 handshake_timeout_ms=10000, bind="127.0.0.1", folder=None, port=None,
                 options=()):
        self.owns_folder = folder is None
        self.folder = folder or tempfile.mkdtemp(prefix="syncd-peer-")
        self.data_dir = os.path.join(self.folder, "syncd")
        self.snapshot_path = os.path.join(self.folder, "state.json")
        self.port = port or free_port()
        self.lines = queue.Queue()
        self.stderr_lines = []
        self.process = subprocess.Popen(
            [driver, "--data", self.data_dir, "--snapshot", self.snapshot_path,
             "--port", str(self.port), "--bind", bind, "--hostname", hostname,
             "--mdns", "on" if mdns else "off",
             "--stream-interval-ms", str(stream_interval_ms),
             "--handshake-timeout-ms", str(handshake_timeout_ms), *options],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        threading.Thread(target=self._pump, args=(self.process.stdout, self.lines.put),
                         daemon=True).start()
        threading.Thread(target=self._pump, args=(self.process.stderr, self.stderr_lines.append),
                         daemon=True).start()
        self.started = self.next_line(timeout=30)
        if self.started.get("event") != "started":
            self.process.wait(timeout=30)
            self.remove_folder()
            raise RuntimeError(f"daemon did not start: {self.started}")
        self.base = f"https://127.0.0.1:{self.port}"
        self.secret_text = self.started["secret"]
        self.secret = base64.b64decode(self.secret_text)

    @staticmethod
    def _pump(stream, sink):
        for line in stream:
            sink(line.rstrip("\n"))

    def next_line(self, timeout=10):
        return json.loads(self.lines.get(timeout=timeout))

    def command(self, text, timeout=10):
        self.process.stdin.write(text + "\n")
        self.process.stdin.flush()
        return self.next_line(timeout)

    def stop(self, timeout=20):
        if self.process.poll() is None:
            try:
                self.process.stdin.write("quit\n")
                self.process.stdin.flush()
            except BrokenPipeError:
                pass
            try:
                self.process.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
                raise
        self.remove_folder()
        stopped = None
        while not self.lines.empty():
            stopped = json.loads(self.lines.get())
        if self.process.returncode != 0:
            # A sanitizer's report at exit, for instance.
            time.sleep(0.2)
            raise RuntimeError(f"daemon exited with {self.process.returncode}: "
                               + "\n".join(self.stderr_lines[-40:]))
        return stopped

    def remove_folder(self):
        if self.owns_folder:
            shutil.rmtree(self.folder, ignore_errors=True)

    def write_snapshot(self, text):
        with open(self.snapshot_path, "w", encoding="utf-8", newline="") as out:
            out.write(text)

    def replace_snapshot(self, text):
        """Writes the snapshot beside and renames it into place, as an atomic writer does, so that
        no reader sees it half-written."""
        with open(self.snapshot_path + ".new", "w", encoding="utf-8", newline="") as out:
            out.write(text)
        os.replace(self.snapshot_path + ".new", self.snapshot_path)

    def proof(self, client):
        return hmac.new(self.secret, client.encode(), hashlib.sha256).hexdigest()

    def paired_token(self, client):
        """A session token from pairing by proof."""
        return post_json(self.base + "/v1/pair", {
            "client_pubkey_hash": client, "proof": self.proof(client)}).json()["session_token"]

    def current_pin(self):
        return self.command("pin")["pin"]["pin"]

    def _status_kib(self, field):
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        raise RuntimeError(f"no {field}")

    def resident_kib(self):
        return self._status_kib("VmRSS")

    def peak_resident_kib(self):
        """The most resident memory since the daemon started or since reset_peak_resident."""
        return self._status_kib("VmHWM")

    def reset_peak_resident(self):
        with open(f"/proc/{self.process.pid}/clear_refs", "w") as clear:
            clear.write("5")

    def cpu_seconds(self):
        """The CPU time the daemon process has used, user and system, all threads."""
        with open(f"/proc/{self.process.pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def open_sockets(self):
        """How many sockets the daemon holds: the listener and its connections."""
        count = 0
        fd_folder = f"/proc/{self.process.pid}/fd"
        for name in os.listdir(fd_folder):
            try:
                count += os.readlink(os.path.join(fd_folder, name)).startswith("socket:")
            except OSError:
                pass
        return count


class Answer:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    def header(self, name):
        return self.headers.get(name.lower())

    def json(self):
        return json.loads(self.body)


def curl(url, *, http2=False, method=None, headers=(), data=None, data_file=None, head=False,
         source=None, timeout=30):
    """One request with curl; the status, the last answer's headers and the body."""
    with tempfile.TemporaryDirectory() as scratch:
        head_file = os.path.join(scratch, "head")
        body_file = os.path.join(scratch, "body")
        command = [CURL, "-sk", "--http2" if http2 else "--http1.1", "-D", head_file,
                   "-o", body_file, "-w", "%{http_code}", "--max-time", str(timeout)]
        if method:
            command += ["-X", method]
        if head:
            command.append("-I")
        for header in headers:
            command += ["-H", header]
        if data is not None:
            command += ["--data-binary", "@-"]
        if data_file is not None:
            command += ["--data-binary", "@" + data_file]
        if source:
            command += ["--interface", source]
        command.append(url)
        run = subprocess.run(command, input=data.encode() if isinstance(data, str) else data,
                             capture_output=True, timeout=timeout + 10)
        status = int(run.stdout.decode() or 0)
        headers = {}
        if os.path.exists(head_file):
            with open(head_file, encoding="latin-1", newline="") as head_text:
                for line in head_text.read().split("\r\n"):
                    if line.startswith("HTTP/"):
                        headers = {}
                    elif ":" in line:
                        name, value = line.split(":", 1)
                        headers[name.strip().lower()] = value.strip()
        body = b""
        if os.path.exists(body_file):
            with open(body_file, "rb") as body_bytes:
                body = body_bytes.read()
        return Answer(status, headers, body)


def post_json(url, record, **options):
    return curl(url, method="POST", headers=["Content-Type: application/json"],
                data=json.dumps(record), **options)


def client_context(alpn):
    """A TLS client context that trusts the daemon's self-signed certificate and offers alpn."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.set_alpn_protocols(alpn)
    return context


def tls_client(port, alpn, source="127.0.0.1", receive_buffer=None, timeout=10,
               pause_before_handshake=0):
    """A TLS connection to the daemon from a loopback source address, offering alpn; with
    receive_buffer, its socket's receive buffer is set to that many bytes before it connects;
    its handshake begins pause_before_handshake seconds after the TCP connection (as over a slow
    network). Each step of the connection's socket waits at most timeout seconds."""
    context = client_context(alpn)
    raw = socket.socket()
    try:
        raw.settimeout(timeout)
        if receive_buffer is not None:
            raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        raw.bind((source, 0))
        raw.connect(("127.0.0.1", port))
        time.sleep(pause_before_handshake)
        return context.wrap_socket(raw, server_hostname="localhost")
    except BaseException:
        raw.close()
        raise


def negotiated_alpn(port, offer):
    """The application protocol openssl s_client reports for an ALPN offer."""
    run = subprocess.run([OPENSSL, "s_client", "-connect", f"127.0.0.1:{port}", "-alpn", offer],
                         input=b"", capture_output=True, timeout=30)
    for line in run.stdout.decode(errors="replace").splitlines():
        if line.startswith("ALPN protocol:"):
            return line.split(":", 1)[1].strip()
        if line.startswith("No ALPN negotiated"):
            return None
    return None


def wait_until(predicate, timeout, step=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


class EventStreamReader:
    """curl -N on an event stream in the background, with its output split into events."""

    def __init__(self, url, token, http2=False):
        self.process = subprocess.Popen(
            [CURL, "-skN", "--http2" if http2 else "--http1.1", "--max-time", "120",
             "-H", f"Authorization: Bearer {token}", url],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.chunks = queue.Queue()
        threading.Thread(target=self._pump, daemon=True).start()
        self.buffer = ""

    def _pump(self):
        while True:
            data = self.process.stdout.read1(65536)
            if not data:
                self.chunks.put(None)
                return
            self.chunks.put(data.decode())

    def next_block(self, timeout):
        """The next block ended by an empty line (an event or a keep-alive comment)."""
        deadline = time.monotonic() + timeout
        while "\n\n" not in self.buffer:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise TimeoutError("no event")
            chunk = self.chunks.get(timeout=remaining)
            if chunk is None:
                raise EOFError("stream closed")
            self.buffer += chunk
        block, self.buffer = self.buffer.split("\n\n", 1)
        return block

    def next_event(self, timeout):
        while True:
            block = self.next_block(timeout)
            if block != ":":
                return block

    def wait_closed(self, timeout):
        try:
            self.process.wait(timeout=timeout)
            return True
        except subprocess.TimeoutExpired:
            return False

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()


def event_data(block):
    """The data of one event block, its lines joined with line feeds."""
    lines = block.split("\n")
    assert lines[0] == "event: snapshot", lines
    return "\n".join(line[len("data: "):] for line in lines[1:])


def rerun_in_private_network(script):
    """Re-runs a script in new network and mount namespaces: only a multicast-capable loopback,
    and an empty /run, so that the only system bus and avahi-daemon are those the script starts.
    Gives the exit status, or None inside."""
    marker = "SYNCD_PEER_IN_PRIVATE_NETWORK"
    if os.environ.get(marker) == "1":
        return None
    setup = ("mount -t tmpfs tmpfs /run && mkdir -p /run/dbus /run/avahi-daemon && "
             "ip link set lo up && ip link set lo multicast on && "
             "ip route add 224.0.0.0/4 dev lo && exec /usr/bin/python3 \"$0\" \"$@\"")
    flags = ["-n", "-m"] if os.geteuid() == 0 else ["-r", "-n", "-m"]
    environment = dict(os.environ, **{marker: "1"})
    environment.pop("DBUS_SYSTEM_BUS_ADDRESS", None)
    return subprocess.call(["unshare", *flags, "sh", "-c", setup, script] + sys.argv[1:],
                           env=environment)


def run_with_driver(module, before_tests=None):
    """Runs a test module's tests with --driver set as its DRIVER. before_tests may end the run
    early with an exit status of its own."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    args, rest = parser.parse_known_args()
    if before_tests is not None:
        status = before_tests()
        if status is not None:
            sys.exit(status)
    module.DRIVER = args.driver
    unittest.main(module=module, argv=[sys.argv[0]] + rest, verbosity=2)
