"""The test peer's own codec, which the LAN tests compare the program's
datagrams with: checked against the format's worked examples and published
GSM 7-bit packing vectors. Opens no socket."""

import random
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from corvellatest import lan  # noqa: E402

pack = lan.peer.septet_pack
unpack = lan.peer.septet_unpack
split = lan.peer.split_frame


class Packing(unittest.TestCase):
    CASES = [
        # name, text, packed bytes in hex
        ("empty", b"", ""),
        ("one character", b"Q", "51"),
        ("abc", b"abc", "61f118"),
        # GSM 03.38 examples; ours agree while len % 8 != 0
        ("hello", b"hello", "e8329bfd06"),
        ("hellohello", b"hellohello", "e8329bfd4697d9ec37"),
        # 8 characters: the final byte c[7] >> 7 adds a 0x00
        ("eight characters", b"12345678", "31d98c56b3dd7000"),
        ("start-up probe", b"Quelmarid|C|TEST|||", "d17a99dd0ecbd364fe904f2d4ea97c3e1f"),
    ]

    def test_known_packings(self):
        for name, text, packed in self.CASES:
            with self.subTest(name):
                self.assertEqual(pack(text).hex(), packed)
                if text:
                    self.assertEqual(unpack(bytes.fromhex(packed)), text)

    def test_lengths(self):
        for n, expected in [(7, 7), (8, 8), (9, 8), (16, 15), (1170, 1024), (1171, 1025)]:
            with self.subTest(characters=n):
                self.assertEqual(len(pack(b"x" * n)), expected)

    def test_unpack_drops_one_spare_zero_septet(self):
        # 7 characters fill 7 bytes whose last septet slot is empty.
        self.assertEqual(len(unpack(pack(b"abcdefg"))), 7)
        self.assertEqual(unpack(pack(b"abcdefg")), b"abcdefg")
        self.assertEqual(unpack(pack(b"abcdefgh")), b"abcdefgh")

    def test_trailing_zero_character(self):
        for n in range(1, 17):
            text = b"a" * (n - 1) + b"\x00"
            with self.subTest(length=n):
                survives = n % 8 in (0, 7)
                self.assertEqual(unpack(pack(text)), text if survives else text[:-1])

    def test_round_trip_of_seven_bit_text(self):
        rng = random.Random(8290)
        for _ in range(500):
            n = rng.randint(1, 300)
            text = bytes(rng.randint(1, 127) for _ in range(n))
            self.assertEqual(unpack(pack(text)), text)

    def test_bit_7_spills_into_the_next_character(self):
        # 'é' (0xE9) arrives as 0x69 and sets bit 0 of 'b' (0x62 -> 0x63).
        self.assertEqual(unpack(pack(b"\xe9b")), b"\x69\x63")
        # As the last character it only loses bit 7.
        self.assertEqual(unpack(pack(b"b\xe9")), b"b\x69")


class Splitting(unittest.TestCase):
    CASES = [
        ("announcement", b"Quelmarid|S|ALPHA", [b"Quelmarid", b"S", b"ALPHA", b"", b"", b""]),
        ("chat line keeps bars in the text", b"Quelmarid|M|7|ALPHA||a|b",
         [b"Quelmarid", b"M", b"7", b"ALPHA", b"", b"a|b"]),
        ("command", b"Quelmarid|C|TEST|||", [b"Quelmarid", b"C", b"TEST", b"", b"", b""]),
        ("no bar", b"Quelmarid", [b"Quelmarid", b"", b"", b"", b"", b""]),
        ("empty", b"", [b""] * 6),
    ]

    def test_fields(self):
        for name, text, fields in self.CASES:
            with self.subTest(name):
                self.assertEqual(split(text), fields)


if __name__ == "__main__":
    sys.exit(0 if unittest.main(exit=False, verbosity=2).result.wasSuccessful() else 1)
