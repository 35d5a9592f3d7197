#!/bin/sh
# Differential test: rashost against netpbm's rasttopnm, and against Pillow
# for the files rasttopnm does not read.
#
#   tests/diff/run-diff.sh RASHOST FILTER PICTURES WORKDIR
#
# Makes a corpus of Sun raster files with independent encoders (netpbm's
# pnmtorast -standard and -rle, ImageMagick's convert) from the pictures of
# PICTURES (tests/diff/pictures.cpp), at depths 1, 8 (with a colour map, gray, and gray without a
# map) and 24 (and 32 where ImageMagick writes it), with odd widths that need
# line padding, lines shorter and longer than 128 bytes, and several sizes;
# PICTURES adds 32-bit type 1 files with the pad byte first, written by hand.
# Every file converted by rashost must be pixel-identical to rasttopnm's
# output: as PPM through a batch conversion, as PNM with --stop-every 1, and
# as PNG when rashost has it.  rasttopnm reads neither depth 4 nor 32-bit
# pixels with the pad byte last; for those (written by PICTURES) rashost's
# PNG must show what Pillow (/usr/bin/python3 with python3-pil) reads from
# the Sun raster file.  Exits 77 (skipped) when a tool is missing.
set -u
rashost=$1
filter=$2
pictures=$3
work=$4

for tool in pnmtorast rasttopnm ppmtoppm pngtopnm pamtopnm cmp; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is missing"; exit 77; }
done
# ImageMagick's own convert (a stand-in of that name may come first on PATH).
magick=""
for m in /usr/bin/convert /usr/bin/convert-im6.q16 "$(command -v magick 2>/dev/null)"; do
  [ -n "$m" ] && [ -x "$m" ] && "$m" -version 2>/dev/null | grep -q ImageMagick && { magick=$m; break; }
done
[ -n "$magick" ] || { echo "skipped: ImageMagick is missing"; exit 77; }
python=/usr/bin/python3
"$python" -c 'import PIL' 2>/dev/null || { echo "skipped: Pillow (python3-pil) is missing"; exit 77; }

export RAS_FILTER="$filter"
png=0
"$rashost" --version | grep -q '^output formats:.*png' && png=1

rm -rf "$work"
mkdir -p "$work/pic" "$work/ras" "$work/ref" "$work/out" "$work/pil"

# Widths and heights: 1 pixel; odd widths that pad every depth; lines below,
# at and above 128 bytes at depth 1 (1023, 1025, 2049 pixels), depth 8 (127,
# 129, 301) and depth 24 (43, 45, 301); a taller image crossing many reads.
sizes="1x1 2x1 7x3 17x5 37x23 43x8 45x2 63x4 127x9 128x3 129x4 255x7 301x11 1023x2 1025x6 2049x3 64x130"

enc() {  # enc NAME COMMAND...: run an encoder, keep its file only on success
  name=$1; shift
  if "$@" >"$work/ras/$name.ras" 2>/dev/null && [ -s "$work/ras/$name.ras" ]; then :; else
    echo "FAIL: encoder for $name: $*"; failures=$((failures + 1)); rm -f "$work/ras/$name.ras"
  fi
}

failures=0
for s in $sizes; do
  w=${s%x*}; h=${s#*x}
  p="$work/pic/$s"
  "$pictures" bits "$w" "$h" >"$p.pbm"
  "$pictures" gray "$w" "$h" >"$p.pgm"
  "$pictures" palette "$w" "$h" >"$p.ppm"
  "$pictures" colour "$w" "$h" >"$p.rgb.ppm"
  "$pictures" alpha "$w" "$h" >"$p.pam"
  enc "bits-std-$s" pnmtorast -standard "$p.pbm"
  enc "bits-rle-$s" pnmtorast -rle "$p.pbm"
  enc "gray-std-$s" pnmtorast -standard "$p.pgm"
  enc "gray-rle-$s" pnmtorast -rle "$p.pgm"
  enc "palette-std-$s" pnmtorast -standard "$p.ppm"
  enc "palette-rle-$s" pnmtorast -rle "$p.ppm"
  enc "palette-im-$s" "$magick" "$p.ppm" -type Palette sun:-
  enc "colour-std-$s" pnmtorast -standard "$p.rgb.ppm"
  enc "colour-rle-$s" pnmtorast -rle "$p.rgb.ppm"
  enc "colour-im-$s" "$magick" "$p.rgb.ppm" sun:-
  enc "alpha-im-$s" "$magick" "$p.pam" sun:-
  "$pictures" sun32 "$w" "$h" first 1 vary "$work/ras/padfirst-vary-$s.ras" >/dev/null &&
    "$pictures" sun32 "$w" "$h" first 1 const "$work/ras/padfirst-const-$s.ras" >/dev/null &&
    "$pictures" sun4 "$w" "$h" map "$work/pil/depth4-map-$s.ras" >/dev/null &&
    "$pictures" sun4 "$w" "$h" nomap "$work/pil/depth4-nomap-$s.ras" >/dev/null ||
    { echo "FAIL: pictures sun32/sun4 $s"; failures=$((failures + 1)); }
  # One or two pixels are too few for the pixels to tell where the pad lies.
  case $s in 1x1 | 2x1) ;; *)
    "$pictures" sun32 "$w" "$h" last 1 const "$work/pil/padlast1-$s.ras" >/dev/null &&
      "$pictures" sun32 "$w" "$h" last 3 const "$work/pil/padlast3-$s.ras" >/dev/null ||
      { echo "FAIL: pictures sun32 last $s"; failures=$((failures + 1)); } ;;
  esac
  if [ -f "$work/ras/gray-std-$s.ras" ]; then
    "$pictures" unmap "$work/ras/gray-std-$s.ras" "$work/ras/gray-nomap-$s.ras" ||
      { echo "FAIL: unmap gray-std-$s"; failures=$((failures + 1)); }
  fi
done

# What the corpus holds, so that a change in an encoder cannot quietly
# shrink it: depth and type of every file.
depths=""
for f in "$work"/ras/*.ras; do
  d=$(od -An -tu1 -j12 -N12 "$f" | awk '{print $4 "/" $12}')
  case " $depths " in *" $d "*) ;; *) depths="$depths $d" ;; esac
done
for want in 1/1 1/2 8/1 8/2 24/1 24/3 32/1 32/3; do
  case " $depths " in *" $want "*) ;; *) echo "FAIL: no file of depth/type $want in the corpus"; failures=$((failures + 1)) ;; esac
done

# The oracle.
for f in "$work"/ras/*.ras; do
  b=$(basename "$f" .ras)
  rasttopnm "$f" 2>/dev/null | ppmtoppm >"$work/ref/$b.ppm" 2>/dev/null ||
    { echo "FAIL: rasttopnm $b"; failures=$((failures + 1)); }
done

# All files in one batch, on four threads, as PPM.
if ! "$rashost" convert -o "$work/out" --format ppm -j 4 "$work"/ras/*.ras 2>"$work/batch.err"; then
  echo "FAIL: batch conversion"; cat "$work/batch.err"; failures=$((failures + 1))
fi
count=0
for f in "$work"/ras/*.ras; do
  b=$(basename "$f" .ras)
  count=$((count + 1))
  cmp -s "$work/ref/$b.ppm" "$work/out/$b.ppm" || { echo "FAIL: $b.ppm differs from rasttopnm"; failures=$((failures + 1)); }

  # One by one, stopping after every line, in the image's own PNM kind.
  if "$rashost" convert --stop-every 1 "$f" "$work/out/$b.pnm" 2>"$work/one.err"; then
    ppmtoppm <"$work/out/$b.pnm" 2>/dev/null | cmp -s "$work/ref/$b.ppm" - ||
      { echo "FAIL: $b.pnm (--stop-every 1) differs from rasttopnm"; failures=$((failures + 1)); }
  else
    echo "FAIL: convert --stop-every 1 $b: $(cat "$work/one.err")"; failures=$((failures + 1))
  fi
  # rasttopnm found every line here, so rashost must not have padded any.
  grep -q 'the data ends' "$work/one.err" && { echo "FAIL: $b: $(cat "$work/one.err")"; failures=$((failures + 1)); }

  if [ $png -eq 1 ]; then
    if "$rashost" convert "$f" "$work/out/$b.png"; then
      pngtopnm "$work/out/$b.png" 2>/dev/null | ppmtoppm 2>/dev/null | cmp -s "$work/ref/$b.ppm" - ||
        { echo "FAIL: $b.png differs from rasttopnm"; failures=$((failures + 1)); }
    else
      echo "FAIL: convert $b.png"; failures=$((failures + 1))
    fi
  fi
done

# PAM, in the image's own kind, for one size of every encoder.
for f in "$work"/ras/*-37x23.ras; do
  b=$(basename "$f" .ras)
  "$rashost" convert "$f" "$work/out/$b.pam" &&
    pamtopnm <"$work/out/$b.pam" 2>/dev/null | ppmtoppm 2>/dev/null | cmp -s "$work/ref/$b.ppm" - ||
    { echo "FAIL: $b.pam differs from rasttopnm"; failures=$((failures + 1)); }
done

# Pillow: the files rasttopnm cannot read, as PNG (Pillow reads rashost's
# PNG too) and, through PNM, stopping after every line.
pil=0
if [ $png -eq 1 ]; then
  for f in "$work"/pil/*.ras; do
    pil=$((pil + 1))
    "$rashost" convert "$f" "${f%.ras}.png" 2>"$work/one.err" ||
      { echo "FAIL: convert $(basename "$f"): $(cat "$work/one.err")"; failures=$((failures + 1)); }
    "$rashost" convert --stop-every 1 "$f" "${f%.ras}.pnm" 2>"$work/one.err" ||
      { echo "FAIL: convert --stop-every 1 $(basename "$f"): $(cat "$work/one.err")"; failures=$((failures + 1)); }
  done
  "$python" - "$work"/pil/*.ras <<'EOF' || failures=$((failures + 1))
import sys
from PIL import Image
bad = 0
for ras in sys.argv[1:]:
    stem = ras[:-4]
    want = Image.open(ras, formats=["SUN"]).convert("RGB").tobytes()
    for out in (stem + ".png", stem + ".pnm"):
        if Image.open(out, formats=["PNG", "PPM"]).convert("RGB").tobytes() != want:
            print("FAIL: %s differs from Pillow's reading of %s" % (out, ras))
            bad += 1
sys.exit(1 if bad else 0)
EOF
fi

echo "$count files, $pil against Pillow, png $png, $failures failures"
[ $failures -eq 0 ]
