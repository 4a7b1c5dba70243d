#!/usr/bin/env bash
# Makes the samples the structure readers need beyond the catalogue's own (make_samples.sh):
# layouts the catalogue's samples do not show (an Exif thumbnail, several pictures in one
# JPEG, progressive scans, several pages, tiles, RAW-style directories) and files of more than
# 10 MiB. Same naming as the catalogue's samples: PREFIX-VARIANT.EXT, skips in skipped.txt.
#   make_picture_samples.sh OUTDIR
set -uo pipefail

out=${1:?usage: make_picture_samples.sh OUTDIR}
mkdir -p "$out/work2" || exit 1
out=$(cd "$out" && pwd)
work=$out/work2
cd "$work" || exit 1
touch "$out/skipped.txt"

have() { command -v "$1" >/dev/null 2>&1; }
skip() { printf '%s\t%s\n' "$1" "$2" >>"$out/skipped.txt"; }
run() {
    local prefix=$1 tool=$2; shift 2
    if ! have "$tool"; then skip "$prefix" "$tool is not installed"; return 0; fi
    "$@" >/dev/null 2>"$work/last.err" || skip "$prefix" "$tool failed: $(head -c 300 "$work/last.err" | tr '\n\t' '  ')"
}

noise=(-seed 7 -size 200x200 plasma:fractal +noise Gaussian)
photo() { convert "${noise[@]}" +set date:create +set date:modify "$@"; }
run jpg convert photo -quality 85 "$work/main.jpg"
run jpg convert photo -resize 64x64 -quality 70 "$work/thumb.jpg"
run jpg convert photo -resize 120x90 -quality 80 "$work/second.jpg"
run jpg convert photo -interlace Plane -quality 85 "$out/jpg-progressive.jpg"
run tif convert photo \( +clone -flip \) -compress lzw "$out/tif-multipage.tif"
run tif convert photo -define tiff:tile-geometry=64x64 -compress zip "$out/tif-tiled.tif"
run gif convert photo \( +clone -rotate 90 \) \( +clone -negate \) -colors 64 -set delay 20 -loop 0 "$out/gif-animated.gif"
run ico convert photo -define icon:auto-resize=256,64,32,16 "$out/ico-sizes.ico"
run webp convert photo -resize 64x64 -quality 80 "$out/webp-small.webp"

# More than 10 MiB: noise that no compression shrinks, and plain pixels and samples.
run png convert convert -seed 3 -size 2000x1800 xc: +noise Random "$out/png-large.png"
run bmp convert convert -size 2400x1600 gradient:red-blue "BMP3:$out/bmp-large.bmp"
run tif convert convert -size 2400x1600 gradient:red-blue -compress none "$out/tif-large.tif"
run wav sox sox -R -n -r 44100 -c 2 -b 16 "$out/wav-large.wav" synth 70 sine 440

if have cc; then
    printf 'int twice(int x) { return 2 * x; }\nint table[4096] = {1};\n' >lib.c
    printf '#include <stdio.h>\nint main(void) { puts("sample"); return 0; }\n' >hello.c
    cc -O2 -c -o "$out/elf-object.elf" lib.c 2>/dev/null || skip elf "cc failed"
    cc -O2 -shared -fPIC -o "$out/elf-shared.elf" lib.c 2>/dev/null || skip elf "cc failed"
    cc -O2 -static -o "$out/elf-static.elf" hello.c 2>/dev/null || skip elf "cc -static failed"
else
    skip elf "cc is not installed"
fi

python3 - "$out" "$work" <<'EOF'
import os, struct, sys

out, work = sys.argv[1], sys.argv[2]
def read(name):
    with open(os.path.join(work, name), "rb") as f:
        return f.read()
def put(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)

# A camera-style JPEG: an Exif block whose second directory holds a thumbnail JPEG (with its
# own SOI and EOI) inside the APP1 segment.
try:
    main, thumb, second = read("main.jpg"), read("thumb.jpg"), read("second.jpg")
    ifd0 = struct.pack("<H", 1) + struct.pack("<HHII", 0x010F, 2, 4, 0x6E6F6143)
    ifd0_next_at = 8 + len(ifd0)
    ifd1_at = ifd0_next_at + 4
    thumb_at = ifd1_at + 2 + 2 * 12 + 4
    ifd1 = struct.pack("<H", 2) + struct.pack("<HHII", 0x0201, 4, 1, thumb_at) + \
        struct.pack("<HHII", 0x0202, 4, 1, len(thumb)) + struct.pack("<I", 0)
    tiff = b"II*\x00" + struct.pack("<I", 8) + ifd0 + struct.pack("<I", ifd1_at) + ifd1 + thumb
    body = b"Exif\x00\x00" + tiff
    put("jpg-exif-thumbnail.jpg", b"\xff\xd8\xff\xe1" + struct.pack(">H", len(body) + 2) + body + main[2:])

    # Two pictures in one file, listed by an MPF index in the first one's APP2 segment.
    def mpf(first_size, second_size, second_offset):
        entries = struct.pack("<IIIHH", 0x20030000, first_size, 0, 0, 0) + \
            struct.pack("<IIIHH", 0x00000000, second_size, second_offset, 0, 0)
        ifd_count = 3
        entries_at = 8 + 2 + ifd_count * 12 + 4
        ifd = struct.pack("<H", ifd_count) + struct.pack("<HHI4s", 0xB000, 7, 4, b"0100") + \
            struct.pack("<HHII", 0xB001, 4, 1, 2) + struct.pack("<HHII", 0xB002, 7, 32, entries_at) + \
            struct.pack("<I", 0)
        body = b"MPF\x00" + b"II*\x00" + struct.pack("<I", 8) + ifd + entries
        return b"\xff\xe2" + struct.pack(">H", len(body) + 2) + body
    app2_length = len(mpf(0, 0, 0))
    first_size = 2 + app2_length + len(main) - 2
    tiff_start = 2 + 4 + 4  # SOI, APP2 marker and length, "MPF\0"
    first = b"\xff\xd8" + mpf(first_size, len(second), first_size - tiff_start) + main[2:]
    assert len(first) == first_size
    put("jpg-mpf.jpg", first + second)
except OSError:
    pass  # convert is missing; the JPEG samples are listed as skipped already

# TIFF directories laid out as cameras write them: the first directory up front, pointing
# forward to its arrays, an Exif directory, two SubIFDs, a thumbnail and the strips behind.
# One layout under the magic numbers of TIFF, CR2, ORF, RW2 and in both byte orders.
def camera_tiff(order, magic, first_at=8, header_extra=b""):
    e = "<" if order == b"II" else ">"
    strips = [bytes((i * 37 + j) & 0xFF for j in range(1000 + 300 * i)) for i in range(3)]
    sub_strips = [bytes(range(256)) * 8]
    thumbnail = b"\xff\xd8\xff\xdb" + bytes(200) + b"\xff\xd9"
    layout = {}
    pos = [0]
    def at(name, size):
        layout[name] = pos[0]
        pos[0] += size + (size & 1)
    def ifd_size(n):
        return 2 + 12 * n + 4
    pos[0] = first_at
    at("ifd0", ifd_size(7))
    at("offsets", 4 * len(strips))
    at("counts", 4 * len(strips))
    at("subifds", 8)
    at("exif", ifd_size(2))
    at("maker", 300)
    at("sub1", ifd_size(2))
    at("sub2", ifd_size(2))
    at("ifd1", ifd_size(2))
    at("thumb", len(thumbnail))
    for i, s in enumerate(strips):
        at("strip%d" % i, len(s))
    at("substrip", len(sub_strips[0]))
    data = bytearray(pos[0])
    data[0:len(order) + 2 + 4] = order + struct.pack(e + "H", magic) + struct.pack(e + "I", layout["ifd0"])
    data[8:8 + len(header_extra)] = header_extra
    def entry(tag, typ, count, value):
        return struct.pack(e + "HHI", tag, typ, count) + (
            struct.pack(e + "I", value) if typ != 3 or count != 1 else struct.pack(e + "HH", value, 0))
    def ifd(name, entries, next_ifd=0):
        blob = struct.pack(e + "H", len(entries)) + b"".join(entries) + struct.pack(e + "I", next_ifd)
        data[layout[name]:layout[name] + len(blob)] = blob
    ifd("ifd0", [entry(256, 3, 1, 100), entry(257, 3, 1, 60),
                 entry(273, 4, 3, layout["offsets"]), entry(279, 4, 3, layout["counts"]),
                 entry(330, 4, 2, layout["subifds"]), entry(0x8769, 4, 1, layout["exif"]),
                 entry(0x010F, 2, 4, 0x6E6F6143)], layout["ifd1"])
    data[layout["offsets"]:layout["offsets"] + 12] = b"".join(struct.pack(e + "I", layout["strip%d" % i]) for i in range(3))
    data[layout["counts"]:layout["counts"] + 12] = b"".join(struct.pack(e + "I", len(s)) for s in strips)
    data[layout["subifds"]:layout["subifds"] + 8] = struct.pack(e + "II", layout["sub1"], layout["sub2"])
    ifd("exif", [entry(0x829A, 5, 1, layout["maker"]), entry(0x927C, 7, 300, layout["maker"])])
    ifd("sub1", [entry(273, 4, 1, layout["substrip"]), entry(279, 4, 1, len(sub_strips[0]))])
    ifd("sub2", [entry(273, 4, 1, layout["strip0"]), entry(279, 3, 1, len(strips[0]))])
    ifd("ifd1", [entry(513, 4, 1, layout["thumb"]), entry(514, 4, 1, len(thumbnail))])
    data[layout["thumb"]:layout["thumb"] + len(thumbnail)] = thumbnail
    for i, s in enumerate(strips):
        data[layout["strip%d" % i]:layout["strip%d" % i] + len(s)] = s
    data[layout["substrip"]:layout["substrip"] + len(sub_strips[0])] = sub_strips[0]
    return bytes(data[:layout["substrip"] + len(sub_strips[0])])

put("tif-python-camera.tif", camera_tiff(b"II", 42))
put("tif-python-camera-motorola.tif", camera_tiff(b"MM", 42))
put("cr2-python-camera.cr2", camera_tiff(b"II", 42, 16, b"CR\x02\x00\x00\x00\x00\x00"))
put("orf-python-camera.orf", camera_tiff(b"II", 0x4F52))
put("rw2-python-camera.rw2", camera_tiff(b"II", 0x55, 24))
EOF
cd "$out" && rm -rf "$work"
exit 0
