#!/usr/bin/env python3
"""Byte comparison of the Group 4 streams of a PDF made by vellumex-cli with libtiff's coding of
the same pages.

    bench/g4_vs_libtiff.py OURS.pdf PAGE.tif...

OURS.pdf holds one CCITT image per page, in the order of the TIFFs (one strip each, as
`tiffcp -c none -r 100000` leaves them). Each TIFF is coded again by `tiffcp -c g4 -r 100000`
and its strip is compared with our page's stream: identical pages, total bytes of both, and the
first differing offset of the others.
"""
import re
import struct
import subprocess
import sys
import tempfile


def tiff_strip(path):
    data = open(path, "rb").read()
    order = "<" if data[:2] == b"II" else ">"
    (ifd,) = struct.unpack(order + "I", data[4:8])
    (count,) = struct.unpack(order + "H", data[ifd:ifd + 2])
    tags = {}
    sizes = {3: ("H", 2), 4: ("I", 4)}
    for i in range(count):
        at = ifd + 2 + 12 * i
        tag, kind, n = struct.unpack(order + "HHI", data[at:at + 8])
        if kind not in sizes:
            continue
        fmt, size = sizes[kind]
        where = at + 8 if n * size <= 4 else struct.unpack(order + "I", data[at + 8:at + 12])[0]
        tags[tag] = list(struct.unpack(order + fmt * n, data[where:where + n * size]))
    offsets, counts = tags[273], tags[279]
    if len(offsets) != 1:
        raise SystemExit(f"{path}: {len(offsets)} strips, one expected")
    return data[offsets[0]:offsets[0] + counts[0]]


def pdf_fax_streams(path):
    data = open(path, "rb").read()
    streams = []
    for m in re.finditer(rb"/Filter /CCITTFaxDecode", data):
        head_end = data.index(b"\nstream\n", m.end())
        head = data[data.rindex(b"<<", 0, m.start()):head_end]
        length = int(re.search(rb"/Length (\d+)", head).group(1))
        start = head_end + len(b"\nstream\n")
        streams.append(data[start:start + length])
    return streams


def main():
    ours = pdf_fax_streams(sys.argv[1])
    pages = sys.argv[2:]
    if len(ours) != len(pages):
        raise SystemExit(f"{len(ours)} fax images in the PDF, {len(pages)} pages given")
    same = 0
    our_bytes = lib_bytes = 0
    with tempfile.TemporaryDirectory() as tmp:
        for page, stream in zip(pages, ours):
            out = f"{tmp}/g4.tif"
            subprocess.run(["tiffcp", "-c", "g4", "-r", "100000", page, out], check=True)
            lib = tiff_strip(out)
            our_bytes += len(stream)
            lib_bytes += len(lib)
            if lib == stream:
                same += 1
            else:
                first = next((i for i, (a, b) in enumerate(zip(lib, stream)) if a != b),
                             min(len(lib), len(stream)))
                print(f"{page}: differs at byte {first} (ours {len(stream)}, libtiff {len(lib)})")
    print(f"identical pages: {same} of {len(pages)}; bytes ours {our_bytes}, libtiff {lib_bytes}"
          f" (ratio {our_bytes / lib_bytes:.4f})")


if __name__ == "__main__":
    main()
