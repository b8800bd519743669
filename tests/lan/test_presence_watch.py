"""What the bridge benchmark's presence watch makes of a capture: each
remote name's longest silence over the measured time, and bursts. On
records made up here; opens no socket."""

import socket
import struct
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from corvellatest import presence  # noqa: E402
from corvellatest.peercodec import pack  # noqa: E402

BRIDGE, HOST = "10.0.0.2", "10.0.0.5"


def heard(source, name, *stamps):
    return [(stamp, source, name) for stamp in stamps]


class LongestGaps(unittest.TestCase):
    CASES = [
        # name, records, measured time, longest gap by name
        ("steady", heard(BRIDGE, "A", 0, 1.5, 3.0, 4.5, 6.0), (1, 5), {"A": 1.5}),
        ("a gap across the start counts",
         heard(BRIDGE, "A", 0, 2.5, 4.0, 5.5), (1, 5), {"A": 2.5}),
        ("a gap wholly before the start does not",
         heard(BRIDGE, "A", -5, 0, 1.5, 3.0, 4.5, 6.0), (1, 5), {"A": 1.5}),
        ("silent since before the end: up to the end",
         heard(BRIDGE, "A", 0, 1.5), (1, 5), {"A": 3.5}),
        ("silent since before the start",
         heard(BRIDGE, "A", -1), (1, 5), {"A": 6}),
        ("first heard after the end: not listed", heard(BRIDGE, "A", 6, 7.5), (1, 5), {}),
        ("other senders left out",
         heard(BRIDGE, "A", 0, 1.5, 3.0, 4.5, 6.0) + heard(HOST, "B", 0, 6), (1, 5),
         {"A": 1.5}),
        ("unsorted records", heard(BRIDGE, "A", 4.5, 0, 3.0, 6.0, 1.5), (1, 5), {"A": 1.5}),
    ]

    def test_cases(self):
        for name, records, (start, end), expected in self.CASES:
            with self.subTest(name):
                self.assertEqual(presence.longest_gaps(records, BRIDGE, start, end), expected)


class Summary(unittest.TestCase):
    def test_flapping_names_are_counted_and_bursts_grouped(self):
        records = []
        for n in range(100):
            # Every name in one burst every 1.5 s, name 7 missing one of them.
            stamps = [k * 1.5 + n * 0.0005 for k in range(6) if n != 7 or k != 2]
            records += heard(BRIDGE, f"N{n}", *stamps)
        seen = presence.summary(records, BRIDGE, 0.0, 7.5)
        self.assertEqual(seen["names"], 100)
        self.assertAlmostEqual(seen["longest"], 3.0)
        self.assertEqual(seen["over"], 1)
        self.assertAlmostEqual(seen["p99"], 1.5)
        self.assertAlmostEqual(seen["bursts_s"], 6 / 7.5)

    def test_bursts(self):
        for name, stamps, expected in [("none", [], 0), ("one", [1.0], 1),
                                       ("within 2 ms chain", [1.0, 1.0015, 1.003], 1),
                                       ("apart", [1.0, 1.0025, 1.1], 3)]:
            with self.subTest(name):
                self.assertEqual(presence.bursts(stamps), expected)

    def test_percentile_is_nearest_rank(self):
        values = list(range(1, 201))
        self.assertEqual(presence.percentile(values, 0.99), 198)
        self.assertEqual(presence.percentile([5], 0.99), 5)


class PresenceName(unittest.TestCase):
    def test_only_s_frames_give_a_name(self):
        for text, expected in [("Quelmarid|S|S01H007", "S01H007"),
                               ("Quelmarid|M|7|ALPHA||a|b", None),
                               ("Quelmarid|S|", None)]:
            with self.subTest(text):
                self.assertEqual(presence.presence_name(pack(text)), expected)


def ipv4_udp(source, port, payload, protocol=17):
    """An IPv4 packet as a packet socket on the bridge reads it (no
    Ethernet header), with a 24-byte IP header (one option word)."""
    header = struct.pack("!BBHHHBBH4s4s", 0x46, 0, 24 + 8 + len(payload), 0, 0, 64, protocol, 0,
                         socket.inet_aton(source), socket.inet_aton("255.255.255.255"))
    return header + b"\0" * 4 + struct.pack("!HHHH", 8290, port, 8 + len(payload), 0) + payload


class SFrameRecord(unittest.TestCase):
    STAMP = [(socket.SOL_SOCKET, presence.SO_TIMESTAMPNS, struct.pack("qq", 12, 345))]
    CASES = [
        ("an S frame", ipv4_udp(HOST, 8290, pack("Quelmarid|S|ALPHA")),
         "12000000345 10.0.0.5 ALPHA\n"),
        ("another port", ipv4_udp(HOST, 8291, pack("Quelmarid|S|ALPHA")), None),
        ("not UDP", ipv4_udp(HOST, 8290, pack("Quelmarid|S|ALPHA"), protocol=6), None),
        ("a chat line", ipv4_udp(HOST, 8290, pack("Quelmarid|M|7|ALPHA||a|b")), None),
        ("cut short", ipv4_udp(HOST, 8290, b"")[:30], None),
    ]

    def test_cases(self):
        names = {}
        for name, packet, expected in self.CASES:
            with self.subTest(name):
                self.assertEqual(presence.s_frame_record(packet, self.STAMP, names), expected)
        # The second look at a payload is a look-up.
        self.assertEqual(names[pack("Quelmarid|S|ALPHA")], "ALPHA")


class ReadCapture(unittest.TestCase):
    def test_lines_and_drops(self):
        with tempfile.TemporaryDirectory() as folder:
            path = Path(folder) / "presence.txt"
            path.write_text("1500000000 10.0.0.2 A\n3000000000 10.0.0.2 two words\ndrops 4\n")
            self.assertEqual(presence.read_capture(path),
                             ([(1.5, BRIDGE, "A"), (3.0, BRIDGE, "two words")], 4))


if __name__ == "__main__":
    unittest.main()
