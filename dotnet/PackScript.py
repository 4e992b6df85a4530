"""Packs the IL patch script for the plug-in's "DotNetPatcherIL" resource.

The text gets a UTF-8 byte-order mark and CR LF line ends; the resource is its length
(4 bytes, little-endian) followed by the zlib stream of it.
Usage: PackScript.py <script.txt> <out.bin>
"""
import struct
import sys
import zlib


def main():
    source, target = sys.argv[1], sys.argv[2]
    with open(source, "rb") as f:
        text = f.read().decode("utf-8")
    if text.startswith("\ufeff"):
        text = text[1:]
    lines = text.replace("\r\n", "\n").replace("\r", "\n").split("\n")
    data = b"\xef\xbb\xbf" + "\r\n".join(lines).encode("utf-8")
    with open(target, "wb") as f:
        f.write(struct.pack("<I", len(data)) + zlib.compress(data, 9))


if __name__ == "__main__":
    main()
