#!/usr/bin/env bash
# The damaged-card benchmark: cards where files of every kind are cut, overwritten, zeroed or
# claim more than the card holds, each followed by intact files, and a card filled, formatted,
# partly refilled and formatted again (make_damaged.py). Each card is scanned by marrowind-scan
# cutting files at their end and with --whole-sectors (every file runs to the next header);
# the intact files on the card are then checked for each (bench/card/check_card.py).
#
#   bench/damaged/run.sh [--bin DIR] [--work DIR] [--count N] [--files DIR] [--runs N]
#
# Goals, per card: cutting brings back whole every intact file that --whole-sectors brings
# back whole (0 lost), and at least 98 % of the intact files at their exact size. With
# --runs N (and hyperfine), each card's scan is also timed in both modes against
# `cat CARD > COPY`. "candidate %" is what the cutting scan wrote again or gave up for
# headers met inside files (its summary line says how many bytes) against its output's bytes.
# DIR holds marrowind-scan and marrowind.ini (default: build/bin); the files (N of them,
# default 200) and cards are made once into WORK (default /tmp/marrowind-damaged) and kept;
# --files takes the files of a folder made by bench/card/make_card.py instead (the evidence
# card's, for one).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin="$here/../../build/bin"
work=/tmp/marrowind-damaged
count=200
runs=0
files=
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) bin=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --count) count=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
scanner="$bin/marrowind-scan"
[ -x "$scanner" ] || { echo "run.sh: no marrowind-scan in $bin (build it first, or give --bin)" >&2; exit 2; }
mkdir -p "$work"
work=$(cd "$work" && pwd)
cards=$here/../card
if [ -z "$files" ]; then
  files=$work
  python3 "$cards/make_card.py" files "$files" --count "$count" --small --big-every 0
fi
if [ ! -f "$work/cards/reformatted.intact.tsv" ] || [ "$work/cards/reformatted.intact.tsv" -ot "$files/manifest.tsv" ]; then
  python3 "$here/make_damaged.py" "$files" "$work/cards"
fi
# ELF programs are on the cards but not searched by default: the user ticks them.
python3 "$cards/make_card.py" catalogue "$bin/marrowind.ini" "$work/cut.ini" --search ELF

failed=0
summary="$work/summary.tsv"
printf 'card\tintact\tcut exact\tcut whole\twhole-sectors whole\tlost\ttime cut/cat\ttime whole/cat\tcandidate %%\n' >"$summary"
for image in "$work"/cards/*.img; do
  card=$(basename "$image" .img)
  intact="$work/cards/$card.intact.tsv"
  for mode in cut whole-sectors; do
    options=()
    [ "$mode" = whole-sectors ] && options=(--whole-sectors)
    rm -rf "$work/out/$mode"
    "$scanner" --catalogue "$work/cut.ini" "${options[@]}" "$image" "$work/out/$mode" >"$work/$card-$mode.log" 2>&1 ||
      { echo "FAILED: marrowind-scan ($mode) ended with an error on $card"; failed=1; }
    python3 "$cards/check_card.py" "$intact" "$work/out/$mode" --quiet --json "$work/$card-$mode.json" >"$work/$card-$mode.check.txt" || true
  done
  times=$'-\t-'
  if [ "$runs" -gt 0 ]; then
    hyperfine --warmup 1 --runs "$runs" --export-json "$work/$card-time.json" \
      --prepare "rm -rf '$work/time'; mkdir -p '$work/time'; cat '$image' >/dev/null; sync" \
      -n cat "cat '$image' > '$work/time/copy.img'" \
      -n cut "'$scanner' --catalogue '$work/cut.ini' '$image' '$work/time/cut' >/dev/null 2>&1" \
      -n whole-sectors "'$scanner' --catalogue '$work/cut.ini' --whole-sectors '$image' '$work/time/whole' >/dev/null 2>&1" >/dev/null
    times=$(python3 - "$work/$card-time.json" <<'PY'
import json, sys
fastest = {r["command"]: min(r["times"]) for r in json.load(open(sys.argv[1]))["results"]}
print(f"{fastest['cut'] / fastest['cat']:.3f}\t{fastest['whole-sectors'] / fastest['cat']:.3f}")
PY
)
    rm -rf "$work/time"
  fi
  python3 - "$work/$card-cut.json" "$work/$card-whole-sectors.json" "$card" "$times" "$work/$card-cut.log" >>"$summary" <<'PY'
import json, re, sys
cut, whole = (json.load(open(p)) for p in sys.argv[1:3])
# The bytes the scan wrote again or gave up for headers inside files, against its output.
found = re.search(r"(\d+) bytes copied again or given up", open(sys.argv[5]).read())
candidate = f"{100 * int(found.group(1)) / max(cut['output_bytes'], 1):.3f}" if found else "-"
good = ("exact", "whole")
lost = [n for n, v in whole["verdicts"].items() if v in good and cut["verdicts"][n] not in good]
for name in lost:
    print(f"# lost by cutting on {sys.argv[3]}: {name}", file=sys.stderr)
print(f"{sys.argv[3]}\t{cut['files']}\t{cut['exact_percent']:.2f}\t{cut['whole_percent']:.2f}\t"
      f"{whole['whole_percent']:.2f}\t{len(lost)}\t{sys.argv[4]}\t{candidate}")
PY
done
rm -rf "$work/out"

python3 - "$summary" <<'PY' || failed=1
import sys
rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[1])]
widths = [12, 7, 10, 10, 20, 5, 13, 15, 12]
for row in rows:
    print(" ".join(f"{cell:>{w}s}" for cell, w in zip(row, widths)))
bad = [r[0] for r in rows[1:] if int(r[5]) > 0 or float(r[2]) < 98.0]
print("goals: lost 0 (every intact file whole with --whole-sectors is whole when cutting), cut exact >= 98 %")
if bad:
    print("FAILED on: " + ", ".join(bad))
    sys.exit(1)
PY
exit "$failed"
