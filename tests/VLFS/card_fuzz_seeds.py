#!/usr/bin/env python3
"""Seeds for the card-image fuzzer (CardImageFuzzer.cpp, which describes the
input format): small ext2 images made by mke2fs with 1, 2 and 4 KiB blocks
and an ext3 one with 1 KiB blocks, each with part sizes that are whole
blocks and part sizes that are not (a whole number of KiB that is no whole
number of blocks among them), mounted read-only and read-write.

    card_fuzz_seeds.py <mke2fs> <seed folder>
"""
import os
import struct
import subprocess
import sys
import tempfile

KIB = 1024


def content(folder):
    os.makedirs(os.path.join(folder, "maps", "sub"))
    with open(os.path.join(folder, "rsid.dat"), "wb") as f:
        f.write(b"RSID-0001\n")
    with open(os.path.join(folder, "maps", "big.bin"), "wb") as f:
        f.write(bytes((i * 7 + i // 251) & 0xFF for i in range(40 * KIB)))
    for i in range(12):
        with open(os.path.join(folder, "maps", "sub", "f%d.txt" % i), "wb") as f:
            f.write(b"%d\n" % i)


def chunks(image):
    """The non-zero 256-byte pieces of the image, adjacent ones merged."""
    records = []
    piece = 256
    start = None
    for at in range(0, len(image) + piece, piece):
        zero = at >= len(image) or not any(image[at:at + piece])
        if not zero and start is None:
            start = at
        if (zero or at - (start or 0) >= 60000) and start is not None:
            records.append((start, image[start:min(at, len(image))]))
            start = None if zero else at
    return records


def seed(image, stride, writable):
    stride %= len(image)
    out = struct.pack("<IHHB", len(image), stride // KIB, stride % KIB, 1 if writable else 0)
    for offset, data in chunks(image):
        out += struct.pack("<IH", offset, len(data)) + data
    return out


def main():
    mke2fs, folder = sys.argv[1], sys.argv[2]
    os.makedirs(folder, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "content")
        content(source)
        kinds = [("ext2", 1024, 256 * KIB, []), ("ext2", 2048, 256 * KIB, []), ("ext2", 4096, 512 * KIB, []),
                 # A journal takes 1024 blocks at least: only 1 KiB blocks
                 # leave room for one in an image of this size.
                 ("ext3", 1024, 3 * 1024 * KIB, ["-J", "size=1"])]
        for kind, block, size, options in kinds:
            path = os.path.join(work, "image")
            if os.path.exists(path):
                os.remove(path)
            subprocess.run([mke2fs, "-q", "-F", "-t", kind, "-b", str(block), "-N", "64", "-d", source] + options
                           + [path, str(size // KIB) + "k"], check=True, stdout=subprocess.DEVNULL)
            with open(path, "rb") as f:
                image = f.read()
            # One part; parts of whole blocks; parts of whole KiB but not of
            # whole blocks; parts of no whole KiB.
            strides = {size, 64 * KIB, 64 * KIB + block, 64 * KIB + KIB, 64 * KIB + 3 * KIB, 64 * KIB + 512,
                       size // 3 + KIB}
            for stride in sorted(strides):
                for writable in (False, True):
                    name = "%s-%dk-blocks-parts-%d-%s" % (kind, block // KIB, stride, "rw" if writable else "ro")
                    with open(os.path.join(folder, name), "wb") as f:
                        f.write(seed(image, stride, writable))


if __name__ == "__main__":
    main()
