#!/usr/bin/env bash
# The evidence card benchmark: a 1 GiB FAT32 card of real files of every format the scan can
# follow to its end, quick-formatted again, scanned by marrowind-scan with cutting on and
# with whole sectors, against `dd if=CARD of=COPY bs=1M` in the same hyperfine run. Once with
# clusters of 512 bytes, once with 4 KiB. Prints per run the time against dd, the files back
# at exact size, whole or missed, and the outputs' bytes against the files' bytes; then the
# peak resident memory of a scan of the 1 GiB card and of a 2 GiB card (the same files twice).
#
#   bench/card/run.sh [--bin DIR] [--work DIR] [--runs N] [--fill-mib N] [--size-mib N]
#
# DIR holds marrowind-scan and marrowind.ini (default: build/bin). The files (--fill-mib,
# default 640 MiB of them, some over 10 MiB) and the cards are made once into WORK (default
# /tmp/marrowind-card, about 8 GB with the outputs) and kept; outputs go to WORK/out. Each
# timed run starts with an empty output folder, the card in the page cache and nothing left
# to write back; the writing back of its own outputs is not part of any run. On a disk file
# system dd's one large file goes into the page cache faster than the scan's many files; on a
# tmpfs (--work /dev/shm/card, some 7 GB of memory) the times compare the programs' own work.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin="$here/../../build/bin"
work=/tmp/marrowind-card
runs=5
fill_mib=640
size_mib=1024
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) bin=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --fill-mib) fill_mib=$2; shift 2 ;;
    --size-mib) size_mib=$2; shift 2 ;;
    -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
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
python3 "$here/make_card.py" files "$work" --bytes $((fill_mib * 1024 * 1024)) --big-every 60
make_image() { # NAME SIZE_MIB CLUSTER_SECTORS COPIES
  local image="$work/$1.img"
  if [ ! -f "$image" ] || [ "$image" -ot "$work/manifest.tsv" ]; then
    python3 "$here/make_card.py" image "$work" "$image" --size-mib "$2" --cluster-sectors "$3" --copies "$4"
  fi
}
make_image card-512 "$size_mib" 1 1
make_image card-4k "$size_mib" 8 1
make_image card-double $((2 * size_mib)) 8 2

# ELF programs are on the card but not searched by default: the user ticks them. A scanner
# without --whole-sectors cannot cut yet: a catalogue without FileEnd keys gives its whole
# sectors, and the "cut" runs are whole sectors too.
python3 "$here/make_card.py" catalogue "$bin/marrowind.ini" "$work/cut.ini" --search ELF
help=$("$scanner" --help)  # read whole: grep -q stopping early would fail the pipe
if [[ $help == *--whole-sectors* ]]; then
  whole="'$scanner' --whole-sectors --catalogue '$work/cut.ini'"
else
  echo "run.sh: this marrowind-scan has no --whole-sectors and cuts no file: both modes scan whole sectors"
  python3 "$here/make_card.py" catalogue "$bin/marrowind.ini" "$work/whole.ini" --search ELF --whole-sectors
  whole="'$scanner' --catalogue '$work/whole.ini'"
fi
cut="'$scanner' --catalogue '$work/cut.ini'"

out="$work/out"
summary="$work/summary.tsv"
printf 'card\tmode\texact\twhole\tratio\ttime\tfastest\n' >"$summary"
for card in card-512 card-4k; do
  image="$work/$card.img"
  echo "== $card: $image"
  hyperfine --warmup 1 --runs "$runs" --export-json "$work/$card.json" \
    --prepare "rm -rf '$out'; mkdir -p '$out'; cat '$image' >/dev/null; sync" \
    -n dd "dd if='$image' of='$out/copy.img' bs=1M status=none" \
    -n cut "$cut '$image' '$out/cut' >/dev/null 2>&1" \
    -n whole-sectors "$whole '$image' '$out/whole' >/dev/null 2>&1"
  for mode in cut whole-sectors; do
    rm -rf "$out"; mkdir -p "$out"
    command=$cut; [ "$mode" = whole-sectors ] && command=$whole
    eval "$command '$image' '$out/$mode'" >/dev/null 2>&1
    echo "-- $card, $mode:"
    python3 "$here/check_card.py" "$work/manifest.tsv" "$out/$mode" --quiet --json "$work/$card-$mode.check.json" |
      sed 's/^/   /'
  done
  rm -rf "$out"
  python3 - "$work/$card.json" "$work/$card" "$summary" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
times = {r["command"]: r["mean"] for r in results}
fastest = {r["command"]: min(r["times"]) for r in results}
with open(sys.argv[3], "a") as out:
    for mode in ("cut", "whole-sectors"):
        check = json.load(open(f"{sys.argv[2]}-{mode}.check.json"))
        out.write(f"{sys.argv[2].rsplit('/', 1)[1]}\t{mode}\t{check['exact_percent']:.2f}\t"
                  f"{check['whole_percent']:.2f}\t{check['output_ratio']:.3f}\t{times[mode] / times['dd']:.3f}\t"
                  f"{fastest[mode] / fastest['dd']:.3f}\n")
PY
done

# Peak resident memory: the scan keeps one chunk buffer, so a card twice the size must not
# need more.
echo "== peak resident memory"
rss() { # IMAGE MODE-COMMAND
  rm -rf "$out"; mkdir -p "$out"
  eval "/usr/bin/time -v -o '$work/time.txt' $2 '$1' '$out/scan'" >/dev/null 2>&1
  sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt"
}
{
  for mode in cut whole-sectors; do
    command=$cut; [ "$mode" = whole-sectors ] && command=$whole
    printf 'rss\t%s\t%s\t%s\n' "$mode" "$(rss "$work/card-4k.img" "$command")" \
      "$(rss "$work/card-double.img" "$command")"
  done
} >>"$summary"
rm -rf "$out"

python3 - "$summary" "$size_mib" <<'PY'
import sys
rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[1])][1:]
size = int(sys.argv[2])
print()
# time/dd: of the mean times; fastest/dd: of the fastest runs, steadier on a busy machine.
print(f"{'card':10s} {'mode':14s} {'exact %':>8s} {'whole %':>8s} {'output/files':>13s} {'time/dd':>8s}"
      f" {'fastest/dd':>11s}")
for card, mode, exact, whole, ratio, time, fastest in (r for r in rows if r[0] != "rss"):
    print(f"{card:10s} {mode:14s} {exact:>8s} {whole:>8s} {ratio:>13s} {time:>8s} {fastest:>11s}")
for _, mode, small, large in (r for r in rows if r[0] == "rss"):
    print(f"peak resident memory, {mode}: {int(small) / 1024:.1f} MiB on {size} MiB, "
          f"{int(large) / 1024:.1f} MiB on {2 * size} MiB")
print("goals: cut exact >= 98 %, whole >= 99.5 %, output/files <= 1.05, time/dd <= 0.75;"
      " whole sectors time/dd <= 1.15; memory the same on both cards")
PY
