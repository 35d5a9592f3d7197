#!/bin/sh
# rashost --verify: every output format read back, single and in a batch
# (the report says "verified": true; an output skipped by --update is not
# checked again), with --fit too; a fault planted in each temporary file
# (the test hook RASHOST_TEST_VERIFY_FAULT) is caught: status 4 (a batch:
# failed, status 1), one line saying where it differs, nothing left; and
# standard output refused (status 2).
#
#   rashost/tests/verify.sh RASHOST FILTER WORKDIR
set -u
rashost=$1
export RAS_FILTER="$2"
work=$3
here=$(cd "$(dirname "$0")" && pwd)
samples="$here/../../samples"

. "$here/lib.sh"
begin_work "$work"
unset RASHOST_TEST_VERIFY_FAULT

formats="png tiff pam ppm pnm ras"
for fmt in $formats; do
  for f in "$samples"/*.ras; do
    n=$(basename "$f" .ras)
    # Bilevel and gray pictures as PPM, colour ones as PGM: refused, not written.
    expect 0 "" "$rashost" convert --verify --alpha "$f" "$n.$fmt"
    [ -s "$n.$fmt" ] || fail "$n.$fmt: not written"
  done
  [ "$fmt" = ras ] && continue  # --fit and the fault below
  expect 0 "" "$rashost" convert --verify --fit 9x9 "$samples/colour-padlast.ras" "fit.$fmt"
  # The planted fault: caught, the output removed, where it differs said.
  RASHOST_TEST_VERIFY_FAULT=1 expect 4 "fault.$fmt: does not verify: " \
    "$rashost" convert --verify "$samples/colour-std.ras" "fault.$fmt"
  [ ! -e "fault.$fmt" ] || fail "fault.$fmt left behind"
done
# Where it differs: a row for the uncompressed formats.
RASHOST_TEST_VERIFY_FAULT=1 expect 4 "does not verify: row 16 of 31 reads back with other pixels" \
  "$rashost" convert --verify "$samples/colour-std.ras" fault.ppm
RASHOST_TEST_VERIFY_FAULT=1 expect 4 "does not verify: row 16 of 31 reads back with other pixels" \
  "$rashost" convert --verify "$samples/colour-std.ras" fault.ras
[ -z "$(ls -A | grep '^\.')" ] || fail "temporary files left: $(ls -A | grep '^\.')"

# A batch: "verified" in the report; a planted fault fails every file.
expect 0 "" "$rashost" convert -o out --format tiff --verify --report report.json "$samples"/*.ras
expect 0 "" "$rashost" convert -o out --format tiff --verify --update --report update.json "$samples"/*.ras
RASHOST_TEST_VERIFY_FAULT=1 expect 1 "" "$rashost" convert -o bad --format ppm --verify --report bad.json \
  "$samples/colour-std.ras" "$samples/palette-std.ras"
grep -c 'does not verify' err.txt | grep -qx 2 || fail "batch fault: $(cat err.txt)"
[ -z "$(ls -A bad 2>/dev/null)" ] || fail "batch fault: left $(ls -A bad)"
/usr/bin/python3 - <<'PY' || fail "the reports"
import json
def files(name):
    return [e for e in map(json.loads, open(name)) if "input" in e]
assert all(e["verified"] is True and e["status"] == "converted" for e in files("report.json"))
assert all(e["verified"] is False and e["status"] == "skipped" for e in files("update.json"))
bad = files("bad.json")
assert len(bad) == 2 and all(e["verified"] is False and e["status"] == "failed" and
                             e["message"].startswith("does not verify: ") for e in bad), bad
PY

expect 2 "--verify needs an output file" "$rashost" convert --verify "$samples/colour-std.ras" -
expect 2 "--verify is an option of convert only" "$rashost" info --verify "$samples/colour-std.ras"

[ $failures -eq 0 ] || { echo "verify: $failures failures"; exit 1; }
echo "verify: all passed"
