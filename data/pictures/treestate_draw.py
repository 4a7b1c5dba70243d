#!/usr/bin/env python3
"""Draws the state pictures of the file types tree (16 x 16 PNG, transparent background).

    treestate_unchecked.png  an empty box
    treestate_checked.png    a box with a black tick
    treestate_partial.png    a grey box with a grey tick (some formats of a category on)

Run it (python3 treestate_draw.py) from any folder; it writes beside itself. Only the standard library is used, so the
pictures can be redrawn on any machine with Python 3.
"""
import os
import struct
import zlib

SIZE = 16
BOX_LEFT, BOX_TOP, BOX_SIZE = 1, 1, 13

# The classic 7-column tick, each column three pixels tall, in box coordinates.
TICK = [(3, 5), (4, 6), (5, 7), (6, 6), (7, 5), (8, 4), (9, 3)]


def blank():
    return [[(0, 0, 0, 0)] * SIZE for _ in range(SIZE)]


def draw_box(pixels, border, fill):
    for y in range(BOX_SIZE):
        for x in range(BOX_SIZE):
            edge = x in (0, BOX_SIZE - 1) or y in (0, BOX_SIZE - 1)
            pixels[BOX_TOP + y][BOX_LEFT + x] = border if edge else fill


def draw_tick(pixels, colour):
    for x, top in TICK:
        for y in range(top, top + 3):
            pixels[BOX_TOP + y][BOX_LEFT + x] = colour


def write_png(path, pixels):
    raw = b"".join(b"\x00" + b"".join(struct.pack("4B", *px) for px in row) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", header))
        out.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        out.write(chunk(b"IEND", b""))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    dark = (64, 64, 64, 255)
    white = (255, 255, 255, 255)
    black = (0, 0, 0, 255)
    grey_border = (150, 150, 150, 255)
    grey_fill = (224, 224, 224, 255)
    grey_tick = (128, 128, 128, 255)

    unchecked = blank()
    draw_box(unchecked, dark, white)
    write_png(os.path.join(here, "treestate_unchecked.png"), unchecked)

    checked = blank()
    draw_box(checked, dark, white)
    draw_tick(checked, black)
    write_png(os.path.join(here, "treestate_checked.png"), checked)

    partial = blank()
    draw_box(partial, grey_border, grey_fill)
    draw_tick(partial, grey_tick)
    write_png(os.path.join(here, "treestate_partial.png"), partial)


if __name__ == "__main__":
    main()
