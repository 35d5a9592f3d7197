#!/usr/bin/python3
"""rashost's TIFF output.

  tiff.py RASHOST FILTER WORKDIR EDGE

Every sample, every edge case that is shown and pictures of each kind made
here (bilevel, palettes of 1, 4 and 8 bits and a short map, gray with and
without a map, RGB, RGBA, pad-last 32-bit) at widths where bits and bytes
fall differently, are written as TIFF in each compression.  Each file must
pass tiffinfo without a word on stderr, keep the picture's kind (bilevel,
gray, palette with its colour map as v x 257, RGB, RGBA with unassociated
alpha), compressed gray and colour with the horizontal predictor, carry
resolution 1 without a unit, rashost's Software and no date,
and decode with libtiff (tiffcp to uncompressed strips, read here),
ImageMagick, GraphicsMagick and Pillow to exactly the pixels of rashost's
PAM of the same input.  Then: the same bytes twice and through a pipe, and
--tiff-compression refusing a bad value.

Exit status 0 when all holds, 1 otherwise, 77 when a tool is missing.
"""
import concurrent.futures
import io
import os
import random
import shutil
import struct
import subprocess
import sys

try:
    from PIL import Image
except ImportError:
    print("skipped: Pillow (python3-pil) is missing")
    sys.exit(77)

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = os.path.join(HERE, "..", "..", "samples")
MANIFEST = os.path.join(HERE, "..", "..", "tests", "edge", "manifest.tsv")
if __name__ == "__main__":
    RASHOST, FILTER, WORK, EDGE = map(os.path.abspath, sys.argv[1:5])
    ENV = dict(os.environ, RAS_FILTER=FILTER)
    for tool in ("tiffinfo", "tiffcp", "convert", "gm"):
        if not shutil.which(tool):
            print("skipped: %s is missing (scripts/install-deps check)" % tool)
            sys.exit(77)
COMPRESSIONS = {"none": 1, "lzw": 5, "deflate": 8}
failures = []


def run(*args, **kw):
    return subprocess.run(args, capture_output=True, env=ENV, **kw)


# ---------------------------------------------------------------- inputs


def sun(width, height, depth, rows, cmap=None):
    """A plain (type 1) Sun raster file of packed rows."""
    line = (width * depth + 15) // 16 * 2
    data = b"".join(r.ljust(line, b"\0")[:line] for r in rows)
    maplen = 3 * len(cmap) if cmap else 0
    head = struct.pack(">8I", 0x59A66A95, width, height, depth, len(data), 1, 1 if cmap else 0, maplen)
    if cmap:
        head += bytes(c[0] for c in cmap) + bytes(c[1] for c in cmap) + bytes(c[2] for c in cmap)
    return head + data


def pack(values, bits):
    out, acc, n = bytearray(), 0, 0
    for v in values:
        acc = (acc << bits) | v
        n += bits
        if n == 8:
            out.append(acc)
            acc, n = 0, 0
    if n:
        out.append(acc << (8 - n))
    return bytes(out)


def made(kind, w, h, rng):
    """The Sun raster file of a picture of `kind`."""
    def values(top):
        return [[rng.randint(0, top) if rng.random() < 0.5 else (x * 7 + y) % (top + 1)
                 for x in range(w)] for y in range(h)]
    colours = lambda n: [(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(n)]
    if kind == "bits":
        return sun(w, h, 1, [pack(r, 1) for r in values(1)])
    if kind == "pal1":
        return sun(w, h, 1, [pack(r, 1) for r in values(1)], [(200, 30, 10), (10, 90, 250)])
    if kind == "pal4":
        return sun(w, h, 4, [pack(r, 4) for r in values(15)], colours(16))
    if kind == "pal8":
        return sun(w, h, 8, [bytes(r) for r in values(255)], colours(256))
    if kind == "pal8short":  # indices beyond the map are black
        return sun(w, h, 8, [bytes(r) for r in values(9)], colours(5))
    if kind == "graymap":
        return sun(w, h, 8, [bytes(r) for r in values(255)], [(v, v, v) for v in range(256)])
    if kind == "gray":
        return sun(w, h, 8, [bytes(r) for r in values(255)])
    if kind == "gray4":
        return sun(w, h, 4, [pack(r, 4) for r in values(15)])
    if kind == "rgb":
        return sun(w, h, 24, [bytes(rng.randrange(256) for _ in range(3 * w)) for _ in range(h)])
    if kind in ("rgba", "padlast"):
        rows = []
        for _ in range(h):
            px = []
            for _ in range(w):
                b, g, r = rng.randrange(256), rng.randrange(256), rng.randrange(256)
                px += [rng.randrange(256), b, g, r] if kind == "rgba" else [b, g, r, 0]
            rows.append(bytes(px))
        return sun(w, h, 32, rows)
    raise ValueError(kind)


def inputs():
    """(name, path) of every input, made in WORK/in."""
    os.makedirs("in")
    out = []
    for name in sorted(os.listdir(SAMPLES)):
        if name.endswith(".ras"):
            out.append(("sample-" + name[:-4], os.path.join(SAMPLES, name)))
    os.makedirs("edge")
    r = run(EDGE, MANIFEST, "edge")
    if r.returncode:
        failures.append("making the edge cases: " + r.stderr.decode())
    with open(MANIFEST) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            name, _, outcome = line.split("\t")[:3]
            if outcome != "refused" and not name.startswith("width-65535"):
                out.append(("edge-" + name, os.path.join("edge", name + ".ras")))
    rng = random.Random(26)
    kinds = ("bits", "pal1", "pal4", "pal8", "pal8short", "graymap", "gray", "gray4", "rgb",
             "rgba", "padlast")
    sizes = [(1, 1), (7, 3), (8, 2), (9, 5), (17, 4), (33, 40)]
    for kind in kinds:
        # A tall picture too: many strips.
        for w, h in sizes + [(300, 700 if kind in ("rgb", "rgba") else 2000)]:
            path = "in/%s-%dx%d.ras" % (kind, w, h)
            with open(path, "wb") as f:
                f.write(made(kind, w, h, rng))
            out.append((os.path.basename(path)[:-4], path))
    return out


# ---------------------------------------------------------------- reading


def pam(data):
    """(width, height, tuple type, RGBA bytes) of rashost's PAM."""
    head, _, body = data.partition(b"ENDHDR\n")
    f = dict(l.split(None, 1) for l in head.decode().splitlines()[1:] if l.strip())
    w, h, depth, tuple_ = int(f["WIDTH"]), int(f["HEIGHT"]), int(f["DEPTH"]), f["TUPLTYPE"]
    n = w * h
    body = body[:n * depth]
    if tuple_ == "BLACKANDWHITE":
        body = body.translate(bytes([0, 255] + [0] * 254))
    out = bytearray(4 * n)
    for k in range(3):
        out[k::4] = body[k::depth] if depth >= 3 else body
    out[3::4] = body[3::4] if depth == 4 else b"\xff" * n
    return w, h, tuple_, bytes(out)


TYPES = {1: "B", 2: "s", 3: "H", 4: "I", 5: "II", 16: "Q"}


def tags(data):
    """The tags of a little-endian TIFF's first directory: tag -> values
    (rationals as (numerator, denominator), ASCII as bytes)."""
    big = data[2:4] == b"\x2b\x00"
    assert data[:2] == b"II", "not little-endian"
    at = struct.unpack_from("<Q" if big else "<I", data, 8 if big else 4)[0]
    count = struct.unpack_from("<Q" if big else "<H", data, at)[0]
    at += 8 if big else 2
    out = {}
    for i in range(count):
        entry = at + i * (20 if big else 12)
        tag, typ = struct.unpack_from("<HH", data, entry)
        n = struct.unpack_from("<Q" if big else "<I", data, entry + 4)[0]
        size = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 16: 8}[typ] * n
        where = entry + (12 if big else 8)
        if size > (8 if big else 4):
            where = struct.unpack_from("<Q" if big else "<I", data, where)[0]
        raw = data[where:where + size]
        if typ == 2:
            out[tag] = raw.rstrip(b"\0")
        elif typ == 5:
            v = struct.unpack("<%dI" % (2 * n), raw)
            out[tag] = [(v[2 * k], v[2 * k + 1]) for k in range(n)]
        else:
            out[tag] = list(struct.unpack("<%d%s" % (n, TYPES[typ]), raw))
    return out


def libtiff_pixels(path):
    """The pixels as RGBA bytes, decoded by libtiff (tiffcp writes them
    uncompressed) and read here from the strips."""
    flat = path + ".flat"
    r = run("tiffcp", "-c", "none", path, flat)
    if r.returncode or r.stderr:
        return None, "tiffcp: " + r.stderr.decode().strip()
    with open(flat, "rb") as f:
        data = f.read()
    os.unlink(flat)
    t = tags(data)
    w, h = t[256][0], t[257][0]
    bits, spp, photo = t[258][0], t.get(277, [1])[0], t[262][0]
    strips = b"".join(data[o:o + n] for o, n in zip(t[273], t[279]))
    row = (w * spp * bits + 7) // 8
    out = bytearray()
    for y in range(h):
        line = strips[y * row:(y + 1) * row]
        if bits < 8:
            vals = [(line[(x * bits) >> 3] >> (8 - bits - (x * bits) % 8)) & ((1 << bits) - 1) for x in range(w)]
        else:
            vals = list(line)
        for x in range(w):
            if photo == 0:  # WhiteIsZero, 1 bit
                v = 0 if vals[x] else 255
                out += bytes((v, v, v, 255))
            elif photo == 1:
                out += bytes((vals[x],) * 3 + (255,))
            elif photo == 3:
                cm = t[320]
                i = vals[x]
                n = 1 << bits
                out += bytes((cm[i] >> 8, cm[n + i] >> 8, cm[2 * n + i] >> 8, 255))
            else:
                px = vals[x * spp:(x + 1) * spp]
                out += bytes(px[:3] + ([px[3]] if spp == 4 else [255]))
    return bytes(out), None


def magick(cmd, path):
    r = subprocess.run(cmd + [path, "-depth", "8", "rgba:-"], capture_output=True)
    return (r.stdout, None) if r.returncode == 0 else (None, r.stderr.decode().strip())


# ---------------------------------------------------------------- checks


# The kind in the file: (Photometric, BitsPerSample, SamplesPerPixel, Pillow's mode).
def wanted_kind(tuple_, ras):
    depth = struct.unpack_from(">I", ras, 12)[0]
    maplen = struct.unpack_from(">I", ras, 28)[0]
    if tuple_ == "BLACKANDWHITE":
        return 0, 1, 1, "1"
    if tuple_ == "GRAYSCALE":
        return 1, 8, 1, "L"
    if tuple_ == "RGB_ALPHA":
        return 2, 8, 4, "RGBA"
    if depth <= 8 and maplen:
        return 3, 8 if depth == 8 else 4, 1, "P"
    return 2, 8, 3, "RGB"


def check(name, path):
    why = []
    ref = "out/%s.pam" % name
    r = run(RASHOST, "convert", "--alpha", path, ref)
    if r.returncode not in (0, 6):
        return ["%s: no reference PAM: %s" % (name, r.stderr.decode().strip())]
    with open(ref, "rb") as f:
        w, h, tuple_, want = pam(f.read())
    with open(path, "rb") as f:
        ras = f.read(32)
    photo, bits, spp, mode = wanted_kind(tuple_, ras)
    for comp, code in COMPRESSIONS.items():
        tif = "out/%s-%s.tif" % (name, comp)
        r = run(RASHOST, "convert", "--alpha", "--tiff-compression", comp, path, tif)
        if r.returncode not in (0, 6):
            why.append("%s: convert: %s" % (comp, r.stderr.decode().strip()))
            continue
        info = run("tiffinfo", tif)
        if info.returncode or info.stderr:
            why.append("%s: tiffinfo: %s" % (comp, info.stderr.decode().strip()))
        with open(tif, "rb") as f:
            t = tags(f.read())
        got = (t[262][0], t[258][0], t.get(277, [1])[0])
        if got != (photo, bits, spp):
            why.append("%s: photometric, bits, samples %s; want %s" % (comp, got, (photo, bits, spp)))
        if t[259] != [code]:
            why.append("%s: compression %s" % (comp, t[259]))
        if t.get(317, [1]) != [2 if comp != "none" and bits == 8 and photo != 3 else 1]:
            why.append("%s: Predictor %s" % (comp, t.get(317)))
        if spp == 4 and t.get(338) != [2]:
            why.append("%s: ExtraSamples %s, want unassociated alpha" % (comp, t.get(338)))
        if photo == 3 and (len(t[320]) != 3 << bits or any(v % 257 for v in t[320])):
            why.append("%s: the colour map is not 2^bits entries of v x 257" % comp)
        if t.get(282) != [(1, 1)] or t.get(283) != [(1, 1)] or t.get(296) != [1]:
            why.append("%s: resolution %s %s unit %s" % (comp, t.get(282), t.get(283), t.get(296)))
        if not t.get(305, b"").startswith(b"rashost ") or 306 in t:
            why.append("%s: Software %s, DateTime %s" % (comp, t.get(305), t.get(306)))
        # From memory: Pillow hands a file's descriptor to libtiff, which
        # closes it, in the middle of the other threads' work.
        with open(tif, "rb") as f, Image.open(io.BytesIO(f.read())) as im:
            if im.mode != mode:
                why.append("%s: Pillow reads mode %s, want %s" % (comp, im.mode, mode))
            if im.size != (w, h) or im.convert("RGBA").tobytes() != want:
                why.append("%s: Pillow's pixels differ" % comp)
        for reader, (pixels, err) in (("libtiff", libtiff_pixels(tif)),
                                      ("ImageMagick", magick(["convert"], tif)),
                                      ("GraphicsMagick", magick(["gm", "convert"], tif))):
            if err or pixels != want:
                why.append("%s: %s's pixels differ%s" % (comp, reader, ": " + err if err else ""))
        os.unlink(tif)
    os.unlink(ref)
    return ["%s: %s" % (name, w) for w in why]


def main():
    if os.path.exists(WORK):
        shutil.rmtree(WORK)
    os.makedirs(WORK)
    os.chdir(WORK)
    os.makedirs("out")
    todo = inputs()
    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        for problems in pool.map(lambda p: check(*p), todo):
            failures.extend(problems)

    # The same bytes twice, to a file and through a pipe.
    src = "in/rgb-300x700.ras"
    for comp in COMPRESSIONS:
        a = run(RASHOST, "convert", "--tiff-compression", comp, src, "a.tif")
        b = run(RASHOST, "convert", "--tiff-compression", comp, "--format", "tiff", src, "-")
        with open("a.tif", "rb") as f:
            first = f.read()
        c = run(RASHOST, "convert", "--tiff-compression", comp, src, "a.tif")
        with open("a.tif", "rb") as f:
            again = f.read()
        if a.returncode or b.returncode or c.returncode or not (first == again == b.stdout):
            failures.append("%s: two runs, or a file and a pipe, give different bytes" % comp)
    # Standard output that is a file takes the header back in place.
    with open("b.tif", "wb") as f:
        subprocess.run([RASHOST, "convert", "--tiff-compression", comp, src, "-", "--format",
                        "tiff"], stdout=f, env=ENV)
    with open("b.tif", "rb") as f:
        if f.read() != first:
            failures.append("standard output to a file: other bytes than to a named file")

    # Bad values: status 2, one line, nothing written.
    for args in (["--tiff-compression", "jpeg"], ["--tiff-compression=", "x"]):
        r = run(RASHOST, "convert", *args, src, "bad.tif")
        if r.returncode != 2 or len(r.stderr.splitlines()) != 1 or os.path.exists("bad.tif"):
            failures.append("%s: exit %d, %r" % (" ".join(args), r.returncode, r.stderr))

    for f in failures:
        print("FAIL: " + f)
    print("tiff: %d inputs, %d failures" % (len(todo), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
