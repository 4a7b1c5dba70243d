#!/usr/bin/env python3
"""Makes a test card: real files of every format the scan can follow to its end, made by the
real tools, copied onto a FAT32 image with mtools, then the image quick-formatted again so
that only carving finds them.

  make_card.py files DIR (--count N | --bytes B) [--seed S] [--big-every K] [--small] [--jobs J]
      makes the files in DIR/files and the list DIR/manifest.tsv (name, kind, size, sha256 of
      the file, sha256 of its first 4 KiB). Once made, the same call does nothing.
  make_card.py image DIR IMAGE --size-mib M [--cluster-sectors C] [--copies K]
      makes IMAGE: a FAT32 file system of M MiB with clusters of C sectors (1: 512 bytes,
      8: 4 KiB) holding the files of DIR in a shuffled order with runs of one format (K
      times over, in folders of their own), formatted again afterwards.
  make_card.py catalogue SHIPPED OUT [--search TITLE]... [--whole-sectors]
      writes the shipped catalogue to OUT with the formats TITLE searched as well (the card
      holds formats that are off by default) and, with --whole-sectors, without FileEnd
      keys, so that a scanner cuts no file at its end.

Every file comes from a seed (the card's seed and its number), so the same tools give the
same card. A kind whose tool is missing or fails is left out and named on standard error.
"""
import argparse
import hashlib
import io
import multiprocessing
import os
import random
import re
import shutil
import sqlite3
import struct
import subprocess
import sys
import tarfile
import tempfile
import zipfile
import zlib

HEAD_BYTES = 4096
RECIPE = 4  # one more whenever a change here makes other files: the kept files are made again
SMALL = False  # smaller pictures, shorter sounds and programs: a card that is quick to make
STAMP = 1700000000  # every time stamp the tools write, where they can be told
ZIP_STAMP = (2024, 5, 1, 12, 0, 0)
WORDS = ("sector drive recover carve header signature catalogue format photo archive card "
         "camera holiday beach mountain family report invoice budget minutes agenda draft "
         "the and of to in is was for on with as by at from").split()


class Skip(Exception):
    """A file that cannot be made on this machine (a tool is missing or failed)."""


def run(*cmd, cwd=None, stdin=None, stdout=None):
    if shutil.which(cmd[0]) is None:
        raise Skip(f"{cmd[0]} is not installed")
    done = subprocess.run(cmd, cwd=cwd, input=stdin, stdout=stdout or subprocess.PIPE,
                          stderr=subprocess.PIPE)
    if done.returncode != 0:
        raise Skip(f"{cmd[0]} failed: {done.stderr.decode(errors='replace')[:200]}")
    return done.stdout


def words(rng, size):
    out, length = [], 0
    while length < size:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randrange(6, 16)))
        out.append(line)
        length += len(line) + 1
    return ("\n".join(out) + "\n").encode()[:size]


def picture_ppm(rng, width, height):
    """A small random grid; the caller scales it up into a smooth picture (fast to make)."""
    w, h = rng.randrange(8, 80), rng.randrange(6, 60)
    return b"P6 %d %d 255\n" % (w, h) + rng.randbytes(w * h * 3), f"{width}x{height}!"


def convert_picture(rng, work, width, height, out_spec, *options, grain=None):
    ppm, geometry = picture_ppm(rng, width, height)
    src = os.path.join(work, "grid.ppm")
    with open(src, "wb") as f:
        f.write(ppm)
    extra = ["-attenuate", str(grain), "+noise", "Gaussian"] if grain else []
    run("convert", src, "-resize", geometry, *extra, "+set", "date:create", "+set",
        "date:modify", *options, out_spec)


# ------------------------------------------------------------------------- JPEG and Exif
def jpeg_segments(data):
    """The segments before the first scan, and the rest from the scan on."""
    pos, segs = 2, []
    while data[pos] == 0xFF and data[pos + 1] != 0xDA:
        length = struct.unpack(">H", data[pos + 2:pos + 4])[0]
        segs.append(data[pos:pos + 2 + length])
        pos += 2 + length
    return segs, data[pos:]


def without_app0(jpeg):
    segs, rest = jpeg_segments(jpeg)
    return b"\xff\xd8" + b"".join(s for s in segs if s[1] != 0xE0) + rest


def tiff_ifd(entries, offset, next_ifd):
    """One little-endian TIFF directory at offset; values longer than 4 bytes follow it."""
    types = {"ascii": (2, 1), "short": (3, 2), "long": (4, 4), "rational": (5, 8)}
    data_at = offset + 2 + 12 * len(entries) + 4
    table, data = b"", b""
    for tag, kind, value in sorted(entries):
        code, unit = types[kind]
        if kind == "ascii":
            raw, count = value.encode() + b"\0", len(value) + 1
        elif kind == "short":
            raw, count = struct.pack("<H", value), 1
        elif kind == "long":
            raw, count = struct.pack("<I", value), 1
        else:
            raw, count = struct.pack("<II", *value), 1
        if len(raw) <= 4:
            table += struct.pack("<HHI", tag, code, count) + raw.ljust(4, b"\0")
        else:
            table += struct.pack("<HHII", tag, code, count, data_at + len(data))
            data += raw + b"\0" * (len(raw) % 2)
    return struct.pack("<H", len(entries)) + table + struct.pack("<I", next_ifd) + data


def exif_app1(rng, width, height, thumbnail):
    """An Exif block as cameras write it: IFD0, the Exif IFD, and IFD1 with a thumbnail."""
    when = "2024:%02d:%02d %02d:%02d:%02d" % (rng.randrange(1, 13), rng.randrange(1, 29),
                                              rng.randrange(24), rng.randrange(60), rng.randrange(60))
    model = rng.choice(["MW-100", "MW-200 Pro", "Pocket 7"])
    exposure, aperture = rng.choice([60, 125, 250, 500]), rng.choice([18, 28, 40, 56])
    iso = rng.choice([100, 200, 400, 800])

    def ifd0(exif_at, ifd1_at):
        return tiff_ifd([(0x010F, "ascii", "Marrowind"), (0x0110, "ascii", model),
                         (0x0112, "short", 1), (0x011A, "rational", (72, 1)),
                         (0x011B, "rational", (72, 1)), (0x0128, "short", 2),
                         (0x0132, "ascii", when), (0x8769, "long", exif_at)], 8, ifd1_at)

    def exif(at):
        return tiff_ifd([(0x829A, "rational", (1, exposure)), (0x829D, "rational", (aperture, 10)),
                         (0x8827, "short", iso),
                         (0x9003, "ascii", when), (0xA002, "long", width),
                         (0xA003, "long", height)], at, 0)

    def ifd1(at, thumb_at):
        return tiff_ifd([(0x0103, "short", 6), (0x011A, "rational", (72, 1)),
                         (0x011B, "rational", (72, 1)), (0x0128, "short", 2),
                         (0x0201, "long", thumb_at), (0x0202, "long", len(thumbnail))], at, 0)

    # Lay the blocks out twice: the first pass finds the offsets, the second writes them.
    first = ifd0(0, 0)
    exif_at = 8 + len(first)
    ifd1_at = exif_at + len(exif(exif_at))
    thumb_at = ifd1_at + len(ifd1(ifd1_at, 0))
    tiff = (b"II*\0" + struct.pack("<I", 8) + ifd0(exif_at, ifd1_at) + exif(exif_at)
            + ifd1(ifd1_at, thumb_at) + thumbnail)
    body = b"Exif\0\0" + tiff
    if len(body) + 2 > 0xFFFF:
        raise Skip("thumbnail too large for an Exif block")
    return b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body


def make_jpeg(rng, work, big):
    variant = rng.choice(["exif", "exif", "exif", "jfif", "progressive"]) if not big else "exif"
    sizes = [(640, 480), (1024, 768), (1600, 1200)] + ([] if SMALL else [(2048, 1536), (3000, 2000)])
    width, height = rng.choice(sizes) if not big else (4000, 3000)
    path = os.path.join(work, "main.jpg")
    options = ["-quality", str(rng.randrange(70, 96) if not big else 95)]
    if variant == "progressive":
        options += ["-interlace", "Plane"]
    convert_picture(rng, work, width, height, path, *options,
                    grain=rng.choice([None, 0.3, 0.6]) if not big else 1.0)
    data = open(path, "rb").read()
    if variant == "exif":
        thumb = os.path.join(work, "thumb.jpg")
        run("convert", path, "-thumbnail", "160x120!", "-quality", "75", "-strip", thumb)
        thumbnail = without_app0(open(thumb, "rb").read())
        data = b"\xff\xd8" + exif_app1(rng, width, height, thumbnail) + without_app0(data)[2:]
    return "jpeg-" + variant, "jpg", data


# ------------------------------------------------------------------------- other pictures
def picture_maker(kind, ext, *options, sizes=((320, 240), (800, 600), (1280, 960)), grain=None):
    def make(rng, work, big):
        width, height = rng.choice(sizes[:2] if SMALL else sizes) if not big else (2600, 1500)
        path = os.path.join(work, "out." + ext)
        convert_picture(rng, work, width, height, path, *options, grain=grain)
        return kind, ext, open(path, "rb").read()
    return make


def make_png(rng, work, big):
    extra = rng.choice([[], ["-interlace", "PNG"], ["-colors", "200"]])
    return picture_maker("png", "png", "-define", "png:exclude-chunks=date,time", *extra,
                         grain=rng.choice([None, 0.4]))(rng, work, big)


def make_gif(rng, work, big):
    if rng.random() < 0.5:
        return picture_maker("gif", "gif", "-colors", str(rng.choice([16, 64, 256])))(rng, work, big)
    frames = []
    for i in range(rng.randrange(2, 6)):
        frame = os.path.join(work, f"frame{i}.png")
        convert_picture(rng, work, 240, 180, frame)
        frames.append(frame)
    path = os.path.join(work, "anim.gif")
    run("convert", "-delay", "20", *frames, "-colors", "64", "-loop", "0", path)
    return "gif-animated", "gif", open(path, "rb").read()


def make_tiff(rng, work, big):
    if big:
        return picture_maker("tiff-big", "tif", "-compress", "none")(rng, work, big)
    options = rng.choice([["-compress", "lzw"], ["-compress", "zip", "-endian", "MSB"],
                          ["-compress", "none"]])
    return picture_maker("tiff", "tif", *options)(rng, work, big)


def make_bmp(rng, work, big):
    version = rng.choice(["BMP3", "BMP"])
    width, height = rng.choice([(200, 150), (640, 480), (1024, 768)]) if not big else (2200, 1700)
    path = os.path.join(work, "out.bmp")
    convert_picture(rng, work, width, height, f"{version}:{path}")
    return "bmp", "bmp", open(path, "rb").read()


make_webp = picture_maker("webp", "webp", "-quality", "80", grain=0.3)
make_heic = picture_maker("heic", "heic", "-quality", "60", sizes=((320, 240), (800, 600)))
make_avif = picture_maker("avif", "avif", "-quality", "60", sizes=((320, 240), (640, 480)))


# ------------------------------------------------------------------------- PDF
def page_program(rng, pages, with_picture):
    out = ["%!PS-Adobe-3.0", "%%Pages: %d" % pages, "%%EndComments",
           "/Times-Roman findfont 9 scalefont setfont"]
    for _ in range(pages):
        for y in range(40, 780, 11):
            line = " ".join(rng.choice(WORDS) for _ in range(14))
            out.append("40 %d moveto (%s) show" % (y, line))
        for _ in range(rng.randrange(50, 300)):
            out.append("%d %d moveto %d %d lineto stroke" % tuple(rng.randrange(600) for _ in range(4)))
        if with_picture:
            side = rng.randrange(60, 200)
            out.append("gsave 300 400 translate 200 200 scale %d %d 8 [%d 0 0 %d 0 0]" % (side, side, side, side))
            out.append("{<%s>} false 3 colorimage grestore" % rng.randbytes(side * side * 3).hex())
        out.append("showpage")
    out.append("%%EOF")
    return "\n".join(out).encode()


def pdf_update(pdf, number, rng):
    """One incremental update as an editor appends it: a new Info dictionary, a cross-reference
    section for it, and a trailer that points back to the previous one."""
    start = pdf.rindex(b"startxref")
    previous = int(pdf[start + 9:].split()[0])
    trailer = pdf[pdf.rindex(b"trailer"):start]
    root = re.search(rb"/Root\s+\d+\s+\d+\s+R", trailer).group(0)
    size = int(re.search(rb"/Size\s+(\d+)", trailer).group(1))
    if not pdf.endswith(b"\n"):
        pdf += b"\n"
    at = len(pdf)
    obj = b"%d 0 obj\n<< /Title (Revision %d) /Author (%s) /ModDate (D:2024%02d%02d120000) >>\nendobj\n" % (
        size, number, rng.choice(WORDS).encode(), rng.randrange(1, 13), rng.randrange(1, 29))
    xref_at = at + len(obj)
    xref = b"xref\n0 1\n0000000000 65535 f \n%d 1\n%010d 00000 n \n" % (size, at)
    tail = b"trailer\n<< /Size %d %s /Info %d 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (
        size + 1, root, size, previous, xref_at)
    return pdf + obj + xref + tail


def make_pdf(rng, work, big):
    ps = os.path.join(work, "page.ps")
    with open(ps, "wb") as f:
        f.write(page_program(rng, rng.randrange(1, 12), rng.random() < 0.4))
    out = os.path.join(work, "out.pdf")
    run("gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", "-sOutputFile=" + out, ps)
    pdf = open(out, "rb").read()
    updates = rng.choice([0, 1, 1, 2, 3])
    for number in range(1, updates + 1):
        pdf = pdf_update(pdf, number, rng)
    return "pdf-updated" if updates else "pdf", "pdf", pdf


# ------------------------------------------------------------------------- audio
def duration(rng, shortest, longest):
    """A length in seconds for a sound."""
    return rng.randrange(shortest, min(longest, 12) if SMALL else longest)


def tone(rng, work, seconds, rate=44100, channels=2):
    path = os.path.join(work, "tone.wav")
    f1, f2 = rng.randrange(110, 880), rng.randrange(110, 880)
    run("sox", "-R", "-n", "-r", str(rate), "-c", str(channels), "-b", "16", path, "synth",
        str(seconds), "sine", str(f1), "sine", str(f2), "noise", str(rng.choice([0.02, 0.05])),
        "vol", "0.5")
    return path


def make_wav(rng, work, big):
    path = tone(rng, work, 65 if big else duration(rng, 1, 20), rate=rng.choice([22050, 44100]))
    return "wav", "wav", open(path, "rb").read()


def make_ogg(rng, work, big):
    src = tone(rng, work, duration(rng, 3, 40))
    path = os.path.join(work, "out.ogg")
    run("sox", "-R", src, "-C", str(rng.randrange(1, 6)), "-t", "vorbis", path)
    return "ogg-vorbis", "ogg", open(path, "rb").read()


def make_opus(rng, work, big):
    src = tone(rng, work, duration(rng, 3, 40))
    path = os.path.join(work, "out.opus")
    run("opusenc", "--quiet", "--serial", str(rng.randrange(1, 1 << 31)), "--bitrate",
        str(rng.choice([32, 64, 96])), src, path)
    return "opus", "opus", open(path, "rb").read()


def make_mp3(rng, work, big):
    variant = rng.choice(["bare", "bare", "id3v2", "id3v1", "id3v1v2"])
    src = tone(rng, work, duration(rng, 5, 60), rate=rng.choice([22050, 44100]),
               channels=rng.choice([1, 2]))
    path = os.path.join(work, "out.mp3")
    tags = ["--tt", "Track %d" % rng.randrange(100), "--ta", "Marrowind"]
    extra = {"bare": [], "id3v2": tags + ["--id3v2-only"], "id3v1": tags + ["--id3v1-only"],
             "id3v1v2": tags + ["--add-id3v2"]}[variant]
    rate = rng.choice([["-b", "128"], ["-b", "192"], ["-V", "4"], ["-V", "2"]])
    run("lame", "--quiet", *rate, *extra, src, path)
    return "mp3-" + variant, "mp3", open(path, "rb").read()


# ------------------------------------------------------------------------- ZIP family
def members(rng, count, big):
    """Member names and contents: text, XML, and some incompressible pieces (stored)."""
    out = []
    for i in range(count):
        roll = rng.random()
        if roll < 0.6:
            out.append((f"docs/note{i:04d}.txt", words(rng, rng.randrange(200, 20000)), True))
        elif roll < 0.8:
            out.append((f"data/part{i:04d}.xml", b"<part>" + words(rng, rng.randrange(100, 8000)) + b"</part>", True))
        else:
            out.append((f"media/blob{i:04d}.bin", rng.randbytes(rng.randrange(500, 60000)), False))
    if big:
        out.append(("media/large.bin", rng.randbytes(11 * 1024 * 1024), False))
    return out


class Unseekable(io.RawIOBase):
    """A file that cannot seek, so zipfile writes data descriptors as streaming tools do."""
    def __init__(self):
        self.buf = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.buf += b
        return len(b)


def zip_of(entries, first_stored=None, streamed=False):
    raw = Unseekable() if streamed else io.BytesIO()
    with zipfile.ZipFile(raw, "w") as z:
        if first_stored:
            z.writestr(zipfile.ZipInfo(first_stored[0], ZIP_STAMP), first_stored[1], zipfile.ZIP_STORED)
        for name, data, deflate in entries:
            z.writestr(zipfile.ZipInfo(name, ZIP_STAMP), data,
                       zipfile.ZIP_DEFLATED if deflate else zipfile.ZIP_STORED)
    return bytes(raw.buf) if streamed else raw.getvalue()


def make_zip(rng, work, big):
    variant = rng.choice(["python", "streamed", "zip-tool"]) if not big else "python"
    entries = members(rng, rng.randrange(20, 400), big)
    entries.insert(0, (f"readme-{rng.randrange(1 << 30)}.txt", words(rng, 300), True))
    if variant != "zip-tool":
        return "zip-" + variant, "zip", zip_of(entries, streamed=variant == "streamed")
    tree = os.path.join(work, "tree")
    for name, data, _ in entries:
        os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
        with open(os.path.join(tree, name), "wb") as f:
            f.write(data)
        os.utime(os.path.join(tree, name), (STAMP, STAMP))
    out = os.path.join(work, "out.zip")
    run("zip", "-q", "-X", "-r", "-" + str(rng.randrange(1, 10)), out, ".", cwd=tree)
    return "zip-tool", "zip", open(out, "rb").read()


CONTENT_TYPES = (b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Types xmlns="http://schemas.'
                 b'openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType='
                 b'"application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" '
                 b'ContentType="application/xml"/><Default Extension="png" ContentType="image/png"/>%s</Types>')


def make_ooxml(rng, work, big):
    kind = rng.choice(["docx", "xlsx", "pptx"])
    main, parts = {"docx": ("word/document.xml", "word/media/image%d.png"),
                   "xlsx": ("xl/workbook.xml", "xl/worksheets/sheet%d.xml"),
                   "pptx": ("ppt/presentation.xml", "ppt/slides/slide%d.xml")}[kind]
    count = rng.randrange(10, 200)
    overrides = b"".join(b'<Override PartName="/%s" ContentType="application/xml"/>' % (parts % i).encode()
                         for i in range(1, count + 1))
    entries = [("[Content_Types].xml", CONTENT_TYPES % overrides, True),
               ("_rels/.rels", b'<?xml version="1.0"?><Relationships><Relationship Id="rId1" Target="%s"/>'
                b'</Relationships>' % main.encode(), True),
               ("docProps/core.xml", b"<coreProperties><title>%s</title></coreProperties>"
                % words(rng, 40).strip(), True),
               (main, b"<main>" + words(rng, rng.randrange(2000, 60000)) + b"</main>", True)]
    for i in range(1, count + 1):
        if parts.endswith(".png"):
            entries.append((parts % i, rng.randbytes(rng.randrange(2000, 40000)), False))
        else:
            entries.append((parts % i, b"<part>" + words(rng, rng.randrange(300, 6000)) + b"</part>", True))
    return "ooxml-" + kind, kind, zip_of(entries)


def make_opendocument(rng, work, big):
    kind, mime = rng.choice([("odt", b"application/vnd.oasis.opendocument.text"),
                             ("ods", b"application/vnd.oasis.opendocument.spreadsheet"),
                             ("epub", b"application/epub+zip")])
    entries = [("content.xml", b"<document>" + words(rng, rng.randrange(5000, 100000)) + b"</document>", True),
               ("styles.xml", b"<styles>" + words(rng, 2000) + b"</styles>", True)]
    entries += members(rng, rng.randrange(5, 60), False)
    entries.append(("META-INF/manifest.xml", b"<manifest/>", True))
    return "opendocument-" + kind, kind, zip_of(entries, first_stored=("mimetype", mime))


def make_jar(rng, work, big):
    manifest = b"Manifest-Version: 1.0\r\nCreated-By: %d\r\n\r\n" % rng.randrange(1 << 30)
    entries = [("META-INF/", b"", False), ("META-INF/MANIFEST.MF", manifest, True)]
    entries += [(f"org/sample/Class{i}.class", b"\xca\xfe\xba\xbe" + rng.randbytes(rng.randrange(300, 6000)), True)
                for i in range(rng.randrange(20, 300))]
    return "jar", "jar", zip_of(entries)


# ------------------------------------------------------------------------- other containers
def make_ole(rng, work, big):
    names = []
    for i in range(rng.randrange(1, 5)):
        name = os.path.join(work, f"Stream{i}")
        with open(name, "wb") as f:
            f.write(words(rng, rng.randrange(3000, 400000)))
        names.append(name)
    out = os.path.join(work, "out.doc")
    run("gsf", "createole", out, *names)
    return "ole", "doc", open(out, "rb").read()


def make_sqlite(rng, work, big):
    path = os.path.join(work, "out.sqlite")
    rows = rng.randrange(50, 5000) if not big else 5000
    blob = 2300 if big else rng.randrange(0, 400)
    if rng.random() < 0.3 and not big:
        sql = ("PRAGMA page_size=%d; CREATE TABLE t(id INTEGER PRIMARY KEY, note TEXT, data BLOB); "
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < %d) "
               "INSERT INTO t SELECT i, printf('row %%d of %d', i * %d), zeroblob(%d) FROM n; "
               "CREATE INDEX t_note ON t(note);" % (rng.choice([1024, 4096, 8192]), rows, rows,
                                                    rng.randrange(1, 1000), blob))
        run("sqlite3", path, sql)
        return "sqlite-cli", "sqlite", open(path, "rb").read()
    con = sqlite3.connect(path)
    con.execute("PRAGMA page_size=%d" % rng.choice([1024, 4096, 8192]))
    con.execute("CREATE TABLE photos(id INTEGER PRIMARY KEY, name TEXT, thumb BLOB)")
    con.executemany("INSERT INTO photos(name, thumb) VALUES (?, ?)",
                    [("photo%d" % i, rng.randbytes(blob)) for i in range(rows)])
    con.commit()
    con.close()
    return "sqlite-python", "sqlite", open(path, "rb").read()


def tar_of(rng, big):
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for name, data, _ in members(rng, rng.randrange(3, 30), big):
            info = tarfile.TarInfo(name)
            info.size, info.mtime = len(data), STAMP
            tar.addfile(info, io.BytesIO(data))
    return raw.getvalue()


def compressed_input(rng, work, big):
    data = tar_of(rng, big) if rng.random() < 0.4 else words(rng, rng.randrange(5000, 600000 if SMALL else 3000000))
    path = os.path.join(work, "input")
    with open(path, "wb") as f:
        f.write(data)
    os.utime(path, (STAMP, STAMP))
    return path


def stream_compressor(kind, ext, tool, levels):
    def make(rng, work, big):
        src = compressed_input(rng, work, big)
        args = [tool, "-c", "-" + str(rng.choice(levels))]
        if tool == "gzip":
            args.append(rng.choice(["-n", "-N"]))
        if tool == "xz":
            args.append("--check=" + rng.choice(["crc32", "crc64", "sha256"]))
        return kind, ext, run(*args, src)
    return make


make_gzip = stream_compressor("gzip", "gz", "gzip", range(1, 10))
make_bzip2 = stream_compressor("bzip2", "bz2", "bzip2", range(1, 10))
make_xz = stream_compressor("xz", "xz", "xz", range(0, 7))


def make_7z(rng, work, big):
    tree = os.path.join(work, "tree")
    for name, data, _ in members(rng, rng.randrange(3, 40), big):
        os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
        with open(os.path.join(tree, name), "wb") as f:
            f.write(data)
        os.utime(os.path.join(tree, name), (STAMP, STAMP))
    out = os.path.join(work, "out.7z")
    run("7z", "a", "-bd", "-mx=" + str(rng.choice([1, 5, 9])), out, ".", cwd=tree)
    return "7z", "7z", open(out, "rb").read()


def make_elf(rng, work, big):
    src = os.path.join(work, "prog.c")
    functions = rng.randrange(1, 60 if SMALL else 200)
    table = rng.randrange(0, 20000 if SMALL else 200000)
    with open(src, "w") as f:
        f.write("#include <stdio.h>\n")
        f.write("static const unsigned table[%d] = {%s};\n" % (
            max(table, 1), ",".join(str(rng.randrange(1 << 32)) for _ in range(max(table, 1)))))
        for i in range(functions):
            f.write("int f%d(int x) { return x * %d + (int)table[x %% %d]; }\n" % (i, rng.randrange(1, 1000), max(table, 1)))
        f.write("int main(int argc, char **argv) { (void)argv; int s = 0;\n")
        for i in range(functions):
            f.write(" s += f%d(argc);\n" % i)
        f.write(' printf("%d\\n", s); return 0; }\n')
    variant = rng.choice(["program", "program-debug", "program-stripped", "library"])
    out = os.path.join(work, "out.elf")
    flags = {"program": ["-O2"], "program-debug": ["-O0", "-g"], "program-stripped": ["-O2", "-s"],
             "library": ["-O2", "-shared", "-fPIC"]}[variant]
    run("gcc", *flags, "-o", out, src)
    return "elf-" + variant, "elf", open(out, "rb").read()


# ------------------------------------------------------------------------- video (ffmpeg, mkvmerge)
def ffmpeg(*args):
    run("ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", *args)


def make_video(rng, work, big):
    """A short clip of a moving test picture and a tone, in one of the containers ffmpeg and
    mkvmerge write: MP4 (its index at the end or at the start), QuickTime, Matroska, WebM,
    AVI, and MPEG program streams as an MPEG-1 system stream, a VOB and a DVD stream."""
    variant = rng.choice(["mp4", "mp4-faststart", "mov", "mkv", "mkv-mkvmerge", "webm", "avi",
                          "mpeg-ps-mpeg1", "mpeg-ps-vob", "mpeg-ps-dvd"])
    seconds = rng.randrange(1, 4 if SMALL else 12)
    width, height = rng.choice([(160, 120), (320, 240)] + ([] if SMALL else [(640, 480)]))
    source = rng.choice(["testsrc2", "testsrc", "smptebars", "rgbtestsrc"])
    video = ["-f", "lavfi", "-i", f"{source}=size={width}x{height}:rate=25:duration={seconds}"]
    tone = ["-f", "lavfi", "-i", f"sine=frequency={rng.randrange(200, 2000)}:sample_rate=44100:"
            f"duration={seconds}"]
    bitrate = ["-b:v", f"{rng.randrange(200, 1500)}k"]
    exact = ["-bitexact", "-fflags", "+bitexact", "-flags:v", "+bitexact", "-flags:a", "+bitexact"]
    kind, codecs, container, ext = {
        "mp4": ("mp4-ffmpeg", ["-c:v", "mpeg4", *bitrate, "-c:a", "aac"], [], "mp4"),
        "mp4-faststart": ("mp4-ffmpeg-faststart", ["-c:v", "mpeg4", *bitrate, "-c:a", "aac"],
                          ["-movflags", "+faststart"], "mp4"),
        "mov": ("mov-ffmpeg", ["-c:v", "mjpeg", "-q:v", str(rng.randrange(3, 12)), "-c:a", "pcm_s16le"],
                [], "mov"),
        "mkv": ("mkv-ffmpeg", ["-c:v", "mpeg4", *bitrate, "-c:a", "mp3"], [], "mkv"),
        "mkv-mkvmerge": ("mkv-mkvmerge", ["-c:v", "mpeg4", *bitrate, "-c:a", "aac"], [], "mp4"),
        "webm": ("webm-ffmpeg", ["-c:v", "libvpx", *bitrate, "-c:a", "libvorbis"], [], "webm"),
        "avi": ("avi-ffmpeg", ["-c:v", "mpeg4", *bitrate, "-c:a", "mp3"], [], "avi"),
        "mpeg-ps-mpeg1": ("mpeg-ps-mpeg1", ["-c:v", "mpeg1video", *bitrate, "-c:a", "mp2"],
                          ["-f", "mpeg"], "mpg"),
        "mpeg-ps-vob": ("mpeg-ps-vob", ["-c:v", "mpeg2video", *bitrate, "-c:a", "mp2"], ["-f", "vob"], "mpg"),
        "mpeg-ps-dvd": ("mpeg-ps-dvd", ["-c:v", "mpeg2video", *bitrate, "-c:a", "ac3"], ["-f", "dvd"], "mpg"),
    }[variant]
    path = os.path.join(work, "out." + ext)
    ffmpeg(*video, *tone, *codecs, "-pix_fmt", "yuvj420p" if variant == "mov" else "yuv420p",
           *exact, *container, path)
    if variant == "mkv-mkvmerge":  # ffmpeg's MP4 remuxed by mkvmerge
        ext, mp4, path = "mkv", path, os.path.join(work, "out.mkv")
        run("mkvmerge", "-q", "--no-date", "-o", path, mp4)
    return kind, ext, open(path, "rb").read()


def make_flac(rng, work, big):
    src = tone(rng, work, duration(rng, 2, 30), rate=rng.choice([22050, 44100]))
    path = os.path.join(work, "out.flac")
    ffmpeg("-i", src, "-c:a", "flac", "-compression_level", str(rng.randrange(0, 9)),
           "-bitexact", "-fflags", "+bitexact", "-flags:a", "+bitexact", path)
    return "flac-ffmpeg", "flac", open(path, "rb").read()


# ------------------------------------------------------------------------- Windows programs
def make_pe(rng, work, big):
    """A Windows program or library by the MinGW-w64 compiler: stripped, or with its debug
    sections and symbol table behind the last section."""
    src = os.path.join(work, "prog.c")
    table = rng.randrange(1, 20000 if SMALL else 200000)
    functions = rng.randrange(1, 40)
    with open(src, "w") as f:
        f.write("#include <stdio.h>\n")
        f.write("static const unsigned table[%d] = {%s};\n" % (
            table, ",".join(str(rng.randrange(1 << 32)) for _ in range(min(table, 3000)))))
        for i in range(functions):
            f.write("__declspec(dllexport) int f%d(int x) { return x * %d + (int)table[x %% %d]; }\n"
                    % (i, rng.randrange(1, 1000), table))
        f.write('int main(int argc, char **argv) { (void)argv; printf("%d\\n", f0(argc)); return 0; }\n')
    variant = rng.choice(["program", "program-debug", "library"])
    flags = {"program": ["-O2", "-s"], "program-debug": ["-O0", "-g"], "library": ["-O2", "-s", "-shared"]}[variant]
    out = os.path.join(work, "out.exe")
    run("x86_64-w64-mingw32-gcc", *flags, "-o", out, src)
    return "pe-" + variant, "exe", open(out, "rb").read()


# Kinds and how often each comes, out of the weights' sum.
KINDS = [
    (make_jpeg, 30), (make_png, 6), (make_gif, 3), (make_bmp, 2), (make_tiff, 3), (make_webp, 3),
    (make_heic, 2), (make_avif, 2), (make_pdf, 6), (make_wav, 3), (make_ogg, 2), (make_opus, 2),
    (make_mp3, 8), (make_zip, 5), (make_ooxml, 4), (make_opendocument, 2), (make_jar, 1),
    (make_ole, 2), (make_sqlite, 3), (make_gzip, 3), (make_bzip2, 2), (make_xz, 2), (make_7z, 2),
    (make_elf, 3), (make_video, 8), (make_flac, 1), (make_pe, 2),
]
BIG_KINDS = [make_jpeg, make_tiff, make_wav, make_zip, make_bmp, make_sqlite, make_xz]


def plan(seed, index, big_every):
    """What file number index is: its maker, whether it is large, and its own seed."""
    rng = random.Random(seed * 1000003 + index)
    big = big_every > 0 and index % big_every == big_every // 2
    if big:
        maker = BIG_KINDS[(index // big_every) % len(BIG_KINDS)]
    else:
        maker = rng.choices([k for k, _ in KINDS], weights=[w for _, w in KINDS])[0]
    return maker, big, rng.randrange(1 << 62)


def make_one(job):
    global SMALL
    index, seed, big_every, files, SMALL = job
    maker, big, own_seed = plan(seed, index, big_every)
    with tempfile.TemporaryDirectory(prefix="card-") as work:
        try:
            kind, ext, data = maker(random.Random(own_seed), work, big)
        except Skip as why:
            return index, maker.__name__, None, str(why)
    name = "%05d-%s.%s" % (index, kind, ext)
    with open(os.path.join(files, name), "wb") as f:
        f.write(data)
    return index, kind, name, None


def describe(path):
    with open(path, "rb") as f:
        data = f.read()
    return len(data), hashlib.sha256(data).hexdigest(), hashlib.sha256(data[:HEAD_BYTES]).hexdigest()


def make_files(args):
    manifest = os.path.join(args.dir, "manifest.tsv")
    stamp = (f"# seed={args.seed} count={args.count} bytes={args.bytes} big-every={args.big_every}"
             f" small={int(args.small)} recipe={RECIPE}")
    if os.path.exists(manifest) and open(manifest).readline().strip() == stamp:
        print(f"files of {args.dir} are made already")
        return
    files = os.path.join(args.dir, "files")
    shutil.rmtree(files, ignore_errors=True)
    os.makedirs(files)
    made, total, index, hashes = [], 0, 0, set()
    batch = 2 * args.jobs * 4
    with multiprocessing.Pool(args.jobs) as pool:
        while (args.count and len(made) < args.count) or (args.bytes and total < args.bytes):
            want = batch if not args.count else min(batch, args.count - len(made))
            jobs = [(i, args.seed, args.big_every, files, args.small) for i in range(index, index + want)]
            index += want
            for _, kind, name, why in pool.map(make_one, jobs):
                if name is None:
                    print(f"make_card: left out {kind}: {why}", file=sys.stderr)
                    continue
                size, digest, head = describe(os.path.join(files, name))
                if digest in hashes:  # the same bytes twice would make pairing ambiguous
                    os.remove(os.path.join(files, name))
                    continue
                hashes.add(digest)
                made.append((name, kind, size, digest, head))
                total += size
            if index > 20 * (args.count or 1) + 100000:
                sys.exit("make_card: too many files could not be made")
    with open(manifest + ".part", "w") as f:
        f.write(stamp + "\n")
        for row in made:
            f.write("\t".join(map(str, row)) + "\n")
    os.replace(manifest + ".part", manifest)
    print(f"made {len(made)} files, {total} bytes, in {files}")


def read_manifest(directory):
    rows = []
    with open(os.path.join(directory, "manifest.tsv")) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            name, kind, size, digest, head = line.rstrip("\n").split("\t")
            rows.append((name, kind, int(size), digest, head))
    return rows


def card_order(rows, seed):
    """The order of the files on the card: shuffled, then each run of 12 sorted by the kind's
    family, so that files of one format often lie back to back as after copying a folder of
    songs or photos (a stream format must not run on into the next file of its kind)."""
    order = list(range(len(rows)))
    random.Random(seed).shuffle(order)
    family = lambda i: rows[i][1].split("-")[0]
    return [i for start in range(0, len(order), 12) for i in sorted(order[start:start + 12], key=family)]


def make_image(args):
    rows = read_manifest(args.dir)
    total = sum(r[2] for r in rows) * args.copies
    size = args.size_mib * 1024 * 1024
    if total > size * 0.97:
        sys.exit(f"make_card: {total} bytes of files do not fit a {args.size_mib} MiB card")
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    part = args.image + ".part"
    with open(part, "wb") as f:  # zeros written out: the image holds no holes
        block = bytes(1 << 20)
        for _ in range(args.size_mib):
            f.write(block)
    mkfs = ["mkfs.vfat", "-F", "32", "-s", str(args.cluster_sectors), "-n", "CARD", "-i", "1A2B3C4D",
            "--invariant", part]
    run(*mkfs)
    order = card_order(rows, args.seed)
    files = os.path.join(args.dir, "files")
    for copy in range(args.copies):
        for start in range(0, len(order), 100):  # a camera's folders of 100 pictures
            folder = "::/DCIM" if copy == 0 and start == 0 else None
            if folder:
                subprocess.run(["mmd", "-i", part, "::/DCIM"], env=env, check=True)
            target = "::/DCIM/%03dCARD" % (100 + copy * 100 + start // 100)
            subprocess.run(["mmd", "-i", part, target], env=env, check=True)
            names = [os.path.join(files, rows[i][0]) for i in order[start:start + 100]]
            subprocess.run(["mcopy", "-i", part, "-m", *names, target], env=env, check=True)
    run(*mkfs)  # the quick format: a new boot sector, empty tables and an empty root folder
    os.replace(part, args.image)
    print(f"made {args.image}: {args.size_mib} MiB, {len(rows) * args.copies} files, "
          f"{total} bytes, clusters of {512 * args.cluster_sectors} bytes")


def make_catalogue(args):
    with open(args.shipped, "rb") as f:
        lines = f.read().splitlines(keepends=True)
    section, out = "", []
    for line in lines:
        text = line.strip()
        if text.startswith(b"[") and text.endswith(b"]"):
            section = text[1:-1].decode(errors="replace").lower()
        key = text.split(b"=", 1)[0].strip().lower()
        if args.whole_sectors and key == b"fileend":
            continue
        if key == b"search" and section in {t.lower() for t in args.search}:
            line = b"Search=1" + line[len(line.rstrip(b"\r\n")):]
        out.append(line)
    with open(args.out, "wb") as f:
        f.write(b"".join(out))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)
    files = sub.add_parser("files")
    files.add_argument("dir")
    amount = files.add_mutually_exclusive_group(required=True)
    amount.add_argument("--count", type=int, default=0)
    amount.add_argument("--bytes", type=int, default=0)
    files.add_argument("--seed", type=int, default=2026)
    files.add_argument("--big-every", type=int, default=75, help="every K-th file is over 10 MiB (0: none)")
    files.add_argument("--small", action="store_true", help="smaller files, quicker to make")
    files.add_argument("--jobs", type=int, default=min(2, os.cpu_count() or 1))
    image = sub.add_parser("image")
    image.add_argument("dir")
    image.add_argument("image")
    image.add_argument("--size-mib", type=int, required=True)
    image.add_argument("--cluster-sectors", type=int, default=1)
    image.add_argument("--copies", type=int, default=1)
    image.add_argument("--seed", type=int, default=2026)
    catalogue = sub.add_parser("catalogue")
    catalogue.add_argument("shipped")
    catalogue.add_argument("out")
    catalogue.add_argument("--search", action="append", default=[], help="a format's title")
    catalogue.add_argument("--whole-sectors", action="store_true", help="leave out the FileEnd keys")
    args = parser.parse_args()
    {"files": make_files, "image": make_image, "catalogue": make_catalogue}[args.command](args)


if __name__ == "__main__":
    main()
