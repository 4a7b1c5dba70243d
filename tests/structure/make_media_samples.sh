#!/usr/bin/env bash
# Makes video, audio and program samples by the real tools, into OUTDIR: ffmpeg's MP4 (index at
# the end, at the start, fragmented), QuickTime, M4A and 3GP, its Matroska and WebM (also
# written to a pipe, with sizes left unknown), AVI, MPEG program streams (MPEG-1 system stream,
# VOB, DVD), Ogg, Opus, FLAC, MP3 and WAV; mkvmerge's Matroska and WebM; Windows programs and
# a library by the MinGW-w64 compiler; and JPEG pictures from ffmpeg and ImageMagick with
# every start the readers have to know (see the loop at the end).
#   make_media_samples.sh OUTDIR
# Each lasts a second at a small size, so that the whole set takes a few seconds.
# Named like the catalogue's samples (PREFIX-VARIANT.EXT); a sample whose tool is missing is
# listed in OUTDIR/skipped-media.txt as "NAME<TAB>reason".
set -uo pipefail

out=${1:?usage: make_media_samples.sh OUTDIR}
mkdir -p "$out/media-work" || exit 1
out=$(cd "$out" && pwd)
work=$out/media-work
cd "$work" || exit 1
: >"$out/skipped-media.txt"

have() { command -v "$1" >/dev/null 2>&1; }
skip() { printf '%s\t%s\n' "$1" "$2" >>"$out/skipped-media.txt"; }
# run NAME TOOL COMMAND...: runs the command when TOOL exists, else notes the skip.
run() {
    local name=$1 tool=$2; shift 2
    if ! have "$tool"; then skip "$name" "$tool is not installed"; return 0; fi
    "$@" >/dev/null 2>"$work/last.err" || skip "$name" "$tool failed: $(head -c 300 "$work/last.err" | tr '\n\t' '  ')"
}
# ff NAME ARGS...: ffmpeg with fixed output (-bitexact) from test pictures and a tone.
ff() {
    local name=$1; shift
    run "$name" ffmpeg ffmpeg -hide_banner -loglevel error -nostdin -y "$@"
}
video=(-f lavfi -i testsrc2=size=160x120:rate=25:duration=1)
tone=(-f lavfi -i sine=frequency=440:sample_rate=22050:duration=1)
exact=(-bitexact -fflags +bitexact -flags:v +bitexact -flags:a +bitexact)

# ---------------------------------------------------------------- ISO media
ff mp4-ffmpeg "${video[@]}" "${tone[@]}" -c:v mpeg4 -c:a aac "${exact[@]}" "$out/mp4-ffmpeg.mp4"
ff mp4-faststart "${video[@]}" "${tone[@]}" -c:v mpeg4 -c:a aac -movflags +faststart "${exact[@]}" \
    "$out/mp4-ffmpeg-faststart.mp4"
ff mp4-fragmented "${video[@]}" "${tone[@]}" -c:v mpeg4 -c:a aac \
    -movflags +frag_keyframe+empty_moov "${exact[@]}" "$out/mp4-ffmpeg-fragmented.mp4"
ff mov-ffmpeg "${video[@]}" "${tone[@]}" -c:v mjpeg -c:a pcm_s16le "${exact[@]}" "$out/mov-ffmpeg.mov"
ff m4a-ffmpeg "${tone[@]}" -c:a aac -f ipod "${exact[@]}" "$out/m4a-ffmpeg.m4a"
ff 3gp-ffmpeg -f lavfi -i testsrc2=size=176x144:rate=15:duration=1 "${tone[@]}" -c:v h263 \
    -c:a aac -ar 8000 -ac 1 "${exact[@]}" "$out/3gp-ffmpeg.3gp"

# ---------------------------------------------------------------- Matroska and WebM
ff mkv-ffmpeg "${video[@]}" "${tone[@]}" -c:v mpeg4 -c:a mp3 "${exact[@]}" "$out/mkv-ffmpeg.mkv"
ff webm-ffmpeg "${video[@]}" "${tone[@]}" -c:v libvpx -b:v 200k -c:a libvorbis "${exact[@]}" \
    "$out/webm-ffmpeg.webm"
# Written to a pipe: ffmpeg cannot go back to fill in the sizes of the segment and clusters.
if have ffmpeg; then
    ffmpeg -hide_banner -loglevel error -nostdin "${video[@]}" "${tone[@]}" -c:v mpeg4 -c:a mp3 \
        "${exact[@]}" -f matroska - 2>"$work/last.err" >"$out/mkv-ffmpeg-piped.mkv" ||
        skip mkv-ffmpeg-piped "ffmpeg failed: $(head -c 300 "$work/last.err" | tr '\n\t' '  ')"
fi
if [ -s "$out/mp4-ffmpeg.mp4" ]; then
    run mkv-mkvmerge mkvmerge mkvmerge -q --no-date -o "$out/mkv-mkvmerge.mkv" "$out/mp4-ffmpeg.mp4"
fi
if [ -s "$out/webm-ffmpeg.webm" ]; then
    run webm-mkvmerge mkvmerge mkvmerge -q --no-date --webm -o "$out/webm-mkvmerge.webm" "$out/webm-ffmpeg.webm"
fi

# ---------------------------------------------------------------- RIFF
ff avi-ffmpeg "${video[@]}" "${tone[@]}" -c:v mpeg4 -c:a mp3 "${exact[@]}" "$out/avi-ffmpeg.avi"
ff avi-mjpeg "${video[@]}" "${tone[@]}" -c:v mjpeg -c:a pcm_s16le "${exact[@]}" "$out/avi-ffmpeg-mjpeg.avi"
ff wav-ffmpeg "${tone[@]}" -c:a pcm_s16le "${exact[@]}" "$out/wav-ffmpeg.wav"

# ---------------------------------------------------------------- MPEG program streams
ff mpg-mpeg1 "${video[@]}" "${tone[@]}" -c:v mpeg1video -c:a mp2 "${exact[@]}" -f mpeg "$out/mpg-ffmpeg-mpeg1.mpg"
ff mpg-vob "${video[@]}" "${tone[@]}" -c:v mpeg2video -c:a mp2 "${exact[@]}" -f vob "$out/mpg-ffmpeg-vob.mpg"
ff mpg-dvd "${video[@]}" "${tone[@]}" -c:v mpeg2video -c:a ac3 "${exact[@]}" -f dvd "$out/mpg-ffmpeg-dvd.mpg"

# ---------------------------------------------------------------- audio
ff ogg-ffmpeg "${tone[@]}" -c:a libvorbis "${exact[@]}" "$out/ogg-ffmpeg.ogg"
ff ogg-theora "${video[@]}" "${tone[@]}" -c:v libtheora -c:a libvorbis "${exact[@]}" "$out/ogg-ffmpeg-theora.ogg"
ff opus-ffmpeg "${tone[@]}" -c:a libopus "${exact[@]}" "$out/opus-ffmpeg.opus"
ff flac-ffmpeg "${tone[@]}" -c:a flac "${exact[@]}" "$out/flac-ffmpeg.flac"
ff mp3-ffmpeg "${tone[@]}" -c:a libmp3lame "${exact[@]}" "$out/mp3-ffmpeg.mp3"

# ---------------------------------------------------------------- Windows programs
cat >hello.c <<'EOF'
#include <stdio.h>
static const unsigned table[3000] = {1, 2, 3};
int main(void) { printf("sample %u\n", table[2]); return 0; }
EOF
printf '__declspec(dllexport) int twice(int x) { return 2 * x; }\n' >lib.c
mingw=x86_64-w64-mingw32-gcc
run exe-mingw "$mingw" "$mingw" -O2 -s -o "$out/exe-mingw.exe" hello.c
run exe-mingw-symbols "$mingw" "$mingw" -O0 -g -o "$out/exe-mingw-symbols.exe" hello.c
run exe-mingw-dll "$mingw" "$mingw" -O2 -shared -o "$out/exe-mingw-dll.exe" lib.c

# ---------------------------------------------------------------- JPEG starts
# ffmpeg's MJPEG (a JFIF block, then its own comment) and its image writer.
ff jpg-mjpeg "${video[@]}" -frames:v 1 -c:v mjpeg "$out/jpg-ffmpeg-mjpeg.jpg"
ff jpg-image2 "${video[@]}" -frames:v 1 -f image2 "${exact[@]}" "$out/jpg-ffmpeg-image2.jpg"
# ImageMagick with the options people use: qualities, progressive, stripped, CMYK (an Adobe
# block first), a comment, arithmetic coding.
picture=(-seed 7 -size 160x120 plasma:fractal +set date:create +set date:modify)
run jpg-q40 convert convert "${picture[@]}" -quality 40 "$work/q40.jpg"
run jpg-q98 convert convert "${picture[@]}" -quality 98 -sampling-factor 4:4:4 "$out/jpg-imagemagick-q98.jpg"
run jpg-strip convert convert "${picture[@]}" -strip -interlace Plane "$out/jpg-imagemagick-progressive.jpg"
run jpg-cmyk convert convert "${picture[@]}" -colorspace CMYK -strip "$out/jpg-imagemagick-cmyk.jpg"
run jpg-comment convert convert "${picture[@]}" -strip -set comment "a comment" "$out/jpg-imagemagick-comment.jpg"
run jpg-arith convert convert "${picture[@]}" -define jpeg:arithmetic-coding=true "$out/jpg-imagemagick-arithmetic.jpg"
run jpg-restart convert convert "${picture[@]}" -define jpeg:restart-interval=2 "$out/jpg-imagemagick-restart.jpg"
# Cameras and phones leave the JFIF block out, and encoders put their tables in any order
# before the frame: the same picture with each kind of segment first behind the start marker.
if [ -s "$work/q40.jpg" ]; then
    python3 - "$work/q40.jpg" "$out" <<'EOF'
import struct, sys
jpeg, out = open(sys.argv[1], "rb").read(), sys.argv[2]
pos, segs = 2, []
while jpeg[pos + 1] != 0xDA:
    length = struct.unpack(">H", jpeg[pos + 2:pos + 4])[0]
    segs.append(jpeg[pos:pos + 2 + length])
    pos += 2 + length
rest = jpeg[pos:]
segs = [s for s in segs if s[1] != 0xE0]  # no JFIF block
tables = [s for s in segs if s[1] != 0xC0]
frame = [s for s in segs if s[1] == 0xC0][0]
def put(name, first):
    others = [s for s in tables if s is not first]
    open("%s/jpg-reordered-%s.jpg" % (out, name), "wb").write(b"\xff\xd8" + first + b"".join(others) + frame + rest)
def segment(marker, body):
    return b"\xff" + bytes([marker]) + struct.pack(">H", len(body) + 2) + body
put("dqt", [s for s in tables if s[1] == 0xDB][0])
put("dht", [s for s in tables if s[1] == 0xC4][0])
put("dri", segment(0xDD, struct.pack(">H", 0)))
put("comment", segment(0xFE, b"written by a camera"))
for marker, body in ((0xE3, b"META\0" + bytes(40)), (0xEC, b"Ducky\0\x01\0\x04\0\0\0\x50\0\0"),
                     (0xE8, b"SPIFF\0\x01\0" + bytes(24)), (0xEF, bytes(12))):
    put("app%d" % (marker - 0xE0), segment(marker, body))
# The frame first: tables may follow it, before the scan.
open(out + "/jpg-reordered-sof.jpg", "wb").write(b"\xff\xd8" + frame + b"".join(tables) + rest)
EOF
fi

cd "$out" && rm -rf "$work"
exit 0
