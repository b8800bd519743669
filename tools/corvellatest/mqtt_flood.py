#!/usr/bin/env python3
"""An authorized but hostile broker client: publishes COUNT envelopes of
presence frames (QoS 0, as fast as TLS takes them) on its own data topic,
from SOURCES forged source addresses, after announcing itself.

  mqtt_flood.py --host H --port P --cafile F --user U --password W
                [--count N] [--sources N] [--topic corvella]

A few lines of MQTT 3.1.1 by hand (no client library needed); run it
inside the test's router host. Prints one JSON line: sent, seconds.
"""

import argparse
import json
import socket
import ssl
import struct
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from corvellatest.peercodec import pack  # noqa: E402


def remaining_length(n):
    out = bytearray()
    while True:
        byte, n = n % 128, n // 128
        out.append(byte | (0x80 if n else 0))
        if not n:
            return bytes(out)


def text(value):
    data = value.encode() if isinstance(value, str) else value
    return struct.pack("!H", len(data)) + data


def packet(kind, body):
    return bytes([kind]) + remaining_length(len(body)) + body


def publish(topic, payload, retain=False):
    return packet(0x30 | (1 if retain else 0), text(topic) + payload)


def main():
    parser = argparse.ArgumentParser()
    for name in ("host", "cafile", "user", "password"):
        parser.add_argument(f"--{name}", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--count", type=int, default=200000)
    parser.add_argument("--sources", type=int, default=200)
    parser.add_argument("--topic", default="corvella")
    args = parser.parse_args()

    context = ssl.create_default_context(cafile=args.cafile)
    context.check_hostname = False
    raw = socket.create_connection((args.host, args.port), timeout=10)
    sock = context.wrap_socket(raw)
    flags = 0x80 | 0x40 | 0x02   # user name, password, clean session
    body = text("MQTT") + bytes([4, flags]) + struct.pack("!H", 60) + text(args.user)
    body += text(args.user) + text(args.password)
    sock.sendall(packet(0x10, body))
    connack = sock.recv(4)
    if len(connack) < 4 or connack[3] != 0:
        sys.exit(f"refused: {connack!r}")
    sock.sendall(publish(f"{args.topic}/bridges/{args.user}",
                         b"CVB1 A south 10.200.0.1/24", retain=True))
    time.sleep(0.5)
    data = f"{args.topic}/data/{args.user}"
    frames = [pack(f"Quelmarid|S|SOUTH{i}") for i in range(args.sources)]
    started = time.monotonic()
    batch = []
    for seq in range(args.count):
        i = seq % args.sources
        header = f"CVB1 D {args.user} {seq} 10.200.0.{2 + i % 250}\n".encode()
        batch.append(publish(data, header + frames[i]))
        if len(batch) == 256:
            sock.sendall(b"".join(batch))
            batch = []
    sock.sendall(b"".join(batch))
    seconds = time.monotonic() - started
    sock.sendall(publish(f"{args.topic}/bridges/{args.user}", b"", retain=True))
    sock.sendall(packet(0xE0, b""))
    time.sleep(0.2)
    sock.close()
    print(json.dumps({"sent": args.count, "seconds": round(seconds, 2)}))


if __name__ == "__main__":
    main()
