"""Opens many server-sent-event streams on the daemon over TLS, waits until each has received
its first event, reports, then holds them open until told to stop (a line on standard input).
The streams come from many loopback addresses, as from many phones, each address below the
daemon's per-address connection cap."""

import argparse
import asyncio
import ssl
import sys


STREAMS_PER_ADDRESS = 50


async def open_stream(port, token, context, ready, holders, source):
    reader, writer = await asyncio.open_connection("127.0.0.1", port, ssl=context,
                                                   server_hostname="localhost",
                                                   local_addr=(source, 0))
    writer.write((f"GET /v1/snapshot/sse HTTP/1.1\r\nHost: localhost\r\n"
                  f"Authorization: Bearer {token}\r\n\r\n").encode())
    await writer.drain()
    received = b""
    while b"event: snapshot" not in received:
        chunk = await reader.read(4096)
        if not chunk:
            raise ConnectionError("stream closed early")
        received += chunk
    holders.append(writer)
    ready.release()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--token", required=True)
    parser.add_argument("--streams", type=int, default=1000)
    args = parser.parse_args()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.set_alpn_protocols(["http/1.1"])
    ready = asyncio.Semaphore(0)
    holders = []
    tasks = []
    for index in range(args.streams):
        source = f"127.0.3.{index // STREAMS_PER_ADDRESS + 1}"
        tasks.append(asyncio.create_task(open_stream(args.port, args.token, context, ready,
                                                     holders, source)))
        await asyncio.sleep(0)
    await asyncio.wait_for(asyncio.gather(*tasks), timeout=120)
    print(f"open {len(holders)}", flush=True)
    await asyncio.get_running_loop().run_in_executor(None, sys.stdin.readline)
    for writer in holders:
        writer.close()


asyncio.run(main())
