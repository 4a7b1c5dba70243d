#!/usr/bin/env bash
# Makes the extra samples the structure tests need beside the catalogue's samples, into OUTDIR:
# archives with many members, with data descriptors and ZIP64 records, PDFs with incremental
# updates and linearized, bare MP3s, tar files of every GNU tar format, concatenated
# compressed streams, program streams, and files larger than 10 MiB.
#   make_archive_samples.sh OUTDIR
# Named like the catalogue's samples (PREFIX-VARIANT.EXT); a sample whose tool is missing is
# listed in OUTDIR/skipped-structure.txt as "NAME<TAB>reason".
set -uo pipefail

out=${1:?usage: make_archive_samples.sh OUTDIR}
mkdir -p "$out/structure-work" || exit 1
out=$(cd "$out" && pwd)
work=$out/structure-work
cd "$work" || exit 1
: >"$out/skipped-structure.txt"
export SOURCE_DATE_EPOCH=1700000000

have() { command -v "$1" >/dev/null 2>&1; }
skip() { printf '%s\t%s\n' "$1" "$2" >>"$out/skipped-structure.txt"; }
# run NAME TOOL COMMAND...: runs the command when TOOL exists, else notes the skip.
run() {
    local name=$1 tool=$2; shift 2
    if ! have "$tool"; then skip "$name" "$tool is not installed"; return 0; fi
    "$@" >/dev/null 2>"$work/last.err" || skip "$name" "$tool failed: $(head -c 300 "$work/last.err" | tr '\n\t' '  ')"
}

# Inputs: text that compresses, noise that does not (11 MiB of it for the large samples).
python3 - <<'EOF'
import random
rnd = random.Random(99)
words = "sector drive recover carve header signature catalogue format photo archive".split()
with open("text.txt", "w") as f:
    for i in range(20000):
        f.write(" ".join(rnd.choice(words) for _ in range(10)) + "\n")
with open("noise.bin", "wb") as f:
    f.write(rnd.randbytes(11 * 1024 * 1024))
import os
os.makedirs("tree/sub/deeper", exist_ok=True)
for i in range(40):
    with open("tree/sub/file%02d.txt" % i, "w") as f:
        f.write("member %d\n" % i * (i * 50 + 1))
with open("tree/sub/deeper/" + "long-name-" * 12 + ".txt", "w") as f:
    f.write("a name longer than a ustar header holds\n")
EOF
touch -d @1700000000 text.txt noise.bin
find tree -exec touch -d @1700000000 {} +

# ---------------------------------------------------------------- zip (Info-ZIP, python)
run zip-streamed zip sh -c 'zip -q - text.txt tree | cat >"$1"' - "$out/zip-streamed.zip"
run zip-zip64 zip zip -q -fz "$out/zip-zip64.zip" text.txt
run zip-comment zip sh -c 'echo "a comment at the end of the archive" | zip -q -z "$1" text.txt' - "$out/zip-comment.zip"
run zip-large zip zip -q -1 "$out/zip-large.zip" noise.bin text.txt
python3 - "$out" <<'EOF'
import io, random, sys, zipfile
out = sys.argv[1]
rnd = random.Random(7)
stamp = (2024, 5, 1, 12, 0, 0)
text = open("text.txt", "rb").read()

class Unseekable(io.RawIOBase):
    """A stream that cannot seek back, so zipfile writes data descriptors."""
    def __init__(self):
        self.data = bytearray()
    def writable(self):
        return True
    def write(self, b):
        self.data += b
        return len(b)

# A document-like archive with many members, stored and deflated.
with zipfile.ZipFile(out + "/docx-many-members.docx", "w") as z:
    for i in range(300):
        method = zipfile.ZIP_STORED if i % 3 == 0 else zipfile.ZIP_DEFLATED
        z.writestr(zipfile.ZipInfo("word/part%03d.xml" % i, stamp), text[: 50 * i + 10], method)
# Data descriptors for every member: deflated, stored, an empty folder.
sink = Unseekable()
with zipfile.ZipFile(sink, "w") as z:
    z.writestr(zipfile.ZipInfo("folder/", stamp), b"")
    z.writestr(zipfile.ZipInfo("stored.txt", stamp), text[:30000], zipfile.ZIP_STORED)
    z.writestr(zipfile.ZipInfo("deflated.txt", stamp), text, zipfile.ZIP_DEFLATED)
    z.writestr(zipfile.ZipInfo("noise.bin", stamp), rnd.randbytes(5000), zipfile.ZIP_STORED)
open(out + "/zip-python-descriptors.zip", "wb").write(bytes(sink.data))
# ZIP64 sizes in the local headers, and a ZIP64 end record for 65536 members.
with zipfile.ZipFile(out + "/zip-python-zip64.zip", "w") as z:
    with z.open(zipfile.ZipInfo("forced.txt", stamp), "w", force_zip64=True) as f:
        f.write(text)
with zipfile.ZipFile(out + "/zip-python-65536.zip", "w") as z:
    for i in range(65536):
        z.writestr(zipfile.ZipInfo("m%d" % i, stamp), b"x")
EOF

# ---------------------------------------------------------------- pdf (Ghostscript, python)
cat >page.ps <<'EOF'
%!PS
/Times-Roman findfont 12 scalefont setfont
1 1 3 { /n exch def 72 700 moveto (Page of a linearized file) show
  0 1 300 { dup 2 mul 72 add exch 3 mul 72 add moveto (x) show } for showpage } for
EOF
run pdf-linearized gs gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -dFastWebView=true \
    -sOutputFile="$out/pdf-linearized.pdf" page.ps
run pdf-base gs gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile=base.pdf page.ps
if [ -f base.pdf ]; then
    # Two incremental updates appended the way editors save: new objects, an xref section
    # for them and a trailer pointing back to the previous one. The second update's stream
    # holds a "%%EOF" of its own.
    python3 - base.pdf "$out/pdf-updated.pdf" <<'EOF'
import re, sys
pdf = open(sys.argv[1], "rb").read()
def update(pdf, number, body):
    prev = int(re.findall(rb"startxref\s+(\d+)", pdf)[-1])
    size = int(re.findall(rb"/Size (\d+)", pdf)[-1])
    if not pdf.endswith(b"\n"):
        pdf += b"\n"
    offset = len(pdf)
    pdf += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(pdf)
    pdf += b"xref\n0 1\n0000000000 65535 f \n%d 1\n%010d 00000 n \n" % (number, offset)
    root = re.findall(rb"/Root (\d+ \d+ R)", pdf)[-1]
    pdf += b"trailer\n<< /Size %d /Root %s /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (max(size, number + 1), root, prev, xref)
    return pdf
pdf = update(pdf, 90, b"<< /Title (First update) >>")
data = b"stream bytes\n%%EOF\nmore stream bytes after a false end\n"
pdf = update(pdf, 91, b"<< /Length %d >>\nstream\n" % len(data) + data + b"\nendstream")
open(sys.argv[2], "wb").write(pdf)
EOF
fi

# ---------------------------------------------------------------- mp3 (lame)
if have lame && have sox; then
    sox -R -n -r 44100 -c 2 -b 16 tone.wav synth 2 sine 440 sine 660 vol 0.5 2>/dev/null
    sox -R -n -r 8000 -c 1 -b 16 tone8k.wav synth 2 sine 440 vol 0.5 2>/dev/null
    run mp3-bare lame lame --quiet -b 160 tone.wav "$out/mp3-bare.mp3"
    run mp3-bare-noinfo lame lame --quiet -t -b 96 tone.wav "$out/mp3-bare-noinfo.mp3"
    run mp3-id3v1 lame lame --quiet --id3v1-only --tt Sample --ta Marrowind tone.wav "$out/mp3-id3v1.mp3"
    run mp3-both-tags lame lame --quiet --add-id3v2 --tt Sample --ta Marrowind tone.wav "$out/mp3-both-tags.mp3"
    run mp3-mpeg25 lame lame --quiet -b 16 tone8k.wav "$out/mp3-mpeg25.mp3"
else
    skip mp3 "lame or sox is not installed"
fi

# ---------------------------------------------------------------- tar (GNU tar)
for format in gnu pax; do
    run "tar-$format" tar tar --format=$format --mtime=@1700000000 -cf "$out/tar-$format.tar" text.txt tree
done
# The older formats cannot hold the long name.
for format in ustar v7; do
    run "tar-$format" tar tar --format=$format --mtime=@1700000000 --exclude=deeper -cf "$out/tar-$format.tar" text.txt tree
done
run tar-record512 tar tar --format=gnu -b 1 --mtime=@1700000000 -cf "$out/tar-record512.tar" text.txt
run tar-large tar tar --format=pax --mtime=@1700000000 -cf "$out/tar-large.tar" noise.bin text.txt
if have tar; then
    truncate -s 30M sparse.img && printf 'data in a sparse file' | dd of=sparse.img bs=1 seek=20000000 conv=notrunc 2>/dev/null
    run tar-sparse tar tar --format=gnu --sparse --mtime=@1700000000 -cf "$out/tar-sparse.tar" sparse.img
fi

# ---------------------------------------------------------------- compressed streams
run gz-members gzip sh -c 'gzip -c text.txt >"$1" && gzip -1 -c tree/sub/file07.txt >>"$1"' - "$out/gz-members.gz"
run gz-large gzip sh -c 'gzip -1 -c noise.bin >"$1"' - "$out/gz-large.gz"
run bz2-streams bzip2 sh -c 'bzip2 -c text.txt >"$1" && bzip2 -1 -c tree/sub/file07.txt >>"$1"' - "$out/bz2-streams.bz2"
run bz2-empty bzip2 sh -c 'bzip2 -c </dev/null >"$1"' - "$out/bz2-empty.bz2"
run bz2-large bzip2 sh -c 'bzip2 -1 -c noise.bin >"$1"' - "$out/bz2-large.bz2"
run xz-streams xz sh -c 'xz -c text.txt >"$1" && printf "\0\0\0\0\0\0\0\0" >>"$1" && xz -c -C crc32 tree/sub/file07.txt >>"$1"' - "$out/xz-streams.xz"
run xz-blocks xz sh -c 'xz -0 -T1 --block-size=1MiB -c noise.bin >"$1"' - "$out/xz-blocks.xz"
run xz-empty xz sh -c 'xz -c </dev/null >"$1"' - "$out/xz-empty.xz"
run 7z-large 7z 7z a -bd -mx=1 "$out/7z-large.7z" noise.bin text.txt

# ---------------------------------------------------------------- databases and compound files
run sqlite-large sqlite3 sqlite3 "$out/sqlite-large.sqlite" "PRAGMA page_size=4096; CREATE TABLE t(id INTEGER PRIMARY KEY, data BLOB);
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 3000)
    INSERT INTO t SELECT i, randomblob(4000) FROM n;"
run doc-members gsf gsf createole "$out/doc-members.doc" text.txt tree/sub/file01.txt tree/sub/file39.txt
# More than 109 sectors of allocation table: the DIFAT chain is used.
run doc-large gsf gsf createole "$out/doc-large.doc" noise.bin text.txt

# ---------------------------------------------------------------- ogg (sox, opusenc)
if have sox; then
    sox -R -n -r 44100 -c 2 -b 16 -t vorbis one.ogg synth 1 sine 440 2>/dev/null &&
        sox -R -n -r 22050 -c 1 -b 16 -t vorbis two.ogg synth 1 sine 660 2>/dev/null &&
        cat one.ogg two.ogg >"$out/ogg-chained.ogg" || skip ogg-chained "sox failed"
fi
if have opusenc && [ -f tone.wav ]; then
    run opus-speech opusenc opusenc --quiet --bitrate 24 tone.wav "$out/opus-speech.opus"
fi

# ---------------------------------------------------------------- MPEG program streams
# No Debian tool in our set writes a program stream, so these follow the published layout:
# pack headers, a system header, PES packets of video and audio, the end code.
python3 - "$out" <<'EOF'
import random, struct, sys
out = sys.argv[1]
rnd = random.Random(3)
def mpeg2_pack(scr, stuffing=0):
    b = bytearray(10)
    b[0] = 0x44 | ((scr >> 27) & 0x38) | ((scr >> 28) & 0x03)
    b[1] = (scr >> 20) & 0xFF
    b[2] = ((scr >> 12) & 0xF8) | 0x04 | ((scr >> 13) & 0x03)
    b[3] = (scr >> 5) & 0xFF
    b[4] = ((scr << 3) & 0xF8) | 0x04
    b[5] = 0x01
    b[6:9] = bytes([0x01, 0x89, 0xC3])
    b[9] = 0xF8 | stuffing
    return b"\x00\x00\x01\xba" + bytes(b) + b"\xff" * stuffing
def mpeg1_pack(scr):
    b = bytearray(8)
    b[0] = 0x21 | ((scr >> 29) & 0x0E)
    b[1] = (scr >> 22) & 0xFF
    b[2] = ((scr >> 14) & 0xFE) | 1
    b[3] = (scr >> 7) & 0xFF
    b[4] = ((scr << 1) & 0xFE) | 1
    b[5:8] = bytes([0x80, 0x1B, 0x83])
    return b"\x00\x00\x01\xba" + bytes(b)
def pes(stream_id, payload):
    return b"\x00\x00\x01" + bytes([stream_id]) + struct.pack(">H", len(payload)) + payload
system = pes(0xBB, bytes([0x80, 0x1B, 0x83, 0x04, 0xE1, 0xFF, 0xE0, 0xE0, 0xE8, 0xC0, 0xC0, 0x20]))
def stream(pack, end_code, packs=300):
    data = b""
    for i in range(packs):
        data += pack(i * 3000) + (system if i == 0 else b"")
        data += pes(0xE0 if i % 4 else 0xC0, b"\x81\x80\x05\x21\x00\x01\x00\x01" + rnd.randbytes(1800))
        if i % 10 == 0:
            data += pes(0xBE, b"\xff" * 100)  # padding stream
    return data + (b"\x00\x00\x01\xb9" if end_code else b"")
open(out + "/mpg-handmade-mpeg2.mpg", "wb").write(stream(lambda s: mpeg2_pack(s, 2), True))
open(out + "/mpg-handmade-mpeg1.mpg", "wb").write(stream(mpeg1_pack, True))
open(out + "/mpg-handmade-noend.mpg", "wb").write(stream(lambda s: mpeg2_pack(s), False))
EOF

cd "$out" && rm -rf "$work"
exit 0
