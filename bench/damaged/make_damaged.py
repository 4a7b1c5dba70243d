#!/usr/bin/env python3
"""Makes damaged cards: raw images where files of every kind are cut, overwritten, zeroed or
claim more than the card holds, each followed by intact files, and one FAT32 card filled,
formatted, partly refilled and formatted again. The files come from a folder made by
bench/card/make_card.py (DIR/files and DIR/manifest.tsv).

  make_damaged.py FILES_DIR OUT_DIR [--seed S] [--follow K]

Cards written to OUT_DIR (each with CARD.intact.tsv, the files lying whole and sector-aligned
on it, in the manifest's format, found by looking at the image itself):
  cut10, cut50, cut90  one file of every kind cut at 10, 50 or 90 % of its length, the rest of
                       its last sector left as the card had it, then K intact files
  overwritten          a file whose middle is overwritten by the start of another, its own
                       tail still behind that one, then K intact files
  claim                files whose size field claims more than the card holds (RIFF, BMP,
                       PNG, ZIP, ISO media, Matroska), then K intact files
  zeroed               a file of every kind with four sectors of zeros (unreadable sectors)
                       inside, then K intact files
  reformatted          FAT32: every file copied on, the card formatted, a third of the files
                       copied on again, formatted again
"""
import argparse
import hashlib
import os
import random
import shutil
import struct
import subprocess
import sys

SECTOR = 512
HEAD_BYTES = 4096


def read_manifest(directory):
    rows = []
    with open(os.path.join(directory, "manifest.tsv")) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            name, kind, size, digest, head = line.rstrip("\n").split("\t")
            rows.append({"name": name, "kind": kind, "size": int(size), "sha256": digest,
                         "head": head, "path": os.path.join(directory, "files", name)})
    return rows


def content(row):
    with open(row["path"], "rb") as f:
        return f.read()


def padded(data, rng):
    """Data and the rest of its last sector as a used card has it: bytes of older files."""
    slack = -len(data) % SECTOR
    return data + rng.randbytes(slack)


class Card:
    def __init__(self, rng):
        self.rng = rng
        self.parts = []

    def add(self, data):
        self.parts.append(padded(data, self.rng))

    def bytes(self):
        # A few sectors of old bytes at the end, so no file ends with the card.
        return b"".join(self.parts) + self.rng.randbytes(8 * SECTOR)


def damaged_kinds(rows, rng):
    """One file of every kind, chosen by the seed (the larger ones of a kind preferred: a cut
    into a few-sector file is little damage)."""
    by_kind = {}
    for row in rows:
        by_kind.setdefault(row["kind"], []).append(row)
    chosen = []
    for kind in sorted(by_kind):
        files = sorted(by_kind[kind], key=lambda r: r["size"])
        chosen.append(rng.choice(files[len(files) // 2:]))
    return chosen


def followers(rows, rng, count, exclude):
    pool = [r for r in rows if r["name"] not in exclude and r["size"] < 8 << 20]
    return rng.sample(pool, min(count, len(pool)))


def cut_card(rows, rng, percent, follow):
    card, used = Card(rng), set()
    for row in damaged_kinds(rows, rng):
        data = content(row)
        card.add(data[: max(1, len(data) * percent // 100)])
        used.add(row["name"])
        for other in followers(rows, rng, follow, used | {row["name"]}):
            card.add(content(other))
    return card.bytes()


def overwritten_card(rows, rng, follow):
    card = Card(rng)
    for row in damaged_kinds(rows, rng):
        data = content(row)
        if len(data) < 4 * SECTOR:
            continue
        middle = len(data) // 2 // SECTOR * SECTOR
        other = followers(rows, rng, 1, {row["name"]})[0]
        inner = padded(content(other), rng)
        # The other file lands on sectors of this one; this one's tail stays behind it.
        card.parts.append(data[:middle] + inner + padded(data[middle + len(inner):], rng))
        for extra in followers(rows, rng, follow, {row["name"], other["name"]}):
            card.add(content(extra))
    return card.bytes()


def claim_too_large(data, kind):
    """The file with one size field claiming more than any card holds; None for kinds whose
    layout this does not know."""
    data = bytearray(data)
    if data[:4] in (b"RIFF",):
        struct.pack_into("<I", data, 4, 0xFFFFFFF0)
    elif data[:2] == b"BM":
        struct.pack_into("<I", data, 2, 0xFFFFFFF0)
    elif data[:8] == b"\x89PNG\r\n\x1a\n":
        # The chunk after IHDR.
        struct.pack_into(">I", data, 33, 0x7FFFFFF0)
    elif data[4:8] == b"ftyp":
        size = struct.unpack_from(">I", data, 0)[0]
        struct.pack_into(">I", data, size, 0xFFFFFFF0)
    elif data[:4] == b"PK\x03\x04" and not data[6] & 8:
        struct.pack_into("<I", data, 18, 0xFFFFFFF0)
    elif data[:4] == b"\x1a\x45\xdf\xa3" and b"\x18\x53\x80\x67\x01" in data[:64]:
        # The Segment's size, written in 8 bytes by ffmpeg and mkvmerge: 2^48 bytes.
        at = data.index(b"\x18\x53\x80\x67\x01") + 4
        data[at:at + 8] = b"\x01\x01" + bytes(6)
    else:
        return None
    return bytes(data)


def claim_card(rows, rng, follow):
    card = Card(rng)
    for row in damaged_kinds(rows, rng):
        data = claim_too_large(content(row), row["kind"])
        if data is None:
            continue
        card.add(data)
        for other in followers(rows, rng, follow, {row["name"]}):
            card.add(content(other))
    return card.bytes()


def zeroed_card(rows, rng, follow):
    card = Card(rng)
    for row in damaged_kinds(rows, rng):
        data = content(row)
        if len(data) < 8 * SECTOR:
            continue
        at = len(data) // 2 // SECTOR * SECTOR
        card.add(data[:at] + bytes(4 * SECTOR) + data[at + 4 * SECTOR:])
        for other in followers(rows, rng, follow, {row["name"]}):
            card.add(content(other))
    return card.bytes()


def reformatted_card(rows, rng, image, work):
    for tool in ("mkfs.vfat", "mcopy"):
        if shutil.which(tool) is None:
            print(f"make_damaged.py: {tool} is not installed; no reformatted card", file=sys.stderr)
            return False
    total = sum(r["size"] for r in rows)
    size_mib = max(64, int(total * 1.3) >> 20)
    if os.path.exists(image):
        os.remove(image)
    subprocess.run(["mkfs.vfat", "-F", "32", "-s", "1", "-C", image, str(size_mib * 1024)],
                   check=True, stdout=subprocess.DEVNULL)
    first = rows[:]
    rng.shuffle(first)
    for row in first:
        subprocess.run(["mcopy", "-i", image, row["path"], "::" + row["name"]], check=True)
    # A quick format keeps the data; the same card is then used again for fewer files.
    subprocess.run(["mkfs.vfat", "-F", "32", "-s", "1", image], check=True, stdout=subprocess.DEVNULL)
    again = rng.sample(rows, len(rows) // 3)
    for row in again:
        subprocess.run(["mcopy", "-i", image, row["path"], "::" + row["name"]], check=True)
    subprocess.run(["mkfs.vfat", "-F", "32", "-s", "1", image], check=True, stdout=subprocess.DEVNULL)
    return True


def intact_files(image, rows):
    """The files that lie whole on the card at a sector's start, found by their first bytes
    and checked by their digest."""
    by_start = {}
    for row in rows:
        with open(row["path"], "rb") as f:
            by_start.setdefault(f.read(16), []).append(row)
    found = {}
    with open(image, "rb") as f:
        card = f.read()
    for at in range(0, len(card) - 16, SECTOR):
        for row in by_start.get(card[at:at + 16], ()):
            if row["name"] in found:
                continue
            if hashlib.sha256(card[at:at + row["size"]]).hexdigest() == row["sha256"]:
                found[row["name"]] = row
    return [found[r["name"]] for r in rows if r["name"] in found]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("files_dir")
    parser.add_argument("out_dir")
    parser.add_argument("--seed", type=int, default=2026)
    parser.add_argument("--follow", type=int, default=3, help="intact files after each damaged one")
    parser.add_argument("--cards", default="cut10,cut50,cut90,overwritten,claim,zeroed,reformatted")
    args = parser.parse_args()
    rows = read_manifest(args.files_dir)
    os.makedirs(args.out_dir, exist_ok=True)
    for name in args.cards.split(","):
        rng = random.Random(f"{args.seed}-{name}")
        image = os.path.join(args.out_dir, name + ".img")
        if name.startswith("cut"):
            data = cut_card(rows, rng, int(name[3:]), args.follow)
        elif name == "overwritten":
            data = overwritten_card(rows, rng, args.follow)
        elif name == "claim":
            data = claim_card(rows, rng, args.follow)
        elif name == "zeroed":
            data = zeroed_card(rows, rng, args.follow)
        elif name == "reformatted":
            data = None
            if not reformatted_card(rows, rng, image, args.out_dir):
                continue
        else:
            parser.error(f"unknown card {name}")
        if data is not None:
            with open(image, "wb") as f:
                f.write(data)
        intact = intact_files(image, rows)
        with open(os.path.join(args.out_dir, name + ".intact.tsv"), "w") as f:
            for row in intact:
                f.write("\t".join([row["name"], row["kind"], str(row["size"]), row["sha256"],
                                   row["head"]]) + "\n")
        print(f"{name}: {os.path.getsize(image) >> 20} MiB, {len(intact)} intact files")


if __name__ == "__main__":
    main()
