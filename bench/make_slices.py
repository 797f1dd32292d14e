"""Writes the slices of a benchmark volume as 8-bit grey PNG files slice0.png .. slice{n-1}.png:
porous matter, black (shape) on white, from a smoothed random field, each slice its own draw.

    /usr/bin/python3 bench/make_slices.py DIR [--side 1024] [--slices 512]
"""

import argparse
import os
import struct
import zlib

import numpy as np


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def write_grey_png(path, grey):
    height, width = grey.shape
    raw = np.zeros((height, width + 1), np.uint8)  # filter byte 0 before every row
    raw[:, 1:] = grey
    header = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header))
        f.write(chunk(b"IDAT", zlib.compress(raw.tobytes(), 6)) + chunk(b"IEND", b""))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dir")
    parser.add_argument("--side", type=int, default=1024)
    parser.add_argument("--slices", type=int, default=512)
    args = parser.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    rng = np.random.default_rng(7)
    for z in range(args.slices):
        field = rng.random((args.side // 8, args.side // 8), np.float32)
        smooth = np.kron(field, np.ones((8, 8), np.float32))
        noise = rng.random((args.side, args.side), np.float32) * 0.3
        grey = np.where(smooth + noise < 0.55, 0, 255).astype(np.uint8)
        write_grey_png(os.path.join(args.dir, f"slice{z}.png"), grey)


if __name__ == "__main__":
    main()
