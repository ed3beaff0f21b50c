#!/usr/bin/env python3
"""A PNG decoder of its own, for the tests: it reads a PNG that gould2ppm
wrote, checks it strictly (signature, chunk order, every CRC, IHDR's fields,
one whole zlib stream, a filter type for each row, nothing after IEND), and
prints its pixels as a raw PPM image (P6, maxval 255 or 65535; gray as
equal red, green and blue), which the
tests compare with the program's own PPM output.  Then pngcheck, a checker
that knows nothing of this program, must pass the file too.

Usage: png_check.py FILE.png > FILE.ppm; exit status 1 with the reason on
standard error when the file is not a good PNG.
"""
import shutil
import struct
import subprocess
import sys
import zlib


def fail(reason):
    sys.stderr.write("png_check: %s: %s\n" % (sys.argv[1], reason))
    sys.exit(1)


def chunks(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail("no PNG signature")
    at = 8
    while at < len(data):
        if at + 12 > len(data):
            fail("a chunk cut short at byte %d" % at)
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind = data[at + 4:at + 8]
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        if len(body) != length:
            fail("chunk %r cut short" % kind)
        if zlib.crc32(kind + body) != crc:
            fail("bad CRC in chunk %r at byte %d" % (kind, at))
        yield kind, body
        at += 12 + length


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


def unfilter(rows_data, width, height, pixel, stride):
    if len(rows_data) != height * (stride + 1):
        fail("%d bytes of rows for %d rows of %d" % (len(rows_data), height, stride + 1))
    out = bytearray()
    above = bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind = rows_data[start]
        line = bytearray(rows_data[start + 1:start + 1 + stride])
        if kind == 0:
            pass
        elif kind == 1:
            for i in range(pixel, stride):
                line[i] = (line[i] + line[i - pixel]) & 255
        elif kind == 2:
            for i in range(stride):
                line[i] = (line[i] + above[i]) & 255
        elif kind == 3:
            for i in range(stride):
                left = line[i - pixel] if i >= pixel else 0
                line[i] = (line[i] + (left + above[i]) // 2) & 255
        elif kind == 4:
            for i in range(stride):
                left = line[i - pixel] if i >= pixel else 0
                corner = above[i - pixel] if i >= pixel else 0
                line[i] = (line[i] + paeth(left, above[i], corner)) & 255
        else:
            fail("row %d has filter type %d" % (y, kind))
        out += line
        above = line
    return bytes(out)


def main():
    data = open(sys.argv[1], "rb").read()
    found = list(chunks(data))
    kinds = [kind for kind, _ in found]
    if not kinds or kinds[0] != b"IHDR" or kinds[-1] != b"IEND" or b"IDAT" not in kinds:
        fail("chunks %r: not IHDR, IDAT..., IEND" % kinds)
    first, last = kinds.index(b"IDAT"), len(kinds) - 1 - kinds[::-1].index(b"IDAT")
    if any(kind != b"IDAT" for kind in kinds[first:last + 1]):
        fail("IDAT chunks not one after another")
    width, height, depth, color, compression, filtering, interlace = struct.unpack(">IIBBBBB", found[0][1])
    if not (1 <= width < 2**31 and 1 <= height < 2**31):
        fail("size %d x %d" % (width, height))
    good_depths = {2: (8, 16), 0: (1, 2, 4, 8), 3: (1, 2, 4, 8)}  # RGB, gray, palette
    if depth not in good_depths.get(color, ()) or (compression, filtering, interlace) != (0, 0, 0):
        fail("IHDR depth %d, color %d, methods %d %d %d" % (depth, color, compression, filtering, interlace))
    if found[-1][1]:
        fail("IEND has data")
    palette = [body for kind, body in found if kind == b"PLTE"]
    if color == 3:
        # One palette, before the data, of 1 to 2^depth colours, each used.
        if len(palette) != 1 or kinds.index(b"PLTE") > first or len(palette[0]) % 3 != 0:
            fail("a palette image without one PLTE before its IDAT")
        palette = palette[0]
        if not 3 <= len(palette) <= 3 * (1 << depth):
            fail("PLTE of %d bytes at depth %d" % (len(palette), depth))
    elif palette:
        fail("PLTE in an image of color type %d" % color)
    stream = zlib.decompressobj()
    rows_data = stream.decompress(b"".join(body for kind, body in found if kind == b"IDAT"))
    if not stream.eof or stream.unused_data:
        fail("the zlib stream is not whole, or has bytes after its end")
    if color == 2:
        pixels = unfilter(rows_data, width, height, 3 * depth // 8, width * 3 * depth // 8)
    else:
        # Gray and palette: the rows' bytes are unfiltered a byte apart,
        # then each sample, leftmost in the high bits, is scaled to 8 bits
        # and written as red, green and blue, or is an entry of the palette.
        stride = (width * depth + 7) // 8
        packed = unfilter(rows_data, width, height, 1, stride)
        top = (1 << depth) - 1
        pixels = bytearray()
        for y in range(height):
            line = packed[y * stride:(y + 1) * stride]
            for x in range(width):
                bit = x * depth
                sample = (line[bit // 8] >> (8 - depth - bit % 8)) & top
                if color == 3:
                    if 3 * sample >= len(palette):
                        fail("row %d: index %d beyond the palette" % (y, sample))
                    pixels += palette[3 * sample:3 * sample + 3]
                else:
                    pixels += bytes((sample * 255 // top,)) * 3
            # The bits after the last pixel of a row are 0.
            last = width * depth
            if last % 8 and line[-1] & ((1 << (8 - last % 8)) - 1):
                fail("row %d has bits set after its last pixel" % y)
        depth = 8
    if shutil.which("pngcheck") is None:
        fail("pngcheck is not installed (apt-get install pngcheck)")
    checked = subprocess.run(["pngcheck", "-q", sys.argv[1]], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if checked.returncode != 0:
        fail("pngcheck: " + checked.stdout.decode(errors="replace").strip())
    sys.stdout.buffer.write(b"P6\n%d %d\n%d\n" % (width, height, 255 if depth == 8 else 65535))
    sys.stdout.buffer.write(pixels)


main()
