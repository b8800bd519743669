"""A passive watch of one segment's presence: every S frame put on the
segment, seen by a packet socket on the segment's Linux bridge (inside its
own namespace, so the hosts and their programs pay nothing for it), and
what it shows: the longest silence of each remote name, and how the bridge
delivers them (one by one or in bursts)."""

import math
import signal
import socket
import statistics
import struct
import subprocess
import sys
import time
from pathlib import Path

from .peercodec import peer

CHAT_PORT = 8290
EXPIRY_S = 2.0             # a receiver drops a host this long after its last S frame
BURST_S = 0.002            # datagrams this close together arrive as one burst

SOL_PACKET = 263
PACKET_STATISTICS = 6
SO_TIMESTAMPNS = 35
SO_RCVBUFFORCE = 33
ETH_P_IP = 0x0800


def capture(device, out_path):
    """Writes "stamp_ns source name" for each S frame to port 8290 that
    device receives, until SIGTERM; then "drops N" (what the packet socket
    could not keep). Runs in the namespace of the segment's Linux bridge."""
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    sock = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(ETH_P_IP))
    sock.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, 32 << 20)
    sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
    sock.bind((device, ETH_P_IP))
    names = {}        # payload -> name: the same few hundred frames repeat
    with open(out_path, "w") as out:
        while not stop:
            # Drained every 50 ms rather than waited on: with no reader
            # asleep on it, a frame wakes nobody (its sender's softirq would
            # pay for the wake-up); the kernel's stamps keep the arrival times.
            time.sleep(0.05)
            while True:
                try:
                    packet, ancillary, _flags, _address = sock.recvmsg(2048, 64,
                                                                       socket.MSG_DONTWAIT)
                except (BlockingIOError, InterruptedError):
                    break
                record = s_frame_record(packet, ancillary, names)
                if record:
                    out.write(record)
        _packets, drops = struct.unpack("II", sock.getsockopt(SOL_PACKET, PACKET_STATISTICS, 8))
        out.write(f"drops {drops}\n")


def s_frame_record(packet, ancillary, names):
    """capture()'s line for an IPv4 packet if it holds an S frame to the
    chat port; names caches the name of each payload seen."""
    header = (packet[0] & 0x0F) * 4
    if len(packet) < header + 8 or packet[9] != 17:
        return None
    if struct.unpack_from("!H", packet, header + 2)[0] != CHAT_PORT:
        return None
    payload = packet[header + 8:]
    name = names.get(payload)
    if name is None:
        name = names[payload] = presence_name(payload) or ""
    if not name:
        return None
    stamp = time.time_ns()
    for level, kind, data in ancillary:
        if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
            seconds, nanoseconds = struct.unpack("qq", data[:16])
            stamp = seconds * 1_000_000_000 + nanoseconds
    return f"{stamp} {socket.inet_ntoa(packet[12:16])} {name}\n"


def presence_name(datagram):
    """The host name of an S frame's datagram, None for any other."""
    fields = peer.split_frame(peer.septet_unpack(datagram))
    if fields[1] != b"S" or not fields[2]:
        return None
    return peer.decode(fields[2])


def read_capture(path):
    """capture()'s records as (seconds, source, name), and its drops."""
    records, drops = [], 0
    with open(path) as source:
        for line in source:
            parts = line.split(" ", 2)
            if parts[0] == "drops":
                drops = int(parts[1])
            elif len(parts) == 3:
                records.append((int(parts[0]) / 1e9, parts[1], parts[2].rstrip("\n")))
    return records, drops


def longest_gaps(records, source, start, end):
    """The longest silence of each name heard from source, over the
    measured time [start, end]: the longest time between two of its S
    frames that overlaps it, or from its last frame to the end."""
    stamps = {}
    for stamp, sender, name in records:
        if sender == source:
            stamps.setdefault(name, []).append(stamp)
    gaps = {}
    for name, seen in stamps.items():
        seen.sort()
        if seen[0] > end:
            continue
        longest = max(end, seen[-1]) - seen[-1]
        for before, after in zip(seen, seen[1:]):
            if after >= start and before <= end:
                longest = max(longest, after - before)
        gaps[name] = longest
    return gaps


def bursts(stamps, spacing=BURST_S):
    """The count of groups of stamps (sorted), each stamp within spacing
    of the one before it."""
    count, last = 0, None
    for stamp in stamps:
        if last is None or stamp - last > spacing:
            count += 1
        last = stamp
    return count


def percentile(values, fraction):
    """The value at fraction (0..1) of the sorted values, nearest rank."""
    ordered = sorted(values)
    return ordered[max(1, math.ceil(fraction * len(ordered))) - 1]


def summary(records, source, start, end):
    """What the watch saw from source over [start, end]."""
    gaps = longest_gaps(records, source, start, end)
    frames = sorted(stamp for stamp, sender, _ in records
                    if sender == source and start <= stamp <= end)
    seconds = end - start
    out = {"names": len(gaps), "frames_s": len(frames) / seconds,
           "bursts_s": bursts(frames) / seconds}
    if gaps:
        out.update(longest=max(gaps.values()), p99=percentile(gaps.values(), 0.99),
                   median=statistics.median(gaps.values()),
                   over=sum(1 for gap in gaps.values() if gap > EXPIRY_S))
    return out


# Run in the segment bridge's namespace: `python3 -c WATCH tools device out`.
WATCH = ("import sys; sys.path.insert(0, sys.argv[1]); "
         "from corvellatest.presence import capture; capture(sys.argv[2], sys.argv[3])")


class Watch:
    """capture() on the Linux bridge of a segment (its br0, where every
    broadcast of the segment's hosts is flooded up), started before the
    measured time and stopped after it."""

    def __init__(self, namespace, out_path):
        self.out_path = out_path
        tools = str(Path(__file__).resolve().parents[1])
        self.process = subprocess.Popen(["ip", "netns", "exec", namespace, sys.executable,
                                         "-B", "-c", WATCH, tools, "br0", str(out_path)],
                                        stdin=subprocess.DEVNULL)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait(15)

    def seen(self, source, start, end):
        """summary() of what it caught from source, and the capture's drops."""
        self.stop()
        records, drops = read_capture(self.out_path)
        return summary(records, source, start, end), drops
