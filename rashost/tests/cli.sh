#!/bin/sh
# rashost's command line: exit statuses, error lines, no output left behind
# on failure, batches that go on past a bad file, standard output, the
# default filter, info's two forms.
#
#   rashost/tests/cli.sh RASHOST FILTER WORKDIR
set -u
rashost=$1
filter=$2
work=$3
here=$(cd "$(dirname "$0")" && pwd)
samples="$here/../../samples"
export RAS_FILTER="$filter"

rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# expect STATUS ERRPATTERN COMMAND...: the status, and (unless the pattern
# is empty) exactly one stderr line matching it.
expect() {
  want=$1 pattern=$2
  shift 2
  "$@" >out.txt 2>err.txt
  got=$?
  [ "$got" -eq "$want" ] || fail "$*: exit $got, want $want ($(head -3 err.txt))"
  if [ -n "$pattern" ]; then
    lines=$(wc -l <err.txt)
    { [ "$lines" -eq 1 ] && grep -q -- "$pattern" err.txt; } ||
      fail "$*: stderr is not one line matching '$pattern': $(cat err.txt)"
  fi
}
# Nothing but the files named is left in the directory.
only_files() {
  left=$(ls -A | grep -v -e '^out.txt$' -e '^err.txt$' | sort | tr '\n' ' ')
  [ "$left" = "$* " ] || fail "files left: '$left', want '$*'"
}

good=$samples/palette-rle.ras
head -c 300 "$samples/palette-std.ras" >refused.ras  # ends inside the colour map
head -c 1000 "$samples/colour-im.ras" >short.ras     # ends inside line 8 of 31
echo "plain text" >text.ras

# ---- usage: status 2
expect 2 "no command" "$rashost"
expect 2 "unknown command 'frobnicate'" "$rashost" frobnicate "$good"
expect 2 "unknown option '--frob'" "$rashost" convert --frob "$good" a.png
expect 2 "convert needs" "$rashost" convert "$good"
expect 2 "unknown format 'gif'" "$rashost" convert --format gif "$good" a.x
expect 2 "from its extension" "$rashost" convert "$good" a.gif
expect 2 "at least 1" "$rashost" convert --stop-every 0 "$good" a.ppm
expect 2 "at least 1" "$rashost" convert -j x -o d "$good"
expect 2 "trace needs exactly one" "$rashost" trace "$good" "$good"
expect 2 "needs a value" "$rashost" info "$good" --filter
expect 0 "" "$rashost" --help
grep -q '^  4  output error' out.txt || fail "--help does not document the exit statuses"
expect 0 "" "$rashost" --version
grep -q '^filter: .*zavov_ras.so (built ' out.txt || fail "--version does not name the filter: $(cat out.txt)"
only_files refused.ras short.ras text.ras

# ---- input errors: status 3, one line naming the file, no output
expect 3 "missing.ras: No such file" "$rashost" convert missing.ras a.ppm
expect 3 "text.ras: not a Sun raster file" "$rashost" convert text.ras a.ppm
expect 3 "refused.ras: the filter refused the image" "$rashost" convert refused.ras a.ppm
expect 3 "refused.ras: the filter refused the image" "$rashost" convert refused.ras a.pam
expect 3 "missing.ras: No such file" "$rashost" info missing.ras
expect 3 "text.ras: not a Sun raster file" "$rashost" trace text.ras
only_files refused.ras short.ras text.ras
# A failed conversion leaves an existing target as it was.
echo keep >kept.ppm
expect 3 "refused.ras" "$rashost" convert refused.ras kept.ppm
[ "$(cat kept.ppm)" = keep ] || fail "a failed conversion changed the existing target"
rm -f kept.ppm

# ---- output errors: status 4, one line naming the output, nothing left
expect 4 "nodir/a.ppm: cannot create" "$rashost" convert "$good" nodir/a.ppm
expect 4 "standard output: write error: No space left" sh -c "\"$rashost\" convert --format ppm \"$good\" - >/dev/full"
mkdir isdir.ppm
expect 4 "isdir.ppm: cannot rename" "$rashost" convert "$good" isdir.ppm
rmdir isdir.ppm
expect 4 "cannot write it as pgm" "$rashost" convert "$good" colour.pgm
expect 4 "cannot write it as pbm" "$rashost" convert "$samples/gray-nomap.ras" gray.pbm
only_files refused.ras short.ras text.ras

# ---- the filter: status 5
expect 5 "nowhere.so" "$rashost" --filter ./nowhere.so convert "$good" a.ppm

# ---- a file cut short converts, padded to its height, with a note
expect 0 "short.ras: the data ends inside line 8 of 31" "$rashost" convert short.ras short.ppm
[ "$(head -c 11 short.ppm)" = "$(printf 'P6\n45 31\n25')" ] || fail "short.ppm is not 45 x 31"
rm -f short.ppm

# ---- standard output, and the kinds the formats take
"$rashost" convert "$good" a.ppm || fail "convert to a.ppm"
"$rashost" convert --format ppm "$good" - >b.ppm || fail "convert to standard output"
cmp -s a.ppm b.ppm || fail "standard output differs from the file"
"$rashost" convert "$samples/gray-nomap.ras" g.pnm && [ "$(head -c 2 g.pnm)" = P5 ] ||
  fail "a gray image as .pnm is not a PGM"
"$rashost" convert "$samples/bits-std.ras" b.pnm && [ "$(head -c 2 b.pnm)" = P4 ] ||
  fail "a bilevel image as .pnm is not a PBM"
"$rashost" convert "$samples/bits-std.ras" b.pgm && [ "$(head -c 2 b.pgm)" = P5 ] ||
  fail "a bilevel image as .pgm is not a PGM"
rm -f a.ppm b.ppm g.pnm b.pnm b.pgm

# ---- a batch: the bad files are reported, the others convert, status 1
mkdir in
cp "$samples/bits-rle.ras" "$samples/colour-std.ras" in/
cp refused.ras text.ras in/
expect 1 "" "$rashost" convert -o outdir -j 3 --format ppm in/bits-rle.ras in/refused.ras \
  in/missing.ras in/text.ras in/colour-std.ras
for f in bits-rle colour-std; do [ -s "outdir/$f.ppm" ] || fail "batch: $f.ppm not written"; done
[ "$(ls outdir | tr '\n' ' ')" = "bits-rle.ppm colour-std.ppm " ] || fail "batch left: $(ls -A outdir)"
for pattern in "in/refused.ras: the filter refused" "in/missing.ras: No such file" \
  "in/text.ras: not a Sun raster" "converted 2 of 5 files.* 3 failed"; do
  grep -q "$pattern" err.txt || fail "batch stderr lacks '$pattern': $(cat err.txt)"
done
# Two inputs with one output name: the second is reported, not converted.
mkdir in2
cp "$samples/bits-std.ras" in2/bits-rle.ras
expect 1 "" "$rashost" convert -o outdir2 --format pgm in/bits-rle.ras in2/bits-rle.ras
grep -q "in2/bits-rle.ras: its output .* is that of in/bits-rle.ras" err.txt ||
  fail "batch does not report a clash of names: $(cat err.txt)"
expect 0 "" "$rashost" convert -o outdir3 --format pam "$samples/bits-std.ras" "$samples/gray-rle.ras"
[ -s outdir3/bits-std.pam ] && [ -s outdir3/gray-rle.pam ] || fail "batch of two"
rm -rf in in2 outdir outdir2 outdir3

# ---- the default filter: beside the program in the build tree
(unset RAS_FILTER; "$rashost" info "$good" >/dev/null 2>&1) || fail "no default filter found"

# ---- info: text and JSON tell the same
expect 0 "" "$rashost" info "$good"
grep -q 'imageWidth 61, imageHeight 40' out.txt || fail "info text: $(cat out.txt)"
grep -q 'palette *256 entries: (' out.txt || fail "info text palette: $(cat out.txt)"
grep -q 'lines *40 delivered, imageHeight 40' out.txt || fail "info text lines: $(cat out.txt)"
expect 0 "" "$rashost" info --json --stop-every 3 "$good" "$samples/bits-std.ras"
json=$(cat out.txt)
for want in '"fileInfo":{"fileKind":4,"fileFlags":196864,"formatName":"SunRaster Format"}' \
  '"imageWidth":61,' '"bitsPerPixel":8,' '"palette":{"size":256,"first":[[' \
  '"lines":{"delivered":40,"imageHeight":40,"lastIncomplete":false},"readCalls":14,' \
  '"fileEnd":true}' '"palette":null' '"imageFlags":68,'; do
  case $json in *"$want"*) ;; *) fail "info --json lacks $want: $json" ;; esac
done
[ "$(wc -l <out.txt)" -eq 2 ] || fail "info --json of two files is not two lines"
expect 3 "refused.ras: the filter refused" "$rashost" info refused.ras
grep -q 'ImageInfo *none' out.txt || fail "info of a refused image: $(cat out.txt)"
expect 0 "" "$rashost" info short.ras
grep -q 'lines *8 delivered, imageHeight 31, the last incomplete' out.txt ||
  fail "info of a file cut short: $(cat out.txt)"

echo "cli: $failures failures"
[ $failures -eq 0 ]
