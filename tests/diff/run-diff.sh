#!/bin/sh
# Differential test: rashost against netpbm's rasttopnm.
#
#   tests/diff/run-diff.sh RASHOST FILTER PICTURES WORKDIR
#
# Makes a corpus of Sun raster files with independent encoders (netpbm's
# pnmtorast -standard and -rle, ImageMagick's convert) from the pictures of
# PICTURES (tests/diff/pictures.cpp), at depths 1, 8 (with a colour map, gray, and gray without a
# map) and 24 (and 32 where ImageMagick writes it), with odd widths that need
# line padding, lines shorter and longer than 128 bytes, and several sizes.
# Every file converted by rashost must be pixel-identical to rasttopnm's
# output: as PPM through a batch conversion, as PNM with --stop-every 1, and
# as PNG when rashost has it.  Exits 77 (skipped) when a tool is missing.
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

export RAS_FILTER="$filter"
png=0
"$rashost" --version | grep -q '^output formats:.*png' && png=1

rm -rf "$work"
mkdir -p "$work/pic" "$work/ras" "$work/ref" "$work/out"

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
for want in 1/1 1/2 8/1 8/2 24/1 24/3 32/3; do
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

echo "$count files, png $png, $failures failures"
[ $failures -eq 0 ]
