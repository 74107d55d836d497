"""A fixed request pattern for counting a server's instructions: opens N TLS connections (full
handshakes, no session resumption), then sends R requests on each, one at a time and in turn
over the connections, checks every answer's status and body, and closes the connections without
close_notify. With R = 0 it makes only the connections (for HTTP/2 also the SETTINGS exchange),
so that a run with no requests measures everything but the requests.

Prints one line: "ok REQUESTS CIPHER", or exits non-zero with what was wrong."""

import argparse
import socket
import ssl
import sys

import h2.config
import h2.connection
import h2.events

RECEIVE_BYTES = 65536
# Each wait for an answer ends after this many seconds: a server under callgrind is slow, not
# this slow.
ANSWER_TIMEOUT = 120


def connect(port, protocol):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.set_alpn_protocols([protocol])
    # No session tickets kept between connections: each one is a full handshake.
    raw = socket.create_connection(("127.0.0.1", port), timeout=ANSWER_TIMEOUT)
    raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    tls = context.wrap_socket(raw, server_hostname="localhost")
    if tls.selected_alpn_protocol() != protocol:
        raise RuntimeError(f"ALPN chose {tls.selected_alpn_protocol()}, not {protocol}")
    return tls


class Http1Connection:
    def __init__(self, port, path, token):
        self.tls = connect(port, "http/1.1")
        self.request = (f"GET {path} HTTP/1.1\r\nHost: localhost\r\n"
                        f"Authorization: Bearer {token}\r\n\r\n").encode()
        self.pending = b""

    def ready(self):
        pass

    def fetch(self):
        self.tls.sendall(self.request)
        while b"\r\n\r\n" not in self.pending:
            self.pending += self.receive()
        head, self.pending = self.pending.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split(" ")[1])
        length = 0
        for line in lines[1:]:
            name, _, value = line.partition(":")
            if name.strip().lower() == "content-length":
                length = int(value.strip())
        while len(self.pending) < length:
            self.pending += self.receive()
        body, self.pending = self.pending[:length], self.pending[length:]
        return status, body

    def receive(self):
        data = self.tls.recv(RECEIVE_BYTES)
        if not data:
            raise ConnectionError("the server closed the connection")
        return data


class Http2Connection:
    def __init__(self, port, path, token):
        self.tls = connect(port, "h2")
        self.headers = [(":method", "GET"), (":path", path), (":scheme", "https"),
                        (":authority", "localhost"), ("authorization", f"Bearer {token}")]
        self.h2 = h2.connection.H2Connection(h2.config.H2Configuration(client_side=True))
        self.h2.initiate_connection()
        self.tls.sendall(self.h2.data_to_send())

    def ready(self):
        """Waits for the server's SETTINGS and its acknowledgement of ours, and acknowledges
        the server's."""
        settings = acknowledged = False
        while not (settings and acknowledged):
            for event in self.receive():
                settings |= isinstance(event, h2.events.RemoteSettingsChanged)
                acknowledged |= isinstance(event, h2.events.SettingsAcknowledged)
        self.tls.sendall(self.h2.data_to_send())

    def fetch(self):
        stream = self.h2.get_next_available_stream_id()
        self.h2.send_headers(stream, self.headers, end_stream=True)
        # Window updates for the last answer go out with this request.
        self.tls.sendall(self.h2.data_to_send())
        status, body, ended = None, b"", False
        while not ended:
            for event in self.receive():
                if isinstance(event, h2.events.ResponseReceived) and event.stream_id == stream:
                    status = int(dict(event.headers)[b":status"])
                elif isinstance(event, h2.events.DataReceived) and event.stream_id == stream:
                    body += event.data
                    self.h2.acknowledge_received_data(event.flow_controlled_length, stream)
                elif isinstance(event, h2.events.StreamEnded) and event.stream_id == stream:
                    ended = True
                elif isinstance(event, (h2.events.StreamReset, h2.events.ConnectionTerminated)):
                    raise ConnectionError(f"the server ended the stream: {event}")
        return status, body

    def receive(self):
        data = self.tls.recv(RECEIVE_BYTES)
        if not data:
            raise ConnectionError("the server closed the connection")
        return self.h2.receive_data(data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--protocol", choices=("http1", "h2"), required=True)
    parser.add_argument("--path", required=True)
    parser.add_argument("--token", default="")
    parser.add_argument("--expect", required=True, help="file with the expected body")
    parser.add_argument("--connections", type=int, required=True)
    parser.add_argument("--requests", type=int, required=True, help="per connection")
    arguments = parser.parse_args()
    expected = open(arguments.expect, "rb").read()
    kind = Http1Connection if arguments.protocol == "http1" else Http2Connection
    connections = [kind(arguments.port, arguments.path, arguments.token)
                   for _ in range(arguments.connections)]
    for connection in connections:
        connection.ready()
    done = 0
    for _ in range(arguments.requests):
        for connection in connections:
            status, body = connection.fetch()
            if status != 200 or body != expected:
                print(f"answer {done + 1}: status {status}, body {body[:120]!r}", file=sys.stderr)
                return 1
            done += 1
    cipher = connections[0].tls.cipher()[0] if connections else "none"
    for connection in connections:
        connection.tls.close()
    print(f"ok {done} {cipher}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
