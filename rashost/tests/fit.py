#!/usr/bin/python3
"""rashost's --fit: pictures of every kind (those of tiff.py: bilevel,
palettes of 1, 4 and 8 bits and a short map, gray with and without a map,
RGB, RGBA, pad-last 32-bit) and a file whose data ends early, reduced to
boxes that cut them along either side, in PAM against the box reduction of
their full-size PAM by host/core/tests/box_reference.h (fit_reference);
the sizes a table below gives, by hand; PNG and TIFF of the same giving the
same pixels to Pillow in the kind a reduced picture takes (bilevel and gray
as gray, colour-mapped and colour as RGB), and Sun raster read back by
rashost; and a batch giving the files single conversions give.

  fit.py RASHOST FILTER WORKDIR FIT_REFERENCE

Exit status 0 when all holds, 1 otherwise, 77 without Pillow.
"""
import io
import os
import random
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
try:
    from PIL import Image
except ImportError:
    print("skipped: Pillow (python3-pil) is missing")
    sys.exit(77)
import tiff  # its picture maker and PAM reader

RASHOST, FILTER, WORK, REFERENCE = map(os.path.abspath, sys.argv[1:5])
ENV = dict(os.environ, RAS_FILTER=FILTER)
failures = []

# (picture width, height, box, the size --fit makes): cut along the width,
# along the height, a side rounded up and down, a box the picture fits
# (never enlarged), one pixel, a side that would round to 0.
SIZES = [
    (37, 23, "10x10", (10, 6)),
    (37, 23, "100x5", (8, 5)),
    (37, 23, "20x100", (20, 12)),
    (37, 23, "37x23", (37, 23)),
    (37, 23, "400x300", (37, 23)),
    (37, 23, "1x1", (1, 1)),
    (300, 2, "30x30", (30, 1)),
]
KINDS = ("bits", "pal1", "pal4", "pal8", "pal8short", "graymap", "gray", "gray4", "rgb", "rgba",
         "padlast")


def run(*args):
    return subprocess.run(args, capture_output=True, env=ENV)


def main():
    if os.path.exists(WORK):
        shutil.rmtree(WORK)
    os.makedirs(WORK)
    os.chdir(WORK)
    rng = random.Random(2026)
    inputs = []
    for kind in KINDS:
        for w, h in sorted({(s[0], s[1]) for s in SIZES}):
            path = "%s-%dx%d.ras" % (kind, w, h)
            with open(path, "wb") as f:
                f.write(tiff.made(kind, w, h, rng))
            inputs.append((path, w, h))
    # Data that ends early: the missing rows are padded at the reduced size.
    with open("rgb-37x23.ras", "rb") as f:
        data = f.read()
    with open("cut-37x23.ras", "wb") as f:
        f.write(data[:32 + 37 * 3 * 9 + 5])
    inputs.append(("cut-37x23.ras", 37, 23))

    for path, w, h in inputs:
        name = path[:-4]
        full = name + ".pam"
        r = run(RASHOST, "convert", "--alpha", path, full)
        if r.returncode not in (0, 6):
            failures.append("%s: %s" % (path, r.stderr.decode().strip()))
            continue
        for pw, ph, box, size in SIZES:
            if (pw, ph) != (w, h):
                continue
            what = "%s --fit %s" % (path, box)
            out = "%s-%s.pam" % (name, box)
            r = run(RASHOST, "convert", "--alpha", "--fit", box, path, out)
            if r.returncode not in (0, 6):
                failures.append("%s: %s" % (what, r.stderr.decode().strip()))
                continue
            with open(out, "rb") as f:
                got = f.read()
            gw, gh, tuple_, rgba = tiff.pam(got)
            if (gw, gh) != size:
                failures.append("%s: %dx%d, want %dx%d" % ((what, gw, gh) + size))
                continue
            ref = run(REFERENCE, full, str(gw), str(gh))
            if size != (w, h) and ref.stdout != got:
                failures.append("%s: not the box reduction" % what)
            if size != (w, h) and tuple_ not in ("GRAYSCALE", "RGB", "RGB_ALPHA"):
                failures.append("%s: a reduced picture of tuple type %s" % (what, tuple_))
            # The same pixels in PNG and TIFF, gray staying gray.
            for fmt in ("png", "tif"):
                r = run(RASHOST, "convert", "--alpha", "--fit", box, path, "%s-%s.%s" % (name, box, fmt))
                with open("%s-%s.%s" % (name, box, fmt), "rb") as f, Image.open(io.BytesIO(f.read())) as im:
                    if r.returncode not in (0, 6) or im.convert("RGBA").tobytes() != rgba:
                        failures.append("%s as %s: other pixels" % (what, fmt))
                    if size != (w, h) and fmt == "tif" and im.mode != {"GRAYSCALE": "L", "RGB": "RGB",
                                                                     "RGB_ALPHA": "RGBA"}[tuple_]:
                        failures.append("%s as TIFF: mode %s" % (what, im.mode))
            # Sun raster output, read back by rashost (alpha first with --alpha).
            ras = "%s-%s.out.ras" % (name, box)
            r = run(RASHOST, "convert", "--alpha", "--fit", box, path, ras)
            back = run(RASHOST, "convert", "--pad", "first", "--alpha", ras, ras + ".pam")
            if r.returncode not in (0, 6) or back.returncode:
                failures.append("%s as Sun raster: %s" % (what, (r.stderr + back.stderr).decode().strip()))
            else:
                with open(ras + ".pam", "rb") as f:
                    if tiff.pam(f.read())[3] != rgba:
                        failures.append("%s as Sun raster: other pixels" % what)

    # A batch: the same files as one at a time.
    r = run(RASHOST, "convert", "-o", "batch", "--fit", "10x10", "--format", "tiff", "--alpha",
            *[p for p, w, h in inputs if (w, h) == (37, 23)])
    if r.returncode not in (0, 6):
        failures.append("batch: %s" % r.stderr.decode().strip())
    for p, w, h in inputs:
        if (w, h) != (37, 23):
            continue
        one = p[:-4] + "-10x10.tif"
        with open(one, "rb") as a, open(os.path.join("batch", p[:-4] + ".tiff"), "rb") as b:
            if a.read() != b.read():
                failures.append("batch: %s differs from a single conversion" % p)
    # Bad values: status 2.
    for args in (["--fit", "10"], ["--fit", "0x5"], ["--fit", "5x70000"], ["--fit", "x5"]):
        r = run(RASHOST, "convert", args[0], args[1], "rgb-37x23.ras", "o.png")
        if r.returncode != 2 or len(r.stderr.splitlines()) != 1:
            failures.append("%s: exit %d, %r" % (" ".join(args), r.returncode, r.stderr))

    for f in failures:
        print("FAIL: " + f)
    print("fit: %d inputs, %d failures" % (len(inputs), len(failures)))
    return 1 if failures else 0


sys.exit(main())
