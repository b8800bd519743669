#!/usr/bin/env python3
"""Steady traffic on the chat port, paced, for the Windows benchmark.

  traffic.py lines --rate N --seconds S     public chat lines from BENCH, numbered
  traffic.py presence --hosts N --seconds S announcements of N hosts, each every 1.5 s

Prints one JSON line at the end: how many datagrams went out, and for
`lines` how many chat lines. Refuses to run outside a private network
namespace (scripts/lan): every datagram goes to 255.255.255.255.
"""

import argparse
import json
import socket
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "peer"))
from peercodec import load_peer  # noqa: E402

MAGIC = "Quelmarid"
CHAT_PORT = 8290
PRESENCE_PERIOD = 1.5

peer = load_peer()


def pack(text):
    return peer.septet_pack(peer.encode(text))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("kind", choices=("lines", "presence"))
    parser.add_argument("--rate", type=float, default=2000.0)
    parser.add_argument("--hosts", type=int, default=250)
    parser.add_argument("--seconds", type=float, default=10.0)
    args = parser.parse_args()
    if not peer.in_private_namespace():
        print("traffic.py: refusing to broadcast from the machine's own network namespace",
              file=sys.stderr)
        return 2
    if args.kind == "lines":
        period = 1.0 / args.rate
        frames = (pack(f"{MAGIC}|M|{n}|BENCH||bench line {n}") for n in range(1, 1 << 30))
    else:
        period = PRESENCE_PERIOD / args.hosts
        names = [f"host{i:03d}" for i in range(args.hosts)]
        packed = [pack(f"{MAGIC}|S|{name}") for name in names]
        frames = (packed[i % len(packed)] for i in range(1 << 30))
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    sock.bind(("0.0.0.0", 0))
    start = time.monotonic()
    sent = 0
    # Paced against the clock, not by sleeping a period per datagram: a
    # late wake-up is made up at once.
    while True:
        due = start + sent * period
        if due - start >= args.seconds:
            break
        now = time.monotonic()
        if due > now:
            time.sleep(due - now)
        sock.sendto(next(frames), ("255.255.255.255", CHAT_PORT))
        sent += 1
    print(json.dumps({"sent": sent, "lines": sent if args.kind == "lines" else 0,
                      "seconds": round(time.monotonic() - start, 3)}), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
