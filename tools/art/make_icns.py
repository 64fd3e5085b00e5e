#!/usr/bin/python3
"""Writes an Apple icon file from PNG images: make_icns.py OUT TYPE:FILE... (TYPE such as ic07
for 128 px or ic08 for 256 px, whose entries hold PNG data as it stands)."""

import struct
import sys


def main():
    body = b""
    for spec in sys.argv[2:]:
        kind, path = spec.split(":", 1)
        with open(path, "rb") as f:
            png = f.read()
        body += kind.encode("ascii") + struct.pack(">I", 8 + len(png)) + png
    with open(sys.argv[1], "wb") as f:
        f.write(b"icns" + struct.pack(">I", 8 + len(body)) + body)


if __name__ == "__main__":
    main()
