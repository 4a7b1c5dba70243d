#!/usr/bin/env bash
# Failing-card benchmark: marrowind-scan over a card served through FUSE (the test harness
# faulty_image_fs) with scattered unreadable sectors, against the same card without them.
#   - bytes read: every readable sector once, so at most 1.05 x the card's size;
#   - failed reads: each unreadable sector 1 + retries times on its own, plus the larger reads
#     that narrow it down (about log2 of the chunk each);
#   - time: with every failed read taking --fail-ms, the faulty scan takes at most 1.05 x the
#     clean scan plus the failed reads' time.
#
#   bench/faults/run.sh [--bin DIR] [--size-mib N] [--bad N] [--fail-ms N] [--retries N]
#
# DIR holds marrowind-scan, marrowind.ini and faulty_image_fs (default: build/bin). Needs
# /dev/fuse, fusermount3 and hyperfine. Defaults: a 64 MiB card, 100 bad sectors, 50 ms per
# failed read, 1 retry.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin="$here/../../build/bin"
size_mib=64
bad=100
fail_ms=50
retries=1
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) bin=$2; shift 2 ;;
    --size-mib) size_mib=$2; shift 2 ;;
    --bad) bad=$2; shift 2 ;;
    --fail-ms) fail_ms=$2; shift 2 ;;
    --retries) retries=$2; shift 2 ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
scanner="$bin/marrowind-scan"
harness="$bin/faulty_image_fs"
for tool in "$scanner" "$harness"; do
  [ -x "$tool" ] || { echo "run.sh: $tool is missing (build the project with its tests)" >&2; exit 2; }
done
command -v hyperfine >/dev/null || { echo "run.sh: hyperfine is needed" >&2; exit 2; }
[ -e /dev/fuse ] || { echo "run.sh: /dev/fuse is needed" >&2; exit 2; }

work=$(mktemp -d /tmp/marrowind-faults.XXXXXX)
mnt="$work/mnt"
mkdir -p "$mnt"
cleanup() {
  fusermount3 -u "$mnt" 2>/dev/null || umount -l "$mnt" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

sectors=$((size_mib * 2048))
# A card of pseudo-random bytes with a JPEG-like header every 2 MiB, so files are opened and
# written as on a real card; the bad sectors are spread evenly with a fixed seed.
python3 - "$work/card.raw" "$sectors" "$bad" >"$work/bad.txt" <<'EOF'
import random, sys
path, sectors, bad = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(7)
with open(path, "wb") as out:
    for block in range(sectors // 4096):
        data = bytearray(rng.randbytes(4096 * 512))
        data[0:11] = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00"
        out.write(data)
picked = sorted(rng.sample(range(sectors), bad))
print(",".join(f"{s * 512}-{s * 512 + 511}" for s in picked))
EOF

stats() { # bytes_read reads failed_reads from the stats file
  python3 -c 'import struct,sys; r,f,b,_=struct.unpack("<4Q",open(sys.argv[1],"rb").read(32)); print(b, r, f)' "$work/stats.bin"
}
serve() { # [--bad=...]
  "$harness" --image="$work/card.raw" --stats="$work/stats.bin" "$@" "$mnt"
}
serve
hyperfine --runs 3 --warmup 1 --export-json "$work/clean.json" \
  "rm -rf $work/out; $scanner --catalogue $bin/marrowind.ini --retries $retries $mnt/disk.img $work/out" >/dev/null
clean=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$work/clean.json")
fusermount3 -u "$mnt"

serve --bad="$(cat "$work/bad.txt")" --fail-delay-us=$((fail_ms * 1000))
hyperfine --runs 1 --export-json "$work/faulty.json" \
  "rm -rf $work/out; $scanner --catalogue $bin/marrowind.ini --retries $retries $mnt/disk.img $work/out" >/dev/null
faulty=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$work/faulty.json")
read -r bytes reads failed < <(stats)

python3 - "$sectors" "$bad" "$retries" "$fail_ms" "$clean" "$faulty" "$bytes" "$reads" "$failed" <<'EOF'
import math, sys
sectors, bad, retries, fail_ms = map(int, sys.argv[1:5])
clean, faulty = float(sys.argv[5]), float(sys.argv[6])
bytes_read, reads, failed = map(int, sys.argv[7:10])
size = sectors * 512
singles = bad * (1 + retries)
larger = failed - singles
budget = 1.05 * (clean + failed * fail_ms / 1000)
print(f"card: {size >> 20} MiB, {bad} unreadable sectors, {retries} retries, {fail_ms} ms per failed read")
print(f"bytes read:   {bytes_read} = {bytes_read / size:.4f} x the card (goal <= 1.05)")
print(f"failed reads: {failed} ({singles} single-sector, {larger} larger; "
      f"about {larger / bad:.1f} larger per bad sector, log2(5000) = {math.log2(5000):.1f})")
print(f"time:         clean {clean:.2f} s, faulty {faulty:.2f} s; "
      f"clean + failed reads' time = {clean + failed * fail_ms / 1000:.2f} s; "
      f"ratio {faulty / (clean + failed * fail_ms / 1000):.3f} (goal <= 1.05)")
EOF
