#!/usr/bin/env python3
"""Tells which files of a test card a scan brought back, from the card's manifest and the
scan's output folder.

  check_card.py MANIFEST OUTPUT_DIR [--min-exact P] [--min-whole P] [--max-output-ratio R]
                [--structures NAMES] [--json FILE] [--quiet]

Each original file is
  exact   when an output file holds exactly its bytes,
  whole   when an output file starts with its bytes and goes on after them,
  missed  otherwise (cut short, split, or inside another output file).
Outputs are paired with originals by a hash of their first 4 KiB (of the original's length,
for originals shorter than that). Prints the counts and rates, each kind of file that was
not exact, and the outputs' bytes against the originals' bytes. With thresholds (percent,
and a ratio), exits 1 when a rate is below its threshold or the output ratio above its own.
With --structures (the structures a scanner can follow, comma-separated), the exact rate is
that of the files of those structures: the others run to the next header by design.
"""
import argparse
import collections
import hashlib
import json
import os
import sys

HEAD_BYTES = 4096
# The structure that tells where a file of each kind ends, by the start of the kind's name.
STRUCTURES = [("jpeg", "jpeg"), ("png", "png"), ("gif", "gif"), ("bmp", "bmp"), ("tiff", "tiff"),
              ("webp", "riff"), ("wav", "riff"), ("heic", "isobmff"), ("avif", "isobmff"),
              ("pdf", "pdf"), ("ogg", "ogg"), ("opus", "ogg"), ("mp3", "mp3"), ("zip", "zip"),
              ("ooxml", "zip"), ("opendocument", "zip"), ("jar", "zip"), ("ole", "ole"),
              ("sqlite", "sqlite"), ("gzip", "gzip"), ("bzip2", "bzip2"), ("xz", "xz"),
              ("7z", "7z"), ("elf", "elf"), ("mp4", "isobmff"), ("mov", "isobmff"),
              ("mkv", "matroska"), ("webm", "matroska"), ("avi", "riff"), ("mpeg-ps", "mpegps"),
              ("pe", "pe"), ("flac", "flac")]


def structure_of(kind):
    return next((s for start, s in STRUCTURES if kind.startswith(start)), "")


def read_manifest(path):
    rows = []
    with open(path) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            name, kind, size, digest, head = line.rstrip("\n").split("\t")
            rows.append({"name": name, "kind": kind, "size": int(size), "sha256": digest, "head": head})
    return rows


def prefix_sha256(path, length):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while length > 0:
            block = f.read(min(length, 1 << 20))
            if not block:
                break
            digest.update(block)
            length -= len(block)
    return digest.hexdigest()


# What the scanner writes beside the recovered files: its report and its resume state.
SCANNER_OWN_FILES = {"report.xml", "marrowind-resume.state"}


def classify(originals, output_dir):
    by_head = collections.defaultdict(list)
    for row in originals:
        by_head[(min(row["size"], HEAD_BYTES), row["head"])].append(row)
    head_lengths = sorted({length for length, _ in by_head})
    best = {}  # original name -> ("exact" | "whole", output path)
    outputs, output_bytes, unpaired = 0, 0, 0
    for folder, _, names in os.walk(output_dir):
        for name in names:
            if folder == output_dir and name in SCANNER_OWN_FILES:
                continue
            path = os.path.join(folder, name)
            size = os.path.getsize(path)
            outputs += 1
            output_bytes += size
            with open(path, "rb") as f:
                head = f.read(HEAD_BYTES)
            paired = False
            for length in head_lengths:
                if length > len(head):
                    break
                key = (length, hashlib.sha256(head[:length]).hexdigest())
                for row in by_head.get(key, ()):
                    if size < row["size"] or best.get(row["name"], ("",))[0] == "exact":
                        continue
                    if prefix_sha256(path, row["size"]) != row["sha256"]:
                        continue
                    paired = True
                    best[row["name"]] = ("exact" if size == row["size"] else "whole", path)
            unpaired += not paired
    return best, outputs, output_bytes, unpaired


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("manifest")
    parser.add_argument("output_dir")
    parser.add_argument("--min-exact", type=float, help="percent of files back at exact size")
    parser.add_argument("--min-whole", type=float, help="percent of files back whole (exact or longer)")
    parser.add_argument("--max-output-ratio", type=float, help="outputs' bytes over the originals' bytes")
    parser.add_argument("--structures", help="the structures the scanner follows, comma-separated")
    parser.add_argument("--json", help="write the figures to this file as well")
    parser.add_argument("--quiet", action="store_true", help="list the missed files only, not the whole ones")
    args = parser.parse_args()

    originals = read_manifest(args.manifest)
    best, outputs, output_bytes, unpaired = classify(originals, args.output_dir)
    total = len(originals)
    original_bytes = sum(r["size"] for r in originals)
    counts = collections.Counter(best.get(r["name"], ("missed",))[0] for r in originals)
    exact_rate = 100.0 * counts["exact"] / total
    followed = originals
    if args.structures is not None:
        known = set(filter(None, args.structures.split(",")))
        followed = [r for r in originals if structure_of(r["kind"]) in known]
    followed_exact = sum(best.get(r["name"], ("",))[0] == "exact" for r in followed)
    followed_rate = 100.0 * followed_exact / len(followed) if followed else 100.0
    whole_rate = 100.0 * (counts["exact"] + counts["whole"]) / total
    ratio = output_bytes / original_bytes if original_bytes else 0.0

    per_kind = collections.defaultdict(collections.Counter)
    for r in originals:
        per_kind[r["kind"]][best.get(r["name"], ("missed",))[0]] += 1
    print(f"files: {total}, exact {counts['exact']}, whole {counts['whole']}, missed {counts['missed']}")
    print(f"exact: {exact_rate:.2f} %   whole: {whole_rate:.2f} %")
    if args.structures is not None:
        print(f"exact among the {len(followed)} files of the structures followed: {followed_rate:.2f} %")
    print(f"output: {outputs} files, {output_bytes} bytes = {ratio:.3f} x the originals' "
          f"{original_bytes} bytes; {unpaired} outputs hold no original's start")
    print(f"{'kind':24s} {'files':>6s} {'exact':>6s} {'whole':>6s} {'missed':>6s}")
    for kind in sorted(per_kind):
        c = per_kind[kind]
        mark = "" if c["exact"] == sum(c.values()) else "   <- not all exact"
        print(f"{kind:24s} {sum(c.values()):6d} {c['exact']:6d} {c['whole']:6d} {c['missed']:6d}{mark}")
    for r in originals:
        verdict, path = best.get(r["name"], ("missed", None))
        if verdict == "whole" and not args.quiet:
            extra = os.path.getsize(path) - r["size"]
            print(f"  whole  {r['name']} ({r['size']} bytes) in {os.path.basename(path)}, {extra} bytes more")
        elif verdict == "missed":
            print(f"  missed {r['name']} ({r['size']} bytes)")

    figures = {"files": total, "exact": counts["exact"], "whole": counts["whole"], "missed": counts["missed"],
               "exact_percent": exact_rate, "followed_exact_percent": followed_rate, "whole_percent": whole_rate, "outputs": outputs,
               "output_bytes": output_bytes, "original_bytes": original_bytes, "output_ratio": ratio,
               "per_kind": {k: dict(c) for k, c in per_kind.items()},
               "verdicts": {r["name"]: best.get(r["name"], ("missed",))[0] for r in originals}}
    if args.json:
        with open(args.json, "w") as f:
            json.dump(figures, f, indent=1)

    failed = []
    if args.min_exact is not None and followed_rate < args.min_exact:
        failed.append(f"exact {followed_rate:.2f} % is below {args.min_exact} %")
    if args.min_whole is not None and whole_rate < args.min_whole:
        failed.append(f"whole {whole_rate:.2f} % is below {args.min_whole} %")
    if args.max_output_ratio is not None and ratio > args.max_output_ratio:
        failed.append(f"output ratio {ratio:.3f} is above {args.max_output_ratio}")
    for line in failed:
        print("FAILED: " + line)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
