"""The largest pictures tessimeter measures, a 32768 x 1 and a 1 x 32768 strip, as wide.png and
tall.png in the folder given: a few hundred bytes each, yet each pads to a 1 GB square."""
import struct, sys, zlib

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

def write_strip(path, width, height, rows):
    header = struct.pack(">IIBBBBB", width, height, 1, 0, 0, 0, 0)  # 1-bit grey
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))

# Runs of 3 black (0) and 4 white pixels; each row starts with its filter byte, 0.
pixels = [0 if i % 7 < 3 else 1 for i in range(32768)]
packed = bytes(sum(v << (7 - k) for k, v in enumerate(pixels[j:j + 8])) for j in range(0, 32768, 8))
write_strip(sys.argv[1] + "/wide.png", 32768, 1, b"\0" + packed)
write_strip(sys.argv[1] + "/tall.png", 1, 32768, b"".join(bytes([0, v << 7]) for v in pixels))
