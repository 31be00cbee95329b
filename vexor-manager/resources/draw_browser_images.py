#!/usr/bin/env python3
"""Draws the object browser's leaf images ("certificate.png", "key.png",
"private-key.png", 24 x 24) into the directory given, with the drawing
helpers of draw_images.py."""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from draw_images import BLUE, CLEAR, GREY, TEAL, WHITE, near_segment, png  # noqa: E402

GOLD = (196, 150, 40, 1)
PAPER = (250, 250, 246, 1)
RED = (190, 50, 50, 1)


def rounded_box(x, y, left, top, right, bottom, radius):
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return math.hypot(x - cx, y - cy) <= radius


def key_shape(x, y, colour):
    # A ring at the left, a shaft to the right with two teeth below it.
    r = math.hypot(x - 7, y - 12)
    if 2.2 <= r <= 5.6:
        return colour
    if near_segment(x, y, (12, 12), (22, 12), 1.6):
        return colour
    if near_segment(x, y, (18, 12), (18, 16), 1.3) or near_segment(x, y, (21, 12), (21, 15), 1.3):
        return colour
    return None


def certificate(x, y):
    # A sheet with text lines and a seal with two ribbons at its foot.
    if math.hypot(x - 15.5, y - 15.5) <= 4.2:
        return TEAL
    if near_segment(x, y, (13.5, 18), (12, 23), 1.1) or near_segment(x, y, (17.5, 18), (19, 23), 1.1):
        return TEAL
    if rounded_box(x, y, 2, 3, 22, 20, 1.5):
        if not rounded_box(x, y, 3, 4, 21, 19, 1):
            return GREY
        for line_y, end in ((7, 18), (10, 18), (13, 11)):
            if near_segment(x, y, (6, line_y), (end, line_y), 0.6):
                return BLUE
        return PAPER
    return CLEAR


def key(x, y):
    return key_shape(x, y, GOLD) or CLEAR


def private_key(x, y):
    # The key with a padlock over its lower right corner.
    if rounded_box(x, y, 13, 14, 23, 23, 1.2):
        return RED if not (math.hypot(x - 18, y - 18) <= 1.3 or near_segment(x, y, (18, 18), (18, 21), 0.6)) else WHITE
    shackle = math.hypot(x - 18, y - 14)
    if 2.0 <= shackle <= 3.3 and y <= 14:
        return GREY
    return key_shape(x, y, GOLD) or CLEAR


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    png(out + "/certificate.png", 24, 24, certificate)
    png(out + "/key.png", 24, 24, key)
    png(out + "/private-key.png", 24, 24, private_key)
