#!/bin/sh
# rashost's command line: exit statuses, error lines, no output left behind
# on failure, batches that go on past a bad file, standard input and output,
# the default filter, info's two forms, the pixels of the files that no
# encoder at hand writes (the pad byte of 32-bit files, depth 4, indexed
# PNG), and interrupted conversions.
#
#   rashost/tests/cli.sh RASHOST FILTER WORKDIR PICTURES
set -u
rashost=$1
filter=$2
work=$3
pictures=$4
here=$(cd "$(dirname "$0")" && pwd)
samples="$here/../../samples"
export RAS_FILTER="$filter"

. "$here/lib.sh"
begin_work "$work"
# Nothing but the files named is left in the directory.
only_files() {
  left=$(ls -A | grep -v -e '^out.txt$' -e '^err.txt$' | sort | tr '\n' ' ')
  [ "$left" = "$* " ] || fail "files left: '$left', want '$*'"
}

# The byte at OFFSET (from 0) of FILE, in decimal.
byte_at() { od -An -tu1 -j"$2" -N1 "$1" | tr -d ' '; }

good=$samples/palette-rle.ras
# A colour map of 2 bytes holds no entry: the filter refuses the image.
# (Every kind of file refused is in tests/edge/manifest.tsv, run by edge.sh.)
{ head -c 28 "$samples/bits-std.ras"; printf '\0\0\0\2'; tail -c +33 "$samples/bits-std.ras"; } >refused.ras
head -c 1000 "$samples/colour-im.ras" >short.ras     # ends inside line 8 of 31
echo "plain text" >text.ras

# ---- usage: status 2
expect 2 "no command" "$rashost"
expect 2 "unknown command 'frobnicate'" "$rashost" frobnicate "$good"
expect 2 "unknown option '--frob'" "$rashost" convert --frob "$good" a.png
# Options are spelt out: no abbreviation, no value for an option without one.
expect 2 "unknown option '--form'" "$rashost" convert --form png "$good" a.png
expect 2 "unknown option '--form=png'" "$rashost" convert --form=png "$good" a.png
expect 2 "unknown option '--f'" "$rashost" info --f x "$good"
expect 2 "--json takes no value" "$rashost" info --json=1 "$good"
expect 2 "--jobs needs a value" "$rashost" info "$good" --jobs=
expect 2 "-j needs a value" "$rashost" info "$good" -j
expect 3 "--json: No such file" "$rashost" info -- --json
expect 2 "convert needs" "$rashost" convert "$good"
expect 2 "unknown format 'gif'" "$rashost" convert --format gif "$good" a.x
expect 2 "from its extension" "$rashost" convert "$good" a.gif
expect 2 "at least 1" "$rashost" convert --stop-every 0 "$good" a.ppm
expect 2 "at least 1" "$rashost" convert -j x -o d "$good"
expect 2 "trace needs exactly one" "$rashost" trace "$good" "$good"
expect 2 "needs a value" "$rashost" info "$good" --filter
expect 2 "--pad needs first, last or auto, not 'middle'" "$rashost" convert --pad middle "$good" a.png
expect 2 "convert -o reads files, not standard input" "$rashost" convert -o d -
expect 2 "can be read once" "$rashost" info - -
for level in 10 -1 x 1.5 '' maximum Auto; do
  expect 2 "--compression needs a" "$rashost" convert --compression "$level" "$good" a.png
  [ ! -e a.png ] || fail "--compression $level: a.png written"
done
# --compression max: written, or in a build without libzopfli (the i386
# one) status 2 and the reason, nothing written.
"$rashost" convert --compression max "$good" max.png 2>err.txt
st=$?
if [ $st -eq 2 ]; then
  grep -q "needs libzopfli" err.txt || fail "--compression max refused: $(cat err.txt)"
  [ ! -e max.png ] || fail "--compression max refused, max.png written"
else
  [ $st -eq 0 ] && [ -s max.png ] || fail "--compression max: status $st: $(cat err.txt)"
fi
rm -f max.png
expect 0 "" "$rashost" --help
for want in '^  4  output error' '^  6  convert: written, but the data ended early' '--pad first|last|auto' \
  '--alpha' 'palette PNG' '--compression C' "IN.ras '-' is standard input"; do
  grep -q -- "$want" out.txt || fail "--help does not tell '$want'"
done
expect 0 "" "$rashost" --version
grep -q '^filter: .*zavov_ras.so (built ' out.txt || fail "--version does not name the filter: $(cat out.txt)"
only_files refused.ras short.ras text.ras

# ---- input errors: status 3, one line naming the file, no output
expect 3 "missing.ras: No such file" "$rashost" convert missing.ras a.ppm
expect 3 "text.ras: a text file, not a Sun raster file" "$rashost" convert text.ras a.ppm
expect 3 "refused.ras: the colour map of 2 bytes holds no entry" "$rashost" convert refused.ras a.ppm
expect 3 "refused.ras: the colour map of 2 bytes holds no entry" "$rashost" convert refused.ras a.pam
expect 3 "missing.ras: No such file" "$rashost" info missing.ras
expect 3 "text.ras: a text file, not a Sun raster file" "$rashost" trace text.ras
expect 3 "standard input: a text file, not a Sun raster file" sh -c "\"$rashost\" convert - a.png <text.ras"
# A control character in a name is written escaped: the message stays one line.
nl='
'
expect 3 'miss\\ning.ras: No such file' "$rashost" convert "miss${nl}ing.ras" a.ppm
expect 3 'miss\\ting.ras: No such file' "$rashost" info "miss	ing.ras"
# Too short for the colour map: decided from the size, before the filter
# runs, and nothing is written in any format.
mkdir cut
head -c 300 "$samples/palette-std.ras" >cut/map268.ras
for format in png ppm pam; do
  expect 3 "cut/map268.ras: the colour map is cut short (268 of 768 bytes)" "$rashost" convert cut/map268.ras "cut/map268.$format"
done
[ "$(ls cut | tr '\n' ' ')" = "map268.ras " ] || fail "cut short: files left: $(ls cut)"
only_files cut refused.ras short.ras text.ras
# A failed conversion leaves an existing target as it was.
echo keep >kept.ppm
expect 3 "refused.ras" "$rashost" convert refused.ras kept.ppm
[ "$(cat kept.ppm)" = keep ] || fail "a failed conversion changed the existing target"
rm -f kept.ppm

# ---- output errors: status 4, one line naming the output, nothing left
expect 4 "nodir/a.ppm: cannot create" "$rashost" convert "$good" nodir/a.ppm
expect 4 'no\\ndir/a.ppm: cannot create' "$rashost" convert "$good" "no${nl}dir/a.ppm"
# (a full disk: a file size limit, its signal ignored so that the write
# fails; the messages pass through a pipe, which the limit does not bound)
expect 4 "standard output: write error: File too large" \
  sh -c "trap '' XFSZ; { prlimit --fsize=64 \"\$0\" convert --format ppm \"\$1\" - 2>&1 >full.out; echo \$? >status; } | cat >&2; exit \$(cat status)" \
  "$rashost" "$good"
expect 4 "full.ppm: write error: File too large" \
  sh -c "trap '' XFSZ; { prlimit --fsize=64 \"\$0\" convert --format ppm \"\$1\" full.ppm 2>&1; echo \$? >status; } | cat >&2; exit \$(cat status)" \
  "$rashost" "$good"
[ ! -e full.ppm ] || fail "a full disk left full.ppm"
rm -f full.out status
mkdir isdir.ppm
expect 4 "isdir.ppm: cannot rename" "$rashost" convert "$good" isdir.ppm
rmdir isdir.ppm
expect 4 "cannot write it as pgm" "$rashost" convert "$good" colour.pgm
expect 4 "cannot write it as pbm" "$rashost" convert "$samples/gray-nomap.ras" gray.pbm
only_files cut refused.ras short.ras text.ras

# ---- the filter: status 5
expect 5 "nowhere.so" "$rashost" --filter ./nowhere.so convert "$good" a.ppm

# ---- a file whose data ends early converts, padded to its height, with a
# note and status 6, in every format; info and trace keep status 0
expect 6 "short.ras: the data ends inside line 8 of 31" "$rashost" convert short.ras short.ppm
[ "$(head -c 11 short.ppm)" = "$(printf 'P6\n45 31\n25')" ] || fail "short.ppm is not 45 x 31"
head -c 1792 "$samples/palette-std.ras" >lines16.ras  # 800 + 16 lines of 62 bytes, nothing more
head -c 32 "$samples/bits-std.ras" >nodata.ras        # the header and no line
while read -r file out message; do
  expect 6 "$file: $message" "$rashost" convert "$file" "$out"
  [ -s "$out" ] || fail "$file: $out not written"
done <<EOF
short.ras short.png the data ends inside line 8 of 31
lines16.ras lines16.png the file holds 16 of 40 lines
lines16.ras lines16.pam the file holds 16 of 40 lines
nodata.ras nodata.pbm the file holds 0 of 23 lines
EOF
expect 6 "standard input: the file holds 16 of 40 lines" sh -c "\"$rashost\" convert - lines16.ppm <lines16.ras"
expect 0 "" "$rashost" trace short.ras
expect 0 "" "$rashost" info lines16.ras
rm -f short.ppm short.png lines16.* nodata.*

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

# ---- a batch: the bad files are reported, the others convert, status 1;
# with partial files and no failed one, status 6
mkdir in
cp "$samples/bits-rle.ras" "$samples/colour-std.ras" in/
cp refused.ras text.ras short.ras cut/map268.ras in/
expect 1 "" "$rashost" convert -o outdir -j 3 --format ppm in/bits-rle.ras in/refused.ras \
  in/missing.ras in/text.ras in/colour-std.ras in/short.ras in/map268.ras
for f in bits-rle colour-std short; do [ -s "outdir/$f.ppm" ] || fail "batch: $f.ppm not written"; done
[ "$(ls outdir | tr '\n' ' ')" = "bits-rle.ppm colour-std.ppm short.ppm " ] || fail "batch left: $(ls -A outdir)"
for pattern in "in/refused.ras: the colour map of 2 bytes" "in/missing.ras: No such file" \
  "in/text.ras: a text file, not a Sun raster" "in/map268.ras: the colour map is cut short" \
  "in/short.ras: the data ends inside line 8" "converted 3 of 7 files.*; 4 failed, 1 partial\$"; do
  grep -q "$pattern" err.txt || fail "batch stderr lacks '$pattern': $(cat err.txt)"
done
expect 6 "" "$rashost" convert -o outdir4 in/bits-rle.ras in/short.ras
grep -q "converted 2 of 2 files.*; 0 failed, 1 partial\$" err.txt || fail "batch of a partial file: $(cat err.txt)"
expect 0 "" "$rashost" convert -o outdir4 in/bits-rle.ras
grep -q "converted 1 of 1 files.*; 0 failed\$" err.txt || fail "batch summary: $(cat err.txt)"
rm -rf outdir4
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
  '"fileEnd":true,' '"palette":null' '"imageFlags":68,'; do
  case $json in *"$want"*) ;; *) fail "info --json lacks $want: $json" ;; esac
done
[ "$(wc -l <out.txt)" -eq 2 ] || fail "info --json of two files is not two lines"
expect 3 "refused.ras: the colour map of 2 bytes holds no entry" "$rashost" info refused.ras
grep -q 'ImageInfo *none' out.txt || fail "info of a refused image: $(cat out.txt)"
expect 0 "" "$rashost" info short.ras
grep -q 'lines *8 delivered, imageHeight 31, the last incomplete' out.txt ||
  fail "info of a file cut short: $(cat out.txt)"
# The data line and its JSON key (every kind of file: edge.sh); info's
# status stays that of a diagnostic where convert writes the picture.
while read -r file status token text; do
  expect "$status" "" "$rashost" info "$file"
  grep -q "^  data          $text" out.txt || fail "info $file: no data line '$text': $(cat out.txt)"
  "$rashost" info --json "$file" 2>/dev/null | grep -q "\"data\":\"$token\"," ||
    fail "info --json $file: no \"data\":\"$token\""
done <<EOF
$good 0 complete complete
short.ras 0 endsEarly the data ends inside line 8 of 31; .*; convert writes the picture and exits with status 6
cut/map268.ras 3 mapCutShort the colour map is cut short (268 of 768 bytes); convert refuses the file
refused.ras 3 refused the colour map of 2 bytes holds no entry; convert refuses the file
EOF
# The format's identifiers, the type's name, and what other readers get
# wrong (the readers' claims: make check-peers).
expect 0 "" "$rashost" info --json "$samples/bits-rle.ras"
for want in '"pronom":"x-fmt/184","mime":"image/x-sun-raster",' '"typeName":"byte-encoded"}' \
  '"portability":[{"code":"rle","text":"the KDE image plugins refuse byte-encoded files"},'; do
  grep -qF -- "$want" out.txt || fail "info --json lacks $want: $(cat out.txt)"
done
grep -qF '"readersMeasured":"as measured with Debian 12'"'"'s readers: netpbm 11.01, ' out.txt ||
  fail "info --json names no readers' versions: $(cat out.txt)"
expect 0 "" "$rashost" info "$samples/bits-rle.ras"
grep -q "^  measured      as measured with Debian 12's readers: netpbm 11.01, .* the KDE image plugins 5.103\$" out.txt ||
  fail "info of bits-rle.ras: no measured line: $(cat out.txt)"
expect 0 "" "$rashost" info "$samples/colour-std.ras"
grep -q '^  portability   ' out.txt && fail "info of colour-std.ras: a portability line: $(cat out.txt)"
grep -q '^  measured' out.txt && fail "info of colour-std.ras: a measured line without points: $(cat out.txt)"
grep -q '^  format        Sun raster, PRONOM x-fmt/184, MIME type image/x-sun-raster$' out.txt ||
  fail "info: no format line: $(cat out.txt)"
"$rashost" info --json "$good" | grep -q '"pad":null,"padDetected":false,' ||
  fail "info --json of an 8-bit image: pad not null"

# ---- standard input: convert, info and trace read '-' as they read a file
"$rashost" convert "$good" file.png
cat "$good" | "$rashost" convert - pipe.png && cmp -s file.png pipe.png || fail "convert - from a pipe"
"$rashost" convert - redirected.png <"$good" && cmp -s file.png redirected.png || fail "convert - from a file"
cat "$good" | "$rashost" convert - - | cmp -s file.png - || fail "convert - -"
"$rashost" trace "$good" >file.trace
cat "$good" | "$rashost" trace - | cmp -s file.trace - || fail "trace - differs from trace FILE"
cat short.ras | "$rashost" info - | sed 1d >pipe.info
"$rashost" info short.ras | sed 1d | cmp -s pipe.info - || fail "info - differs from info FILE"
: | "$rashost" info - >/dev/null 2>err.txt && fail "info of empty standard input succeeds"
grep -q "^rashost: standard input: not a Sun raster file" err.txt || fail "empty standard input: $(cat err.txt)"
rm -f file.png pipe.png redirected.png file.trace pipe.info

# ---- the pad byte of 32-bit files: detected from the pixels, forced with
# --pad, kept as alpha with --alpha (where it varies, or wherever --pad names
# its place).  pictures writes each file by hand with
# the picture it must show; where the rule finds the other layout (every
# byte varies), --pad gives the right one.
mkdir pad
while read -r layout type content detected; do
  f=pad/$layout-$type-$content
  "$pictures" sun32 13 7 "$layout" "$type" "$content" "$f.ras" >"$f.want.ppm" || fail "pictures $f"
  "$pictures" sun32 13 7 "$layout" "$type" "$content" "$f.ras" rgba >"$f.want.pam"
  expect 0 "" "$rashost" info --json "$f.ras"
  grep -q "\"pad\":\"$detected\",\"padDetected\":true," out.txt || fail "$f: not detected as $detected: $(cat out.txt)"
  expect 0 "" "$rashost" info --pad "$layout" "$f.ras"
  grep -q "^  pad           $layout, forced by --pad" out.txt || fail "$f: --pad $layout not shown: $(cat out.txt)"
  force=""
  [ "$layout" = "$detected" ] || force="--pad $layout"
  # shellcheck disable=SC2086
  "$rashost" convert $force "$f.ras" "$f.ppm" && cmp -s "$f.want.ppm" "$f.ppm" || fail "$f $force: wrong pixels"
  if [ -n "$force" ] && [ "$content" != vary ] && [ "$content" != blacktext ]; then
    # The place named: a pad byte of one value is alpha all the same.
    # shellcheck disable=SC2086
    "$rashost" convert $force --alpha "$f.ras" "$f.pam" && head -c 80 "$f.pam" | grep -q "^TUPLTYPE RGB_ALPHA" ||
      fail "$f $force --alpha: the named pad byte is not alpha"
  else
    # shellcheck disable=SC2086
    "$rashost" convert $force --alpha "$f.ras" "$f.pam" && cmp -s "$f.want.pam" "$f.pam" ||
      fail "$f $force --alpha: wrong pixels"
  fi
  # shellcheck disable=SC2086
  "$rashost" convert $force --alpha --format ppm "$f.ras" - | cmp -s "$f.want.ppm" - ||
    fail "$f: --alpha changed a PPM"
done <<EOF
first 1 vary first
first 3 vary first
first 1 const first
first 3 const first
last 1 const last
last 3 const last
last 1 vary first
last 3 vary first
first 1 onecolour first
last 3 onecolour first
first 1 blacktext first
first 3 blacktext first
EOF
# As PNG: alpha only where asked for and the pad byte varies (these small
# pictures of fewer than 256 colours: a palette with tRNS); without alpha
# they are palettes.
"$rashost" convert --alpha pad/first-3-vary.ras pad/a.png && [ "$(byte_at pad/a.png 25)" = 3 ] &&
  grep -q tRNS pad/a.png || fail "--alpha: a varying pad byte does not give a palette with tRNS"
"$rashost" convert --alpha pad/last-1-const.ras pad/b.png && [ "$(byte_at pad/b.png 25)" = 3 ] ||
  fail "--alpha: a constant pad byte does not give a palette PNG"
"$rashost" convert pad/first-3-vary.ras pad/c.png && [ "$(byte_at pad/c.png 25)" = 3 ] ||
  fail "without --alpha the pad byte is not dropped"
rm -rf pad

# ---- depth 4 (with a map, without one, with a map shorter than the 16
# indices) and indexed PNG: IHDR's bit depth and colour type, and the size
# of PLTE (the colours the pixels use: one black entry for the indices
# beyond a short map; the two palette samples use 191 of their entries)
mkdir d4
{ head -c 24 "$samples/bits-std.ras"; printf '\0\0\0\1\0\0\0\6\377\0\0\0\0\377'; tail -c +33 "$samples/bits-std.ras"; } >d4/bits-map.ras
while read -r file bits colour plte; do
  case $file in
    sun4-*) in=d4/$file.ras; "$pictures" sun4 37 23 "${file#sun4-}" "$in" >"d4/$file.want" || fail "pictures $file" ;;
    bits-map) in=d4/$file.ras ;;
    *) in=$samples/$file.ras ;;
  esac
  "$rashost" convert "$in" "d4/$file.png" || fail "convert $file"
  got="$(byte_at "d4/$file.png" 24) $(byte_at "d4/$file.png" 25)"
  [ "$got" = "$bits $colour" ] || fail "$file.png: bit depth, colour type $got, want $bits $colour"
  if [ "$plte" != - ]; then
    [ "$(od -An -c -j37 -N4 "d4/$file.png" | tr -d ' ')" = PLTE ] &&
      [ "$(byte_at "d4/$file.png" 35) $(byte_at "d4/$file.png" 36)" = "$((plte * 3 / 256)) $((plte * 3 % 256))" ] ||
      fail "$file.png: PLTE is not $plte entries"
  fi
  if [ -f "d4/$file.want" ]; then
    "$rashost" convert "$in" "d4/$file.pnm" && cmp -s "d4/$file.want" "d4/$file.pnm" || fail "$file: wrong pixels"
  fi
done <<EOF
sun4-map 4 3 16
sun4-shortmap 4 3 11
sun4-nomap 4 0 -
palette-std 8 3 191
palette-im 8 3 191
gray-rle 8 0 -
bits-std 1 0 -
bits-map 1 3 2
colour-std 8 2 -
EOF
rm -rf d4

# ---- standard input beyond what is held in memory goes to a file that has
# no name; interrupted, a batch in flight removes its temporary output
# files and rashost ends by the signal (128 + its number)
mkdir big tmp
"$pictures" sun32 1500 1500 first 1 const big/a.ras >/dev/null
"$rashost" convert big/a.ras big/file.ppm
for memory in 100000 9000000; do
  cat big/a.ras | TMPDIR="$work/tmp" RASHOST_STDIN_MEMORY=$memory "$rashost" convert - big/pipe.ppm &&
    cmp -s big/file.ppm big/pipe.ppm || fail "standard input beyond $memory bytes in memory"
  [ -z "$(ls -A tmp)" ] || fail "standard input left $(ls -A tmp)"
done
cp big/a.ras big/b.ras
for sig in TERM:15 HUP:1; do
  want=$((128 + ${sig#*:}))
  sig=${sig%:*}
  rm -rf big/out
  "$rashost" convert -o big/out -j 2 big/a.ras big/b.ras 2>/dev/null &
  pid=$!
  seen=0
  i=0
  while [ $i -lt 5000 ] && kill -0 $pid 2>/dev/null; do
    if ls -A big/out 2>/dev/null | grep -q '^\.rashost-.*\.tmp$'; then seen=1; break; fi
    i=$((i + 1))
  done
  if [ $seen -eq 1 ]; then
    kill -STOP $pid; kill -"$sig" $pid; kill -CONT $pid
    wait $pid
    got=$?
    [ $got -eq $want ] || fail "SIG$sig: exit $got, want $want"
    left=$(ls -A big/out | tr '\n' ' ')
    case " $left" in *" ."*) fail "SIG$sig: left $left" ;; esac
  else
    wait $pid
    fail "SIG$sig: no temporary file seen in flight"
  fi
done
rm -rf big tmp

rm -rf cut
echo "cli: $failures failures"
[ $failures -eq 0 ]
