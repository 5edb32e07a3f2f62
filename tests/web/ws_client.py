#!/usr/bin/python3
"""A WebSocket client of Ondula's OSCQuery server for the tests, built on python3-websockets.

Prints one line per event on stdout, which the test reads:
  ready                     connected (and, for listen, the LISTEN sent)
  value ADDRESS ARG...      a binary OSC message
  text JSON                 a text message
  open N refused M          (many) how many connections were opened and refused
Usage:
  ws_client.py listen URI PATH [COUNT]      LISTEN to PATH, exit after COUNT values
  ws_client.py events URI COMMAND           print text messages, exit after one with COMMAND
  ws_client.py send URI ADDRESS TAGS ARG... send one OSC message in a binary frame
  ws_client.py many URI N                   open N clients at once, keep them 1 s, close
  ws_client.py stall URI PATH...            LISTEN, then never read (until killed)
"""
import asyncio
import json
import socket
import struct
import sys
import urllib.parse

import websockets


def osc_string(text):
    data = text.encode() + b"\0"
    return data + b"\0" * (-len(data) % 4)


def encode(address, tags, args):
    out = osc_string(address) + osc_string("," + tags)
    for tag, arg in zip(tags, args):
        if tag == "f":
            out += struct.pack(">f", float(arg))
        elif tag == "i":
            out += struct.pack(">i", int(arg))
        elif tag == "s":
            out += osc_string(arg)
    return out


def read_string(data, at):
    end = data.index(b"\0", at)
    return data[at:end].decode(errors="replace"), (end + 4) & ~3


def decode(data):
    address, at = read_string(data, 0)
    tags, at = read_string(data, at)
    args = []
    for tag in tags[1:]:
        if tag == "f":
            args.append(repr(round(struct.unpack(">f", data[at:at + 4])[0], 6)))
            at += 4
        elif tag == "i":
            args.append(str(struct.unpack(">i", data[at:at + 4])[0]))
            at += 4
        elif tag == "s":
            text, at = read_string(data, at)
            args.append(text)
        elif tag in "TF":
            args.append("true" if tag == "T" else "false")
    return address, args


def say(line):
    print(line, flush=True)


async def listen(uri, path, count=1):
    async with websockets.connect(uri, max_size=None) as ws:
        await ws.send(json.dumps({"COMMAND": "LISTEN", "DATA": path}))
        say("ready")
        seen = 0
        async for message in ws:
            if isinstance(message, bytes):
                address, args = decode(message)
                say("value " + " ".join([address] + args))
                if address == path:
                    seen += 1
                    if seen >= count:
                        return
            else:
                say("text " + message)


async def events(uri, command):
    async with websockets.connect(uri, max_size=None) as ws:
        say("ready")
        async for message in ws:
            if isinstance(message, str):
                say("text " + message)
                if json.loads(message).get("COMMAND") == command:
                    return


async def send(uri, address, tags, args):
    async with websockets.connect(uri) as ws:
        await ws.send(encode(address, tags, args))
        say("sent")


async def many(uri, n):
    async def one():
        try:
            return await websockets.connect(uri, open_timeout=20)
        except websockets.exceptions.InvalidStatusCode as e:
            return e.status_code
    results = await asyncio.gather(*[one() for _ in range(n)])
    opened = [r for r in results if not isinstance(r, int)]
    say("open %d refused %d" % (len(opened), sum(1 for r in results if r == 503)))
    await asyncio.sleep(1)
    for ws in opened:
        await ws.close()


async def stall(uri, paths):
    host_port = urllib.parse.urlparse(uri)
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    # A small window, so what the server sends piles up on its side soon.
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.connect((host_port.hostname, host_port.port))
    ws = await websockets.connect(uri, sock=sock, max_size=None, ping_interval=None,
                                  max_queue=1)
    for path in paths:
        await ws.send(json.dumps({"COMMAND": "LISTEN", "DATA": path}))
    say("ready")
    # Stop reading: pause the transport so nothing is taken from the socket.
    ws.transport.pause_reading()
    await asyncio.sleep(120)


def main():
    command, uri = sys.argv[1], sys.argv[2]
    rest = sys.argv[3:]
    if command == "listen":
        coro = listen(uri, rest[0], int(rest[1]) if len(rest) > 1 else 1)
    elif command == "events":
        coro = events(uri, rest[0])
    elif command == "send":
        coro = send(uri, rest[0], rest[1], rest[2:])
    elif command == "many":
        coro = many(uri, int(rest[0]))
    elif command == "stall":
        coro = stall(uri, rest)
    else:
        sys.exit("unknown command " + command)
    asyncio.run(asyncio.wait_for(coro, timeout=60))


if __name__ == "__main__":
    main()
