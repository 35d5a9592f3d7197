#!/usr/bin/python3
"""Round trips of rashost's Sun raster writer.

  roundtrip.py RASHOST FILTER WORKDIR [PIXBUF_IO LOADERS_CACHE]

Pictures of every input kind (PNG of every colour type and bit depth, with
and without tRNS; PBM, PGM, PPM plain and raw, 8 and 16 bits; PAM; Sun
raster) at the widths where lines, bytes and padding fall differently are
made here, converted by `rashost convert` in each encoding, checked on the
bytes (length field, escapes, row padding, map type and length, type), and
read back by rashost and by every reader Debian installs: netpbm's
rasttopnm, ImageMagick, GraphicsMagick, Pillow, FFmpeg and the project's
gdk-pixbuf loader (through PIXBUF_IO, when given).  Each must give the
input's pixels exactly: every reader for portable and raw, rashost,
rasttopnm and FFmpeg for rle.  A reader that is wrong on a layout the
writer can be asked for is listed in READER_FAULTS, with what it does; such
a mismatch is reported, and one that is not listed fails the test, as does
a listed fault that no longer shows.  The gdk-pixbuf saver must give
rashost's bytes for the same pixels as PAM.

Exit status 0 when all holds, 1 otherwise, 77 when a reader is missing.
"""
import concurrent.futures
import os
import random
import shutil
import struct
import subprocess
import sys
import zlib

try:
    from PIL import Image
except ImportError:
    print("skipped: Pillow (python3-pil) is missing")
    sys.exit(77)

RASHOST, FILTER, WORK = sys.argv[1:4]
PIXBUF_IO = sys.argv[4] if len(sys.argv) > 5 else ""
LOADERS = sys.argv[5] if len(sys.argv) > 5 else ""
if not os.path.exists(PIXBUF_IO):
    PIXBUF_IO = ""

for tool in ("rasttopnm", "convert", "gm", "ffmpeg"):
    if not shutil.which(tool):
        print("skipped: %s is missing (scripts/install-deps check)" % tool)
        sys.exit(77)

ENV = dict(os.environ, RAS_FILTER=FILTER, GDK_PIXBUF_MODULE_FILE=LOADERS)

# What a reader gets wrong, by the layout of the file: (reader, layout) ->
# what it does.  The layouts: "rle-24" (byte-encoded 24-bit), "rle-odd"
# (byte-encoded rows of an odd byte count), "rle-depth1-even" (byte-encoded
# 1-bit rows of an even byte count), "depth32" (alpha first, --alpha),
# "depth32-alpha-constant" (the same, every pixel's alpha one value below
# 255).
READER_FAULTS = {
    ("convert", "rle-24"): "swaps red and blue",
    ("gm", "rle-24"): "swaps red and blue",
    ("convert", "rle-odd"): "decodes byte-encoded rows of an odd byte count wrong",
    ("pillow", "rle-odd"): "decodes byte-encoded rows of an odd byte count wrong",
    ("convert", "rle-depth1-even"): "refuses byte-encoded 1-bit rows of an even byte count",
    ("pillow", "depth32"): "takes the fourth byte of a 32-bit pixel as the pad: colours shifted",
    ("rasttopnm", "depth32"): "skips the first byte: no alpha",
    ("ffmpeg", "depth32"): "skips the first byte: no alpha",
    ("pixbuf", "depth32"): "drops the pad byte: no alpha",
}

# Readers that must be exact on byte-encoded files of any layout.
RLE_EXACT = {"rashost", "rasttopnm", "ffmpeg"}

failures = []
faults_seen = {}


def fail(message):
    failures.append(message)


# ---------------------------------------------------------------- pictures


class Picture:
    """A picture: its input file and the pixels it shows, red, green,
    blue, alpha (8 bits, 16-bit samples reduced)."""

    def __init__(self, name, width, height, data, rgba, alpha):
        self.name, self.width, self.height = name, width, height
        self.wide = False  # 16-bit samples
        self.data = data
        self.rgba = rgba  # list of (r, g, b, a)
        self.alpha = alpha  # the input has alpha


def to8(v, maxval):
    return 255 if v >= maxval else (v * 255 + maxval // 2) // maxval


def samples(rng, count, pattern, maxval=255):
    """`count` samples: runs, noise and 0x80 ("mixed"), all 0x80 ("x80"),
    or long runs that cross rows ("runs")."""
    out = []
    top = maxval
    x80 = 0x80 * maxval // 255 if maxval != 65535 else 0x8080
    while len(out) < count:
        if pattern == "x80":
            out.append(x80)
            continue
        pick = rng.random()
        if pattern == "runs":
            n = rng.choice((300, 600, 257, 40))
        else:
            n = rng.choice((1, 1, 2, 3, 5, 300))
        v = x80 if pick < 0.2 else rng.randint(0, top)
        out.extend([v] * n)
        if pattern == "mixed" and rng.random() < 0.5:
            out.extend(rng.randint(0, top) for _ in range(rng.randint(1, 6)))
    return out[:count]


def chunk(kind, body):
    c = kind + body
    return struct.pack(">I", len(body)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)


def png(width, height, colour, depth, rows, plte=None, trns=None):
    """A PNG of packed rows (bytes each)."""
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0))
    if plte:
        out += chunk(b"PLTE", bytes(c for rgb in plte for c in rgb))
    if trns is not None:
        out += chunk(b"tRNS", trns)
    out += chunk(b"IDAT", zlib.compress(b"".join(b"\0" + r for r in rows)))
    return out + chunk(b"IEND", b"")


def pack(values, bits):
    """Samples of 1, 2, 4, 8 or 16 bits into bytes, most significant first."""
    if bits == 16:
        return b"".join(struct.pack(">H", v) for v in values)
    if bits == 8:
        return bytes(values)
    out = bytearray((len(values) * bits + 7) // 8)
    for i, v in enumerate(values):
        bit = i * bits
        out[bit // 8] |= v << (8 - bits - bit % 8)
    return bytes(out)


def split(values, n):
    return [values[i:i + n] for i in range(0, len(values), n)]


def make(kind, fmt, width, height, pattern, seed, entries=0):
    """One picture of `kind` stored as `fmt`."""
    pic = make_picture(kind, fmt, width, height, pattern, seed, entries)
    pic.wide = kind.endswith("16") or kind.endswith("12")
    return pic


def make_picture(kind, fmt, width, height, pattern, seed, entries):
    rng = random.Random(seed)
    name = "%s-%s%s-%dx%d-%s" % (fmt, kind, entries or "", width, height, pattern)
    n = width * height
    # Samples of other sizes: 16 and 12 bits (two bytes each), 5 bits (maxval 31).
    maxval = {"16": 65535, "12": 4095, "x5": 31}.get(kind[-2:], 255) if kind != "pal" else 255
    wide = maxval > 255
    base = kind[:-2] if maxval != 255 else kind
    if base == "bit":
        bits = [1 if v > 127 else 0 for v in samples(rng, n, pattern)]  # 1 black
        rgba = [(0, 0, 0, 255) if b else (255, 255, 255, 255) for b in bits]
        rows = [pack(r, 1) for r in split(bits, width)]
        if fmt == "pbm":
            data = b"P4\n%d %d\n" % (width, height) + b"".join(rows)
        elif fmt == "pbm-plain":
            data = b"P1\n# plain\n%d %d\n" % (width, height) + b"\n".join(
                b"".join(b"%d" % b for b in r) for r in split(bits, width)) + b"\n"
        elif fmt == "pam":
            data = (b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n"
                    % (width, height)) + bytes(0 if b else 1 for b in bits)
        else:  # png, 1-bit gray: 0 black; png-trns: black transparent
            trns = b"\0\0" if fmt == "png-trns" else None
            if trns:
                rgba = [(0, 0, 0, 0) if b else px for b, px in zip(bits, rgba)]
            data = png(width, height, 0, 1, [pack([1 - b for b in r], 1) for r in split(bits, width)],
                       trns=trns)
        return Picture(name, width, height, data, rgba, bool(trns) if fmt.startswith("png") else False)
    if base in ("gray2", "gray4"):
        b = int(base[4])
        vals = [v >> (8 - b) for v in samples(rng, n, pattern)]
        rgba = [(to8(v, (1 << b) - 1),) * 3 + (255,) for v in vals]
        data = png(width, height, 0, b, [pack(r, b) for r in split(vals, width)])
        return Picture(name, width, height, data, rgba, False)
    if base == "pal":
        bits = {2: 1, 3: 2, 16: 4}.get(entries, 8)
        palette = [(rng.randint(0, 255), rng.randint(0, 255), rng.randint(0, 255)) for _ in range(entries)]
        idx = [v % entries for v in samples(rng, n, pattern)]
        alpha = [(0, 128, 255)[i % 3] for i in range(entries)] if fmt == "png-trns" else None
        rgba = [palette[i] + ((alpha[i] if alpha else 255),) for i in idx]
        data = png(width, height, 3, bits, [pack(r, bits) for r in split(idx, width)], palette,
                   bytes(alpha) if alpha else None)
        return Picture(name, width, height, data, rgba, bool(alpha))
    channels = {"gray": 1, "graya": 2, "rgb": 3, "rgba": 4}[base]
    vals = samples(rng, n * channels, pattern, maxval)
    px = split(vals, channels)
    def colour(p):
        if channels <= 2:
            g = to8(p[0], maxval)
            return (g, g, g, to8(p[1], maxval) if channels == 2 else 255)
        return tuple(to8(v, maxval) for v in p[:3]) + ((to8(p[3], maxval),) if channels == 4 else (255,))
    rgba = [colour(p) for p in px]
    hasalpha = channels in (2, 4)
    if fmt in ("pnm", "pnm-plain"):
        magic = {(1, False): b"P5", (1, True): b"P2", (3, False): b"P6", (3, True): b"P3"}[
            (channels, fmt == "pnm-plain")]
        head = b"%s\n%d %d\n%d\n" % (magic, width, height, maxval)
        if fmt == "pnm-plain":
            body = b"\n".join(b" ".join(b"%d" % v for v in r) for r in split(vals, width * channels)) + b"\n"
        else:
            body = pack(vals, 16 if wide else 8)
        data = head + body
    elif fmt == "pam":
        tuple_type = {1: b"GRAYSCALE", 2: b"GRAYSCALE_ALPHA", 3: b"RGB", 4: b"RGB_ALPHA"}[channels]
        data = (b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n"
                % (width, height, channels, maxval, tuple_type)) + pack(vals, 16 if wide else 8)
    elif fmt == "png-trns":  # gray or RGB with a transparent colour
        key = px[0]
        rgba = [c[:3] + ((0,) if p == key else (255,)) for c, p in zip(rgba, px)]
        hasalpha = True
        trns = b"".join(struct.pack(">H", v) for v in key)
        data = png(width, height, {1: 0, 3: 2}[channels], 16 if wide else 8,
                   [pack(r, 16 if wide else 8) for r in split(vals, width * channels)], trns=trns)
    else:
        ct = {1: 0, 2: 4, 3: 2, 4: 6}[channels]
        data = png(width, height, ct, 16 if wide else 8,
                   [pack(r, 16 if wide else 8) for r in split(vals, width * channels)])
    return Picture(name, width, height, data, rgba, hasalpha)


def pictures():
    out = []
    seed = 1
    def add(*args, **kw):
        nonlocal seed
        seed += 1
        out.append(make(*args, seed=seed, **kw))
    # The widths, for the kinds whose lines fall differently at each.
    for w in (1, 2, 7, 8, 9, 17, 255, 1001):
        add("bit", "pbm", w, 3, "mixed")
        add("gray", "pnm", w, 3, "mixed")
        add("rgb", "pnm", w, 3, "mixed")
        add("pal", "png", w, 3, "mixed", entries=256)
    # Every input kind.
    for kind, fmt in (("bit", "pbm-plain"), ("bit", "pam"), ("bit", "png"), ("bit", "png-trns"),
                      ("gray2", "png"), ("gray4", "png"), ("gray", "png"), ("gray16", "png"),
                      ("gray", "pnm-plain"), ("gray16", "pnm"), ("gray", "pam"),
                      ("graya", "png"), ("graya16", "png"), ("graya", "pam"), ("gray", "png-trns"),
                      ("rgb", "png"), ("rgb16", "png"), ("rgb", "pnm-plain"), ("rgb16", "pnm"),
                      ("rgb", "pam"), ("rgb", "png-trns"), ("rgba", "png"), ("rgba16", "png"),
                      ("rgba", "pam"), ("rgba16", "pam"), ("gray12", "pnm"), ("rgbx5", "pnm"),
                      ("gray12", "pnm-plain")):
        add(kind, fmt, 17, 4, "mixed")
    for entries in (2, 3, 16, 256):
        add("pal", "png", 9, 4, "mixed", entries=entries)
        add("pal", "png-trns", 10, 4, "mixed", entries=entries)
    # All samples 0x80; runs longer than 256 and across row ends.
    for kind, fmt in (("gray", "pnm"), ("rgb", "pnm"), ("bit", "pbm"), ("pal", "png"), ("rgba", "pam")):
        kw = {"entries": 256} if kind == "pal" else {}
        add(kind, fmt, 9, 3, "x80", **kw)
        add(kind, fmt, 255, 5, "runs", **kw)
        add(kind, fmt, 1000, 3, "runs", **kw)
    # Interlaced PNG, made by ImageMagick from two of the PNG pictures.
    for base in ("png-rgb-17x4-mixed", "png-pal256-9x3-mixed"):
        pic = next(p for p in out if p.name == base)
        p = run(["convert", "png:-", "-interlace", "PNG", "png:-"], input=pic.data)
        if p.returncode == 0 and p.stdout[:8] == b"\x89PNG\r\n\x1a\n":
            out.append(Picture(base.replace("png-", "png-interlaced-", 1), pic.width, pic.height,
                               p.stdout, pic.rgba, False))
    # Sun raster in: pnmtorast's files, plain and byte-encoded, rewritten.
    for kind in ("bit", "gray", "rgb"):
        for flag in ("-standard", "-rle"):
            seed += 1
            pic = make(kind, {"bit": "pbm"}.get(kind, "pnm"), 17, 4, "mixed", seed)
            p = run(["pnmtorast", flag], input=pic.data)
            pic.name = "ras%s-%s-17x4" % (flag, kind)
            pic.data = p.stdout
            # What the file shows, as rashost reads it (pnmtorast drops the
            # last partial byte of 1-bit rows).
            path = os.path.join(WORK, pic.name + ".shown")
            with open(path, "wb") as f:
                f.write(pic.data)
            pic.rgba = read_with("rashost", path, 17, 4, False)
            out.append(pic)
    return out


# ---------------------------------------------------------------- files


def be32(b, at):
    return struct.unpack(">I", b[at:at + 4])[0]


def unrle(data):
    """The byte encoding decoded strictly: None when an escape dangles."""
    out = bytearray()
    i = 0
    while i < len(data):
        if data[i] != 0x80:
            out.append(data[i])
            i += 1
        elif i + 1 >= len(data):
            return None
        elif data[i + 1] == 0:
            out.append(0x80)
            i += 2
        elif i + 2 >= len(data):
            return None
        else:
            out.extend(bytes([data[i + 2]]) * (data[i + 1] + 1))
            i += 3
    return bytes(out)


def check_structure(name, encoding, f, raw, rle):
    """The bytes of one output; `raw` and `rle` are the same picture
    written raw and byte-encoded."""
    depth, length, typ, maptype, maplen = (be32(f, at) for at in (12, 16, 20, 24, 28))
    width, height = be32(f, 4), be32(f, 8)
    data = f[32 + maplen:]
    if be32(f, 0) != 0x59A66A95:
        return fail("%s: no magic" % name)
    if length != len(data):
        fail("%s: length field %d, %d data bytes follow the map" % (name, length, len(data)))
    if (maptype == 1) != (depth == 8) or (maptype == 0) != (maplen == 0):
        fail("%s: map type %d, length %d at depth %d" % (name, maptype, maplen, depth))
    line = (width * depth + 15) // 16 * 2
    packed = (width * depth + 7) // 8
    if encoding == "raw" or typ == 1:
        if typ != 1 or len(data) != line * height:
            fail("%s: type %d with %d data bytes, not plain %d" % (name, typ, len(data), line * height))
        if packed < line and any(data[y * line + packed] for y in range(height)):
            fail("%s: a line's padding byte is not 0" % name)
        if depth == 1 and width % 8 and any(
                data[y * line + packed - 1] & (0xFF >> (width % 8)) for y in range(height)):
            fail("%s: bits beyond the width are set" % name)
    else:
        decoded = unrle(data)
        if decoded is None:
            fail("%s: the byte encoding ends inside an escape" % name)
        elif raw is not None and decoded != raw[32 + maplen:]:
            fail("%s: the byte-encoded data does not decode to the plain data" % name)
    want_type = {"raw": 1, "rle": 2}.get(encoding)
    if encoding == "portable" and raw is not None and rle is not None:
        smaller = len(rle) < len(raw)
        want_type = 2 if depth == 8 and packed % 2 == 0 and smaller else 1
        if f != (rle if want_type == 2 else raw):
            fail("%s: portable is neither the plain nor the byte-encoded file" % name)
    if typ != want_type:
        fail("%s: type %d for --encoding %s" % (name, typ, encoding))
    return depth, typ, packed, f


# ---------------------------------------------------------------- readers


def parse_netpbm(b):
    """A PBM, PGM, PPM or PAM (8-bit) as a list of (r, g, b, a)."""
    if b[:2] == b"P7":
        head, _, body = b.partition(b"ENDHDR\n")
        fields = dict(line.split(b" ", 1) for line in head.split(b"\n")[1:] if b" " in line)
        w, h, d = int(fields[b"WIDTH"]), int(fields[b"HEIGHT"]), int(fields[b"DEPTH"])
        tt = fields.get(b"TUPLTYPE", b"").strip()
        px = split(body[:w * h * d], d)
        if tt.startswith(b"BLACKANDWHITE"):
            return [((255,) * 3 if p[0] else (0,) * 3) + ((p[1] * 255 if d > 1 else 255),) for p in px]
        if d <= 2:
            return [(p[0],) * 3 + ((p[1],) if d == 2 else (255,)) for p in px]
        return [tuple(p[:3]) + ((p[3],) if d == 4 else (255,)) for p in px]
    tokens, at = [], 2
    need = 2 if b[:2] == b"P4" else 3
    while len(tokens) < need:
        while b[at:at + 1].isspace():
            at += 1
        if b[at:at + 1] == b"#":
            at = b.index(b"\n", at)
            continue
        start = at
        while not b[at:at + 1].isspace():
            at += 1
        tokens.append(int(b[start:at]))
    body = b[at + 1:]
    w, h = tokens[:2]
    if b[:2] == b"P4":
        stride = (w + 7) // 8
        return [(0, 0, 0, 255) if body[y * stride + x // 8] >> (7 - x % 8) & 1 else (255, 255, 255, 255)
                for y in range(h) for x in range(w)]
    if b[:2] == b"P5":
        return [(v, v, v, 255) for v in body[:w * h]]
    return [tuple(p) + (255,) for p in split(body[:w * h * 3], 3)]


def run(args, **kw):
    return subprocess.run(args, capture_output=True, env=ENV, timeout=120, **kw)


def read_with(reader, path, width, height, alpha):
    """The pixels `reader` gives of a Sun raster file; a string when it
    refuses it."""
    if reader == "rashost":
        out = path + ".pam"
        args = [RASHOST, "convert", "--format", "pam"] + (["--pad", "first", "--alpha"] if alpha else [])
        p = run(args + [path, out])
        if p.returncode != 0:
            return p.stderr.decode(errors="replace").strip() or "status %d" % p.returncode
        with open(out, "rb") as f:
            return parse_netpbm(f.read())
    if reader == "pillow":
        try:
            with Image.open(path) as im:
                return [tuple(p) for p in im.convert("RGBA").getdata()]
        except Exception as e:  # Pillow's refusal, whatever its kind
            return "Pillow: %s" % e
    raw = {"ffmpeg": ["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgba", "-"],
           "convert": ["convert", path, "-depth", "8", "rgba:-"],
           "gm": ["gm", "convert", path, "-depth", "8", "rgba:-"]}.get(reader)
    if raw:
        p = run(raw)
        if p.returncode != 0 or len(p.stdout) != width * height * 4:
            return "%s: %s" % (reader, p.stderr.decode(errors="replace").strip() or len(p.stdout))
        return [tuple(q) for q in split(p.stdout, 4)]
    args = {"rasttopnm": ["rasttopnm", path],
            "pixbuf": [PIXBUF_IO, "read", path]}[reader]
    p = run(args)
    if p.returncode != 0 or not p.stdout:
        return "%s: %s" % (reader, p.stderr.decode(errors="replace").strip())
    try:
        return parse_netpbm(p.stdout)
    except (ValueError, KeyError, IndexError) as e:
        return "%s: unreadable output (%s)" % (reader, e)


def readers():
    r = ["rashost", "rasttopnm", "convert", "gm", "pillow", "ffmpeg"]
    return r + (["pixbuf"] if PIXBUF_IO else [])


def layouts(depth, typ, packed, f):
    out = []
    if depth == 32:
        data = (f[32:] if typ == 1 else unrle(f[32:])) or b"\xff"
        if len(set(data[0::4])) == 1 and data[0] != 255:
            out.append("depth32-alpha-constant")
    if typ == 2:
        if depth in (24, 32):
            out.append("rle-24")
        if packed % 2:
            out.append("rle-odd")
        if depth == 1 and packed % 2 == 0:
            out.append("rle-depth1-even")
    if depth == 32:
        out.append("depth32")
    return out


def compare(reader, name, got, want, alpha, lays, required):
    if got == want:
        return
    for lay in lays:
        if (reader, lay) in READER_FAULTS:
            faults_seen.setdefault((reader, lay), name)
            return
    what = got if isinstance(got, str) else "%d of %d pixels differ, first at %d: %s, not %s" % (
        sum(1 for g, w in zip(got, want) if g != w) + abs(len(got) - len(want)), len(want),
        next((i for i, (g, w) in enumerate(zip(got, want)) if g != w), min(len(got), len(want))),
        next((g for g, w in zip(got, want) if g != w), None), next((w for g, w in zip(got, want) if g != w), None))
    if required:
        fail("%s: %s: %s" % (name, reader, what))
    else:
        faults_seen.setdefault((reader, "unlisted " + "+".join(lays or ["plain"])), name + ": " + what)


# ---------------------------------------------------------------- the table

os.makedirs(WORK, exist_ok=True)
_outputs = {}


def rashost_bytes(name, encoding, alpha=False):
    return _outputs.get((name, encoding, alpha))


def convert(pic, encoding, alpha):
    src = os.path.join(WORK, pic.name + ".in")
    out = os.path.join(WORK, "%s.%s%s.ras" % (pic.name, encoding, ".alpha" if alpha else ""))
    p = run([RASHOST, "convert", "--encoding", encoding] + (["--alpha"] if alpha else []) + [src, out])
    if p.returncode != 0:
        fail("%s: rashost convert --encoding %s: status %d: %s" % (pic.name, encoding, p.returncode,
                                                                   p.stderr.decode().strip()))
        return None
    note = p.stderr.decode()
    if pic.alpha and not alpha and any(px[3] != 255 for px in pic.rgba) and "alpha" not in note:
        fail("%s: alpha dropped without a note" % pic.name)
    if pic.wide and "reduced to 8 bits" not in note:
        fail("%s: 16-bit samples reduced without a note" % pic.name)
    with open(out, "rb") as f:
        b = f.read()
    # Bilevel pictures (PBM, 1-bit gray, with tRNS too) stay depth 1.
    if "-bit-" in pic.name and not alpha and be32(b, 12) != 1:
        fail("%s --encoding %s: depth %d, not 1" % (pic.name, encoding, be32(b, 12)))
    return out, b


def one_output(pic, encoding, alpha):
    made = convert(pic, encoding, alpha)
    if not made:
        return
    path, f = made
    _outputs[(pic.name, encoding, alpha)] = f
    want = [px if alpha else px[:3] + (255,) for px in pic.rgba]
    return path, f, want


def main():
    pics = pictures()
    for pic in pics:
        with open(os.path.join(WORK, pic.name + ".in"), "wb") as f:
            f.write(pic.data)
    jobs = []
    for pic in pics:
        for alpha in ([False, True] if pic.alpha else [False]):
            for encoding in ("raw", "portable", "rle"):
                jobs.append((pic, encoding, alpha))
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=4)
    made = dict(zip(jobs, pool.map(lambda j: one_output(*j), jobs)))
    checks = []
    for (pic, encoding, alpha), m in made.items():
        if not m:
            continue
        path, f, want = m
        raw = rashost_bytes(pic.name, "raw", alpha)
        rle = rashost_bytes(pic.name, "rle", alpha)
        s = check_structure("%s --encoding %s%s" % (pic.name, encoding, " --alpha" if alpha else ""),
                            encoding, f, raw, rle)
        if not s:
            continue
        lays = layouts(*s)
        # portable and raw give the same bytes where portable stays plain:
        # read once.
        if encoding == "portable" and f == raw:
            continue
        for reader in readers():
            required = encoding != "rle" or reader in RLE_EXACT or f == raw
            checks.append((reader, pic, path, want, alpha, lays, required, encoding))
    def check(c):
        reader, pic, path, want, alpha, lays, required, encoding = c
        got = read_with(reader, path, pic.width, pic.height, alpha)
        return c, got
    for c, got in pool.map(check, checks):
        reader, pic, path, want, alpha, lays, required, encoding = c
        compare(reader, "%s --encoding %s%s" % (pic.name, encoding, " --alpha" if alpha else ""),
                got, want, alpha, lays, required)
    peer_faults()
    pad_rule()
    sun_rewrites(pics)
    saver(pool)
    pool.shutdown()
    listed = {k for k in READER_FAULTS if k[0] in readers()}
    for key in sorted(listed - set(faults_seen)):
        fail("READER_FAULTS lists %s on %s, which no longer shows" % key)
    print("round trips: %d pictures, %d outputs, %d readings" % (len(pics), len(made), len(checks)))
    for key, where in sorted(faults_seen.items()):
        text = READER_FAULTS.get(key, "not required to be exact here")
        print("reader fault: %s, %s: %s (e.g. %s)" % (key[0], key[1], text, where))
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


def sun_rewrites(pics):
    """Sun raster in, Sun raster out: 32-bit becomes 24-bit unless --alpha,
    a wrong length field is made right, data that ends early is written as
    rashost shows it, with status 6."""
    alpha32 = rashost_bytes("png-rgba-17x4-mixed", "raw", True)
    pic = next(p for p in pics if p.name == "png-rgba-17x4-mixed")
    src = os.path.join(WORK, "depth32.ras")
    with open(src, "wb") as f:
        f.write(alpha32)
    for alpha, depth in ((False, 24), (True, 32)):
        out = src + (".alpha" if alpha else "") + ".out.ras"
        p = run([RASHOST, "convert"] + (["--alpha"] if alpha else []) + [src, out])
        with open(out, "rb") as f:
            b = f.read()
        if p.returncode != 0 or be32(b, 12) != depth:
            fail("a 32-bit file rewritten%s: status %d, depth %d" % (" --alpha" * alpha, p.returncode, be32(b, 12)))
        elif alpha and b != alpha32:
            fail("a 32-bit file rewritten --alpha is not the file itself")
        elif not alpha and read_with("rasttopnm", out, 17, 4, False) != [px[:3] + (255,) for px in pic.rgba]:
            fail("a 32-bit file rewritten as 24-bit: rasttopnm reads other colours")
    # A length field of 0.
    raw = bytearray(rashost_bytes("pnm-rgb-9x3-mixed", "raw"))
    right = bytes(raw)
    raw[16:20] = b"\0\0\0\0"
    src = os.path.join(WORK, "length-0.ras")
    with open(src, "wb") as f:
        f.write(raw)
    p = run([RASHOST, "convert", src, src + ".out.ras"])
    with open(src + ".out.ras", "rb") as f:
        if p.returncode != 0 or f.read() != right:
            fail("a length field of 0: not made right (status %d)" % p.returncode)
    # Data that ends early: the rows rashost shows, status 6, a note.
    cut = rashost_bytes("pnm-rgb-255x5-runs", "raw")[:32 + 2 * 766 + 100]
    src = os.path.join(WORK, "cut.ras")
    with open(src, "wb") as f:
        f.write(cut)
    p = run([RASHOST, "convert", src, src + ".out.ras"])
    shown = run([RASHOST, "convert", src, src + ".pam"])
    if p.returncode != 6 or b"ends" not in p.stderr:
        fail("data that ends early: status %d, %s" % (p.returncode, p.stderr.decode().strip()))
    else:
        with open(src + ".pam", "rb") as f:
            if shown.returncode != 6 or read_with("rashost", src + ".out.ras", 255, 5, False) != parse_netpbm(f.read()):
                fail("data that ends early: not the rows rashost shows")


def peer_faults():
    """What other writers get wrong, kept right."""
    nine = rashost_bytes("pbm-bit-9x3-mixed", "portable")
    if nine is not None and be32(nine, 16) != 3 * 2:
        fail("a 1-bit row of width 9: length %d" % be32(nine, 16))
    # The last byte 0x80, byte-encoded: `80 00` and nothing after.
    src = os.path.join(WORK, "last-0x80.pgm")
    with open(src, "wb") as f:
        f.write(b"P5\n4 1\n255\n\x01\x02\x03\x80")
    out = src + ".ras"
    run([RASHOST, "convert", "--encoding", "rle", src, out])
    with open(out, "rb") as f:
        b = f.read()
    if b[32 + 768:] != b"\x01\x02\x03\x80\x00" or be32(b, 16) != 5:
        fail("a last byte 0x80: data %s, length %d" % (b[32 + 768:].hex(), be32(b, 16)))
    # A 24-bit 3 x 2 image: two lines of 9 bytes and a padding byte.
    pic = make("rgb", "pnm", 3, 2, "mixed", 99)
    src = os.path.join(WORK, "rgb-3x2.ppm")
    with open(src, "wb") as f:
        f.write(pic.data)
    out = src + ".ras"
    run([RASHOST, "convert", src, out])
    with open(out, "rb") as f:
        b = f.read()
    if be32(b, 16) != 20 or len(b) != 52:
        fail("a 24-bit 3 x 2 image: length %d, %d bytes" % (be32(b, 16), len(b)))
    for reader in readers():
        got = read_with(reader, out, 3, 2, False)
        if got != pic.rgba:
            fail("a 24-bit 3 x 2 image: %s: %s" % (reader, got if isinstance(got, str) else "pixels differ"))


def pad_rule():
    """Alpha first, red never changing: the pad rule reads the last byte as
    the pad under --pad auto; --pad first reads it exactly."""
    w, h = 6, 2
    px = [(7, 10 * i, 20 * i + 1, 20 * i + 3) for i in range(w * h)]
    src = os.path.join(WORK, "red-constant.pam")
    with open(src, "wb") as f:
        f.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % (w, h)
                + bytes(c for p in px for c in p))
    out = src + ".ras"
    run([RASHOST, "convert", "--alpha", src, out])
    if read_with("rashost", out, w, h, True) != px:
        fail("red constant: rashost --pad first --alpha does not read it back")
    auto = out + ".auto.pam"
    run([RASHOST, "convert", "--alpha", out, auto])
    with open(auto, "rb") as f:
        if parse_netpbm(f.read()) == px:
            fail("red constant: --pad auto read it as pad first, not as the pad rule says")
    # Alpha one value throughout (128, and 0): --pad first --alpha reads it
    # as alpha, to PAM and to PNG; --pad auto takes it for padding: opaque.
    for a in (128, 0):
        px = [(10 * i, 7, 20 * i + 1, a) for i in range(w * h)]
        src = os.path.join(WORK, "alpha-%d.pam" % a)
        with open(src, "wb") as f:
            f.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % (w, h)
                    + bytes(c for p in px for c in p))
        out = src + ".ras"
        run([RASHOST, "convert", "--alpha", src, out])
        if read_with("rashost", out, w, h, True) != px:
            fail("alpha %d throughout: rashost --pad first --alpha does not read it back" % a)
        png_out = out + ".png"
        p = run([RASHOST, "convert", "--pad", "first", "--alpha", out, png_out])
        if p.returncode != 0:
            fail("alpha %d throughout: to PNG: %s" % (a, p.stderr.decode().strip()))
        else:
            with Image.open(png_out) as im:
                if [tuple(q) for q in im.convert("RGBA").getdata()] != px:
                    fail("alpha %d throughout: --pad first --alpha to PNG: other pixels" % a)
        auto = out + ".auto.pam"
        run([RASHOST, "convert", "--alpha", out, auto])
        with open(auto, "rb") as f:
            if parse_netpbm(f.read()) != [q[:3] + (255,) for q in px]:
                fail("alpha %d throughout: --pad auto did not take it for padding" % a)


def saver(pool):
    """The gdk-pixbuf saver writes rashost's bytes for the pixbuf's pixels."""
    if not PIXBUF_IO:
        return
    cases = []
    for name in ("png-rgb-17x4-mixed", "png-rgba-17x4-mixed", "png-gray-17x4-mixed",
                 "png-pal16-9x4-mixed", "png-trns-pal3-10x4-mixed", "png-rgba16-17x4-mixed"):
        for opts in ([], ["encoding", "rle"], ["encoding", "raw"], ["alpha", "keep"],
                     ["encoding", "rle", "alpha", "keep"]):
            cases.append((name, opts))
    def one(case):
        name, opts = case
        tag = name + "".join("-" + o for o in opts)
        src = os.path.join(WORK, name + ".in")
        out = os.path.join(WORK, tag + ".pixbuf.ras")
        pixels = os.path.join(WORK, tag + ".pixbuf.pam")
        p = run([PIXBUF_IO, "save", src, out, pixels] + opts)
        if p.returncode != 0:
            return "%s: pixbuf_io save: %s" % (tag, p.stderr.decode().strip())
        mine = out + ".rashost.ras"
        args = [RASHOST, "convert"]
        for k, v in split(opts, 2):
            args += ["--encoding", v] if k == "encoding" else ["--alpha"]
        p = run(args + [pixels, mine])
        if p.returncode != 0:
            return "%s: rashost: %s" % (tag, p.stderr.decode().strip())
        with open(out, "rb") as a, open(out + ".callback", "rb") as b, open(mine, "rb") as c:
            x, y, z = a.read(), b.read(), c.read()
        if x != z:
            return "%s: gdk_pixbuf_save gives other bytes than rashost" % tag
        if y != z:
            return "%s: gdk_pixbuf_save_to_callback gives other bytes than rashost" % tag
        return None
    for r in pool.map(one, cases):
        if r:
            fail(r)


sys.exit(main())
