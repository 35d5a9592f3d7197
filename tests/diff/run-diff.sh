#!/bin/sh
# Differential test: rashost against netpbm's rasttopnm, and against Pillow
# for the files rasttopnm does not read.
#
#   tests/diff/run-diff.sh RASHOST FILTER PICTURES CORPUS WORKDIR
#
# The corpus in CORPUS is made by make-corpus.sh (from the pictures of
# PICTURES, by independent encoders: netpbm's pnmtorast -standard and -rle,
# ImageMagick's convert), once for every build that names the same CORPUS;
# rashost's output goes to WORKDIR.  Every file of CORPUS/ras converted by
# rashost must be pixel-identical to rasttopnm's output (CORPUS/ref): as PPM
# through a batch conversion, as PNM with --stop-every 1, and as PNG when
# rashost has it.  rasttopnm reads neither depth 4 nor 32-bit pixels with the
# pad byte last; for those (CORPUS/pil, written by PICTURES) rashost's PNG
# must show what Pillow (/usr/bin/python3 with python3-pil) reads from the
# Sun raster file.  Exits 77 (skipped) when a tool is missing.
set -u
rashost=$1
filter=$2
pictures=$3
corpus=$4
work=$5

# The encoders are make-corpus.sh's to find; this script compares.
for tool in ppmtoppm pngtopnm pamtopnm cmp; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is missing"; exit 77; }
done
python=/usr/bin/python3
"$python" -c 'import PIL' 2>/dev/null || { echo "skipped: Pillow (python3-pil) is missing"; exit 77; }

export RAS_FILTER="$filter"
png=0
"$rashost" --version | grep -q '^output formats:.*png' && png=1

sh "$(dirname "$0")/make-corpus.sh" "$pictures" "$corpus" || exit $?

rm -rf "$work"
mkdir -p "$work/out" "$work/pil"
failures=0

# All files in one batch, on four threads, as PPM.
if ! "$rashost" convert -o "$work/out" --format ppm -j 4 "$corpus"/ras/*.ras 2>"$work/batch.err"; then
  echo "FAIL: batch conversion"; cat "$work/batch.err"; failures=$((failures + 1))
fi
count=0
for f in "$corpus"/ras/*.ras; do
  b=$(basename "$f" .ras)
  count=$((count + 1))
  cmp -s "$corpus/ref/$b.ppm" "$work/out/$b.ppm" || { echo "FAIL: $b.ppm differs from rasttopnm"; failures=$((failures + 1)); }

  # One by one, stopping after every line, in the image's own PNM kind.
  if "$rashost" convert --stop-every 1 "$f" "$work/out/$b.pnm" 2>"$work/one.err"; then
    ppmtoppm <"$work/out/$b.pnm" 2>/dev/null | cmp -s "$corpus/ref/$b.ppm" - ||
      { echo "FAIL: $b.pnm (--stop-every 1) differs from rasttopnm"; failures=$((failures + 1)); }
  else
    echo "FAIL: convert --stop-every 1 $b: $(cat "$work/one.err")"; failures=$((failures + 1))
  fi
  # rasttopnm found every line here, so rashost must not have padded any.
  grep -q 'the data ends' "$work/one.err" && { echo "FAIL: $b: $(cat "$work/one.err")"; failures=$((failures + 1)); }

  if [ $png -eq 1 ]; then
    if "$rashost" convert "$f" "$work/out/$b.png"; then
      pngtopnm "$work/out/$b.png" 2>/dev/null | ppmtoppm 2>/dev/null | cmp -s "$corpus/ref/$b.ppm" - ||
        { echo "FAIL: $b.png differs from rasttopnm"; failures=$((failures + 1)); }
    else
      echo "FAIL: convert $b.png"; failures=$((failures + 1))
    fi
  fi
done

# PAM, in the image's own kind, for one size of every encoder.
for f in "$corpus"/ras/*-37x23.ras; do
  b=$(basename "$f" .ras)
  "$rashost" convert "$f" "$work/out/$b.pam" &&
    pamtopnm <"$work/out/$b.pam" 2>/dev/null | ppmtoppm 2>/dev/null | cmp -s "$corpus/ref/$b.ppm" - ||
    { echo "FAIL: $b.pam differs from rasttopnm"; failures=$((failures + 1)); }
done

# Pillow: the files rasttopnm cannot read, as PNG (Pillow reads rashost's
# PNG too) and, through PNM, stopping after every line.
pil=0
if [ $png -eq 1 ]; then
  for f in "$corpus"/pil/*.ras; do
    pil=$((pil + 1))
    out=$work/pil/$(basename "$f" .ras)
    "$rashost" convert "$f" "$out.png" 2>"$work/one.err" ||
      { echo "FAIL: convert $(basename "$f"): $(cat "$work/one.err")"; failures=$((failures + 1)); }
    "$rashost" convert --stop-every 1 "$f" "$out.pnm" 2>"$work/one.err" ||
      { echo "FAIL: convert --stop-every 1 $(basename "$f"): $(cat "$work/one.err")"; failures=$((failures + 1)); }
  done
  "$python" - "$work/pil" "$corpus"/pil/*.ras <<'EOF' || failures=$((failures + 1))
import os
import sys
from PIL import Image
bad = 0
for ras in sys.argv[2:]:
    stem = os.path.join(sys.argv[1], os.path.basename(ras)[:-4])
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
