"""The daemon's HTTPS API against real peers on loopback: curl over HTTP/1.1 and HTTP/2, and
openssl s_client for the protocol negotiation."""

import concurrent.futures
import json
import os
import ssl
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peer_support as peers  # noqa: E402

DRIVER = None
PROTOCOLS = {"HTTP/1.1": False, "HTTP/2": True}
STREAM_INTERVAL_MS = 300


class HttpsApiTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.daemon = peers.TestDaemon(DRIVER, stream_interval_ms=STREAM_INTERVAL_MS)

    @classmethod
    def tearDownClass(cls):
        cls.daemon.stop()

    def url(self, path):
        return self.daemon.base + path

    def pair(self, client="phone-a", **options):
        answer = peers.post_json(self.url("/v1/pair"), {
            "client_pubkey_hash": client, "proof": self.daemon.proof(client)}, **options)
        self.assertEqual(answer.status, 200, answer.body)
        return answer

    def token(self):
        return self.pair().json()["session_token"]

    def test_health_head_404_and_405(self):
        for name, http2 in PROTOCOLS.items():
            with self.subTest(name):
                health = peers.curl(self.url("/v1/health"), http2=http2)
                self.assertEqual((health.status, health.body), (200, b'{"ok":true}'))
                self.assertEqual(health.header("content-type"), "application/json")

                head = peers.curl(self.url("/v1/health"), http2=http2, head=True)
                self.assertEqual(head.status, 200)
                self.assertEqual(head.header("content-length"), "11")

                missing = peers.curl(self.url("/v1/nothing"), http2=http2)
                self.assertEqual((missing.status, missing.body), (404, b""))

                for method, path, allow in (("POST", "/v1/health", "GET,HEAD"),
                                            ("GET", "/v1/pair", "POST"),
                                            ("DELETE", "/v1/snapshot/sse", "GET,HEAD")):
                    refused = peers.curl(self.url(path), http2=http2, method=method)
                    self.assertEqual((refused.status, refused.body), (405, b""), path)
                    self.assertEqual(refused.header("allow"), allow, path)

    def test_body_rules(self):
        too_large = os.path.join(self.daemon.folder, "too-large-body")
        with open(too_large, "wb") as out:
            out.write(b" " * 2_097_153)
        for name, http2 in PROTOCOLS.items():
            with self.subTest(name):
                answer = peers.curl(self.url("/v1/pair"), http2=http2, method="POST",
                                    headers=["Content-Type: application/json"],
                                    data_file=too_large)
                self.assertEqual(answer.status, 413)
                self.assertTrue(answer.body.startswith(b"Failed to buffer the request body"))
                self.assertIn(b"length limit exceeded", answer.body)

                valid = json.dumps({"client_pubkey_hash": "x", "proof": "00"})
                plain = peers.curl(self.url("/v1/pair"), http2=http2, method="POST",
                                   headers=["Content-Type: text/plain; charset=utf-8"], data=valid)
                self.assertEqual(plain.status, 415)
                self.assertEqual(plain.body,
                                 b"Expected request with `Content-Type: application/json`")
                self.assertEqual(plain.header("content-type"), "text/plain; charset=utf-8")

                cases = [({"proof": "00"}, 422, b"Failed to deserialize the JSON body into the"),
                         ('{"client_pubkey_hash": "x", "proof": ', 400,
                          b"Failed to parse the request body as JSON"),
                         ('{"client_pubkey_hash": "x", "pin": "1", "pin": "2"}', 422,
                          b"Failed to deserialize the JSON body into the target type")]
                for body, status, lead in cases:
                    text = body if isinstance(body, str) else json.dumps(body)
                    path = "/v1/pair_with_pin" if '"pin"' in text else "/v1/pair"
                    answer = peers.curl(self.url(path), http2=http2, method="POST",
                                        headers=["Content-Type: application/json; charset=utf-8"],
                                        data=text)
                    self.assertEqual(answer.status, status, text)
                    self.assertTrue(answer.body.startswith(lead), answer.body)

    def test_pairing_by_proof(self):
        for name, http2 in PROTOCOLS.items():
            with self.subTest(name):
                answer = self.pair(client=f"proof-{name}", http2=http2)
                self.assertEqual(answer.header("content-type"), "application/json")
                record = answer.json()
                self.assertEqual(list(record),
                                 ["session_token", "issued_at", "ttl_seconds",
                                  "shared_secret_b64"])
                self.assertEqual(record["ttl_seconds"], 15552000)
                self.assertEqual(record["shared_secret_b64"], self.daemon.secret_text)
                self.assertNotIn(b" ", answer.body)
                # A wrong proof is refused every time, never rate limited.
                for _ in range(5):
                    refused = peers.post_json(self.url("/v1/pair"), {
                        "client_pubkey_hash": "x", "proof": "00" * 32}, http2=http2)
                    self.assertEqual((refused.status, refused.body), (401, b""))

    def test_pairing_by_pin(self):
        pin = self.daemon.current_pin()
        for index, (name, http2) in enumerate(PROTOCOLS.items()):
            with self.subTest(name):
                source = f"127.0.0.{10 + index}"
                wrong = "000000" if pin != "000000" else "111111"
                refused = peers.post_json(self.url("/v1/pair_with_pin"), {
                    "client_pubkey_hash": "pin-phone", "pin": wrong}, http2=http2, source=source)
                self.assertEqual((refused.status, refused.body), (401, b""))
                paired = peers.post_json(self.url("/v1/pair_with_pin"), {
                    "client_pubkey_hash": "pin-phone", "pin": pin}, http2=http2, source=source)
                self.assertEqual(paired.status, 200, paired.body)
                self.assertEqual(paired.json()["ttl_seconds"], 15552000)
                # The third attempt of this address counts, the fourth is limited.
                third = peers.post_json(self.url("/v1/pair_with_pin"), {
                    "client_pubkey_hash": "pin-phone", "pin": pin}, http2=http2, source=source)
                self.assertEqual(third.status, 200)
                fourth = peers.post_json(self.url("/v1/pair_with_pin"), {
                    "client_pubkey_hash": "pin-phone", "pin": pin}, http2=http2, source=source)
                self.assertEqual((fourth.status, fourth.body), (429, b""))

    def test_attempt_limit_under_parallel_requests(self):
        pin = self.daemon.current_pin()
        for index, (name, http2) in enumerate(PROTOCOLS.items()):
            with self.subTest(name):
                source = f"127.0.0.{20 + index}"

                def attempt(n):
                    return peers.post_json(self.url("/v1/pair_with_pin"), {
                        "client_pubkey_hash": f"parallel-{n}", "pin": pin},
                        http2=http2, source=source).status

                with concurrent.futures.ThreadPoolExecutor(max_workers=12) as pool:
                    statuses = sorted(pool.map(attempt, range(12)))
                self.assertEqual(statuses, [200] * 3 + [429] * 9)

    def test_refresh_pin(self):
        token = self.token()
        for name, http2 in PROTOCOLS.items():
            with self.subTest(name):
                for headers in ([], ["Authorization: Bearer not-a-token"],
                                [f"Authorization: bearer {token}"]):
                    refused = peers.curl(self.url("/v1/refresh_pin"), http2=http2,
                                         method="POST", headers=headers)
                    self.assertEqual((refused.status, refused.body), (401, b""))
                before = self.daemon.current_pin()
                answer = peers.curl(self.url("/v1/refresh_pin"), http2=http2, method="POST",
                                    headers=[f"Authorization: Bearer {token}"])
                self.assertEqual(answer.status, 200, answer.body)
                record = answer.json()
                self.assertEqual(list(record), ["pin", "issued_at", "ttl_seconds"])
                self.assertNotEqual(record["pin"], before)
                self.assertEqual(self.daemon.current_pin(), record["pin"])
                with open(os.path.join(self.daemon.data_dir, "pair_pin.txt")) as pin_file:
                    self.assertEqual(pin_file.read().split("\n")[0], record["pin"])
                stale = peers.post_json(self.url("/v1/pair_with_pin"), {
                    "client_pubkey_hash": "late", "pin": before}, http2=http2,
                    source=f"127.0.0.{30 + int(http2)}")
                self.assertEqual(stale.status, 401)

    def test_snapshot(self):
        self.daemon.write_snapshot('{"b": 1, "a": [1.0, 2.5e-7, "x\\ny"], "a": {"z": null}}')
        token = self.token()
        for name, http2 in PROTOCOLS.items():
            with self.subTest(name):
                refused = peers.curl(self.url("/v1/snapshot"), http2=http2)
                self.assertEqual((refused.status, refused.body), (401, b""))
                answer = peers.curl(self.url("/v1/snapshot"), http2=http2,
                                    headers=[f"Authorization: Bearer {token}"])
                self.assertEqual(answer.status, 200)
                self.assertEqual(answer.header("content-type"), "application/json")
                self.assertEqual(answer.body, b'{"a":{"z":null},"b":1}')
                head = peers.curl(self.url("/v1/snapshot"), http2=http2, head=True,
                                  headers=[f"Authorization: Bearer {token}"])
                self.assertEqual(head.status, 200)
                self.assertEqual(head.header("content-length"), str(len(answer.body)))

    def test_event_stream(self):
        token = self.token()
        for name, http2 in PROTOCOLS.items():
            with self.subTest(name):
                self.daemon.write_snapshot('{"first":1}\r\nnot json')
                reader = peers.EventStreamReader(self.url("/v1/snapshot/sse"), token, http2)
                try:
                    self.assertEqual(reader.next_event(timeout=5),
                                     "event: snapshot\ndata: {\"first\":1}\ndata: \ndata: not json")
                    time.sleep(0.05)
                    self.daemon.write_snapshot('{"second":2}')
                    self.assertEqual(peers.event_data(reader.next_event(timeout=10)),
                                     '{"second":2}')
                    # With nothing rewritten only keep-alive comments follow.
                    self.assertEqual(reader.next_block(timeout=5), ":")
                finally:
                    reader.close()
        refused = peers.curl(self.url("/v1/snapshot/sse"))
        self.assertEqual((refused.status, refused.body), (401, b""))

    def test_alpn_offers_h2_then_http11(self):
        port = self.daemon.port
        self.assertEqual(peers.negotiated_alpn(port, "h2,http/1.1"), "h2")
        self.assertEqual(peers.negotiated_alpn(port, "http/1.1,h2"), "h2")
        self.assertEqual(peers.negotiated_alpn(port, "http/1.1"), "http/1.1")
        # A client offering neither is refused at the handshake rather than served without ALPN.
        with self.assertRaisesRegex(ssl.SSLError, "no application protocol"):
            peers.tls_client(port, ["spdy/3.1", "h2c"]).close()


class ShutdownTest(unittest.TestCase):
    def test_shutdown_closes_open_streams(self):
        daemon = peers.TestDaemon(DRIVER)
        daemon.write_snapshot("{}")
        client = "closing"
        token = peers.post_json(daemon.base + "/v1/pair", {
            "client_pubkey_hash": client, "proof": daemon.proof(client)}).json()["session_token"]
        readers = [peers.EventStreamReader(daemon.base + "/v1/snapshot/sse", token, http2)
                   for http2 in (False, True)]
        try:
            for reader in readers:
                self.assertEqual(peers.event_data(reader.next_event(timeout=5)), "{}")
            self.assertEqual(daemon.stop(), {"event": "stopped"})
            for reader in readers:
                self.assertTrue(reader.wait_closed(timeout=10))
        finally:
            for reader in readers:
                reader.close()

    def test_port_taken(self):
        first = peers.TestDaemon(DRIVER)
        try:
            with self.assertRaisesRegex(RuntimeError,
                                        f"port {first.port} is in use by another program"):
                peers.TestDaemon(DRIVER, port=first.port)
        finally:
            first.stop()

    def test_folder_taken_by_a_daemon_in_another_process(self):
        first = peers.TestDaemon(DRIVER)
        try:
            pin_file = os.path.join(first.data_dir, "pair_pin.txt")
            with open(pin_file, encoding="utf-8") as kept:
                pin_text = kept.read()
            with self.assertRaisesRegex(RuntimeError, "syncd folder is in use by another"):
                peers.TestDaemon(DRIVER, folder=first.folder)
            with open(pin_file, encoding="utf-8") as after:
                self.assertEqual(after.read(), pin_text)
            self.assertEqual(peers.curl(first.base + "/v1/health").status, 200)
        finally:
            first.stop()


if __name__ == "__main__":
    peers.run_with_driver(sys.modules[__name__])
