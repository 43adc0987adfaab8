#!/usr/bin/env python3
"""Draws the program's pictures: icon 130, logo 132 and the sort arrows 139
(up) and 138 (down), and the desktop icon in the hicolor sizes
(icons/NxN/tav.png, the icon scaled by whole pixels). Every picture is an 8-bit palette PNG whose magenta
pixels, RGB(255, 0, 255), are the transparent ones; the program masks them
when it loads the picture. Run from anywhere: writes beside this script."""
import os
import struct
import zlib

MAGENTA = (255, 0, 255)
HERE = os.path.dirname(os.path.abspath(__file__))


def write_png(name, pixels, palette):
    """pixels: rows of palette indices."""
    height = len(pixels)
    width = len(pixels[0])

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(row) for row in pixels)
    plte = b"".join(bytes(c) for c in palette)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 3, 0, 0, 0))
    png += chunk(b"PLTE", plte)
    # Palette entry 0, the magenta, is also marked transparent for viewers
    # that know nothing of the mask colour (the desktop's icon).
    png += chunk(b"tRNS", b"\x00")
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(png)


class Canvas:
    def __init__(self, width, height, palette):
        self.palette = list(palette)
        self.w = width
        self.h = height
        self.px = [[0] * width for _ in range(height)]  # index 0 is magenta

    def color(self, rgb):
        if rgb not in self.palette:
            self.palette.append(rgb)
        return self.palette.index(rgb)

    def set(self, x, y, rgb):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = self.color(rgb)

    def rect(self, x0, y0, x1, y1, rgb):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.set(x, y, rgb)

    def save(self, name):
        write_png(name, self.px, self.palette)

    def scaled(self, size):
        """The picture at size x size, each pixel taken from its nearest source pixel."""
        rows = [[self.px[y * self.h // size][x * self.w // size] for x in range(size)] for y in range(size)]
        return rows


# A 5 x 7 pixel font for the letters the logo needs.
FONT = {
    "T": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."],
    "A": [".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    "V": ["#...#", "#...#", "#...#", "#...#", ".#.#.", ".#.#.", "..#.."],
    "F": ["#####", "#....", "#....", "####.", "#....", "#....", "#...."],
    "I": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "#####"],
    "R": ["####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"],
    "M": ["#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"],
    "W": ["#...#", "#...#", "#...#", "#.#.#", "#.#.#", "##.##", "#...#"],
    "E": ["#####", "#....", "#....", "####.", "#....", "#....", "#####"],
    " ": [".....", ".....", ".....", ".....", ".....", ".....", "....."],
}


def draw_text(c, x, y, text, scale, rgb, shadow=None):
    for ch in text:
        glyph = FONT[ch]
        for gy, line in enumerate(glyph):
            for gx, bit in enumerate(line):
                if bit != "#":
                    continue
                for sy in range(scale):
                    for sx in range(scale):
                        if shadow:
                            c.set(x + gx * scale + sx + 1, y + gy * scale + sy + 1, shadow)
                        c.set(x + gx * scale + sx, y + gy * scale + sy, rgb)
        x += 6 * scale
    return x


def make_logo():
    c = Canvas(323, 34, [MAGENTA])
    navy = (16, 40, 112)
    steel = (70, 110, 170)
    grey = (150, 150, 160)
    # A signal mark: three arcs of bars rising to the right.
    for i, hgt in enumerate((8, 14, 20, 26)):
        x = 2 + i * 6
        c.rect(x, 30 - hgt, x + 3, 30, steel if i % 2 else navy)
    x = draw_text(c, 34, 2, "TAV", 4, navy, shadow=grey)
    draw_text(c, x + 10, 16, "FIRMWARE WRITER", 2, steel)
    # An underline that fades from navy to steel.
    for xx in range(34, 321):
        c.set(xx, 32, navy if xx < 180 else steel)
    c.save("logo_132.png")


def make_icon():
    c = Canvas(32, 32, [MAGENTA])
    body = (32, 32, 40)
    edge = (96, 96, 110)
    screen = (120, 200, 120)
    key = (180, 180, 190)
    red = (200, 30, 30)
    arrow = (250, 210, 40)
    c.rect(20, 1, 22, 9, body)        # antenna
    c.set(21, 0, red)
    c.rect(8, 8, 25, 31, edge)        # housing outline
    c.rect(9, 9, 24, 30, body)
    c.rect(11, 11, 22, 17, screen)    # display
    for row in range(3):              # keypad
        for col in range(3):
            c.rect(11 + col * 4, 20 + row * 3, 12 + col * 4, 21 + row * 3, key)
    # A downward arrow on the display: firmware going in.
    c.rect(16, 12, 17, 14, body)
    c.rect(14, 15, 19, 15, body)
    c.rect(15, 16, 18, 16, body)
    c.rect(3, 2, 5, 8, arrow)         # a second arrow beside the radio
    c.rect(1, 9, 7, 9, arrow)
    c.rect(2, 10, 6, 10, arrow)
    c.rect(3, 11, 5, 11, arrow)
    c.set(4, 12, arrow)
    c.save("icon_130.png")
    for size in (16, 24, 32, 48, 64, 128, 256):
        folder = os.path.join(HERE, "icons", "%dx%d" % (size, size))
        os.makedirs(folder, exist_ok=True)
        write_png(os.path.join(folder, "tav.png"), c.scaled(size), c.palette)


def make_arrows():
    dark = (64, 64, 64)
    for name, up in (("sort_up_139.png", True), ("sort_down_138.png", False)):
        c = Canvas(15, 10, [MAGENTA])
        # A triangle seven rows high, centred.
        for i in range(7):
            y = 1 + i if up else 8 - i
            c.rect(7 - i, y, 7 + i, y, dark)
        c.save(name)


if __name__ == "__main__":
    make_logo()
    make_icon()
    make_arrows()
