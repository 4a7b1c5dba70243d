#!/usr/bin/env bash
# Makes one or more sample files of every format in the default catalogue, into OUTDIR.
#   make_samples.sh OUTDIR
# A sample is named PREFIX-VARIANT.EXT, where PREFIX and EXT are what the catalogue's format
# gives the recovered file. Samples are made by the real tools where Debian ships one; the
# formats no Debian tool writes get a file written by python from the format's published
# layout, named PREFIX-handmade*.EXT so nobody mistakes it for a tool's output.
# A format whose tool is missing is listed in OUTDIR/skipped.txt as "PREFIX<TAB>reason".
# Everything is made from fixed seeds, so the same tools give the same files on every run.
set -uo pipefail

out=${1:?usage: make_samples.sh OUTDIR}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out/work" || exit 1
out=$(cd "$out" && pwd)
work=$out/work
cd "$work" || exit 1
: >"$out/skipped.txt"
export SOURCE_DATE_EPOCH=1700000000

have() { command -v "$1" >/dev/null 2>&1; }
skip() { printf '%s\t%s\n' "$1" "$2" >>"$out/skipped.txt"; }
# run PREFIX TOOL COMMAND...: runs the command when TOOL exists, else notes the skip.
run() {
    local prefix=$1 tool=$2; shift 2
    if ! have "$tool"; then skip "$prefix" "$tool is not installed"; return 0; fi
    "$@" >/dev/null 2>"$work/last.err" || skip "$prefix" "$tool failed: $(head -c 300 "$work/last.err" | tr '\n\t' '  ')"
}

# ---------------------------------------------------------------- pictures (ImageMagick)
# A colour picture of clouds with grain, 200x200, the same on every run.
noise=(-seed 7 -size 200x200 plasma:fractal +noise Gaussian)
photo() { convert "${noise[@]}" +set date:create +set date:modify "$@"; }
run jpg convert photo -quality 85 "$out/jpg-jfif.jpg"
run jpg convert photo -colorspace CMYK -quality 85 "$work/adobe.jpg"
run png convert photo -define png:exclude-chunks=date,time "$out/png-rgb.png"
run gif convert photo -colors 64 "$out/gif-89a.gif"
run ico convert photo -define icon:auto-resize=64,48,32,16 "$out/ico-sizes.ico"
run gif convert photo -colors 64 "GIF87:$out/gif-87a.gif"
run bmp convert photo "BMP3:$out/bmp-v3.bmp"
run bmp convert photo "BMP:$out/bmp-v5.bmp"
run bmp convert photo "BMP2:$out/bmp-os2.bmp"
run tif convert photo -compress lzw "$out/tif-intel.tif"
run tif convert photo -compress zip -endian MSB "$out/tif-motorola.tif"
run tif convert photo -compress lzw "TIFF64:$out/tif-bigtiff.tif"
run webp convert photo -quality 80 "$out/webp-lossy.webp"
run webp convert photo -define webp:lossless=true "$out/webp-lossless.webp"
run psd convert photo "$out/psd-rgb.psd"
run jp2 convert photo "$out/jp2-file.jp2"
run j2k convert photo "J2K:$out/j2k-codestream.j2k"
run mng convert photo "$out/mng-single.mng"
run dds convert photo "$out/dds-dxt1.dds"
run exr convert photo "$out/exr-half.exr"
run hdr convert photo "$out/hdr-rgbe.hdr"
run dpx convert photo "$out/dpx-rgb.dpx"
run fits convert photo "$out/fits-gray.fits"
run heic convert photo -quality 60 "$out/heic-photo.heic"
run avif convert photo -quality 60 "$out/avif-photo.avif"
run eps convert photo -compress lzw "EPS3:$out/eps-image.eps"
run djvu convert photo "$work/photo.ppm"
if have c44 && [ -f "$work/photo.ppm" ]; then
    c44 "$work/photo.ppm" "$out/djvu-single.djvu" >/dev/null 2>&1 || skip djvu "c44 failed"
    if have djvm && [ -f "$out/djvu-single.djvu" ]; then
        djvm -c "$out/djvu-bundled.djvu" "$out/djvu-single.djvu" "$out/djvu-single.djvu" >/dev/null 2>&1 ||
            skip djvu "djvm failed"
    fi
else
    skip djvu "c44 (djvulibre-bin) is not installed"
fi

# PostScript and PDF: a page program written here, rewritten by Ghostscript's own writers
# (ImageMagick's default policy refuses to write PostScript and PDF).
python3 - "$work/page.ps" <<'EOF'
import random, sys
rnd = random.Random(5)
with open(sys.argv[1], "w") as f:
    f.write("%!PS-Adobe-3.0\n%%Pages: 1\n%%EndComments\n/Times-Roman findfont 9 scalefont setfont\n")
    for y in range(40, 780, 11):
        words = " ".join(rnd.choice(["sector", "drive", "photo", "header", "carve", "file"]) for _ in range(14))
        f.write("40 %d moveto (%s) show\n" % (y, words))
    for _ in range(400):
        f.write("%d %d moveto %d %d lineto stroke\n" % tuple(rnd.randrange(600) for _ in range(4)))
    f.write("showpage\n%%EOF\n")
EOF
run ps gs gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ps2write -sOutputFile="$out/ps-ghostscript.ps" "$work/page.ps"
run pdf gs gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile="$out/pdf-ghostscript.pdf" "$work/page.ps"

# ---------------------------------------------------------------- audio (sox, lame, opusenc)
# Three seconds of a chord with some noise; -R keeps sox's noise the same on every run.
tone() { sox -R -n -r "$1" -c "$2" -b 16 "${@:3}" synth 3 sine 440 sine 554 noise 0.05 vol 0.5; }
run wav sox tone 44100 2 "$out/wav-pcm.wav"
run w64 sox tone 22050 2 "$out/w64-pcm.w64"
run aif sox tone 22050 2 "$out/aif-aiff.aif"
run aif sox tone 22050 2 -t aifc "$out/aif-aifc.aif"
run flac sox tone 44100 2 "$out/flac-stereo.flac"
run ogg sox tone 44100 2 -t vorbis "$out/ogg-vorbis.ogg"
run au sox tone 22050 1 "$out/au-pcm.au"
run caf sox tone 22050 2 "$out/caf-pcm.caf"
run voc sox tone 22050 1 "$out/voc-pcm.voc"
run amr sox tone 8000 1 -t amr-nb "$out/amr-nb.amr"
if have sox; then
    tone 44100 2 "$work/tone44s.wav" 2>/dev/null
    tone 44100 1 "$work/tone44m.wav" 2>/dev/null
    tone 22050 1 "$work/tone22m.wav" 2>/dev/null
fi
if have lame && [ -f "$work/tone44s.wav" ]; then
    lame --quiet -b 128 --tt Sample --ta Marrowind --id3v2-only "$work/tone44s.wav" "$out/mp3-id3v2.mp3" ||
        skip mp3 "lame failed"
    lame --quiet -b 128 "$work/tone44s.wav" "$out/mp3-cbr-stereo.mp3" || skip mp3 "lame failed"
    lame --quiet -V 4 -m m "$work/tone44m.wav" "$out/mp3-vbr-mono.mp3" || skip mp3 "lame failed"
    lame --quiet -V 6 -m m "$work/tone22m.wav" "$out/mp3-mpeg2-mono.mp3" || skip mp3 "lame failed"
    # Bare frames: no tag and no encoder info frame (-t), at a low and a high bit rate.
    lame --quiet -t -b 128 "$work/tone44s.wav" "$out/mpa-bare-128k.mp3" || skip mpa "lame failed"
    lame --quiet -t -b 256 "$work/tone44s.wav" "$out/mpa-bare-256k.mp3" || skip mpa "lame failed"
    lame --quiet -t -b 64 -m m "$work/tone22m.wav" "$out/mpa-bare-mpeg2.mp3" || skip mpa "lame failed"
else
    skip mp3 "lame or sox is not installed"
    skip mpa "lame or sox is not installed"
fi
if have opusenc && [ -f "$work/tone44s.wav" ]; then
    opusenc --quiet --bitrate 64 "$work/tone44s.wav" "$out/opus-music.opus" || skip opus "opusenc failed"
else
    skip opus "opusenc (opus-tools) or sox is not installed"
fi

# ---------------------------------------------------------------- archives
# Members: text that compresses (so members are stored compressed) and a noise picture.
python3 - "$work" <<'EOF'
import random, sys, os
random.seed(11)
words = "sector drive recover carve header signature catalogue format photo archive".split()
with open(os.path.join(sys.argv[1], "notes.txt"), "w") as f:
    for i in range(4000):
        f.write(" ".join(random.choice(words) for _ in range(12)) + "\n")
EOF
touch -d @1700000000 "$work/notes.txt" "$out/png-rgb.png" 2>/dev/null
cp "$out/png-rgb.png" "$work/picture.png" 2>/dev/null || cp "$work/notes.txt" "$work/picture.png"
touch -d @1700000000 "$work/picture.png"
run zip zip zip -q -9 -X "$out/zip-deflated.zip" notes.txt picture.png
run 7z 7z 7z a -bd -mx=9 "$out/7z-lzma2.7z" notes.txt picture.png
run tar tar tar --format=gnu -cf "$out/tar-gnu.tar" notes.txt picture.png
run tar tar tar --format=pax -cf "$out/tar-pax.tar" notes.txt picture.png
run gz gzip sh -c 'gzip -9 -c notes.txt >"$1"' - "$out/gz-named-best.gz"
run gz gzip sh -c 'gzip -1 -c notes.txt >"$1"' - "$out/gz-named-fast.gz"
run gz gzip sh -c 'gzip -6 -n -c notes.txt >"$1"' - "$out/gz-nameless.gz"
run gz tar tar --mtime=@1700000000 -czf "$out/gz-tarball.gz" notes.txt picture.png
run bz2 bzip2 sh -c 'bzip2 -9 -c notes.txt >"$1"' - "$out/bz2-best.bz2"
run bz2 bzip2 sh -c 'bzip2 -1 -c notes.txt >"$1"' - "$out/bz2-fast.bz2"
run xz xz sh -c 'xz -c notes.txt >"$1"' - "$out/xz-crc64.xz"
run xz xz sh -c 'xz -C crc32 -c notes.txt >"$1"' - "$out/xz-crc32.xz"
run xz xz sh -c 'xz -C none -c notes.txt >"$1"' - "$out/xz-nocheck.xz"
run xz xz sh -c 'xz -C sha256 -c notes.txt >"$1"' - "$out/xz-sha256.xz"
run zst zstd zstd -q -19 notes.txt -o "$out/zst-best.zst"
run lz4 lz4 lz4 -q -9 notes.txt "$out/lz4-frame.lz4"
run cab gcab gcab -c -z "$out/cab-mszip.cab" notes.txt picture.png
run doc gsf gsf createole "$out/doc-ole2.doc" notes.txt
if have dpkg-deb; then
    mkdir -p pkg/DEBIAN pkg/usr/share/doc/sample
    printf 'Package: sample\nVersion: 1.0\nArchitecture: all\nMaintainer: Nobody <nobody@example.org>\nDescription: sample\n' >pkg/DEBIAN/control
    cp notes.txt picture.png pkg/usr/share/doc/sample/
    dpkg-deb --root-owner-group -Zxz --build pkg "$out/deb-package.deb" >/dev/null 2>&1 || skip deb "dpkg-deb failed"
else
    skip deb "dpkg-deb is not installed"
fi
if have cc; then
    printf '#include <stdio.h>\nint main(void) { puts("sample"); return 0; }\n' >hello.c
    cc -O2 -o "$out/elf-program.elf" hello.c 2>/dev/null || skip elf "cc failed"
else
    skip elf "cc is not installed"
fi
if have sqlite3; then
    sqlite3 "$out/sqlite-cli.sqlite" "CREATE TABLE t(id INTEGER PRIMARY KEY, note TEXT, data BLOB);
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 300)
        INSERT INTO t SELECT i, 'row ' || i, zeroblob(200) FROM n;" || skip sqlite "sqlite3 failed"
else
    skip sqlite "sqlite3 is not installed"
fi

# ---------------------------------------------------------------- python3's standard library
python3 - "$out" "$work" <<'EOF'
import gzip, io, os, random, sqlite3, struct, sys, zipfile, zlib

out, work = sys.argv[1], sys.argv[2]
rnd = random.Random(1234)
def noise(n):
    return rnd.randbytes(n)
def text(n):
    words = "the drive was formatted but the pictures are still there in its sectors".split()
    s, length = [], 0
    while length < n:
        s.append(rnd.choice(words))
        length += len(s[-1]) + 1
    return " ".join(s).encode()
def put(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
notes = open(os.path.join(work, "notes.txt"), "rb").read()
picture = open(os.path.join(work, "picture.png"), "rb").read()
STAMP = (2024, 5, 1, 12, 0, 0)

def zipped(name, members, first_stored=None):
    """A ZIP file whose members are deflated, except first_stored (name, data) when given."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        if first_stored:
            z.writestr(zipfile.ZipInfo(first_stored[0], STAMP), first_stored[1], zipfile.ZIP_STORED)
        for mname, data in members:
            z.writestr(zipfile.ZipInfo(mname, STAMP), data, zipfile.ZIP_DEFLATED)
    put(name, buf.getvalue())

# Office Open XML documents: [Content_Types].xml first, as the office programs write them.
ct = b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/%s" ContentType="%s"/></Types>'
rels = b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="%s"/></Relationships>'
for kind, part, ctype in (
        ("word", b"word/document.xml", b"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"),
        ("excel", b"xl/workbook.xml", b"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"),
        ("powerpoint", b"ppt/presentation.xml", b"application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml")):
    zipped("docx-%s.docx" % kind, [
        ("[Content_Types].xml", ct % (part, ctype)),
        ("_rels/.rels", rels % part),
        (part.decode(), b"<document>" + text(60000) + b"</document>"),
        ("media/image1.png", picture)])

# OpenDocument files and EPUB: the "mimetype" member comes first and is stored.
for prefix, kind in (("odt", "text"), ("ods", "spreadsheet"), ("odp", "presentation"), ("odg", "graphics")):
    zipped("%s-document.%s" % (prefix, prefix), [
        ("content.xml", b"<office:document-content>" + text(60000) + b"</office:document-content>"),
        ("Pictures/picture.png", picture),
        ("META-INF/manifest.xml", b"<manifest:manifest/>")],
        first_stored=("mimetype", b"application/vnd.oasis.opendocument." + kind.encode()))
zipped("epub-book.epub", [
    ("META-INF/container.xml", b"<container/>"),
    ("OEBPS/chapter1.xhtml", b"<html><body>" + text(60000) + b"</body></html>"),
    ("OEBPS/cover.png", picture)], first_stored=("mimetype", b"application/epub+zip"))

# Java archives as the jar tool writes them (a META-INF/ folder first), and as other
# builders do (the manifest first); an Android package with its manifest first.
manifest = b"Manifest-Version: 1.0\r\nCreated-By: sample\r\n\r\n"
zipped("jar-tool.jar", [("META-INF/", b""), ("META-INF/MANIFEST.MF", manifest),
                        ("sample/Notes.txt", notes), ("sample/picture.png", picture)])
zipped("jar-manifest-first.jar", [("META-INF/MANIFEST.MF", manifest), ("sample/Notes.txt", notes),
                                  ("sample/picture.png", picture)])
zipped("apk-app.apk", [("AndroidManifest.xml", b"\x03\x00\x08\x00" + text(3000)),
                       ("classes.dex", notes), ("res/drawable/icon.png", picture)])
zipped("zip-python.zip", [("notes.txt", notes), ("picture.png", picture)])

# gzip as python writes it: no name, operating system "unknown" (255).
put("gz-python.gz", gzip.compress(notes, 9, mtime=0))

# SQLite through python's own sqlite3 module.
db = os.path.join(out, "sqlite-python.sqlite")
con = sqlite3.connect(db)
con.execute("CREATE TABLE photos(id INTEGER PRIMARY KEY, name TEXT, thumb BLOB)")
con.executemany("INSERT INTO photos(name, thumb) VALUES (?, ?)",
                [("photo%d" % i, noise(300)) for i in range(100)])
con.commit()
con.close()

# Rich Text as a word processor writes it.
put("rtf-document.rtf", b"{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Times New Roman;}}\n"
    + b"".join(b"{\\pard " + text(200) + b"\\par}\n" for _ in range(60)) + b"}\n")

# MIDI: one track of notes, written from the Standard MIDI File layout.
events = b""
for i in range(600):
    note = 60 + (i * 7) % 24
    events += b"\x00\x90" + bytes([note, 80]) + b"\x60\x80" + bytes([note, 0])
events += b"\x00\xff\x2f\x00"
put("mid-handmade.mid", b"MThd" + struct.pack(">IHHH", 6, 0, 1, 96)
    + b"MTrk" + struct.pack(">I", len(events)) + events)

# JPEG variants made from ImageMagick's JPEG files by rearranging their segments: an Exif
# block in place of the JFIF one (as cameras write), a colour profile, XMP or Photoshop block
# before the JFIF block, and the Adobe segment first (as editors write).
def segments(jpeg):
    pos, segs = 2, []
    while jpeg[pos] == 0xFF and jpeg[pos + 1] not in (0xDA,):
        length = struct.unpack(">H", jpeg[pos + 2:pos + 4])[0]
        segs.append(jpeg[pos:pos + 2 + length])
        pos += 2 + length
    return segs, jpeg[pos:]
def exif_block():
    tiff = b"II*\x00\x08\x00\x00\x00" + struct.pack("<H", 1) + struct.pack("<HHII", 0x010F, 2, 4, 0x6E6F6143) + b"\x00\x00\x00\x00"
    body = b"Exif\x00\x00" + tiff
    return b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body
try:
    jfif = open(os.path.join(out, "jpg-jfif.jpg"), "rb").read()
    segs, rest = segments(jfif)
    others = [s for s in segs if s[1] != 0xE0]
    put("jpg-handmade-exif.jpg", b"\xff\xd8" + exif_block() + b"".join(others) + rest)
    icc = bytearray(132)
    struct.pack_into(">I4s", icc, 0, 132, b"none")
    icc[36:40] = b"acsp"
    app2 = b"ICC_PROFILE\x00\x01\x01" + bytes(icc)
    put("jpg-handmade-icc.jpg", b"\xff\xd8\xff\xe2" + struct.pack(">H", len(app2) + 2) + app2 + b"".join(segs) + rest)
    def app(marker, body):
        return b"\xff" + bytes([marker]) + struct.pack(">H", len(body) + 2) + body
    xmp = b"http://ns.adobe.com/xap/1.0/\x00" + b'<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF/></x:xmpmeta>'
    put("jpg-handmade-xmp.jpg", b"\xff\xd8" + app(0xE1, xmp) + b"".join(segs) + rest)
    irb = b"Photoshop 3.0\x00" + b"8BIM\x04\x04\x00\x00" + struct.pack(">I", 0)
    put("jpg-handmade-photoshop.jpg", b"\xff\xd8" + app(0xED, irb) + b"".join(segs) + rest)
    adobe = open(os.path.join(work, "adobe.jpg"), "rb").read()
    segs, rest = segments(adobe)
    app14 = [s for s in segs if s[1] == 0xEE]
    if app14:
        put("jpg-handmade-adobe.jpg", b"\xff\xd8" + b"".join(app14 + [s for s in segs if s[1] not in (0xE0, 0xEE)]) + rest)
except OSError:
    pass  # convert is missing; the JPEG format is listed as skipped already

# ---- hand-made files: no Debian tool writes these formats. Each is the format's published
# header followed by filler, enough for a file of several sectors.
def hand(name, header, size=64 * 1024):
    put(name, header + noise(size - len(header)))

# A one-page PDF written from the PDF layout (objects, cross-reference table, trailer), so
# the PDF signature is checked even where Ghostscript is missing.
content = zlib.compress(b"BT /F1 9 Tf " + b" ".join(b"40 %d Td (%s) Tj" % (i, text(80)) for i in range(300)) + b" ET")
objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
        b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(content) + content + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
pdf, offsets = b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n", []
for i, body in enumerate(objs, 1):
    offsets.append(len(pdf))
    pdf += b"%d 0 obj\n" % i + body + b"\nendobj\n"
xref = len(pdf)
pdf += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1) + b"".join(b"%010d 00000 n \n" % o for o in offsets)
pdf += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
put("pdf-handmade.pdf", pdf)

hand("cr2-handmade.cr2", b"II*\x00\x10\x00\x00\x00CR\x02\x00\x00\x00\x00\x00" + struct.pack("<H", 0))
hand("cr3-handmade.cr3", struct.pack(">I", 24) + b"ftypcrx " + struct.pack(">I", 1) + b"crx isom")
hand("crw-handmade.crw", b"II\x1a\x00\x00\x00HEAPCCDR\x01\x00\x01\x00")
hand("raf-handmade.raf", b"FUJIFILMCCD-RAW 0201FF383501")
hand("orf-handmade.orf", b"IIRO\x08\x00\x00\x00" + struct.pack("<H", 0))
hand("orf-handmade-rs.orf", b"IIRS\x08\x00\x00\x00" + struct.pack("<H", 0))
hand("rw2-handmade.rw2", b"IIU\x00\x18\x00\x00\x00" + bytes(16))
hand("mrw-handmade.mrw", b"\x00MRM\x00\x00\x01\x00\x00PRD\x00\x00\x00\x18")
hand("x3f-handmade.x3f", b"FOVb\x01\x00\x02\x00" + bytes(16))
hand("xcf-handmade.xcf", b"gimp xcf v011\x00" + struct.pack(">III", 200, 200, 0))
hand("rw2-handmade-old.rw2", b"IIU\x00\x08\x00\x00\x00" + bytes(16))
put("wmf-handmade.wmf", b"\xd7\xcd\xc6\x9a\x00\x00" + struct.pack("<hhhhHIH", 0, 0, 200, 200, 1440, 0, 0)
    + b"\x01\x00\x09\x00\x00\x03" + noise(20000))
emf = struct.pack("<II", 1, 108) + bytes(32) + b" EMF" + struct.pack("<I", 0x10000) + noise(60)
hand("emf-handmade.emf", emf)
palm = b"Sample book".ljust(32, b"\x00") + bytes(28) + b"BOOKMOBI" + bytes(16)
hand("mobi-handmade.mobi", palm)
hand("dwg-handmade.dwg", b"AC1018" + bytes(5) + b"\x19\x01" + struct.pack("<I", 0x80) + b"\x1f\x00\x1e\x00")
hand("dwg-handmade-r14.dwg", b"AC1014" + bytes(5) + b"\x00\x01" + struct.pack("<I", 0x100) + b"\x00\x00\x1e\x00")
hand("chm-handmade.chm", b"ITSF\x03\x00\x00\x00\x60\x00\x00\x00\x01\x00\x00\x00")
hand("rar-handmade-v5.rar", b"Rar!\x1a\x07\x01\x00" + noise(8))
hand("rar-handmade-v4.rar", b"Rar!\x1a\x07\x00\xcf\x90\x73\x00\x00\x0d\x00")
hand("rpm-handmade.rpm", b"\xed\xab\xee\xdb\x03\x00\x00\x00\x00\x01" + b"sample-1.0-1".ljust(66, b"\x00")
     + b"\x00\x01\x00\x05" + bytes(16))
hand("m4a-handmade.m4a", struct.pack(">I", 28) + b"ftypM4A \x00\x00\x00\x00M4A mp42isom")
hand("avi-handmade.avi", b"RIFF" + struct.pack("<I", 65528) + b"AVI LIST" + struct.pack("<I", 192) + b"hdrlavih")
ebml = lambda doctype: (b"\x1a\x45\xdf\xa3\x9f\x42\x86\x81\x01\x42\xf7\x81\x01\x42\xf2\x81\x04\x42\xf3\x81\x08\x42\x82"
                        + bytes([0x80 | len(doctype)]) + doctype + b"\x42\x87\x81\x04\x42\x85\x81\x02")
hand("webm-handmade.webm", ebml(b"webm")[:4] + bytes([0x80 | (len(ebml(b"webm")) - 5)]) + ebml(b"webm")[5:])
hand("mkv-handmade.mkv", ebml(b"matroska")[:4] + bytes([0x80 | (len(ebml(b"matroska")) - 5)]) + ebml(b"matroska")[5:])
long_ebml = lambda doctype: (b"\x1a\x45\xdf\xa3\x01\x00\x00\x00\x00\x00\x00\x23\x42\x86\x81\x01\x42\xf7\x81\x01"
                             b"\x42\xf2\x81\x04\x42\xf3\x81\x08\x42\x82\x88" + doctype)
hand("mkv-handmade-longsize.mkv", long_ebml(b"matroska"))
def isomedia(brand, compatible):
    ftyp = b"ftyp" + brand + b"\x00\x00\x02\x00" + compatible
    return struct.pack(">I", len(ftyp) + 4) + ftyp + struct.pack(">I", 8) + b"free"
hand("mov-handmade.mov", isomedia(b"qt  ", b"qt  "))
hand("mov-handmade-wide.mov", b"\x00\x00\x00\x08wide" + struct.pack(">I", 65520) + b"mdat")
hand("3gp-handmade.3gp", isomedia(b"3gp5", b"3gp5isom"))
hand("3gp-handmade-3g2.3gp", isomedia(b"3g2a", b"3g2a"))
hand("m4v-handmade.m4v", isomedia(b"M4V ", b"M4V M4A mp42isom"))
hand("mp4-handmade.mp4", isomedia(b"isom", b"isomiso2avc1mp41"))
hand("mp4-handmade-mp42.mp4", isomedia(b"mp42", b"mp42isom"))
hand("wmv-handmade.wmv", b"\x30\x26\xb2\x75\x8e\x66\xcf\x11\xa6\xd9\x00\xaa\x00\x62\xce\x6c" + struct.pack("<QIBB", 5000, 6, 1, 2))
hand("flv-handmade.flv", b"FLV\x01\x05\x00\x00\x00\x09\x00\x00\x00\x00")
hand("mdb-handmade.mdb", b"\x00\x01\x00\x00Standard Jet DB\x00\x01\x00\x00\x00", 4096 * 8)
hand("accdb-handmade.accdb", b"\x00\x01\x00\x00Standard ACE DB\x00\x02\x00\x00\x00", 4096 * 8)
hand("kdbx-handmade.kdbx", b"\x03\xd9\xa2\x9a\x67\xfb\x4b\xb5\x01\x00\x04\x00")
hand("kdb-handmade.kdb", b"\x03\xd9\xa2\x9a\x65\xfb\x4b\xb5\x03\x00\x00\x00")
hand("pst-handmade.pst", b"!BDN" + b"\x00\x00\x00\x00" + b"SM\x17\x00\x13\x00\x01\x01")
hand("ost-handmade.ost", b"!BDN" + b"\x00\x00\x00\x00" + b"SO\x17\x00\x13\x00\x01\x01")
hand("dbx-handmade.dbx", b"\xcf\xad\x12\xfe\xc5\xfd\x74\x6f\x66\xe3\xd1\x11\x9a\x4e\x00\xc0\x4f\xd7\xa3\x6c")
stub = (b"MZ\x90\x00\x03\x00\x00\x00\x04\x00\x00\x00\xff\xff\x00\x00\xb8" + bytes(7) + b"\x40" + bytes(35)
        + struct.pack("<I", 0x80) + b"\x0e\x1f\xba\x0e\x00\xb4\x09\xcd\x21\xb8\x01\x4c\xcd\x21"
        + b"This program cannot be run in DOS mode.\r\r\n$" + bytes(7))
stub = stub.ljust(0x80, b"\x00") + b"PE\x00\x00\x4c\x01\x03\x00"
hand("exe-handmade.exe", stub)
hand("dex-handmade.dex", b"dex\n035\x00")
hand("lnk-handmade.lnk", b"\x4c\x00\x00\x00\x01\x14\x02\x00\x00\x00\x00\x00\xc0\x00\x00\x00\x00\x00\x00\x46", 2048)
EOF
# ---------------------------------------------------------------- video, audio and programs
# Real files of the formats above that had only a hand-made header (MP4, QuickTime, M4A, 3GP,
# Matroska, WebM, AVI, Windows programs), MPEG program streams, and JPEG pictures with every
# start real encoders write: the readers' own samples (ffmpeg, mkvmerge, MinGW-w64).
bash "$here/../../structure/make_media_samples.sh" "$work/media" >/dev/null 2>&1
if [ -d "$work/media" ]; then
    while IFS=$'\t' read -r name reason; do
        skip "${name%%-*}" "$reason"
    done <"$work/media/skipped-media.txt"
    rm -f "$work/media/skipped-media.txt"
    mv "$work/media/"* "$out/" 2>/dev/null
fi

cd "$out" && rm -rf "$work"
exit 0
