#!/usr/bin/env python3
"""Makes the sample images the demo converts (samples/); run once when they change.

Needs Ghostscript (the text page) and cjpeg from libjpeg-turbo-progs (the photo).
"""
import math
import os
import random
import re
import struct
import subprocess
import sys
import tempfile

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "samples")


def bmp_file(width, height, bpp, rows_bottom_up, palette=b"", compression=0, header=40,
             masks=None, ppm=5906):
    """Wraps already-encoded pixel data (bottom-up) in BMP headers."""
    data = b"".join(rows_bottom_up) if isinstance(rows_bottom_up, list) else rows_bottom_up
    info = struct.pack("<IiiHHIIiiII", header, width, height, 1, bpp, compression, len(data),
                       ppm, ppm, len(palette) // 4, 0)
    if header > 40:
        r, g, b, a = masks
        extra = struct.pack("<IIII", r, g, b, a) + struct.pack("<I", 0x73524742)  # 'sRGB'
        extra += bytes(36) + bytes(12)  # endpoints, gamma
        if header == 124:
            extra += struct.pack("<IIII", 4, 0, 0, 0)  # intent, profile data, size, reserved
        info += extra
    offset = 14 + len(info) + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + info + palette + data


def scanned_page():
    """A4 text page at 150 dpi, rendered by Ghostscript, with a little scanner speckle."""
    random.seed(7)
    words = ("vellum document page image scan archive letter invoice record office "
             "paper ledger margin column chapter section figure table note").split()
    lines = ["%!PS", "/Times-Roman findfont 11 scalefont setfont",
             "/Helvetica-Bold findfont 20 scalefont setfont 72 760 moveto (Quarterly Report) show",
             "/Times-Roman findfont 11 scalefont setfont"]
    y = 730
    for para in range(5):
        for _ in range(8):
            text = " ".join(random.choice(words) for _ in range(12))
            lines.append(f"72 {y} moveto ({text.capitalize()}.) show")
            y -= 14
        y -= 12
    lines += ["2 setlinewidth 72 90 moveto 523 90 lineto stroke", "showpage"]
    with tempfile.TemporaryDirectory() as tmp:
        ps = os.path.join(tmp, "page.ps")
        pbm = os.path.join(tmp, "page.pbm")
        with open(ps, "w") as f:
            f.write("\n".join(lines) + "\n")
        subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pbmraw",
                        "-r150", "-sPAPERSIZE=a4", "-dFIXEDMEDIA", f"-sOutputFile={pbm}", ps],
                       check=True)
        raw = open(pbm, "rb").read()
    # P4 header: magic, width height, then packed rows (1 = black).
    header = re.match(rb"P4\s+(?:#[^\n]*\n\s*)*(\d+)\s+(\d+)\s", raw)
    width, height = int(header.group(1)), int(header.group(2))
    stride = (width + 7) // 8
    pixels = bytearray(raw[header.end():header.end() + stride * height])
    for _ in range(900):  # speckle: flip a few isolated pixels
        x, y = random.randrange(width), random.randrange(height)
        pixels[y * stride + x // 8] ^= 0x80 >> (x % 8)
    padded = (stride + 3) // 4 * 4
    rows = []
    for y in range(height - 1, -1, -1):
        row = bytes(b ^ 0xFF for b in pixels[y * stride:(y + 1) * stride])  # BMP: 1 = white
        rows.append(row + bytes(padded - stride))
    palette = bytes([0, 0, 0, 0, 255, 255, 255, 0])
    return bmp_file(width, height, 1, rows, palette, ppm=5906)


def photo_ppm(width=640, height=480):
    """A photo-like landscape: sky gradient, sun, layered hills, grain."""
    random.seed(11)
    out = bytearray()
    for y in range(height):
        for x in range(width):
            t = y / height
            r, g, b = 90 + 120 * t, 150 + 80 * t, 235 - 40 * t
            d = math.hypot(x - 470, y - 120)
            if d < 60:
                r, g, b = 255, 235, 170
            elif d < 110:
                k = (110 - d) / 50
                r, g, b = r + (255 - r) * k * 0.6, g + (220 - g) * k * 0.6, b + (150 - b) * k * 0.6
            for depth, (base, amp, freq, col) in enumerate([
                    (300, 40, 0.012, (70, 110, 60)), (360, 30, 0.02, (50, 90, 40)),
                    (420, 20, 0.035, (35, 70, 30))]):
                if y > base + amp * math.sin(x * freq + depth):
                    shade = 1 - 0.3 * (y - base) / height
                    r, g, b = col[0] * shade, col[1] * shade, col[2] * shade
            n = random.gauss(0, 4)
            out += bytes(max(0, min(255, int(v + n))) for v in (r, g, b))
    return b"P6\n%d %d\n255\n" % (width, height) + bytes(out)


def rle8(row):
    """Encoded-mode runs only: (count, index) pairs, then end of line."""
    out = bytearray()
    i = 0
    while i < len(row):
        j = i
        while j < len(row) and j - i < 255 and row[j] == row[i]:
            j += 1
        out += bytes([j - i, row[i]])
        i = j
    return bytes(out) + b"\x00\x00"


def palette_chart(width=400, height=300):
    """A 16-colour bar chart, RLE8 compressed."""
    colours = [(255, 255, 255), (0, 0, 0), (200, 200, 200), (230, 80, 60), (60, 130, 220),
               (80, 180, 90), (240, 190, 40), (150, 90, 200)] + [(i * 16, i * 16, i * 16)
                                                                   for i in range(8, 16)]
    palette = b"".join(bytes([b, g, r, 0]) for r, g, b in colours)
    bars = [(40, 180, 3), (110, 120, 4), (180, 220, 5), (250, 90, 6), (320, 150, 7)]
    rows = []
    for top in range(height - 1, -1, -1):  # bottom-up: the last row first
        row = bytearray([0] * width)
        if top % 50 == 0:
            row[30:width - 20] = bytes([2]) * (width - 50)
        for x0, h, c in bars:
            if top >= height - 30 - h and top < height - 30:
                row[x0:x0 + 50] = bytes([c]) * 50
        if top == height - 30:
            row[30:width - 20] = bytes([1]) * (width - 50)
        row[30] = 1
        rows.append(rle8(bytes(row)))
    data = b"".join(rows)[:-2] + b"\x00\x01"  # last end of line becomes end of bitmap
    return bmp_file(width, height, 8, data, palette, compression=1)


def alpha_logo(size=256):
    """A 32-bit logo with a soft-edged transparent background (124-byte header, bit fields)."""
    rows = []
    c = (size - 1) / 2
    for y in range(size - 1, -1, -1):
        row = bytearray()
        for x in range(size):
            d = math.hypot(x - c, y - c)
            a = max(0.0, min(1.0, (size * 0.45 - d) / 3))
            ring = abs(d - size * 0.3) < size * 0.06
            r, g, b = (250, 200, 40) if ring else (40, 90, 200)
            if abs(x - c) < size * 0.08 and abs(y - c) < size * 0.25:
                r, g, b = 255, 255, 255
            row += bytes([b, g, r, int(a * 255 + 0.5)])
        rows.append(bytes(row))
    return bmp_file(size, size, 32, rows, compression=3, header=124,
                    masks=(0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000))


def main():
    os.makedirs(OUT, exist_ok=True)
    with open(os.path.join(OUT, "scan-page.bmp"), "wb") as f:
        f.write(scanned_page())
    with open(os.path.join(OUT, "chart.bmp"), "wb") as f:
        f.write(palette_chart())
    with open(os.path.join(OUT, "logo-alpha.bmp"), "wb") as f:
        f.write(alpha_logo())
    with tempfile.NamedTemporaryFile(suffix=".ppm") as ppm:
        ppm.write(photo_ppm())
        ppm.flush()
        with open(os.path.join(OUT, "photo.jpg"), "wb") as f:
            subprocess.run(["cjpeg", "-quality", "85", "-optimize", ppm.name], stdout=f,
                           check=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
