#!/usr/bin/python3
"""Sun raster to PNG and back, pixel-exact.

  png_roundtrip.py RASHOST FILTER PICTURES EDGE CORPUS WORKDIR

Every file of the differential corpus (CORPUS, made by
tests/diff/make-corpus.sh with PICTURES when missing) and every edge case
of tests/edge/manifest.tsv that rashost shows (made by EDGE), and 32-bit
pictures of few colours made here: white and black among them, the fourth
byte first and last, 0x00 and 0xFF throughout or varying.  Each becomes a
PNG that must pass pngcheck and whose pixels, as Pillow decodes them, are
exactly rashost's PAM of the same file (32-bit files with and without
--alpha), and for the pictures made here exactly the pixels they were made
of.  32-bit pictures whose colour is gray with alpha (or a pad byte) that
varies, and pictures of a few colours, must also come out in the form
their pixels call for (gray and alpha, gray, a palette with tRNS) and
verify (--verify); a palette's translucent entries come first.  Exit
status 0 when all holds, 1 otherwise, 77 when a tool is missing.
"""
import concurrent.futures
import os
import shutil
import struct
import subprocess
import sys

try:
    from PIL import Image
except ImportError:
    print("skipped: Pillow (python3-pil) is missing")
    sys.exit(77)

RASHOST, FILTER, PICTURES, EDGE, CORPUS, WORK = sys.argv[1:7]
HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
ENV = dict(os.environ, RAS_FILTER=FILTER)

if not shutil.which("pngcheck"):
    print("skipped: pngcheck is missing (scripts/install-deps check)")
    sys.exit(77)

failures = []


def run(args, **kw):
    return subprocess.run(args, capture_output=True, env=ENV, timeout=300, **kw)


def pam_pixels(path):
    """RGBA tuples of rashost's PAM (RGB, RGB_ALPHA, GRAYSCALE or
    BLACKANDWHITE)."""
    with open(path, "rb") as f:
        data = f.read()
    head, _, body = data.partition(b"ENDHDR\n")
    fields = dict(l.split(b" ", 1) for l in head.split(b"\n")[1:] if b" " in l)
    w, h, d = int(fields[b"WIDTH"]), int(fields[b"HEIGHT"]), int(fields[b"DEPTH"])
    bw = fields[b"TUPLTYPE"].strip() == b"BLACKANDWHITE"
    out = []
    for i in range(w * h):
        p = body[i * d:(i + 1) * d]
        if bw:
            v = 255 if p[0] else 0
            out.append((v, v, v, 255))
        elif d <= 2:
            out.append((p[0],) * 3 + ((p[1],) if d == 2 else (255,)))
        else:
            out.append(tuple(p[:3]) + ((p[3],) if d == 4 else (255,)))
    return out


def png_pixels(path):
    with Image.open(path) as im:
        return [tuple(p) for p in im.convert("RGBA").getdata()]


def png_form(path):
    """(colour type, bit depth, PLTE entries, tRNS entries) of a PNG."""
    with open(path, "rb") as f:
        data = f.read()
    form, at = [data[25], data[24], None, None], 8
    while at + 8 <= len(data):
        n, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind in (b"PLTE", b"tRNS"):
            form[2 if kind == b"PLTE" else 3] = data[at + 8:at + 8 + n]
        at += 12 + n
    return form


def one(case):
    """(name, source, options, wanted pixels or None[, colour type]): None
    when it holds, else what is wrong."""
    name, src, opts, want = case[:4]
    png = os.path.join(WORK, "out", name + ".png")
    p = run([RASHOST, "convert"] + opts + [src, png])
    if p.returncode not in (0, 6):
        return "%s: to PNG: status %d: %s" % (name, p.returncode, p.stderr.decode().strip())
    if want is None:
        pam = os.path.join(WORK, "out", name + ".pam")
        q = run([RASHOST, "convert"] + opts + [src, pam])
        if q.returncode != p.returncode:
            return "%s: to PAM: status %d, to PNG %d" % (name, q.returncode, p.returncode)
        want = pam_pixels(pam)
    c = run(["pngcheck", "-q", png])
    if c.returncode != 0:
        return "%s: pngcheck: %s" % (name, c.stdout.decode().strip())
    if len(case) > 4:
        colour, depth, plte, trns = png_form(png)
        if colour != case[4]:
            return "%s: colour type %d, bit depth %d; want colour type %d" % (name, colour, depth, case[4])
        translucent = len({p for p in want if p[3] != 255})
        if trns is not None and len(trns) != translucent:
            return "%s: tRNS of %d entries for %d translucent colours" % (name, len(trns), translucent)
        if len(case) > 5 and [tuple(plte[i:i + 3]) for i in range(0, len(plte), 3)] != case[5]:
            return "%s: palette %s, want %s" % (name, list(plte), case[5])
    got = png_pixels(png)
    if got != want:
        bad = [i for i, (g, w) in enumerate(zip(got, want)) if g != w]
        if len(got) != len(want):
            return "%s: %d pixels, want %d" % (name, len(got), len(want))
        return "%s: %d of %d pixels differ, first at %d: %s, not %s" % (
            name, len(bad), len(want), bad[0], got[bad[0]], want[bad[0]])
    return None


def sun32(path, width, height, colours, fourth, last, rgb_order):
    """A 32-bit type 1 (blue, green, red) or type 3 (red, green, blue) file
    of the pixels colours[(x + y) % len] with fourth bytes fourth(i);
    returns the pixels as (r, g, b, fourth)."""
    pixels, data = [], bytearray()
    for y in range(height):
        for x in range(width):
            i = y * width + x
            # Blocks of one colour, as a drawing has them.
            r, g, b = colours[(x // 4 + y // 2) % len(colours)]
            a = fourth(i)
            c = bytes((r, g, b) if rgb_order else (b, g, r))
            data += c + bytes((a,)) if last else bytes((a,)) + c
            pixels.append((r, g, b, a))
    head = struct.pack(">8I", 0x59A66A95, width, height, 32, len(data), 3 if rgb_order else 1, 0, 0)
    with open(path, "wb") as f:
        f.write(head + data)
    return pixels


def sun32_gray(path, width, height, last, rgb_order, level, fourth):
    """A 32-bit picture of gray level(x, y) with fourth bytes fourth(x, y);
    returns the pixels as (g, g, g, fourth)."""
    pixels, data = [], bytearray()
    for y in range(height):
        for x in range(width):
            g, a = level(x, y), fourth(x, y)
            data += bytes((g, g, g, a)) if last else bytes((a, g, g, g))
            pixels.append((g, g, g, a))
    head = struct.pack(">8I", 0x59A66A95, width, height, 32, len(data), 3 if rgb_order else 1, 0, 0)
    with open(path, "wb") as f:
        f.write(head + data)
    return pixels


def sun32_colour(path, row, height, fourth):
    """A 32-bit type 1 picture of `height` lines of the colours `row`, the
    fourth byte (first) fourth(x); returns the pixels."""
    pixels, data = [], bytearray()
    for _ in range(height):
        for x, (r, g, b) in enumerate(row):
            data += bytes((fourth(x), b, g, r))
            pixels.append((r, g, b, fourth(x)))
    head = struct.pack(">8I", 0x59A66A95, len(row), height, 32, len(data), 1, 0, 0)
    with open(path, "wb") as f:
        f.write(head + data)
    return pixels


def form_cases():
    """Gray 32-bit pictures: more than 256 values with alpha (gray and
    alpha, colour type 4) and without it (the varying fourth byte dropped:
    gray, type 0); a few gray levels with alpha (a palette with tRNS,
    type 3); a colour in one place (RGBA, type 6).  Each also through
    --verify."""
    cases = []
    w, h = 40, 20
    soft = lambda x, y: (x * 13 + y * 7) % 256      # a soft edge, many levels
    steps = lambda x, y: (0, 128, 255)[(x // 8 + y // 4) % 3]
    fade = lambda x, y: (x * 6 + y) % 256
    for last in (False, True):
        for rgb_order in (False, True):
            tag = "form-%s-type%d" % ("last" if last else "first", 3 if rgb_order else 1)
            pad = ["--verify", "--pad", "last" if last else "first"]
            src = os.path.join(WORK, tag + "-graya.ras")
            px = sun32_gray(src, w, h, last, rgb_order, soft, fade)
            cases.append((tag + "-graya", src, pad + ["--alpha"], px, 4))
            cases.append((tag + "-gray", src, pad, [p[:3] + (255,) for p in px], 0))
            src = os.path.join(WORK, tag + "-fewa.ras")
            px = sun32_gray(src, w, h, last, rgb_order, steps, lambda x, y: (0, 255, 96)[(x // 5) % 3])
            cases.append((tag + "-fewa", src, pad + ["--alpha"], px, 3))
    # Few colours and a fourth byte of more than 256 values with them,
    # dropped (no --alpha): a palette of the colours, under the place
    # named and, for the byte first, under auto.
    few = [(255, 255, 255), (10, 20, 30), (0, 0, 0), (200, 0, 90)]
    for last in (False, True):
        tag = "form-fewpad-%s" % ("last" if last else "first")
        src = os.path.join(WORK, tag + ".ras")
        px = sun32(src, w, h, few, lambda i: (i * 37) % 256, last, False)
        opaque = [p[:3] + (255,) for p in px]
        cases.append((tag, src, ["--verify", "--pad", "last" if last else "first"], opaque, 3))
        if not last:
            cases.append((tag + "-auto", src, ["--verify"], opaque, 3))
    # The last pixel off gray, past the 256 values counted: RGBA.
    src = os.path.join(WORK, "form-colour.ras")
    px = sun32_gray(src, w, h, False, False, soft, fade)
    g, _, b, a = px[-1]
    with open(src, "r+b") as f:
        f.seek(32 + 4 * (w * h - 1) + 2)
        f.write(bytes((g ^ 1,)))
    px[-1] = (g, g ^ 1, b, a)
    cases.append(("form-colour", src, ["--verify", "--alpha"], px, 6))
    # The palette's order: bands of ten colours, each beside only the next
    # (and the last beside the first, across the end of a line), the first
    # band widest and the second next: the palette is the bands in order,
    # not the colours' own order (here the reverse).  With two translucent
    # bands in front, those come first.
    bands = [(250 - 20 * k, 40 + k, 200 - 10 * k) for k in range(10)]
    widths = [9, 7] + [4] * 8
    row = [c for c, n in zip(bands, widths) for _ in range(n)]
    src = os.path.join(WORK, "order.ras")
    px = sun32_colour(src, row, 6, lambda x: 255)
    cases.append(("order", src, ["--verify"], [p[:3] + (255,) for p in px], 3, bands))
    src = os.path.join(WORK, "order-alpha.ras")
    px = sun32_colour(src, row, 6, lambda x: 0 if x < 9 else 128 if x < 16 else 255)
    cases.append(("order-alpha", src, ["--verify", "--alpha", "--pad", "first"], px, 3, bands))
    # The auto pad place: gray with the fourth byte varying first.
    src = os.path.join(WORK, "form-auto.ras")
    px = sun32_gray(src, w, h, False, False, soft, fade)
    cases.append(("form-auto-alpha", src, ["--alpha"], px, 4))
    return cases


def made_cases():
    """32-bit pictures of few colours, white and black among them, with
    each place and kind of fourth byte."""
    cases = []
    few = [(255, 255, 255), (10, 20, 30), (0, 0, 0), (255, 255, 254), (1, 0, 255)]
    grays = [(255, 255, 255), (0, 0, 0), (128, 128, 128)]
    for cname, colours in (("few", few), ("white-block", few[:2]), ("gray", grays), ("white", few[:1])):
        for last in (False, True):
            for rgb_order in (False, True):
                for kind, fourth in (("00", lambda i: 0), ("ff", lambda i: 255),
                                     ("vary", lambda i: (i * 37) % 256), ("two", lambda i: 255 * (i % 2))):
                    w, h = 16, 6
                    tag = "made-%s-%s-type%d-%s" % (cname, "last" if last else "first", 3 if rgb_order else 1, kind)
                    src = os.path.join(WORK, tag + ".ras")
                    px = sun32(src, w, h, colours, fourth, last, rgb_order)
                    pad = ["--pad", "last" if last else "first"]
                    opaque = [p[:3] + (255,) for p in px]
                    # Without --alpha: the colours, opaque, whatever the
                    # fourth byte, under the named place and under auto
                    # where the fourth byte is one value (padding, found
                    # first or last from the colours' variation).
                    # A palette (white alone: gray) whatever the fourth
                    # byte, which is dropped.
                    few_form = 0 if cname == "white" else 3
                    cases.append((tag + "-pad", src, pad, opaque, few_form))
                    if kind in ("00", "ff") and cname == "few":
                        cases.append((tag + "-auto", src, [], opaque, few_form))
                    # --alpha with the place named: the fourth byte is alpha;
                    # 0xFF throughout is opaque: no alpha, a palette (white
                    # alone: gray).
                    if kind == "ff":
                        cases.append((tag + "-alpha", src, pad + ["--alpha"], px, few_form))
                    else:
                        cases.append((tag + "-alpha", src, pad + ["--alpha"], px))
    return cases


def main():
    os.makedirs(os.path.join(WORK, "out"), exist_ok=True)
    # The corpus, shared by the builds; made when missing.
    made = run(["sh", os.path.join(TOP, "tests", "diff", "make-corpus.sh"), PICTURES, CORPUS])
    if made.returncode == 77:
        print("skipped: " + made.stdout.decode().strip())
        return 77
    if made.returncode != 0:
        failures.append("the corpus: " + (made.stderr or made.stdout).decode().strip())
    cases = []
    for sub in ("ras", "pil"):
        folder = os.path.join(CORPUS, sub)
        for f in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            if f.endswith(".ras"):
                path = os.path.join(folder, f)
                cases.append(("corpus-%s-%s" % (sub, f[:-4]), path, [], None))
                with open(path, "rb") as fh:
                    if struct.unpack(">I", fh.read(16)[12:16])[0] == 32:
                        cases.append(("corpus-%s-%s-alpha" % (sub, f[:-4]), path, ["--alpha"], None))
    # The edge cases rashost shows a picture of.
    edge = os.path.join(WORK, "edge")
    os.makedirs(edge, exist_ok=True)
    manifest = os.path.join(TOP, "tests", "edge", "manifest.tsv")
    if run([EDGE, manifest, edge]).returncode != 0:
        failures.append("the edge cases could not be made")
    with open(manifest) as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if line.startswith("#") or len(fields) < 3 or fields[2] not in ("whole", "partial"):
                continue
            cases.append(("edge-" + fields[0], os.path.join(edge, fields[0] + ".ras"), [], None))
    cases += made_cases()
    cases += form_cases()
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        for r in pool.map(one, cases):
            if r:
                failures.append(r)
    print("png round trips: %d" % len(cases))
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


sys.exit(main())
