#!/usr/bin/env bash
# Whole-scan benchmark: marrowind-scan over a disk image held in the page cache, against
# `dd if=IMAGE of=OUT bs=4M`, which reads and writes the same bytes (the image is full of
# files, so the scan writes every sector it reads). Prints both times and their ratio, and the
# times of foremost, scalpel and photorec where they are installed.
#
#   bench/scan/run.sh [--bin DIR] [--image FILE] [--size-mib N] [--runs N] [--no-others]
#                     [--against DIR]
#
# --no-others leaves out the other carvers (scalpel alone takes minutes per run). --against
# DIR times DIR's marrowind-scan (an earlier build) in the same run, with the same catalogue,
# and prints the ratio of the medians; then how many bytes one scan wrote again or gave up
# for headers found inside files, against its output's bytes.
# DIR holds marrowind-scan and marrowind.ini (default: build/bin). The image is made once
# (default /tmp/marrowind-bench/scan.img, 2048 MiB) from sample files made with ImageMagick,
# sox, zip, gzip and sqlite3, with random data between some of them; outputs go beside it.
# On a busy or slow disk the write-back dominates both times; an image on a tmpfs
# (--image /dev/shm/marrowind/scan.img) compares the work of the two programs themselves.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin="$here/../../build/bin"
image=/tmp/marrowind-bench/scan.img
size_mib=2048
runs=5
others=1
against=
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) bin=$2; shift 2 ;;
    --image) image=$2; shift 2 ;;
    --size-mib) size_mib=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --no-others) others=0; shift ;;
    --against) against=$2; shift 2 ;;
    -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
scanner="$bin/marrowind-scan"
[ -x "$scanner" ] || { echo "run.sh: no marrowind-scan in $bin (build it first, or give --bin)" >&2; exit 2; }
command -v hyperfine >/dev/null || { echo "run.sh: hyperfine is needed" >&2; exit 2; }

work=$(dirname "$image")
mkdir -p "$work"
size=$((size_mib * 1024 * 1024))
if [ ! -f "$image" ] || [ "$(stat -c %s "$image")" -ne "$size" ]; then
  echo "making a ${size_mib} MiB image at $image (once)"
  samples="$work/samples"
  rm -rf "$samples"; mkdir -p "$samples"
  (
    cd "$samples"
    convert -size 1600x1200 plasma:red-blue -quality 85 photo1.jpg
    convert -size 800x600 gradient:yellow-green -quality 92 photo2.jpg
    convert -size 640x480 plasma:green-white picture.png
    convert -size 200x100 xc:orange small.gif
    sox -n -r 44100 -c 2 tone.wav synth 3 sine 440
    seq 1 200000 > numbers.txt
    zip -q archive.zip numbers.txt picture.png
    gzip -n -c numbers.txt > numbers.gz
    sqlite3 notes.sqlite "create table t(x); insert into t values (1),(2),(3);"
    if command -v lame >/dev/null; then lame --quiet --tt Tone tone.wav song.mp3; fi
    if command -v gs >/dev/null; then
      gs -q -sDEVICE=pdfwrite -o letter.pdf -c "/Helvetica findfont 20 scalefont setfont 72 700 moveto (Bench) show showpage"
    fi
    rm -f numbers.txt
  )
  python3 "$here/make_image.py" "$image" "$size" "$samples"/*
fi

out="$work/out"
results="$work/results.json"
echo "image: $image ($(($(stat -c %s "$image") / 1048576)) MiB), outputs in $out"
cmds=(
  -n dd "dd if='$image' of='$out/dd.out' bs=4M status=none"
  -n marrowind-scan "'$scanner' --catalogue '$bin/marrowind.ini' '$image' '$out/scan' >/dev/null"
)
if [ -n "$against" ]; then
  [ -x "$against/marrowind-scan" ] || { echo "run.sh: no marrowind-scan in $against" >&2; exit 2; }
  cmds+=(-n baseline "'$against/marrowind-scan' --catalogue '$bin/marrowind.ini' '$image' '$out/baseline' >/dev/null")
fi
# Other carvers, where installed, each with its own idea of the formats: foremost with its
# built-in list, scalpel with the rules of its sample configuration for the formats of the
# image, photorec with every format it knows. Their times are beside ours, not a like-for-like
# race: they read the image in their own ways and most of them cut files at footers.
if [ "$others" = 1 ] && command -v foremost >/dev/null; then
  cmds+=(-n foremost "foremost -q -i '$image' -o '$out/foremost' >/dev/null")
fi
if [ "$others" = 1 ] && command -v scalpel >/dev/null && [ -f /etc/scalpel/scalpel.conf ]; then
  sed -E 's/^#[[:space:]]+((gif|jpg|png|pdf|zip|wav)[[:space:]]+y[[:space:]])/\t\1/' \
    /etc/scalpel/scalpel.conf > "$work/scalpel.conf"
  cmds+=(-n scalpel "scalpel -c '$work/scalpel.conf' -o '$out/scalpel' '$image' >/dev/null")
fi
if [ "$others" = 1 ] && command -v photorec >/dev/null; then
  cmds+=(-n photorec "photorec /d '$out/photorec' /cmd '$image' partition_none,fileopt,everything,enable,search >/dev/null 2>&1")
fi

# Each run starts with an empty output folder on the same file system and the image in the
# page cache; the time of writing back the outputs to the disk is not part of any run.
hyperfine --warmup 1 --runs "$runs" --export-json "$results" \
  --prepare "rm -rf '$out'; mkdir -p '$out'; cat '$image' >/dev/null; sync" \
  "${cmds[@]}"
rm -rf "$out"

python3 - "$results" <<'PY'
import json, sys
runs = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
dd = runs["dd"]["mean"]
for name, r in runs.items():
    cpu = r["user"] + r["system"]
    print(f"{name:16s} {r['mean']:7.3f} s ± {r['stddev']:.3f}   {r['mean'] / dd:5.2f} x dd"
          f"   (cpu {cpu:.3f} s)")
print(f"ratio marrowind-scan / dd: {runs['marrowind-scan']['mean'] / dd:.2f} (goal: at most 1.25)")
cpu = {name: r["user"] + r["system"] for name, r in runs.items()}
print(f"cpu time ratio marrowind-scan / dd: {cpu['marrowind-scan'] / cpu['dd']:.2f}")
if "baseline" in runs:
    print(f"median ratio marrowind-scan / baseline: "
          f"{runs['marrowind-scan']['median'] / runs['baseline']['median']:.3f} (goal: at most 1.05)")
PY
if [ -n "$against" ]; then
  rm -rf "$out"; mkdir -p "$out"
  "$scanner" --catalogue "$bin/marrowind.ini" "$image" "$out/scan" >/dev/null 2>"$work/scan.err"
  written=$(du -sb --exclude=report.xml --exclude=marrowind-resume.state "$out/scan" | cut -f1)
  extra=$(sed -n 's/.*: \([0-9]*\) bytes copied again or given up.*/\1/p' "$work/scan.err")
  # No count printed is no figure, not a zero that meets the goal.
  if [ -z "$extra" ]; then
    echo "candidate bytes: - (the scanner printed no count; see $work/scan.err)"
  else
    python3 -c "import sys; e, w = int(sys.argv[1]), int(sys.argv[2]); print(f'candidate bytes: {e} = {100 * e / max(w, 1):.3f} % of the output ({w} bytes; goal: at most 5 %)')" "$extra" "$written"
  fi
  rm -rf "$out"
fi
