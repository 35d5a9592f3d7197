#!/bin/sh
# examples/host.c on every sample: its PGM or PPM must hold the pixels that
# netpbm's rasttopnm finds.  Exits 77 (skipped) without netpbm.
#
#   examples/test-host.sh HOST FILTER SAMPLES WORKDIR
set -u
host=$1
export RAS_FILTER="$2"
samples=$3
work=$4
for tool in rasttopnm ppmtoppm cmp; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is missing"; exit 77; }
done
rm -rf "$work"
mkdir -p "$work"
failures=0
for f in "$samples"/*.ras; do
  b=$(basename "$f" .ras)
  # Only what rasttopnm reads has pixels to compare (it refuses depth 4).
  rasttopnm "$f" >"$work/$b.ref.pnm" 2>/dev/null || continue
  ppmtoppm <"$work/$b.ref.pnm" >"$work/$b.ref.ppm" 2>/dev/null
  if ! "$host" "$f" "$work/$b.pnm"; then
    echo "FAIL: host $b"; failures=$((failures + 1)); continue
  fi
  ppmtoppm <"$work/$b.pnm" 2>/dev/null | cmp -s "$work/$b.ref.ppm" - ||
    { echo "FAIL: $b: host's pixels differ from rasttopnm's"; failures=$((failures + 1)); }
done
# A file that is not Sun raster is refused.
if "$host" "$0" "$work/x.pnm" 2>/dev/null; then echo "FAIL: host took a shell script"; failures=$((failures + 1)); fi
echo "example host: $failures failures"
[ $failures -eq 0 ]
