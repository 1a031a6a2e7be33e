#!/usr/bin/python3
"""A TCP proxy on 127.0.0.1 that holds every request back for a while: a far server's round trip
for the benchmark of updates by pieces (tests/bench/pieces/run.sh), where the kernel has no netem.

Usage: delay_proxy.py UPSTREAM_PORT DELAY_MS. Prints "PORT <n>" once listening.

What a client sends is forwarded after DELAY_MS, in order, per connection: an HTTP request (one
write of the client's) reaches the server DELAY_MS late, so every request pays the delay once,
however many go over one connection, while the answers flow back at loopback speed. A
scheduling test of round trips, not of bandwidth.
"""
import asyncio
import sys


async def pump(reader, writer, delay):
    try:
        while data := await reader.read(65536):
            if delay:
                await asyncio.sleep(delay)
            writer.write(data)
            await writer.drain()
    except (ConnectionError, asyncio.CancelledError):
        pass
    finally:
        writer.close()


async def main():
    upstream, delay = int(sys.argv[1]), int(sys.argv[2]) / 1000

    async def serve(client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", upstream)
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(pump(client_reader, server_writer, delay),
                             pump(server_reader, client_writer, 0))

    server = await asyncio.start_server(serve, "127.0.0.1", 0)
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
