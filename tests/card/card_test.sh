#!/usr/bin/env bash
# The evidence card, end to end: about 300 files of every format the scan can follow to its
# end (pictures with Exif thumbnails, archives of many members, bare MP3s, PDFs with
# incremental updates, video from ffmpeg and mkvmerge, Windows programs from MinGW-w64,
# files larger than one chunk...), made by the real tools, copied onto
# a 256 MiB FAT32 image with mtools, the image quick-formatted again, then scanned by
# marrowind-scan and every file checked: exact, whole with extra bytes, or missed.
#
#   card_test.sh SCANNER SHIPPED_CATALOGUE CARD_TOOLS WORK LIST_STRUCTURES
#
# LIST_STRUCTURES prints the structures the build can follow; files of the others run to the
# next header by design and are held to being whole only.
# The files are kept in WORK and made again only when the card's recipe changes. Exits 77
# (skipped) where the machine lacks mkfs.vfat, mtools or python3.
set -euo pipefail
scanner=${1:?usage: card_test.sh SCANNER SHIPPED_CATALOGUE CARD_TOOLS WORK LIST_STRUCTURES}
shipped=${2:?}
tools=${3:?}
work=${4:?}
structures=$("${5:?}" | paste -sd, -)

# What the scan must bring back, in percent of the card's files.
# With whole sectors, each file runs to the next header: it is whole unless a header inside
# it falls on a sector boundary and splits it (a member of a ZIP archive of many members
# does so now and then, and DVD and VOB streams repeat their start every few packs).
# Measured: 95.0 % (8 ZIP-family files and 6 of the 10 program streams split).
WHOLE_SECTORS_MIN_WHOLE=94
# Cut at the structure's end, where the catalogue names one (FileEnd): the goals; exact counts
# the files of the structures the build follows. Measured with every reader in: 100 % exact,
# 100 % whole, outputs 1.000 x the files' bytes.
CUT_MIN_EXACT=98
CUT_MIN_WHOLE=99.5
CUT_MAX_OUTPUT_RATIO=1.05

for tool in python3 mkfs.vfat mcopy mmd; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is not installed (packages dosfstools, mtools, python3)"
    exit 77
  fi
done

mkdir -p "$work"
python3 "$tools/make_card.py" files "$work" --count 300 --small --big-every 75
image=$work/card.img
python3 "$tools/make_card.py" image "$work" "$image" --size-mib 256 --cluster-sectors 1

cutting=0
help=$("$scanner" --help)  # read whole: grep -q stopping early would fail the pipe
if [[ $help == *--whole-sectors* ]] && grep -q '^FileEnd=' "$shipped"; then
  cutting=1
fi
failed=0

# scan NAME CATALOGUE [OPTIONS...]: scans the card into WORK/NAME.
scan() {
  local name=$1 catalogue=$2; shift 2
  rm -rf "${work:?}/$name"
  echo "== $name: marrowind-scan $* (catalogue $catalogue)"
  if ! "$scanner" --catalogue "$catalogue" "$@" "$image" "$work/$name" >"$work/$name.log" 2>&1; then
    tail -20 "$work/$name.log"
    echo "FAILED: marrowind-scan ended with an error"
    failed=1
    return 1
  fi
}

# ELF and Windows programs are on the card but not searched by default: the user ticks them.
search=(--search ELF --search "Windows program")
if [ "$cutting" = 1 ]; then
  python3 "$tools/make_card.py" catalogue "$shipped" "$work/cut.ini" "${search[@]}"
  python3 "$tools/make_card.py" catalogue "$shipped" "$work/whole.ini" "${search[@]}"
  whole_options=(--whole-sectors)
else
  # A scanner that cannot cut yet: a catalogue without FileEnd keys gives whole sectors.
  python3 "$tools/make_card.py" catalogue "$shipped" "$work/whole.ini" "${search[@]}" --whole-sectors
  whole_options=()
fi

if scan whole-sectors "$work/whole.ini" "${whole_options[@]}"; then
  python3 "$tools/check_card.py" "$work/manifest.tsv" "$work/whole-sectors" --quiet \
    --min-whole "$WHOLE_SECTORS_MIN_WHOLE" || failed=1
fi

if [ "$cutting" = 1 ]; then
  if scan cut "$work/cut.ini"; then
    echo "structures followed: $structures"
    python3 "$tools/check_card.py" "$work/manifest.tsv" "$work/cut" --structures "$structures" \
      --min-exact "$CUT_MIN_EXACT" \
      --min-whole "$CUT_MIN_WHOLE" --max-output-ratio "$CUT_MAX_OUTPUT_RATIO" || failed=1
  fi
else
  echo "== cut: not checked: this scanner has no --whole-sectors or the catalogue names no FileEnd yet"
fi

# The files stay for the next run; the image and the outputs, some 800 MB, only on failure.
if [ "$failed" = 0 ]; then
  rm -rf "$image" "$work/whole-sectors" "$work/cut"
fi
exit "$failed"
