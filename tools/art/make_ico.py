#!/usr/bin/python3
"""Writes a Windows icon (ICO) whose images are 32-bit device-independent bitmaps with a
40-byte header and a transparency mask, from raw RGBA files: make_ico.py OUT SIZE:FILE...

Browsers and GTK read these plain bitmap entries everywhere, unlike PNG-compressed ones.
"""

import struct
import sys


def bitmap(size, rgba):
    if len(rgba) != size * size * 4:
        sys.exit("make_ico: %d bytes is not %dx%d RGBA" % (len(rgba), size, size))
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    mask = bytearray()
    mask_stride = ((size + 31) // 32) * 4
    for y in reversed(range(size)):  # bitmaps run from the bottom row up
        row_mask = bytearray(mask_stride)
        for x in range(size):
            r, g, b, a = rgba[(y * size + x) * 4:(y * size + x) * 4 + 4]
            pixels += bytes((b, g, r, a))
            if a == 0:
                row_mask[x // 8] |= 0x80 >> (x % 8)
        mask += row_mask
    return header + bytes(pixels) + bytes(mask)


def main():
    out = sys.argv[1]
    images = []
    for spec in sys.argv[2:]:
        size, path = spec.split(":", 1)
        with open(path, "rb") as f:
            images.append((int(size), bitmap(int(size), f.read())))
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, body in images:
        data += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(body), offset)
        offset += len(body)
    for _, body in images:
        data += body
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
