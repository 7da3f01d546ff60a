#!/usr/bin/env python3
"""The contrast a drawn mark reaches, from two screenshots of the same window as binary PPM files:
one with the mark drawn, one with it made transparent (what lies beneath it). Of every pixel in the
box that the mark changes, the strongest contrast between the drawn pixel and the one beneath it is
printed (WCAG ratio, two decimals): a mark drawn hatched or anti-aliased lighter than its colour
reads as weakly as its strongest pixel.

mark_contrast.py DRAWN.ppm BARE.ppm X Y WIDTH HEIGHT
"""
import sys


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    i = 0
    while len(fields) < 4:
        while data[i:i + 1].isspace():
            i += 1
        if data[i:i + 1] == b"#":
            i = data.index(b"\n", i) + 1
            continue
        j = i
        while not data[j:j + 1].isspace():
            j += 1
        fields.append(data[i:j])
        i = j
    if fields[0] != b"P6" or int(fields[3]) != 255:
        raise SystemExit(f"{path}: not an 8-bit binary PPM")
    return int(fields[1]), int(fields[2]), data[i + 1:]


def luminance(rgb):
    def channel(v):
        c = v / 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(v) for v in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def ratio(a, b):
    la, lb = luminance(a), luminance(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


def main():
    drawn_path, bare_path, *box = sys.argv[1:]
    x, y, w, h = (int(v) for v in box)
    width, height, drawn = read_ppm(drawn_path)
    if read_ppm(bare_path)[:2] != (width, height):
        raise SystemExit("the two screenshots differ in size")
    bare = read_ppm(bare_path)[2]
    if x < 0 or y < 0 or x + w > width or y + h > height:
        raise SystemExit(f"the box {x},{y} {w}x{h} leaves the {width}x{height} window")
    best = 0.0
    inked = 0
    for row in range(y, y + h):
        for col in range(x, x + w):
            at = (row * width + col) * 3
            d, b = drawn[at:at + 3], bare[at:at + 3]
            if d == b:
                continue
            inked += 1
            best = max(best, ratio(tuple(d), tuple(b)))
    if inked == 0:
        raise SystemExit("the mark changed no pixel")
    print(f"{best:.2f}")


main()
