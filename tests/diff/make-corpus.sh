#!/bin/sh
# The differential corpus: Sun raster files made by independent encoders,
# and what netpbm's rasttopnm reads from them.
#
#   tests/diff/make-corpus.sh PICTURES DIR
#
# Makes, from the pictures of PICTURES (tests/diff/pictures.cpp):
#   DIR/ras/  files of netpbm's pnmtorast -standard and -rle and of
#             ImageMagick's convert, at depths 1, 8 (with a colour map, gray,
#             and gray without a map) and 24 (and 32 where ImageMagick writes
#             it), with odd widths that need line padding, lines shorter and
#             longer than 128 bytes, and several sizes; PICTURES adds 32-bit
#             type 1 files with the pad byte first, written by hand;
#   DIR/ref/  rasttopnm's reading of each of those, as PPM;
#   DIR/pil/  what rasttopnm does not read (depth 4, 32-bit pixels with the
#             pad byte last), written by PICTURES, for a comparison with
#             Pillow.
# The corpus is made once and shared by every build that asks for the same
# DIR: it is remade only when this script, pictures.cpp or the encoders
# change (DIR/.made holds what it was made from).  A lock makes builds that
# ask at the same time wait for one another.  Exits 77 when a tool is
# missing, 1 when an encoder fails or the corpus lacks a kind of file.
set -u
pictures=$1
dir=$2
here=$(cd "$(dirname "$0")" && pwd)

for tool in pnmtorast rasttopnm ppmtoppm flock cksum; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is missing"; exit 77; }
done
# ImageMagick's own convert (a stand-in of that name may come first on PATH).
magick=""
for m in /usr/bin/convert /usr/bin/convert-im6.q16 "$(command -v magick 2>/dev/null)"; do
  [ -n "$m" ] && [ -x "$m" ] && "$m" -version 2>/dev/null | grep -q ImageMagick && { magick=$m; break; }
done
[ -n "$magick" ] || { echo "skipped: ImageMagick is missing"; exit 77; }

key=$({ cat "$here/make-corpus.sh" "$here/pictures.cpp"
        pnmtorast --version 2>&1; "$magick" -version 2>&1 | head -n 1; } | cksum)

mkdir -p "$(dirname "$dir")"
exec 9>"$dir.lock"
flock 9
if [ -f "$dir/.made" ] && [ "$(cat "$dir/.made")" = "$key" ]; then
  exit 0
fi

work=$dir.new
rm -rf "$work" "$dir"
mkdir -p "$work/pic" "$work/ras" "$work/ref" "$work/pil"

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

if [ $failures -ne 0 ]; then
  echo "make-corpus: $failures failures; the corpus is left in $work"
  exit 1
fi
echo "$key" >"$work/.made"
mv "$work" "$dir"
echo "make-corpus: $(ls "$dir/ras" | wc -l) files in $dir/ras, $(ls "$dir/pil" | wc -l) in $dir/pil"
