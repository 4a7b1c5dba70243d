#!/usr/bin/env bash
# Source benchmarks: how the scan's reading keeps up with its source. The 1 GiB evidence card
# of bench/card (real files of every format the scan follows, quick-formatted again), scanned
# by marrowind-scan with cutting on, in four runs:
#   cache   the card in the page cache: the scan against `dd if=CARD of=COPY bs=1M` and
#           against `cat CARD >/dev/null` (goals: at most 0.75 x dd, 1.5 x cat)
#   slow    the card served through the FUSE harness of the tests (tests/support) with a fixed
#           delay per read request, about 40 MB/s as a card reader: the scan, writing to disk,
#           against `cat` of the same served file (goal: at most 1.03 x cat)
#   e01     the card acquired by ewfacquire into an E01 set of several segments, once per
#           compression level (LEVELS, default "none fast best": ewfacquire's default, and the
#           two that forensic users choose to save room): the scan of each set against the
#           scan of the raw card in the same hyperfine run (goal: at least 0.5 x the raw speed,
#           i.e. at most 2 x its time), and the outputs compared file by file
#   memory  peak resident size of a scan of the card and of a card twice its size (goal: the
#           same, at most 64 MiB)
#
#   bench/sources/run.sh [--bin DIR] [--work DIR] [--runs N] [--fill-mib N] [--size-mib N]
#                        [--mbps N] [--levels LEVELS] [--only cache|slow|e01|memory]
#
# DIR holds marrowind-scan, marrowind.ini and faulty_image_fs (default: build/bin). The files
# and cards are made once into WORK (default /tmp/marrowind-sources) and kept; outputs go to
# WORK/out, on the disk WORK is on.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
card_tools="$here/../card"
bin="$here/../../build/bin"
work=/tmp/marrowind-sources
runs=3
fill_mib=640
size_mib=1024
mbps=40
levels="none fast best"
only=
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) bin=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --fill-mib) fill_mib=$2; shift 2 ;;
    --size-mib) size_mib=$2; shift 2 ;;
    --mbps) mbps=$2; shift 2 ;;
    --levels) levels=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    -h|--help) sed -n '2,25p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
scanner="$bin/marrowind-scan"
harness="$bin/faulty_image_fs"
[ -x "$scanner" ] || { echo "run.sh: no marrowind-scan in $bin (build it first, or give --bin)" >&2; exit 2; }
for tool in hyperfine mkfs.vfat mcopy python3 ewfacquire; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is needed" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "run.sh: GNU time (/usr/bin/time, package time) is needed" >&2; exit 2; }
wanted() { [ -z "$only" ] || [ "$only" = "$1" ]; }

mkdir -p "$work"
work=$(cd "$work" && pwd)
python3 "$card_tools/make_card.py" files "$work" --bytes $((fill_mib * 1024 * 1024)) --big-every 60
make_image() { # NAME SIZE_MIB COPIES
  local image="$work/$1.img"
  if [ ! -f "$image" ] || [ "$image" -ot "$work/manifest.tsv" ]; then
    python3 "$card_tools/make_card.py" image "$work" "$image" --size-mib "$2" --cluster-sectors 8 --copies "$3"
  fi
}
make_image card "$size_mib" 1
card="$work/card.img"
python3 "$card_tools/make_card.py" catalogue "$bin/marrowind.ini" "$work/cut.ini" --search ELF
scan="'$scanner' --catalogue '$work/cut.ini'"
out="$work/out"
summary="$work/summary.txt"
: >"$summary"
ratio() { # JSON NAME BASE: mean and fastest of NAME over BASE
  python3 - "$@" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
a, b = results[sys.argv[2]], results[sys.argv[3]]
print(f"{a['mean'] / b['mean']:.3f} (fastest {min(a['times']) / min(b['times']):.3f};"
      f" {a['mean']:.2f} s against {b['mean']:.2f} s)")
PY
}

if wanted cache; then
  echo "== cache: $card in the page cache"
  hyperfine --warmup 1 --runs "$runs" --export-json "$work/cache.json" \
    --prepare "rm -rf '$out'; mkdir -p '$out'; cat '$card' >/dev/null; sync" \
    -n dd "dd if='$card' of='$out/copy.img' bs=1M status=none" \
    -n cat "cat '$card' >/dev/null" \
    -n scan "$scan '$card' '$out/scan' >/dev/null 2>&1"
  echo "cache: scan / dd  = $(ratio "$work/cache.json" scan dd)   goal <= 0.75" >>"$summary"
  echo "cache: scan / cat = $(ratio "$work/cache.json" scan cat)   goal <= 1.5" >>"$summary"
fi

if wanted slow; then
  [ -x "$harness" ] || { echo "run.sh: no faulty_image_fs in $bin" >&2; exit 2; }
  echo "== slow: $card served at about $mbps MB/s"
  mount="$work/served"
  mkdir -p "$mount"
  mountpoint -q "$mount" && fusermount3 -u "$mount"
  # One request is at most 128 KiB; each waits as long as the card reader would take for it,
  # and the harness serves one request at a time (-s), as a card reader does.
  request=131072
  delay=$((request * 1000000 / (mbps * 1000000)))
  "$harness" --image="$card" --stats="$work/served.stats" --max-read=$request \
    --read-delay-us=$delay "$mount" -s
  trap 'fusermount3 -u "$mount" 2>/dev/null || true' EXIT
  served="$mount/disk.img"
  hyperfine --runs "$runs" --export-json "$work/slow.json" \
    --prepare "rm -rf '$out'; mkdir -p '$out'; sync" \
    -n cat "cat '$served' >/dev/null" \
    -n scan "$scan '$served' '$out/scan' >/dev/null 2>&1"
  fusermount3 -u "$mount"
  trap - EXIT
  echo "slow ($mbps MB/s): scan / cat = $(ratio "$work/slow.json" scan cat)   goal <= 1.03" >>"$summary"
fi

if wanted e01; then
  echo "== e01: $card as an E01 set, compression: $levels"
  commands=(-n raw "$scan '$card' '$out/raw' >/dev/null 2>&1")
  sets=()
  for level in $levels; do
    set_dir="$work/e01-$level"
    if [ ! -f "$set_dir/card.E01" ] || [ "$set_dir/card.E01" -ot "$card" ]; then
      rm -rf "$set_dir"; mkdir -p "$set_dir"
      ewfacquire -u -q -t "$set_dir/card" -c "deflate:$level" -S 256MiB "$card" >/dev/null
    fi
    echo "segments ($level): $(ls "$set_dir" | tr '\n' ' ')"
    sets+=("$set_dir"/card.E*)
    commands+=(-n "e01-$level" "$scan '$set_dir/card.E01' '$out/e01-$level' >/dev/null 2>&1")
  done
  hyperfine --warmup 1 --runs "$runs" --export-json "$work/e01.json" \
    --prepare "rm -rf '$out'; mkdir -p '$out'; cat '$card' ${sets[*]} >/dev/null; sync" \
    "${commands[@]}"
  for level in $levels; do
    rm -rf "$out"; mkdir -p "$out"
    eval "$scan '$card' '$out/raw'" >/dev/null 2>&1
    eval "$scan '$work/e01-$level/card.E01' '$out/e01'" >/dev/null 2>&1
    if diff -rq -x report.xml "$out/raw" "$out/e01" >/dev/null; then
      same="the same $(ls "$out/raw" | wc -l) files"
    else
      same="DIFFERENT files"
    fi
    echo "e01 ($level): time e01 / raw = $(ratio "$work/e01.json" "e01-$level" raw)   goal <= 2.0; $same" >>"$summary"
  done
fi

if wanted memory; then
  echo "== memory"
  make_image card-double $((2 * size_mib)) 2
  rss() { # IMAGE
    rm -rf "$out"; mkdir -p "$out"
    eval "/usr/bin/time -v -o '$work/time.txt' $scan '$1' '$out/scan'" >/dev/null 2>&1
    sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt"
  }
  small=$(rss "$card"); large=$(rss "$work/card-double.img")
  echo "memory: peak resident $((small / 1024)) MiB on $size_mib MiB, $((large / 1024)) MiB on $((2 * size_mib)) MiB   goal: the same, <= 64 MiB" >>"$summary"
fi
rm -rf "$out"
echo
cat "$summary"
