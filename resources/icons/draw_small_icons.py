#!/usr/bin/env python3
"""Draws the 16 and 22 pixel icons pixel by pixel.

Scaling the large drawing down blurs the dots and the outline at these
sizes, so they are drawn on the pixel grid instead. Needs ImageMagick.
    resources/icons/draw_small_icons.py
"""
import pathlib
import subprocess
import tempfile

BLUE = (47, 111, 181)
WHITE = (255, 255, 255)

# B blue, b blue at half opacity (rounded outline), W white, w white half
# mixed into the blue (rounded dots), . transparent.
ICONS = {
    16: """
................
.bBBBBBBBBBBBBb.
bBBBBBBBBBBBBBBb
BBBBBBBBBBBBBBBB
BBBBBBBBBBBBBBBB
BBBWWBBWWBBWWBBB
BBBWWBBWWBBWWBBB
BBBBBBBBBBBBBBBB
BBBBBBBBBBBBBBBB
bBBBBBBBBBBBBBBb
.bBBBBBBBBBBBBb.
...BBBb.........
...BBb..........
...Bb...........
...b............
................
""",
    22: """
......................
......................
..bBBBBBBBBBBBBBBBb...
.bBBBBBBBBBBBBBBBBBb..
BBBBBBBBBBBBBBBBBBBBB.
BBBBBBBBBBBBBBBBBBBBB.
BBBBBBBBBBBBBBBBBBBBB.
BBBwWwBBBwWwBBBwWwBBB.
BBBWWWBBBWWWBBBWWWBBB.
BBBwWwBBBwWwBBBwWwBBB.
BBBBBBBBBBBBBBBBBBBBB.
BBBBBBBBBBBBBBBBBBBBB.
BBBBBBBBBBBBBBBBBBBBB.
.bBBBBBBBBBBBBBBBBBb..
..bBBBBBBBBBBBBBBBb...
....BBBBb.............
....BBBb..............
....BBb...............
....Bb................
....b.................
......................
......................
""",
}


def mix(a, b):
    return tuple((x + y) // 2 for x, y in zip(a, b))


PIXELS = {
    ".": (0, 0, 0, 0),
    "B": BLUE + (255,),
    "b": BLUE + (128,),
    "W": WHITE + (255,),
    "w": mix(WHITE, BLUE) + (255,),
}


def draw(size, picture, target):
    rows = picture.strip().splitlines()
    if len(rows) != size or any(len(row) != size for row in rows):
        raise SystemExit(f"the {size} px picture is not {size}x{size}")
    body = bytes(v for row in rows for ch in row for v in PIXELS[ch])
    header = (f"P7\nWIDTH {size}\nHEIGHT {size}\nDEPTH 4\nMAXVAL 255\n"
              "TUPLTYPE RGB_ALPHA\nENDHDR\n").encode()
    with tempfile.NamedTemporaryFile(suffix=".pam") as pam:
        pam.write(header + body)
        pam.flush()
        # -strip keeps the file free of time stamps, so redrawing changes nothing.
        subprocess.run(["convert", pam.name, "-strip", f"PNG32:{target}"], check=True)


def main():
    here = pathlib.Path(__file__).resolve().parent
    for size, picture in ICONS.items():
        draw(size, picture, here / f"corvella-{size}.png")


if __name__ == "__main__":
    main()
