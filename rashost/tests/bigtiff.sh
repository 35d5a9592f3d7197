#!/bin/sh
# A TIFF past 4 GiB: a 65535 x 65535 depth-4 gray Sun raster file (2.1 GB,
# sparse: its zero bytes take no disk) becomes 8-bit gray, 4.3 GB, which
# rashost writes as BigTIFF with a note, reads back (--verify) and tiffinfo
# reads.  Slow and large (make check-bigtiff), not a step of make check.
#
#   rashost/tests/bigtiff.sh RASHOST FILTER WORKDIR
set -u
rashost=$1
export RAS_FILTER="$2"
work=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
begin_work "$work"

/usr/bin/python3 -c '
import struct
w = h = 65535
line = (w * 4 + 15) // 16 * 2
with open("huge.ras", "wb") as f:
    f.write(struct.pack(">8I", 0x59A66A95, w, h, 4, line * h, 1, 0, 0))
    f.truncate(32 + line * h)
'
expect 0 "is written as BigTIFF" "$rashost" convert --verify huge.ras huge.tif
[ "$(head -c 4 huge.tif | od -An -tx1 | tr -d ' ')" = 49492b00 ] || fail "huge.tif is not BigTIFF"
if command -v tiffinfo >/dev/null 2>&1; then
  tiffinfo huge.tif >info.txt 2>err.txt && [ ! -s err.txt ] && grep -q "Image Width: 65535" info.txt ||
    fail "tiffinfo: $(cat err.txt)"
fi
cd / && rm -rf "$work"
[ $failures -eq 0 ] || { echo "bigtiff: $failures failures"; exit 1; }
echo "bigtiff: all passed"
