#!/usr/bin/env python3
"""Lays sample files end to end, each at a sector boundary, with random data between some of
them, until the image reaches the size asked for. The image begins with a file, so every
sector of it belongs to some recovered file."""
import os
import random
import sys


def main():
    if len(sys.argv) < 4:
        sys.exit("usage: make_image.py IMAGE SIZE_BYTES SAMPLE...")
    image, size, samples = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    blobs = [open(path, "rb").read() for path in samples]
    rng = random.Random(2026)
    written = 0
    with open(image + ".part", "wb") as out:
        while written < size:
            blob = blobs[rng.randrange(len(blobs))]
            piece = blob + b"\0" * (-len(blob) % 512)
            if rng.random() < 0.3:  # unrecognisable data that stays with the file before it
                piece += os.urandom(rng.randrange(1, 2048) * 512)
            piece = piece[: size - written]
            out.write(piece)
            written += len(piece)
    os.replace(image + ".part", image)


main()
