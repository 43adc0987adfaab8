#!/usr/bin/env python3
"""Draws the program's pictures: icon 130, logo 132 and the sort arrows 139
(up) and 138 (down), and the desktop icon in the hicolor sizes
(icons/NxN/tav.png, the icon scaled by whole pixels). Every picture is an 8-bit palette PNG whose magenta
pixels, RGB(255, 0, 255), are the transparent ones; the program masks them
when it loads the picture. The Windows window takes the same pictures as
8-bit BMP files (its resource script) and the icon as a 16-colour ICO with
the magenta pixels in its mask. Run from anywhere: writes beside this script."""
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


def dib_rows(pixels, bits):
    """Bottom-up rows of palette indices at 4 or 8 bits, each padded to 4 bytes."""
    out = b""
    for row in reversed(pixels):
        if bits == 8:
            data = bytes(row)
        else:
            padded = list(row) + [0] * (len(row) % 2)
            data = bytes((padded[i] << 4) | padded[i + 1] for i in range(0, len(padded), 2))
        out += data + b"\x00" * (-len(data) % 4)
    return out


def dib_header(width, height, bits, colours, image_size):
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, image_size, 2835, 2835, colours, 0)


def dib_palette(palette, colours):
    entries = list(palette) + [(0, 0, 0)] * (colours - len(palette))
    return b"".join(bytes((b, g, r, 0)) for r, g, b in entries)


def write_bmp(name, pixels, palette):
    """An 8-bit palette BMP: what the resource script's BITMAP statements take."""
    height = len(pixels)
    width = len(pixels[0])
    image = dib_rows(pixels, 8)
    info = dib_header(width, height, 8, 256, len(image)) + dib_palette(palette, 256)
    offset = 14 + len(info)
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", offset + len(image), 0, 0, offset) + info + image)


def write_ico(name, pixels, palette):
    """A 16-colour icon; palette index 0 (magenta) is transparent through the AND mask."""
    assert len(palette) <= 16
    height = len(pixels)
    width = len(pixels[0])
    xor = dib_rows(pixels, 4)
    mask_rows = [[1 if px == 0 else 0 for px in row] for row in pixels]
    and_mask = b""
    for row in reversed(mask_rows):
        bits = bytes(int("".join(str(b) for b in row[i:i + 8]).ljust(8, "0"), 2) for i in range(0, width, 8))
        and_mask += bits + b"\x00" * (-len(bits) % 4)
    # The picture's colour for the transparent pixels is black, as icons have it.
    shown = [(0, 0, 0)] + list(palette[1:])
    image = dib_header(width, height * 2, 4, 16, len(xor) + len(and_mask)) + dib_palette(shown, 16) + xor + and_mask
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, 1))
        f.write(struct.pack("<BBBBHHII", width, height, 16, 0, 1, 4, len(image), 6 + 16))
        f.write(image)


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

    def save(self, name, bmp=True):
        write_png(name, self.px, self.palette)
        if bmp:
            write_bmp(name[:-4] + ".bmp", self.px, self.palette)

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
    c.save("icon_130.png", bmp=False)
    write_ico("icon_130.ico", c.px, c.palette)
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
