#!/bin/sh
# rashost's PNG: every file passes pngcheck and decodes, with Pillow and with
# libpng (netpbm's pngtopam), to exactly the pixels of rashost's PPM or PAM
# of the same input; photographs, flat pictures, palettes of 1, 4 and 8
# bits, gray and RGBA at widths 1 to 70 and heights 1, 2 and 1000; the same
# bytes for -j 1 and -j 8; and an interrupt while strips are in flight
# leaves nothing behind.  Skipped (77) without pngcheck, Pillow or netpbm.
#
#   rashost/tests/png.sh RASHOST FILTER WORKDIR PICTURES
set -u
rashost=$1
filter=$2
work=$3
pictures=$4
here=$(cd "$(dirname "$0")" && pwd)
export RAS_FILTER="$filter"
python=/usr/bin/python3

for tool in pngcheck pngtopam pnmtorast; do
  command -v $tool >/dev/null 2>&1 || { echo "png: $tool missing; skipped"; exit 77; }
done
$python -c 'import PIL' 2>/dev/null || { echo "png: Pillow missing; skipped"; exit 77; }

. "$here/lib.sh"
begin_work "$work"

# ---- the pictures: each kind at every width and height, as Sun raster
#   photo    colour with gradients and noise: RGB, or a palette when small
#   flat     bands of a fixed palette: a palette
#   bits     a 2-colour map: a palette of 1 bit
#   nibbles  depth 4 with a 16-colour map: a palette of up to 4 bits
#   gray     depth 8 without a map: gray
#   rgba     depth 32, the pad byte varying, with --alpha: RGBA, or a
#            palette with tRNS up to 256 colours
# The PNG's colour type and bit depth must be the fewest the reference's
# pixels need: a palette of exactly their colours at the fewest bits, gray
# at the fewest bits that hold the levels exactly where that is no more.
mkdir ras png ref
make_one() {  # KIND WIDTH HEIGHT
  f=ras/$1-$2x$3.ras
  case $1 in
    photo) "$pictures" colour "$2" "$3" "$2" | pnmtorast >"$f" 2>/dev/null ;;
    flat) "$pictures" palette "$2" "$3" | pnmtorast >"$f" 2>/dev/null ;;
    bits) "$pictures" bits "$2" "$3" | pbmtopgm 1 1 | pgmtoppm red-yellow | pnmtorast >"$f" 2>/dev/null ;;
    nibbles) "$pictures" sun4 "$2" "$3" map "$f" >/dev/null ;;
    gray) "$pictures" gray "$2" "$3" | pnmtorast -standard >gray.tmp 2>/dev/null && "$pictures" unmap gray.tmp "$f" ;;
    rgba) "$pictures" sun32 "$2" "$3" first 1 vary "$f" >/dev/null ;;
  esac || fail "making $f"
}
for kind in photo flat bits nibbles gray rgba; do
  for h in 1 2 1000; do
    w=1
    while [ $w -le 70 ]; do
      make_one $kind $w $h
      w=$((w + 1))
    done
  done
done

# ---- converted in batches, as PNG and as the reference PPM (PAM for RGBA)
"$rashost" convert -o png --alpha ras/*.ras 2>err.txt || fail "convert to PNG: $(tail -1 err.txt)"
"$rashost" convert -o ref --format ppm $(ls ras/*.ras | grep -v /rgba-) 2>err.txt ||
  fail "convert to PPM: $(tail -1 err.txt)"
"$rashost" convert -o ref --format pam --alpha ras/rgba-*.ras 2>err.txt ||
  fail "convert to PAM: $(tail -1 err.txt)"
pngcheck -q png/*.png >pngcheck.txt 2>&1 || fail "pngcheck: $(head -3 pngcheck.txt)"

# Each PNG's kind, and its pixels through both decoders against the
# reference; one line per file that differs.
$python - png ref >compare.txt 2>&1 <<'PY' || fail "pixels: $(head -5 compare.txt)"
import os, subprocess, sys
from PIL import Image

def netpbm(data):
    """(width, height, channels, maxval, samples) of a P5, P6 or P7 file."""
    if data[:2] == b"P7":
        head, _, body = data.partition(b"ENDHDR\n")
        f = dict(l.split(None, 1) for l in head.decode().splitlines()[1:] if l.strip())
        return int(f["WIDTH"]), int(f["HEIGHT"]), int(f["DEPTH"]), int(f["MAXVAL"]), body
    fields, at = [], 2
    while len(fields) < 3:
        while data[at:at + 1].isspace(): at += 1
        start = at
        while not data[at:at + 1].isspace(): at += 1
        fields.append(int(data[start:at]))
    return fields[0], fields[1], 1 if data[:2] == b"P5" else 3, fields[2], data[at + 1:]

def rgba(w, h, ch, maxval, body):
    """The samples as RGBA bytes, levels of fewer bits scaled to 8."""
    n = w * h
    body = body[:n * ch]
    if maxval != 255:
        body = body.translate(bytes(min(255, v * 255 // maxval) for v in range(256)))
    out = bytearray(4 * n)
    for k in range(3):
        out[k::4] = body[k::ch] if ch >= 3 else body[0::ch]
    out[3::4] = body[ch - 1::ch] if ch in (2, 4) else b"\xff" * n
    return bytes(out), ch

def fewest(n):
    return 1 if n <= 2 else 2 if n <= 4 else 4 if n <= 16 else 8

def expected(want, channels):
    """The colour type and bit depth the pixels call for: with alpha (not
    all opaque) a palette with tRNS up to 256 colours, else gray and alpha
    where every colour is gray, else RGBA."""
    if channels == 4:
        px = {want[i:i + 4] for i in range(0, len(want), 4)}
        if any(p[3] != 255 for p in px):
            if len(px) <= 256:
                return 3, fewest(len(px))
            return (4, 8) if all(p[0] == p[1] == p[2] for p in px) else (6, 8)
    colours = {want[i:i + 3] for i in range(0, len(want), 4)}
    if len(colours) > 256:
        return 2, 8
    if all(c[0] == c[1] == c[2] for c in colours):
        gray = next(d for d in (1, 2, 4, 8) if all(c[0] % (255 // (2 ** d - 1)) == 0 for c in colours))
        if gray <= fewest(len(colours)):
            return 0, gray
    return 3, fewest(len(colours))

bad = 0
for name in sorted(os.listdir(sys.argv[1])):
    png = os.path.join(sys.argv[1], name)
    kind = name.split("-")[0]
    ref = os.path.join(sys.argv[2], name[:-4] + (".pam" if kind == "rgba" else ".ppm"))
    with open(ref, "rb") as f:
        want, channels = rgba(*netpbm(f.read()))
    why = []
    with open(png, "rb") as f:
        head = f.read(41)
    got = head[25], head[24]
    colour, depth = expected(want, channels)
    if got != (colour, depth):
        why.append("colour type %d, bit depth %d; want %d, %d" % (got + (colour, depth)))
    if colour == 3 and head[37:41] == b"PLTE":
        entries = int.from_bytes(head[33:37], "big") // 3
        if entries != len({want[i:i + (4 if channels == 4 else 3)] for i in range(0, len(want), 4)}):
            why.append("%d palette entries for other colours" % entries)
    if Image.open(png).convert("RGBA").tobytes() != want:
        why.append("Pillow's pixels differ")
    r = subprocess.run(["pngtopam", "-alphapam", png], capture_output=True)
    if r.returncode != 0 or rgba(*netpbm(r.stdout))[0] != want:
        why.append("libpng's pixels differ")
    if why:
        bad += 1
        print(name + ": " + "; ".join(why))
sys.exit(1 if bad else 0)
PY

# ---- data that ends early: written (status 6), the missing rows zero
# bytes, whose colour the palette must hold too
for f in flat-70x1000 nibbles-70x1000 photo-70x1000; do
  size=$(wc -c <ras/$f.ras)
  head -c $((size / 2)) ras/$f.ras >cut.ras
  "$rashost" convert cut.ras cut.png 2>/dev/null
  [ $? -eq 6 ] || fail "$f cut short: not status 6"
  "$rashost" convert cut.ras cut.ppm 2>/dev/null
  pngcheck -q cut.png >/dev/null || fail "$f cut short: pngcheck"
  pngtopam cut.png | pamtopnm | ppmtoppm | cmp -s - cut.ppm || fail "$f cut short: other pixels"
done

# ---- the same bytes whatever -j is, on pictures of many strips: a
# photograph (Huffman codes), a flat palette (matches) and RGBA
"$pictures" colour 1500 1200 | pnmtorast >big-photo.ras 2>/dev/null
"$pictures" palette 3000 2000 | pnmtorast >big-flat.ras 2>/dev/null
"$pictures" sun32 1200 1000 first 1 vary big-rgba.ras >/dev/null
for f in big-photo big-flat big-rgba; do
  "$rashost" convert -j 1 --alpha $f.ras $f-1.png && "$rashost" convert -j 8 --alpha $f.ras $f-8.png ||
    fail "$f: convert"
  cmp -s $f-1.png $f-8.png || fail "$f: -j 1 and -j 8 give different bytes"
  pngcheck -q $f-8.png >/dev/null || fail "$f: pngcheck"
done
pngtopam big-photo-8.png >big-photo.pam
for level in 0 1 6 auto; do
  "$rashost" convert --compression $level big-photo.ras c$level.png && pngcheck -q c$level.png >/dev/null ||
    fail "--compression $level"
  pngtopam c$level.png | cmp -s - big-photo.pam || fail "--compression $level: other pixels"
done
# max (libzopfli's deflate; the i386 build is without it, cli.sh checks
# that it says so) on smaller pictures.
for f in photo-70x1000 flat-70x1000 rgba-70x1000; do
  "$rashost" convert --compression max --alpha ras/$f.ras max.png 2>/dev/null || continue
  pngcheck -q max.png >/dev/null || fail "$f --compression max: pngcheck"
  "$rashost" convert --alpha ras/$f.ras auto.png
  [ "$(pngtopam -alphapam max.png | cksum)" = "$(pngtopam -alphapam auto.png | cksum)" ] ||
    fail "$f --compression max: other pixels"
done

# ---- an interrupt while the strips are in flight: a picture of 48 MB on
# two threads, SIGTERM once the temporary file exists; nothing is left and
# rashost ends by the signal
mkdir stop
"$pictures" sun32 4000 3000 first 1 const stop.ras >/dev/null
"$rashost" convert -j 2 stop.ras stop/out.png &
pid=$!
tries=0
while [ -z "$(ls -A stop)" ] && [ $tries -lt 2000 ]; do
  sleep 0.005
  tries=$((tries + 1))
done
[ -n "$(ls -A stop)" ] || fail "no temporary file appeared"
kill -TERM $pid
wait $pid
status=$?
[ $status -eq 143 ] || fail "interrupted: exit $status, want 143"
[ -z "$(ls -A stop)" ] || fail "interrupted: left $(ls -A stop)"

[ $failures -eq 0 ] || { echo "png: $failures failures"; exit 1; }
echo "png: all passed"
