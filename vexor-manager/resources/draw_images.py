#!/usr/bin/env python3
"""Draws the main window's button images ("logo.png", "sync.png",
"cogs.png") into the directory given: simple shapes, smoothed by sampling
each pixel 4 x 4 times. Only the standard library is needed."""
import math
import struct
import sys
import zlib

SAMPLES = 4


def png(path, width, height, pixel):
    """pixel(x, y) -> (r, g, b, a) for the centre of each subpixel sample."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # no filter
        for x in range(width):
            r = g = b = a = 0.0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    pr, pg, pb, pa = pixel(x + (sx + 0.5) / SAMPLES, y + (sy + 0.5) / SAMPLES)
                    r += pr * pa
                    g += pg * pa
                    b += pb * pa
                    a += pa
            n = SAMPLES * SAMPLES
            if a > 0:
                rows += bytes((round(r / a), round(g / a), round(b / a), round(255 * a / n)))
            else:
                rows += bytes(4)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(bytes(rows), 9)))
        f.write(chunk(b"IEND", b""))


CLEAR = (0, 0, 0, 0)
BLUE = (31, 78, 121, 1)
TEAL = (0, 150, 170, 1)
WHITE = (255, 255, 255, 1)
GREY = (70, 80, 90, 1)


def in_triangle(px, py, a, b, c):
    def side(p1, p2):
        return (px - p2[0]) * (p1[1] - p2[1]) - (p1[0] - p2[0]) * (py - p2[1])
    d1, d2, d3 = side(a, b), side(b, c), side(c, a)
    return not ((d1 < 0 or d2 < 0 or d3 < 0) and (d1 > 0 or d2 > 0 or d3 > 0))


def near_segment(px, py, a, b, half_width):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - ax - t * dx, py - ay - t * dy) <= half_width


def logo(x, y):
    # A rounded square with a "V" whose right stroke ends in a teal spark.
    size, radius = 48, 9
    cx = min(max(x, radius), size - radius)
    cy = min(max(y, radius), size - radius)
    if math.hypot(x - cx, y - cy) > radius:
        return CLEAR
    if math.hypot(x - 35, y - 12) <= 3.6:
        return TEAL
    if near_segment(x, y, (13, 13), (24, 36), 3.6) or near_segment(x, y, (24, 36), (33, 16), 3.6):
        return WHITE
    return BLUE


def sync(x, y):
    # Two arcs chasing each other round a circle, each ending in an arrowhead.
    cx, cy, inner, outer = 16, 16, 8.5, 12.5
    r = math.hypot(x - cx, y - cy)
    angle = math.degrees(math.atan2(y - cy, x - cx)) % 360
    for start, end in ((200, 330), (20, 150)):
        if inner <= r <= outer and start <= angle <= end:
            return GREY
        tip = math.radians(end + 28)
        base = math.radians(end)
        mid = (inner + outer) / 2
        a = (cx + (outer + 3.5) * math.cos(base), cy + (outer + 3.5) * math.sin(base))
        b = (cx + (inner - 3.5) * math.cos(base), cy + (inner - 3.5) * math.sin(base))
        c = (cx + mid * math.cos(tip), cy + mid * math.sin(tip))
        if in_triangle(x, y, a, b, c):
            return GREY
    return CLEAR


def cogs(x, y):
    # A gear of eight teeth with a hole.
    cx, cy = 16, 16
    r = math.hypot(x - cx, y - cy)
    angle = math.atan2(y - cy, x - cx) % (2 * math.pi)
    tooth = (angle / (2 * math.pi / 8)) % 1.0
    rim = 14 if 0.25 <= tooth <= 0.75 else 10.5
    if r <= rim and r >= 4.5:
        return GREY
    return CLEAR


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    png(out + "/logo.png", 48, 48, logo)
    png(out + "/sync.png", 32, 32, sync)
    png(out + "/cogs.png", 32, 32, cogs)
