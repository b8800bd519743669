#!/usr/bin/env python3
"""Floods the chat port with broadcasts, as fast as the socket takes them.

  flood.py [--count N] [--names N] [--seed N] [--rate N]

The datagrams are built first, then sent in one tight loop: the first
--names of them announce that many distinct hosts (S frames), the rest are
a seeded mix of presence, public and private chat lines, leave frames,
commands, foreign and malformed datagrams, and oversized ones (over the
receivers' 1024 bytes). --rate paces them at N a second (a receiver under
wine, whose every receive is a round trip to its server, takes far fewer
than one socket sends). Prints one JSON summary line on standard output.

Refuses to run outside a private network namespace (scripts/lan): every
datagram goes to 255.255.255.255.
"""

import argparse
import json
import random
import socket
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "peer"))
from peercodec import load_peer  # noqa: E402

MAGIC = "Quelmarid"
CHAT_PORT = 8290
BUFFER_SIZE = 1024


peer = load_peer()


def pack(text: str) -> bytes:
    return peer.septet_pack(peer.encode(text))


def host_names(count):
    # Distinct even ignoring case, in mixed case so that the list's
    # case-insensitive order is exercised.
    return [f"{'Flood' if i % 2 else 'flood'}{i:05d}" for i in range(count)]


def build(count, names, rng):
    """The datagrams in sending order, and how many of each kind."""
    kinds = {}
    out = []

    def add(kind, payload):
        kinds[kind] = kinds.get(kind, 0) + 1
        out.append(payload)

    for name in names[:count]:
        add("presence", pack(f"{MAGIC}|S|{name}"))
    number = 0
    filler = "flood text | with bars " * 50
    mix = (("presence", 40), ("public", 25), ("private_other", 5), ("long_public", 5),
           ("leave", 2), ("command", 3), ("foreign", 5), ("malformed", 10), ("oversized", 5))
    population = [kind for kind, _ in mix]
    weights = [weight for _, weight in mix]
    while len(out) < count:
        kind = rng.choices(population, weights)[0]
        name = rng.choice(names)
        if kind == "presence":
            add(kind, pack(f"{MAGIC}|S|{name}"))
        elif kind == "public":
            number += 1
            add(kind, pack(f"{MAGIC}|M|{number}|{name}||flood line {number}"))
        elif kind == "private_other":
            number += 1
            add(kind, pack(f"{MAGIC}|M|{number}|{name}| {rng.choice(names)} |not for you"))
        elif kind == "long_public":
            number += 1
            head = f"{MAGIC}|M|{number}|{name}||long {number} "
            # The longest frame text that still packs into 1024 bytes.
            add(kind, pack((head + filler)[:1170]))
        elif kind == "leave":
            add(kind, pack(f"{MAGIC}|X|{name}"))
        elif kind == "command":
            add(kind, pack(f"{MAGIC}|C|TEST|||"))
        elif kind == "foreign":
            add(kind, pack(rng.choice(["quelmarid|S|x", "Quelmarid|Q|x", "Quelmarid|M|abc|x||y",
                                       "Quelmarid", "|S|nomagic", "Quelmarid|M||x||empty number"])))
        elif kind == "malformed":
            add(kind, rng.randbytes(rng.randrange(0, 64)))
        else:
            add(kind, rng.randbytes(rng.randrange(BUFFER_SIZE + 1, 1500)))
    return out, kinds


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--count", type=int, default=200_000)
    parser.add_argument("--names", type=int, default=10_000)
    parser.add_argument("--seed", type=int, default=8290)
    parser.add_argument("--rate", type=float, default=0.0, help="datagrams a second (0: at once)")
    args = parser.parse_args(argv)
    if not peer.in_private_namespace():
        print("flood.py: refusing to broadcast from the machine's own network namespace",
              file=sys.stderr)
        return 2
    names = host_names(args.names)
    datagrams, kinds = build(args.count, names, random.Random(args.seed))

    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    sock.bind(("0.0.0.0", 0))
    target = ("255.255.255.255", CHAT_PORT)
    failed = 0
    print(f"flooding with {len(datagrams)} datagrams", file=sys.stderr, flush=True)
    start = time.monotonic()
    period = 1.0 / args.rate if args.rate > 0 else 0.0
    for index, payload in enumerate(datagrams):
        if period:
            # Paced against the clock: a late wake-up is made up at once.
            wait = start + index * period - time.monotonic()
            if wait > 0:
                time.sleep(wait)
        try:
            sock.sendto(payload, target)
        except OSError:
            failed += 1
    seconds = time.monotonic() - start
    sock.close()
    print(json.dumps({"sent": len(datagrams) - failed, "failed": failed,
                      "seconds": round(seconds, 3),
                      "per_second": round((len(datagrams) - failed) / seconds),
                      "start": round(start * 1000.0, 1), "kinds": kinds}), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
