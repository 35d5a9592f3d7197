#!/bin/sh
# rashost writing Sun raster, on the command line: the output names and
# --format ras, the statuses (2 usage, 3 bad input, 4 unwritable output),
# one error line naming the file, nothing left behind, standard input and
# output, the input told by its bytes and not its name, and batches.
#
#   rashost/tests/write_cli.sh RASHOST FILTER WORKDIR
set -u
rashost=$1
export RAS_FILTER="$2"
work=$3
here=$(cd "$(dirname "$0")" && pwd)
samples="$here/../../samples"

. "$here/lib.sh"
begin_work "$work"
be32() { od -An -tu4 --endian=big -j"$2" -N4 "$1" | tr -d ' '; }

# A 4 x 2 PPM, a PNG of it (the writer's own round trip gives it), text.
printf 'P6\n4 2\n255\n' >in.ppm
printf '\001\002\003\200\200\200\377\000\000\011\011\011\001\002\003\200\200\200\377\000\000\011\011\011' >>in.ppm
echo "plain text, not a picture" >text.txt
"$rashost" convert "$samples/colour-std.ras" in.png 2>/dev/null || fail "no PNG to start from"

# ---- output names: every Sun raster extension, --format ras
for ext in ras sun rs im1 im8 im24 im32 RAS; do
  expect 0 "" "$rashost" convert in.ppm "out.$ext"
  [ "$(be32 "out.$ext" 0)" = 1504078485 ] || fail "out.$ext is not Sun raster"
  [ "$(be32 "out.$ext" 12)" = 24 ] || fail "out.$ext: the depth follows the input, not the name"
done
expect 0 "" "$rashost" convert --format ras in.ppm out.bin2
cmp -s out.bin2 out.ras || fail "--format ras differs from .ras"
# The input is told by its bytes: a PPM named .png, a PNG named .ras.
cp in.ppm named.png && expect 0 "" "$rashost" convert named.png n1.ras
cmp -s n1.ras out.ras || fail "a PPM named .png was not read as PPM"
cp in.png named.ras && expect 0 "" "$rashost" convert named.ras n2.ras

# ---- standard input and output: the same bytes
"$rashost" convert - - --format ras <in.ppm >std.ras 2>err.txt || fail "stdin to stdout: $(cat err.txt)"
cmp -s std.ras out.ras || fail "stdin to stdout gives other bytes"
"$rashost" convert --encoding rle --format ras - - <in.ppm >std-rle.ras 2>err.txt
expect 0 "" "$rashost" convert --encoding rle in.ppm rle.ras
cmp -s std-rle.ras rle.ras || fail "rle to standard output (two readings of standard input) differs"
[ "$(be32 rle.ras 20)" = 2 ] || fail "--encoding rle: not type 2"
cat in.ppm | "$rashost" convert --encoding rle --format ras - - >pipe-rle.ras 2>err.txt
cmp -s pipe-rle.ras rle.ras || fail "rle from a pipe differs"

# ---- status 2: unknown encoding, an extension rashost cannot write
expect 2 "--encoding needs portable, rle or raw, not 'lzw'" "$rashost" convert --encoding lzw in.ppm x.ras
expect 2 "cannot tell the format of 'x.webp'" "$rashost" convert in.ppm x.webp

# ---- status 3: bad input; nothing left behind
head -c 60 in.png >cut.png
expect 3 "cut.png: bad PNG" "$rashost" convert cut.png x.ras
# A byte of the first chunk's data changed: its checksum no longer fits.
{ head -c 20 in.png; printf '\377'; tail -c +22 in.png; } >crc.png
expect 3 "crc.png: bad PNG" "$rashost" convert crc.png x.ras
expect 3 "text.txt: not a picture rashost reads" "$rashost" convert text.txt x.ras
head -c 20 in.ppm >cut.ppm
expect 3 "cut.ppm: the pixels end after 0 of 2 rows" "$rashost" convert cut.ppm x.ras
# A header that asks for more than the file holds costs no picture's memory.
printf 'P6\n1000000000 1\n255\nabc' >huge.ppm
expect 3 "huge.ppm: the pixels end after 0 of 1 rows" "$rashost" convert huge.ppm x.ras
printf 'P5\n0 3\n255\n' >empty.pgm
expect 3 "empty.pgm: the picture is empty" "$rashost" convert empty.pgm x.ras
expect 3 "missing.ppm: No such file" "$rashost" convert missing.ppm x.ras
[ -e x.ras ] && fail "a failed conversion left x.ras"
ls -a | grep -q '^\.rashost' && fail "a temporary file was left: $(ls -a | grep '^\.rashost')"

# ---- status 4: an output that cannot be written
expect 4 "no-such-dir/x.ras" "$rashost" convert in.ppm no-such-dir/x.ras
# (a full disk: a file size limit, its signal ignored so that the write
# fails; the messages pass through a pipe, which the limit does not bound)
expect 4 "standard output" \
  sh -c "trap '' XFSZ; { prlimit --fsize=16 \"\$0\" convert --format ras \"\$1\" - 2>&1 >full.out; echo \$? >status; } | cat >&2; exit \$(cat status)" \
  "$rashost" in.ppm
rm -f full.out status

# ---- notes: 16 bits reduced, alpha dropped; --alpha keeps it
printf 'P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n\001\002\003\377\004\005\006\200' >a.pam
expect 0 "a.pam: its alpha is not all opaque; written without it" "$rashost" convert a.pam a.ras
[ "$(be32 a.ras 12)" = 24 ] || fail "alpha dropped: not depth 24"
expect 0 "" "$rashost" convert --alpha a.pam a32.ras
[ "$(be32 a32.ras 12)" = 32 ] && [ "$(be32 a32.ras 20)" = 1 ] || fail "--alpha: not depth 32 type 1"
[ "$(od -An -tx1 -j32 -N8 a32.ras | tr -d ' \n')" = ff03020180060504 ] || fail "--alpha: not alpha, blue, green, red"
printf 'P5\n2 1\n65535\n\377\377\200\200' >w.pgm
expect 0 "w.pgm: 16-bit samples reduced to 8 bits, rounding" "$rashost" convert w.pgm w.ras

# ---- Sun raster in: a file whose data ends early is written, status 6
head -c 1000 "$samples/colour-im.ras" >short.ras
expect 6 "" "$rashost" convert short.ras short-out.ras
[ -s short-out.ras ] || fail "data that ends early: nothing written"

# ---- batches: convert -o DIR --format ras, a bad file among good ones
mkdir batch-in
cp "$samples"/*.ras batch-in/ && cp text.txt batch-in/bad.ras
expect 1 "" "$rashost" convert -o batch-out --format ras -j 2 batch-in/*.ras
for f in "$samples"/*.ras; do
  b=$(basename "$f")
  [ "$(be32 "batch-out/$b" 0)" = 1504078485 ] || fail "batch: batch-out/$b is not Sun raster"
done
[ -e batch-out/bad.ras ] && fail "batch: the bad file left an output"

echo "write_cli: $failures failures"
[ "$failures" -eq 0 ]
