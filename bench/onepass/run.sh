#!/usr/bin/env bash
# One pass: what --image costs, and what a resume reads again.
#   1. The evidence card (bench/card, 1 GiB, 4 KiB clusters) scanned by marrowind-scan without
#      and with --image (the image in the same folder as the output, so on the same disk),
#      against `dd if=CARD of=COPY bs=1M` in the same hyperfine run. Goal: with/without <= 1.10.
#      Peak resident memory of both (GNU time): the image adds no buffer.
#   2. Resume: a scan with --image, and one without, are each killed (SIGKILL) at KILLS random
#      moments and continued with --resume each time, the card served through the FUSE
#      harness (tests/support/faulty_image_fs, built into DIR), which logs every read. What the continued scan
#      reads again from the card is what both scans read; it is compared with the span of the
#      file that was open (from its header, as the state names it, to the last sector the
#      killed scan read). Goal: with the image only what was read but not yet in the image's
#      map (the chunks read ahead); without it, never more than that span.
#
#   bench/onepass/run.sh [--bin DIR] [--harness FILE] [--work DIR] [--runs N] [--kills N]
#                        [--size-mib N] [--fill-mib N] [--resume-only]
#
# DIR holds marrowind-scan and marrowind.ini (default: build/bin); WORK (default
# /tmp/marrowind-card) is shared with bench/card/run.sh, whose card is made there once.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin="$here/../../build/bin"
harness=""
work=/tmp/marrowind-card
runs=5
kills=5
size_mib=1024
fill_mib=640
resume_only=0
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) bin=$2; shift 2 ;;
    --harness) harness=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --kills) kills=$2; shift 2 ;;
    --size-mib) size_mib=$2; shift 2 ;;
    --fill-mib) fill_mib=$2; shift 2 ;;
    --resume-only) resume_only=1; shift ;;
    -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
scanner="$bin/marrowind-scan"
harness=${harness:-$bin/faulty_image_fs}
[ -x "$scanner" ] || { echo "run.sh: no marrowind-scan in $bin (build it first, or give --bin)" >&2; exit 2; }
for tool in hyperfine mkfs.vfat mcopy python3; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is needed" >&2; exit 2; }
done
[ -x "$harness" ] || { echo "run.sh: no FUSE harness at $harness (build faulty_image_fs, or give --harness)" >&2; exit 2; }
command -v fusermount3 >/dev/null || { echo "run.sh: fusermount3 (package fuse3) is needed" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "run.sh: GNU time (/usr/bin/time, package time) is needed" >&2; exit 2; }

mkdir -p "$work"
work=$(cd "$work" && pwd)
card_py="$here/../card/make_card.py"
python3 "$card_py" files "$work" --bytes $((fill_mib * 1024 * 1024)) --big-every 60
image="$work/card-4k.img"
if [ ! -f "$image" ] || [ "$image" -ot "$work/manifest.tsv" ]; then
  python3 "$card_py" image "$work" "$image" --size-mib "$size_mib" --cluster-sectors 8 --copies 1
fi
python3 "$card_py" catalogue "$bin/marrowind.ini" "$work/cut.ini" --search ELF
scan="'$scanner' --catalogue '$work/cut.ini'"
out="$work/onepass"

if [ "$resume_only" = 0 ]; then
  echo "== --image on $image"
  hyperfine --warmup 1 --runs "$runs" --export-json "$work/onepass.json" \
    --prepare "rm -rf '$out'; mkdir -p '$out'; cat '$image' >/dev/null; sync" \
    -n dd "dd if='$image' of='$out/copy.img' bs=1M status=none" \
    -n scan "$scan '$image' '$out/files' >/dev/null 2>&1" \
    -n scan-image "$scan --image '$out/card.img' '$image' '$out/files' >/dev/null 2>&1"
  rss() { # EXTRA-ARGS
    rm -rf "$out"; mkdir -p "$out"
    eval "/usr/bin/time -v -o '$work/time.txt' $scan $1 '$image' '$out/files'" >/dev/null 2>&1
    sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt"
  }
  rss_plain=$(rss "")
  rss_image=$(rss "--image '$out/card.img'")
  cmp -s "$image" "$out/card.img" && same=yes || same=no
fi

echo "== resume after SIGKILL, $kills times with the image and $kills times without"
rm -rf "$out"; mkdir -p "$out"
# The card is served through the FUSE harness, which logs every read it answers: what the
# continued scan reads again is what both logs hold.
mnt="$work/onepass-mnt"
mkdir -p "$mnt"
mountpoint -q "$mnt" && fusermount3 -u "$mnt"
"$harness" --image="$image" --stats="$work/onepass-stats.bin" --log="$work/onepass-reads.txt" \
  --name=card.img "$mnt"
trap 'fusermount3 -u "$mnt" 2>/dev/null || true' EXIT
card="$mnt/card.img"
# The finished scan's files, to know the span of each file, and how long a scan takes here.
start_ns=$(date +%s%N)
eval "$scan '$card' '$out/whole'" >/dev/null 2>&1
duration=$(python3 -c "print(($(date +%s%N) - $start_ns) / 1e9)")
rereads="$work/onepass-rereads.tsv"
: >"$rereads"
: >"$work/onepass-same.txt"
for mode in image plain; do
  for k in $(seq 1 "$kills"); do
    dest="$out/$mode$k"
    extra=""
    [ "$mode" = image ] && extra="--image '$dest.img'"
    delay=$(python3 -c "import random; print(round(random.uniform(0.05, 0.95) * $duration, 3))")
    echo reset >"$mnt/.control"
    # exec: the process killed is the scanner itself, not a shell around it.
    bash -c "exec $scan $extra '$card' '$dest'" >/dev/null 2>&1 &
    pid=$!
    sleep "$delay"
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    [ -f "$dest/marrowind-resume.state" ] || { echo "kill $k came after the end; skipped"; continue; }
    cp "$work/onepass-reads.txt" "$work/onepass-killed.txt"
    cp "$dest/marrowind-resume.state" "$work/onepass-state.txt"
    echo reset >"$mnt/.control"
    eval "$scan --resume '$card' '$dest'" >/dev/null 2>&1
    python3 - "$mode" "$work/onepass-state.txt" "$work/onepass-killed.txt" \
      "$work/onepass-reads.txt" "$out/whole" >>"$rereads" <<'PY'
import os, sys
mode, state_file, killed, resumed, whole = sys.argv[1:6]
state = dict(l.split('=', 1) for l in open(state_file).read().splitlines() if '=' in l)
sector = int(state['sector_size'])
def runs(log):
    out = []
    for line in open(log):
        offset, size, result = map(int, line.split())
        if result > 0:
            out.append((offset, offset + result))
    out.sort()
    merged = []
    for a, b in out:
        if merged and a <= merged[-1][1]:
            merged[-1][1] = max(merged[-1][1], b)
        else:
            merged.append([a, b])
    return merged
before, after = runs(killed), runs(resumed)
again, i, j = 0, 0, 0
while i < len(before) and j < len(after):
    lo, hi = max(before[i][0], after[j][0]), min(before[i][1], after[j][1])
    again += max(0, hi - lo)
    if before[i][1] < after[j][1]:
        i += 1
    else:
        j += 1
last_read = before[-1][1] if before else 0
name = state['open_file']
header = int(state['resume_sector']) * sector
# The open file's span: from its header to the last sector the killed scan read.
span = max(0, last_read - header) if name else 0
size = os.path.getsize(os.path.join(whole, name)) if name else 0
print(f"{mode}\t{again}\t{span}\t{size}\t{name or '-'}")
PY
    diff -rq -x report.xml -x '*.img*' "$dest" "$out/whole" >/dev/null && echo "same files" >>"$work/onepass-same.txt" ||
      echo "DIFFERENT files after kill $k ($mode)" | tee -a "$work/onepass-same.txt"
    rm -rf "$dest" "$dest.img" "$dest.img.map"
  done
done
fusermount3 -u "$mnt"
trap - EXIT
rm -rf "$out"

[ "$resume_only" = 1 ] || python3 - "$work/onepass.json" "$rss_plain" "$rss_image" "$same" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
mean = {r["command"]: r["mean"] for r in results}
fastest = {r["command"]: min(r["times"]) for r in results}
print()
print(f"scan/dd {mean['scan'] / mean['dd']:.3f}   scan --image/dd {mean['scan-image'] / mean['dd']:.3f}")
print(f"--image overhead: mean {mean['scan-image'] / mean['scan']:.3f}, "
      f"fastest {fastest['scan-image'] / fastest['scan']:.3f} (goal <= 1.10)")
print(f"peak resident memory: {int(sys.argv[2]) / 1024:.1f} MiB without, "
      f"{int(sys.argv[3]) / 1024:.1f} MiB with --image; image equals the card: {sys.argv[4]}")
PY
python3 - "$rereads" <<'PY'
import sys
print()
for line in open(sys.argv[1]):
    mode, again, span, size, name = line.split()
    print(f"resume ({mode:5}) read again {int(again) / 1048576:8.2f} MiB; open file {name}: "
          f"header to last read {int(span) / 1048576:8.2f} MiB, whole file "
          f"{int(size) / 1048576:8.2f} MiB")
PY
