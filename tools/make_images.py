#!/usr/bin/env python3
"""Draws the program's own images (arrows, toolbar icons and pictures, logo)
into src/rc as PNG files. Pure Python: no imaging library needed.

Run from the repository root:  python3 tools/make_images.py
The PNGs are committed, so the build never needs Python.
"""
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "rc")


def write_png(path, w, h, pixels):
    """pixels: list of rows, each a list of (r, g, b, a)."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)
        for r, g, b, a in row:
            raw += bytes((r, g, b, a))

    def chunk(tag, data):
        c = struct.pack(">I", len(data)) + tag + data
        return c + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def canvas(w, h):
    return [[(0, 0, 0, 0) for _ in range(w)] for _ in range(h)]


def fill_rect(img, x0, y0, x1, y1, col):
    for y in range(max(0, y0), min(len(img), y1)):
        for x in range(max(0, x0), min(len(img[0]), x1)):
            img[y][x] = col


def triangle(w, h, up, col):
    img = canvas(w, h)
    # isosceles triangle over the whole height but a one-pixel margin
    top, bottom = 1, h - 2
    for y in range(top, bottom + 1):
        t = (y - top) / max(1, bottom - top)
        if not up:
            t = 1 - t
        half = t * (w / 2 - 1)
        for x in range(w):
            if abs(x + 0.5 - w / 2) <= half + 0.5:
                img[y][x] = col
    return img


def save_icon(size, col):
    img = canvas(size, size)
    m = size // 10
    fill_rect(img, m, m, size - m, size - m, col)                     # body
    fill_rect(img, size // 4, m, size - size // 4, size // 3, (255, 255, 255, 255))  # shutter
    fill_rect(img, size // 2 + 2, m + 3, size // 2 + 8, size // 3 - 3, col)
    fill_rect(img, size // 5, size // 2, size - size // 5, size - m - 3, (235, 235, 235, 255))  # label
    return img


def download_icon(size, col):
    img = canvas(size, size)
    cx = size // 2
    fill_rect(img, cx - 4, size // 8, cx + 4, size // 2, col)          # shaft
    for i in range(size // 4):                                          # head
        fill_rect(img, cx - size // 4 + i, size // 2 + i, cx + size // 4 - i, size // 2 + i + 1, col)
    fill_rect(img, size // 8, size - size // 6, size - size // 8, size - size // 10, col)  # tray
    return img


# 5x7 capitals for the text logo
FONT = {
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
}


def text_logo(text, scale, col):
    w = (len(text) * 6 - 1) * scale + 4
    h = 7 * scale + 4
    img = canvas(w, h)
    for i, ch in enumerate(text):
        for y, row in enumerate(FONT[ch]):
            for x, bit in enumerate(row):
                if bit == "1":
                    fill_rect(img, 2 + (i * 6 + x) * scale, 2 + y * scale,
                              2 + (i * 6 + x + 1) * scale, 2 + (y + 1) * scale, col)
    return img


def main():
    os.makedirs(OUT, exist_ok=True)
    dark = (50, 65, 75, 255)
    grey = (170, 170, 170, 255)
    blue = (20, 140, 210, 255)
    images = {
        "arrow_up.png": triangle(9, 6, True, dark),
        "arrow_up_disabled.png": triangle(9, 6, True, grey),
        "arrow_down.png": triangle(9, 6, False, dark),
        "arrow_down_disabled.png": triangle(9, 6, False, grey),
        "saveIcon_50.png": save_icon(50, blue),
        "downloadIcon_50.png": download_icon(50, blue),
        "vantorLogo_150.png": text_logo("VANTOR", 4, (4, 160, 232, 255)),
    }
    handle = canvas(8, 16)
    for y in range(2, 16, 4):
        fill_rect(handle, 2, y, 4, y + 2, grey)
        fill_rect(handle, 5, y, 7, y + 2, grey)
    images["toolbar_move_vertical.png"] = handle
    sep = canvas(4, 16)
    fill_rect(sep, 1, 1, 2, 15, grey)
    images["toolbar_separator_vertical.png"] = sep
    # The desktop icon: a lamp over three channel bars.
    icon = canvas(64, 64)
    for y in range(64):
        for x in range(64):
            if (x - 32) ** 2 + (y - 24) ** 2 <= 18 ** 2:
                icon[y][x] = (4, 160, 232, 255)
    for i, c in enumerate([(230, 60, 60, 255), (60, 190, 80, 255), (60, 110, 230, 255)]):
        fill_rect(icon, 12 + i * 15, 46, 22 + i * 15, 60, c)
    images["orvex-tool-64.png"] = icon
    for name, img in images.items():
        write_png(os.path.join(OUT, name), len(img[0]), len(img), img)
        print("wrote", name)


if __name__ == "__main__":
    main()
