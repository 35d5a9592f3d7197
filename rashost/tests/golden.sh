#!/bin/sh
# Golden traces: `rashost trace` of a few small files against the traces
# committed in golden/.  The traces print no addresses and the user values
# are fixed, so they are the same in every build (32- and 64-bit alike).
#
#   rashost/tests/golden.sh RASHOST FILTER WORKDIR [--update]
#
# Each case: name, rashost options, sample file, bytes kept (all: whole file).
set -u
rashost=$1
export RAS_FILTER="$2"
work=$3
update=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
samples="$here/../../samples"
golden="$here/golden"

rm -rf "$work"
mkdir -p "$work"
failures=0
while IFS='|' read -r name opts file keep; do
  [ -n "$name" ] || continue
  in="$samples/$file"
  if [ "$keep" != all ]; then
    head -c "$keep" "$samples/$file" >"$work/$name.ras"
    in="$work/$name.ras"
  fi
  # shellcheck disable=SC2086
  (cd "$(dirname "$in")" && "$rashost" trace $opts "$(basename "$in")") \
    >"$work/$name.trace" 2>"$work/$name.err"
  echo "exit $?" >>"$work/$name.trace"
  sed 's/^/stderr: /' "$work/$name.err" >>"$work/$name.trace"
  if [ "$update" = --update ]; then
    cp "$work/$name.trace" "$golden/$name.trace"
  elif ! cmp -s "$work/$name.trace" "$golden/$name.trace"; then
    echo "FAIL: $name: the trace differs from golden/$name.trace"
    diff "$golden/$name.trace" "$work/$name.trace" | head -20
    failures=$((failures + 1))
  fi
done <<EOF2
bits-std||bits-std.ras|all
bits-rle-stop2|--stop-every 2|bits-rle.ras|all
gray-nomap-stop7|--stop-every 7|gray-nomap.ras|all
colour-im-cut|--stop-every 5|colour-im.ras|1000
palette-std-cut-map|--stop-every 1|palette-std.ras|300
header-only||bits-std.ras|32
not-sun-raster||make-samples|all
EOF2
echo "golden traces: $failures failures"
[ $failures -eq 0 ]
