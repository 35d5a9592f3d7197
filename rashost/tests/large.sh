#!/bin/sh
# Large files with the 32-bit rashost (make check-large; not in make check:
# it writes 2.2 GB): a run-length file of 30000 x 24000 gray pixels (8 MB)
# becomes a PPM of 2.16 GB, whole; a file of more than 2 GiB is refused
# before any work with the account's sentence, not with "Value too large".
#
#   rashost/tests/large.sh RASHOST FILTER WORKDIR
set -u
rashost=$(realpath "$1")
RAS_FILTER=$(realpath "$2")
export RAS_FILTER
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
begin_work "$3"

python3 - <<'PY' || fail "making the files"
import struct
w, h = 30000, 24000
runs, last = divmod(w * h, 256)
data = b"\x80\xff\x7f" * runs + (b"\x80" + bytes([last - 1]) + b"\x7f" if last else b"")
with open("flat.ras", "wb") as f:
    f.write(struct.pack(">8I", 0x59a66a95, w, h, 8, len(data), 2, 0, 0) + data)
with open("huge.ras", "wb") as f:
    f.write(struct.pack(">8I", 0x59a66a95, 1000, 1000, 8, 1000000, 1, 0, 0))
    f.truncate(2200 << 20)  # sparse: 2.2 GB that take no room
PY
"$rashost" convert --format ppm flat.ras flat.ppm 2>err.txt ||
  fail "30000 x 24000 to PPM: exit $? ($(cat err.txt))"
want=$((19 + 30000 * 24000 * 3))  # "P6\n30000 24000\n255\n" and the pixels
got=$(stat -c %s flat.ppm 2>/dev/null || echo 0)
[ "$got" -eq "$want" ] || fail "the PPM has $got bytes, want $want"
[ "$(tail -c 3 flat.ppm | od -An -tx1 | tr -d ' ')" = 7f7f7f ] || fail "the PPM's last pixel"
rm -f flat.ppm
expect 3 'huge.ras: the image data reaches beyond 2 GiB' "$rashost" convert huge.ras huge.png
[ ! -e huge.png ] || fail "an output of the 2 GiB input"
expect 3 'huge.ras: the image data reaches beyond 2 GiB' "$rashost" info huge.ras

echo "large: $failures failures"
[ "$failures" -eq 0 ]
