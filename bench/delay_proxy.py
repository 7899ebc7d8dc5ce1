#!/usr/bin/python3
"""A TCP proxy on loopback that holds back every piece of data it passes, in
each direction, for a fixed delay: a network with that latency each way.

Usage: delay_proxy.py UPSTREAM DELAY_MS
UPSTREAM is a unix socket path or HOST:PORT. The proxy listens on a free
port of 127.0.0.1, prints it on its first line, and runs until killed."""
import asyncio
import sys
import time


async def pump(reader, writer, delay):
    queue = asyncio.Queue()

    async def receive():
        while True:
            data = await reader.read(1 << 16)
            await queue.put((time.monotonic() + delay, data))
            if not data:
                return

    async def send():
        while True:
            due, data = await queue.get()
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            if not data:
                writer.close()
                return
            writer.write(data)
            await writer.drain()

    try:
        await asyncio.gather(receive(), send())
    except (ConnectionError, asyncio.CancelledError):
        writer.close()


async def main():
    upstream, delay = sys.argv[1], float(sys.argv[2]) / 1000

    async def serve(client_reader, client_writer):
        if upstream.startswith("/"):
            server_reader, server_writer = await asyncio.open_unix_connection(upstream)
        else:
            host, port = upstream.rsplit(":", 1)
            server_reader, server_writer = await asyncio.open_connection(host, int(port))
        await asyncio.gather(pump(client_reader, server_writer, delay), pump(server_reader, client_writer, delay))

    server = await asyncio.start_server(serve, "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


asyncio.run(main())
