#!/usr/bin/env python3
"""Writes the hand-made part of the stored fuzz corpora (fuzz/corpus/).

The seeds are small: member streams of a few records, names that probe the
refusal rules, the compressed streams of the test fixtures, and archive
images around the header search. Run from the repository root; the output
is committed, so CI does not need this script.
"""
import glob
import os
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
CORPUS = os.path.join(ROOT, "fuzz", "corpus")
MAGIC = b"KX7SFX Header\0"


def write(target, name, data):
    os.makedirs(os.path.join(CORPUS, target), exist_ok=True)
    with open(os.path.join(CORPUS, target, name), "wb") as f:
        f.write(data)


def xor16(data):
    x = 0
    for i, b in enumerate(data):
        x ^= b << (8 * (i % 2))
    return x


def member(name, data, attributes=0x20, damage=0, header_length=None):
    check = (len(data) + ((xor16(data) ^ 0xA55A) << 16)) & 0xFFFFFFFF
    header = struct.pack("<HHHII", attributes, 0x2095, 0x14A0, check ^ damage, len(data)) + name
    if header_length is not None:
        header = header[:header_length]
    return bytes([len(header)]) + header + data


def config_header(last_volume=0, file_count=1, banner_length=0, tag_a=0x3746, tag_b=0xAC28):
    return (MAGIC + b"\0\xef\x36\0\0" + struct.pack("<hI", last_volume, file_count) + bytes(4) +
            struct.pack("<HHHH", tag_a, tag_b, 0, banner_length))


def fixture_streams():
    for path in sorted(glob.glob(os.path.join(ROOT, "tests/fixtures/samples/*/archive.bin"))):
        data = open(path, "rb").read()
        i = data.find(MAGIC[:13], 12000)
        while i >= 0 and struct.unpack("<HH", data[i + 29:i + 33]) != (0x3746, 0xAC28):
            i = data.find(MAGIC[:13], i + 1)
        yield os.path.basename(os.path.dirname(path)), data, i


def main():
    # Member streams. Byte 0 picks how many chunk-size bytes follow.
    streams = {
        "one": member(b"A.TXT", b"abc"),
        "several": member(b"DIR\\A.TXT", b"x" * 700) + member(b"EMPTY", b"") +
                   member(b"B/C.BIN", bytes(range(256)) * 3),
        "refused": member(b"..\\UP", b"up") + member(b"\\ROOT", b"r") + member(b"C:X", b"c") +
                   member(b"OK", b"ok"),
        "damaged": member(b"D.TXT", b"damaged", damage=0x10000),
        "short_headers": b"".join(member(b"", b"", header_length=n) for n in range(0, 14)),
        "cut": member(b"LONG.BIN", b"z" * 5000)[:3000],
        "nul_name": member(b"N\0HIDDEN", b"n"),
    }
    for name, stream in streams.items():
        write("member_stream", name, bytes([3, 0x05, 0x81, 0x40]) + stream)

    names = [b"A.TXT", b"DIR\\SUB\\F", b"a/b/c", b"..", b"..\\x", b"a\\..\\..\\x", b"a/../b",
             b"\\abs", b"/abs", b"C:x", b"C:\\x", b"...", b"a..b", b".\\.\\f", b"a\\\\b",
             b"x\\..", b"." , b"\x1b[2J", b"n\0after"]
    for i, n in enumerate(names):
        write("names", "name%02d" % i, n)

    # Compressed streams of the fixtures; the long ones cut (then damaged).
    for sample, data, i in fixture_streams():
        stream = data[i + 37:]
        write("decode", sample, stream[:8192])

    # Archive payloads (banner, header, stream; the targets put 12,000
    # bytes of image in front), cut to 12,000 bytes.
    for sample, data, i in fixture_streams():
        if sample.startswith(("01", "04", "05", "06", "08")):
            banner_length = struct.unpack("<H", data[i + 35:i + 37])[0]
            write("extract", sample, data[i - banner_length:][:12000])
            write("tool", sample, data[i - banner_length:][:12000])

    # Archive images: the fixtures' own (cut behind a little of the stream)
    # and small made ones around the search's start and window seams.
    for sample, data, i in fixture_streams():
        if sample.startswith(("01", "07", "08")):
            write("header", sample, data[:i + 37 + 64])
    filler = b"x" * 12000
    write("header", "at_start", filler + config_header() + bytes(6))
    write("header", "banner", filler + b"banner text\0rest" + config_header(banner_length=16))
    write("header", "wrong_tags", filler + config_header(tag_a=0) + config_header())
    write("header", "seam", b"y" * (12000 + 7936 + 100) + config_header())
    write("header", "banner_past_start", filler + config_header(banner_length=65535))
    write("header", "too_short", b"x" * 11990 + config_header())


if __name__ == "__main__":
    main()
