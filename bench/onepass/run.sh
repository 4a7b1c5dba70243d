#!/usr/bin/env bash
# One pass: what --image costs, and what a resume reads again.
#   1. The evidence card (bench/card, 1 GiB, 4 KiB clusters) scanned by marrowind-scan without
#      and with --image (the image in the same folder as the output, so on the same disk),
#      against `dd if=CARD of=COPY bs=1M` in the same hyperfine run. Goal: with/without <= 1.10.
#      Peak resident memory of both (GNU time): the image adds no buffer.
#   2. Resume: the scan with --image is killed (SIGKILL) at KILLS random moments and continued
#      with --resume each time. What the continued scan reads again is the part the killed scan
#      had read (the end of the data in its image) beyond the state's resume point; it is
#      compared with the span of the file that was open (its size in the finished output,
#      rounded up to sectors). Goal: never more than that span and the chunks read ahead when
#      the kill came.
#
#   bench/onepass/run.sh [--bin DIR] [--work DIR] [--runs N] [--kills N] [--size-mib N]
#                        [--fill-mib N]
#
# DIR holds marrowind-scan and marrowind.ini (default: build/bin); WORK (default
# /tmp/marrowind-card) is shared with bench/card/run.sh, whose card is made there once.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin="$here/../../build/bin"
work=/tmp/marrowind-card
runs=5
kills=5
size_mib=1024
fill_mib=640
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) bin=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --kills) kills=$2; shift 2 ;;
    --size-mib) size_mib=$2; shift 2 ;;
    --fill-mib) fill_mib=$2; shift 2 ;;
    -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
scanner="$bin/marrowind-scan"
[ -x "$scanner" ] || { echo "run.sh: no marrowind-scan in $bin (build it first, or give --bin)" >&2; exit 2; }
for tool in hyperfine mkfs.vfat mcopy python3; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is needed" >&2; exit 2; }
done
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

echo "== resume after SIGKILL, $kills times"
rm -rf "$out"; mkdir -p "$out"
# The finished scan's files, to know the span of each file.
eval "$scan '$image' '$out/whole'" >/dev/null 2>&1
rereads="$work/onepass-rereads.tsv"
: >"$rereads"
duration=$(python3 -c "import json; r=json.load(open('$work/onepass.json'))['results']; print([x['mean'] for x in r if x['command']=='scan-image'][0])")
for k in $(seq 1 "$kills"); do
  dest="$out/killed$k"
  delay=$(python3 -c "import random; print(round(random.uniform(0.05, 0.95) * $duration, 3))")
  # exec: the process killed is the scanner itself, not a shell around it.
  bash -c "exec $scan --image '$dest.img' '$image' '$dest'" >/dev/null 2>&1 &
  pid=$!
  sleep "$delay"
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [ -f "$dest/marrowind-resume.state" ] || { echo "kill $k came after the end; skipped"; continue; }
  python3 - "$dest" "$out/whole" >>"$rereads" <<'PY'
import os, sys
dest, whole = sys.argv[1:3]
state = dict(l.split('=', 1) for l in open(dest + '/marrowind-resume.state').read().splitlines() if '=' in l)
sector = int(state['sector_size'])
resume = int(state['resume_sector']) * sector
# How far the killed scan read: the end of the last data in its image, which it wrote as it read
# (its map is written only every few seconds, after the image is synced, and lags behind).
fd = os.open(dest + '.img', os.O_RDONLY)
read, pos = 0, 0
while True:
    try:
        pos = os.lseek(fd, pos, os.SEEK_DATA)
    except OSError:
        break
    pos = os.lseek(fd, pos, os.SEEK_HOLE)
    read = pos
os.close(fd)
name = state['open_file']
span = -(-os.path.getsize(os.path.join(whole, name)) // sector) * sector if name else 0
print(f"{read - resume}\t{span}\t{name or '-'}")
PY
  eval "$scan --resume '$image' '$dest'" >/dev/null 2>&1
  diff -rq -x report.xml "$dest" "$out/whole" >/dev/null && echo "same files" >>"$work/onepass-same.txt" ||
    echo "DIFFERENT files after kill $k" | tee -a "$work/onepass-same.txt"
done
rm -rf "$out"

python3 - "$work/onepass.json" "$rss_plain" "$rss_image" "$same" "$rereads" <<'PY'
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
for line in open(sys.argv[5]):
    again, span, name = line.split()
    print(f"resume read again {int(again) / 1048576:8.2f} MiB; open file {name} spans "
          f"{int(span) / 1048576:8.2f} MiB")
PY
