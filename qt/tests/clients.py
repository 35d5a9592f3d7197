#!/usr/bin/python3
"""The Qt image plugin through Qt itself, against the GTK loader.

    clients.py QT5_PLUGINS QT6_PLUGINS QT_READ5 QT_READ6 PIXBUF_CACHE RASHOST
               RAS_EDGE MANIFEST SAMPLES CORPUS WORK

Every sample, differential-corpus and edge-case file (and the samples cut
short or with bytes after their data) is read by the loader (GdkPixbuf in
this process, the build tree's loaders cache) and by three Qt clients: PyQt5
in this process, and qt_read built against Qt 5 and Qt 6, each with the
build tree's plugin first on QT_PLUGIN_PATH.  Each gives the loader's
outcome: the same sentence for a refusal, or a picture of the same size,
notes and pixels, also from a sequential device, with the format found by
Qt itself, and in four threads at once.  Then: Size from the header;
ScaledSize made at exactly the size asked, and where smaller the loader's
own pixels; the 36-byte headers of huge pictures refused with the loader's
sentence under a bound on the address space a picture would need, and the
loader's limit variable; the plugin beside the KDE one in one folder; and
images written through
QImageWriter (every encoding, gray, indexed, bilevel and alpha images) read
back by rashost and the loader, and in the portable layout by ImageMagick,
with the pixels written.
"""
import os
import struct
import subprocess
import sys
import tempfile

(QT5, QT6, QT_READ5, QT_READ6, CACHE, RASHOST, RAS_EDGE, MANIFEST, SAMPLES, CORPUS,
 WORK) = sys.argv[1:12]

os.environ["QT_PLUGIN_PATH"] = QT5
os.environ["GDK_PIXBUF_MODULE_FILE"] = CACHE
os.environ["QT_QPA_PLATFORM"] = "offscreen"
os.environ.pop("RAS_PIXBUF_LIMIT_MIB", None)

import gi  # noqa: E402
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib  # noqa: E402
from PyQt5 import QtCore, QtGui  # noqa: E402

failures = []
IMAGEMAGICK = "/usr/bin/convert"


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what, flush=True)


# ---- the loader -------------------------------------------------------------

def pixbuf_rgb(pb):
    w, h, stride = pb.get_width(), pb.get_height(), pb.get_rowstride()
    data = pb.get_pixels()
    return b"".join(data[y * stride:y * stride + 3 * w] for y in range(h))


def loader_outcome(path, size=None):
    """("ok", "WxH", notes, rgb) or ("refused", "-", sentence, None)."""
    try:
        if size:
            pb = GdkPixbuf.Pixbuf.new_from_file_at_scale(path, size[0], size[1], False)
        else:
            loader = GdkPixbuf.PixbufLoader.new_with_type("ras")
            with open(path, "rb") as f:
                data = f.read()
            if data:
                loader.write(data)
            loader.close()
            pb = loader.get_pixbuf()
    except GLib.Error as e:
        msg = e.message
        if msg.startswith("\u201c"):  # new_from_file's name in quotes
            msg = msg.split("\u201d: ", 1)[1]
        return ("refused", "-", msg, None)
    notes = pb.get_option("ras::notes")
    return ("ok", "%dx%d" % (pb.get_width(), pb.get_height()),
            notes.replace("\n", " | ") if notes else "-", pixbuf_rgb(pb))


# ---- PyQt5 ------------------------------------------------------------------

last_message = []
QtCore.qInstallMessageHandler(lambda mode, ctx, msg: last_message.append(msg))


def qimage_rgb(img):
    img = img.convertToFormat(QtGui.QImage.Format_RGB888)
    bits = img.constBits()
    bits.setsize(img.sizeInBytes())
    data, stride, w = bytes(bits), img.bytesPerLine(), img.width()
    return b"".join(data[y * stride:y * stride + 3 * w] for y in range(img.height()))


class Sequential(QtCore.QIODevice):
    """A device that cannot seek, over bytes."""

    def __init__(self, data):
        super().__init__()
        self.data = data
        self.open(QtCore.QIODevice.ReadOnly)

    def isSequential(self):
        return True

    def bytesAvailable(self):
        return len(self.data) + super().bytesAvailable()

    def readData(self, maxlen):
        chunk, self.data = self.data[:maxlen], self.data[maxlen:]
        return chunk

    def writeData(self, data):
        return -1


def pyqt_outcome(path, size=None):
    reader = QtGui.QImageReader(path, b"ras")
    if size:
        reader.setScaledSize(QtCore.QSize(*size))
    last_message.clear()
    img = reader.read()
    if img.isNull():
        msg = last_message[-1] if last_message else reader.errorString()
        prefix = (path if isinstance(path, str) else "Sun raster image") + ": "
        return ("refused", "-", msg[len(prefix):] if msg.startswith(prefix) else msg, None)
    notes = img.text("ras::notes")
    return ("ok", "%dx%d" % (img.width(), img.height()),
            notes.replace("\n", " | ") if notes else "-", qimage_rgb(img))


# ---- qt_read ----------------------------------------------------------------

def qt_read_outcomes(program, plugins, files, extra=(), prefix=()):
    out = tempfile.mkdtemp(dir=WORK)
    env = dict(os.environ, QT_PLUGIN_PATH=plugins)
    r = subprocess.run(list(prefix) + [program] + list(extra) + [out] + files, env=env,
                       capture_output=True, text=True)
    check(r.returncode == 0, "%s exit status %d: %s" % (program, r.returncode, r.stderr[-500:]))
    lines = r.stdout.splitlines()
    result = []
    for n, line in enumerate(lines):
        kind, size, text = line.split("\t", 2)
        rgb = None
        if kind == "ok":
            with open(os.path.join(out, "%d.rgb" % n), "rb") as f:
                rgb = f.read()
        result.append((kind, size, text, rgb))
    return result


def same(a, b):
    return a[:3] == b[:3] and a[3] == b[3]


def show(o):
    return "%s %s %s" % (o[0], o[1], o[2])


# ---- the files --------------------------------------------------------------

def big_endian_words(b, n):
    return struct.unpack(">%dI" % n, b[:4 * n])


def test_files():
    files = []
    for d in (SAMPLES, CORPUS):
        found = sorted(os.path.join(d, f) for f in os.listdir(d) if f.endswith(".ras"))
        check(found, "no .ras files in " + d)
        files += found
    edge = os.path.join(WORK, "edge")
    os.makedirs(edge, exist_ok=True)
    subprocess.run([RAS_EDGE, MANIFEST, edge], check=True)
    cuts = os.path.join(WORK, "cuts")
    os.makedirs(cuts, exist_ok=True)
    for s in sorted(f for f in os.listdir(SAMPLES) if f.endswith(".ras")):
        with open(os.path.join(SAMPLES, s), "rb") as f:
            b = f.read()
        stem = s[:-4]
        data = 32 + big_endian_words(b[28:32], 1)[0]
        variants = {"cut-half": b[:data + (len(b) - data) // 2], "cut-last": b[:-1],
                    "cut-data": b[:data], "cut-header": b[:20], "trailing": b + b"\xab" * 300}
        if data > 32:
            variants["cut-map"] = b[:32 + (data - 32) // 2]
        for name, v in variants.items():
            p = os.path.join(cuts, "%s-%s.ras" % (stem, name))
            with open(p, "wb") as f:
                f.write(v)
            files.append(p)
    return files, edge


def samples_of(d):
    return sorted(os.path.join(d, f) for f in os.listdir(d) if f.endswith(".ras"))


def manifest_cases():
    cases = []
    with open(MANIFEST) as f:
        for line in f:
            line = line.rstrip("\n")
            if line and not line.startswith("#"):
                cases.append(line.split("\t"))
    return cases


def main():
    os.makedirs(WORK, exist_ok=True)
    app = QtGui.QGuiApplication(["clients.py"])  # noqa: F841
    files, edge = test_files()
    cases = manifest_cases()
    files += [os.path.join(edge, c[0] + ".ras") for c in cases]

    # Every file: the loader's outcome in each client.
    want = [loader_outcome(f) for f in files]
    clients = {
        "PyQt5": [pyqt_outcome(f) for f in files],
        "qt_read (Qt 5)": qt_read_outcomes(QT_READ5, QT5, files),
    }
    if os.path.exists(QT_READ6):
        clients["qt_read (Qt 6)"] = qt_read_outcomes(QT_READ6, QT6, files)
    for name, got in clients.items():
        check(len(got) == len(files), "%s: %d outcomes for %d files" % (name, len(got), len(files)))
        for f, w, g in zip(files, want, got):
            check(same(w, g), "%s: %s: %s, the loader: %s%s" % (
                name, f, show(g), show(w),
                " (other pixels)" if w[:3] == g[:3] else ""))
    # Reads in four threads at once (Qt programs read thumbnails so): each
    # thread gets what one read alone gets.
    threaded = qt_read_outcomes(QT_READ5, QT5, files, ["--threads", "4"])
    check(all(same(a, b) for a, b in zip(threaded, clients["qt_read (Qt 5)"])),
          "qt_read --threads 4: not the outcomes of one thread")
    pictures = sum(1 for w in want if w[0] == "ok")
    check(pictures > 150, "only %d pictures among %d files" % (pictures, len(files)))

    # The edge cases as the manifest states them.
    for c in cases:
        name, _recipe, outcome, size, message = c
        got = pyqt_outcome(os.path.join(edge, name + ".ras"))
        if outcome == "refused":
            check(got[0] == "refused" and got[2] == message, "%s: %s" % (name, show(got)))
        else:
            check(got[:3] == ("ok", size, message), "%s: %s" % (name, show(got)))

    # From a sequential device (a pipe, a socket): the same outcomes.
    for f, w in zip(files, want):
        if "/cuts/" in f or f.startswith(SAMPLES):
            with open(f, "rb") as fh:
                dev = Sequential(fh.read())
            got = pyqt_outcome(dev)
            check(same(got, w), "%s from a sequential device: %s" % (f, show(got)))

    # Qt choosing the format itself: by the magic number under any name.
    named = os.path.join(WORK, "named")
    os.makedirs(named, exist_ok=True)
    renamed = []
    for f in samples_of(SAMPLES):
        for name in ("noext", "x.im8", "x.png"):
            p = os.path.join(named, os.path.basename(f)[:-4] + "-" + name)
            with open(f, "rb") as src, open(p, "wb") as dst:
                dst.write(src.read())
            renamed.append((f, p))
    got = qt_read_outcomes(QT_READ5, QT5, [p for _, p in renamed], ["--auto"])
    for (f, p), g in zip(renamed, got):
        check(same(g, loader_outcome(f)), "%s, format found by Qt: %s" % (p, show(g)))

    # Size from the header; ScaledSize exactly as asked, the loader's pixels
    # where smaller.
    samples = samples_of(SAMPLES)
    sizes = qt_read_outcomes(QT_READ5, QT5, samples, ["--size"])
    for f, s in zip(samples, sizes):
        fmt, w, h = GdkPixbuf.Pixbuf.get_file_info(f)
        check(s[:2] == ("size", "%dx%d" % (w, h)), "%s: Size %s, the loader %dx%d" % (f, s[1], w, h))
        for ask in ((max(1, w // 2), max(1, h // 3)), (1, 1), (w, max(1, h - 1)),
                    (w * 2 + 1, h + 3), (max(1, w // 2), h * 2)):
            got = pyqt_outcome(f, ask)
            check(got[:2] == ("ok", "%dx%d" % ask), "%s at %s: %s" % (f, ask, show(got)))
            if ask[0] <= w and ask[1] <= h:
                ref = loader_outcome(f, ask)
                check(same(got, ref), "%s at %s: not the loader's pixels" % (f, ask))
        scaled = qt_read_outcomes(QT_READ5, QT5, [f], ["--scaled", "%dx%d" % (max(1, w // 2),
                                                                             max(1, h // 3))])
        check(same(scaled[0], pyqt_outcome(f, (max(1, w // 2), max(1, h // 3)))),
              "%s: qt_read --scaled against PyQt5" % f)

    # Huge pictures declared by 36-byte files: the loader's refusal, in an
    # address space far smaller than the picture; asked smaller, made small.
    huge = []
    for name, w, h, depth in (("60000-depth-1", 60000, 60000, 1), ("20000-depth-24", 20000, 20000, 24),
                              ("16383-depth-32", 16383, 32000, 32)):
        p = os.path.join(WORK, name + ".ras")
        with open(p, "wb") as f:
            f.write(struct.pack(">8I", 0x59a66a95, w, h, depth, 0, 1, 0, 0) + b"\0" * 4)
        huge.append(p)
    bound = ["prlimit", "--as=%d" % (1536 << 20)]
    for p, got in zip(huge, qt_read_outcomes(QT_READ5, QT5, huge, prefix=bound)):
        check(got[:3] == loader_outcome(p)[:3] and got[0] == "refused", "%s: %s" % (p, show(got)))
    for p, got in zip(huge, qt_read_outcomes(QT_READ5, QT5, huge, ["--scaled", "256x200"], bound)):
        check(got[:2] == ("ok", "256x200") and same(got, loader_outcome(p, (256, 200))),
              "%s at 256x200: %s" % (p, show(got)))

    # The limit set by the loader's variable: lowered, and a value that is
    # no number of MiB, which fails the read rather than be ignored.
    small = os.path.join(SAMPLES, "colour-std.ras")
    for value in ("1", "lots", "0"):
        os.environ["RAS_PIXBUF_LIMIT_MIB"] = value
        for f in (huge[1], small):
            want_limit = loader_outcome(f)
            got = qt_read_outcomes(QT_READ5, QT5, [f])[0]
            check(same(got, want_limit), "RAS_PIXBUF_LIMIT_MIB=%s: %s: %s, the loader: %s"
                  % (value, f, show(got), show(want_limit)))
    check(want_limit[0] == "refused", "RAS_PIXBUF_LIMIT_MIB=0 is taken")
    del os.environ["RAS_PIXBUF_LIMIT_MIB"]

    # Writing: every encoding, and images of other kinds, read back by
    # rashost and the loader.
    out = os.path.join(WORK, "written")
    os.makedirs(out, exist_ok=True)

    def written(img, name, subtype=b"", texts=()):
        path = os.path.join(out, name + ".ras")
        w = QtGui.QImageWriter(path, b"ras")
        if subtype:
            w.setSubType(subtype)
        for k, v in texts:
            w.setText(k, v)
        check(w.write(img), "%s: not written: %s" % (name, last_message[-1:]))
        ppm = path + ".ppm"
        r = subprocess.run([RASHOST, "convert", path, ppm], capture_output=True, text=True)
        check(r.returncode == 0, "%s: rashost: %s" % (name, r.stderr))
        with open(ppm, "rb") as f:
            data = f.read()
        rgb = data[len(b"P6\n%d %d\n255\n" % (img.width(), img.height())):]
        check(rgb == qimage_rgb(img), "%s: rashost reads other pixels" % name)
        check(loader_outcome(path)[3] == qimage_rgb(img), "%s: the loader reads other pixels" % name)
        if subtype in (b"", b"portable") and not texts and os.path.exists(IMAGEMAGICK):
            # The portable layout, which every common reader gets right.
            r = subprocess.run([IMAGEMAGICK, path, "-depth", "8", "ppm:-"], capture_output=True)
            fields = r.stdout.split(maxsplit=4)
            check(r.returncode == 0 and fields[:4] == [b"P6", b"%d" % img.width(),
                                                       b"%d" % img.height(), b"255"]
                  and fields[4] == qimage_rgb(img), "%s: ImageMagick reads other pixels" % name)
        with open(path, "rb") as f:
            return big_endian_words(f.read(32), 8)

    for f in samples:
        img = QtGui.QImage()
        check(img.load(f, "ras"), f)
        stem = os.path.basename(f)[:-4]
        written(img, stem)
        for enc in (b"portable", b"rle", b"raw"):
            head = written(img, stem + "-" + enc.decode(), enc)
            if enc != b"portable":
                check(head[5] == (2 if enc == b"rle" else 1), "%s %s: type %d" % (stem, enc, head[5]))
        head = written(img, stem + "-text-rle", texts=[("encoding", "rle")])
        check(head[5] == 2, "%s: encoding text: type %d" % (stem, head[5]))
    img = QtGui.QImage()
    img.load(os.path.join(SAMPLES, "colour-std.ras"), "ras")
    kinds = {"gray": img.convertToFormat(QtGui.QImage.Format_Grayscale8),
             "indexed": img.convertToFormat(QtGui.QImage.Format_Indexed8),
             "mono": img.convertToFormat(QtGui.QImage.Format_Mono),
             "argb": img.convertToFormat(QtGui.QImage.Format_ARGB32)}
    depths = {"gray": 8, "indexed": 8, "mono": 1, "argb": 24}
    for name, k in kinds.items():
        head = written(k, "kind-" + name)
        check(head[3] == depths[name], "%s: depth %d" % (name, head[3]))
    head = written(kinds["argb"], "kind-argb-keep", texts=[("alpha", "keep")])
    check(head[3] == 32, "alpha keep: depth %d" % head[3])
    bad = QtGui.QImageWriter(os.path.join(out, "bad.ras"), b"ras")
    bad.setSubType(b"zip")
    check(not bad.write(img), "an unknown encoding was written")

    # Beside the KDE image plugins in one folder, Qt taking each format from
    # the first plugin by name that names it: ours, named to come first,
    # reads the files with the loader's pixels (the KDE plugin reads the
    # 32-bit pad-last file with other colours when it comes first).
    kde = "/usr/lib/x86_64-linux-gnu/qt5/plugins/imageformats/kimg_ras.so"
    ours = os.path.join(QT5, "imageformats", "img_sunraster.so")
    if os.path.exists(kde):
        beside = [os.path.join(SAMPLES, s + ".ras") for s in ("colour-padlast", "palette-rle", "bits-std")]
        for name, first in (("img_sunraster.so", True), ("zz_sunraster.so", False)):
            folder = os.path.join(WORK, "beside-" + name, "imageformats")
            os.makedirs(folder, exist_ok=True)
            for link, target in ((name, ours), ("kimg_ras.so", kde)):
                if not os.path.lexists(os.path.join(folder, link)):
                    os.symlink(target, os.path.join(folder, link))
            got = qt_read_outcomes(QT_READ5, os.path.dirname(folder), beside, ["--auto"])
            if first:
                for f, g in zip(beside, got):
                    check(same(g, loader_outcome(f)), "beside the KDE plugin: %s: %s" % (f, show(g)))
            else:
                check(not same(got[0], loader_outcome(beside[0])),
                      "the KDE plugin read the pad-last file right when first: the check proves nothing")
    else:
        print("no KDE image plugins (%s): not tried beside them" % kde)

    print("%d files through the loader and %d Qt clients; %d failures"
          % (len(files), len(clients), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
