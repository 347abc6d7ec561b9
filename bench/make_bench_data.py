#!/usr/bin/env python3
# Writes the deterministic inputs of bench.sh besides the mixed tree: one incompressible file, and a tree of tiny files.
"""Usage: make_bench_data.py blob FILE MIB
       make_bench_data.py tiny DIR COUNT
       make_bench_data.py small DIR COUNT
       make_bench_data.py empty-zip FILE COUNT

blob writes MIB mebibytes of seeded pseudo-random bytes; tiny writes COUNT
files of 10 to 200 bytes, a thousand to a directory; small writes COUNT files
of 10 bytes to 3 KiB, a thousand to a directory; empty-zip writes a ZIP
archive of COUNT empty files, a thousand to a folder, without making them on
disk first. The same seed gives the same bytes on every machine, so runs stay
comparable.
"""
import os
import random
import sys
import zipfile

SEED = 20261215


def blob(path, mib):
    rng = random.Random(SEED)
    with open(path, "wb") as out:
        for _ in range(mib):
            out.write(rng.randbytes(1 << 20))


def many(root, count, name, content):
    """COUNT files named NAME % i, a thousand to a directory, holding CONTENT(rng, i)."""
    rng = random.Random(SEED)
    for i in range(count):
        folder = os.path.join(root, "dir%03d" % (i // 1000))
        if i % 1000 == 0:
            os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name % i), "wb") as out:
            out.write(content(rng, i))


def tiny(root, count):
    many(root, count, "f%06d.txt", lambda rng, i: (("tiny file %d " % i) * rng.randint(1, 12) + "\n").encode())


def small(root, count):
    many(root, count, "s%06d.bin", lambda rng, i: rng.randbytes(rng.randint(10, 3072)))


def empty_zip(path, count):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED, allowZip64=True) as archive:
        for i in range(count):
            entry = zipfile.ZipInfo("dir%04d/e%07d" % (i // 1000, i), (2026, 12, 15, 0, 0, 0))
            entry.external_attr = 0o644 << 16
            archive.writestr(entry, b"")


def main():
    makers = {"blob": blob, "tiny": tiny, "small": small, "empty-zip": empty_zip}
    if len(sys.argv) != 4 or sys.argv[1] not in makers:
        sys.exit(__doc__)
    makers[sys.argv[1]](sys.argv[2], int(sys.argv[3]))


if __name__ == "__main__":
    main()
