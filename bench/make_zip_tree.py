#!/usr/bin/env python3
# Writes a deterministic tree of files of mixed compressibility for the extraction benchmarks.
"""Usage: make_zip_tree.py DIR [SCALE]

SCALE (default 1.0) multiplies the file counts; 1.0 gives about 3,000 files and
300 MiB: text-like files, repetitive log files, incompressible random files and
many tiny files, spread over a few levels of directories. The same seed gives
the same bytes on every machine, so runs stay comparable.
"""
import math
import os
import random
import sys

SEED = 20240611


def log_uniform(rng, lo, hi):
    return int(math.exp(rng.uniform(math.log(lo), math.log(hi))))


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    root = sys.argv[1]
    scale = float(sys.argv[2]) if len(sys.argv) == 3 else 1.0
    rng = random.Random(SEED)

    # Words with a Zipf-like frequency, so deflate finds text-like redundancy.
    letters = "etaoinshrdlcumwfgypbvkjxqz"
    vocab = ["".join(rng.choices(letters, weights=range(26, 0, -1), k=rng.randint(2, 11))) for _ in range(6000)]
    weights = [1.0 / (i + 1) for i in range(len(vocab))]
    pool = []
    for _ in range(40000):
        words = rng.choices(vocab, weights=weights, k=rng.randint(3, 16))
        pool.append((" ".join(words) + ".\n").encode())

    def text(size):
        lines = rng.choices(pool, k=size // 50 + 1)
        return b"".join(lines)[:size]

    def log(size):
        out, n, t = [], 0, rng.randint(0, 10**6)
        while n < size:
            t += rng.randint(0, 3)
            line = "%010d INFO worker-%d request id=%d path=/api/v1/items/%d status=200 bytes=%d\n" % (
                t, rng.randint(0, 7), t * 3, rng.randint(0, 999), rng.randint(100, 9999))
            out.append(line.encode())
            n += len(line)
        return b"".join(out)[:size]

    # (count, extension, smallest, largest, maker)
    kinds = [
        (600, "cfg", 1, 1024, text),
        (2000, "txt", 1 << 10, 64 << 10, text),
        (250, "md", 64 << 10, 2 << 20, text),
        (100, "log", 64 << 10, 1 << 20, log),
        (80, "bin", 128 << 10, 4 << 20, rng.randbytes),
    ]
    dirs = [""]
    for a in range(12):
        dirs.append("d%02d" % a)
        for b in range(rng.randint(1, 5)):
            dirs.append("d%02d/sub %d" % (a, b))
            if rng.random() < 0.3:
                dirs.append("d%02d/sub %d/deep" % (a, b))
    for d in dirs:
        os.makedirs(os.path.join(root, d), exist_ok=True)

    total = files = 0
    for count, ext, lo, hi, maker in kinds:
        for i in range(max(1, round(count * scale))):
            size = log_uniform(rng, lo, hi)
            path = os.path.join(root, rng.choice(dirs), "%s-%04d.%s" % (ext, i, ext))
            with open(path, "wb") as f:
                f.write(maker(size))
            total += size
            files += 1
    print("%d files, %.1f MiB" % (files, total / (1 << 20)))


if __name__ == "__main__":
    main()
