#!/usr/bin/env python3
"""Draws the shared icon strips of the item classes and commands.

Every image is a coloured tile with its own index number on it. The lists
show the icons of the table in Src/core/HWIcons.cpp over them; a tile stays
only where its icon cannot be found (no icon theme installed), and a window
showing the wrong index is still easy to spot. Run once from this folder;
the PNG files it writes are checked in. Only the standard library is used.
"""
import colorsys
import struct
import zlib

DIGITS = {
    "0": ["111", "101", "101", "101", "111"],
    "1": ["010", "110", "010", "010", "111"],
    "2": ["111", "001", "111", "100", "111"],
    "3": ["111", "001", "011", "001", "111"],
    "4": ["101", "101", "111", "001", "001"],
    "5": ["111", "100", "111", "001", "111"],
    "6": ["111", "100", "111", "101", "111"],
    "7": ["111", "001", "010", "010", "010"],
    "8": ["111", "101", "111", "101", "111"],
    "9": ["111", "101", "111", "001", "111"],
}


def tile_colour(index):
    # Golden-ratio hue steps keep neighbouring indexes apart.
    h = (index * 0.618033988749895) % 1.0
    r, g, b = colorsys.hsv_to_rgb(h, 0.75, 0.80)
    return int(r * 255), int(g * 255), int(b * 255)


def draw_icon(index, size):
    px = [[(0, 0, 0, 0) for _ in range(size)] for _ in range(size)]
    fill = tile_colour(index)
    edge = tuple(max(0, c - 70) for c in fill)
    lo, hi = 1, size - 2
    for y in range(lo, hi + 1):
        for x in range(lo, hi + 1):
            corner = (x in (lo, hi)) and (y in (lo, hi))
            if corner:
                continue
            border = x in (lo, hi) or y in (lo, hi)
            px[y][x] = (edge if border else fill) + (255,)
    text = str(index)
    scale = 1 if size < 20 else 2
    gap = 1
    w = len(text) * 3 * scale + (len(text) - 1) * gap
    h = 5 * scale
    x0 = (size - w) // 2
    y0 = (size - h) // 2
    for n, ch in enumerate(text):
        pattern = DIGITS[ch]
        for ry, row in enumerate(pattern):
            for rx, bit in enumerate(row):
                if bit != "1":
                    continue
                for sy in range(scale):
                    for sx in range(scale):
                        x = x0 + n * (3 * scale + gap) + rx * scale + sx
                        y = y0 + ry * scale + sy
                        px[y][x] = (255, 255, 255, 255)
    return px


def write_png(path, rows):
    height = len(rows)
    width = len(rows[0])
    raw = bytearray()
    for row in rows:
        raw.append(0)
        for r, g, b, a in row:
            raw += bytes((r, g, b, a))

    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def write_strip(name, first, count, size):
    icons = [draw_icon(first + i, size) for i in range(count)]
    rows = []
    for y in range(size):
        row = []
        for icon in icons:
            row.extend(icon[y])
        rows.append(row)
    write_png(name + ".png", rows)


if __name__ == "__main__":
    write_strip("HWCFGBMP", 0, 64, 16)
    write_strip("HWCFGBMP2", 64, 64, 16)
    write_strip("HWCFGBMP3", 128, 64, 16)
    for first in range(0, 96, 16):
        write_strip("HWCFGBMP24_%d_%d" % (first, first + 15), first, 16, 24)
