#!/bin/sh
# rashost's batch mode at archive scale: 2,000 generated files in nested
# folders (names shared across folders, names with spaces, one with a
# newline) given through --files-from - -0 --tree, each output at its
# mirrored path and the same as a single convert, the --report lines, an
# --update rerun that rewrites nothing, a run ended by SIGTERM that an
# --update rerun completes, GNU parallel splitting the list over 4 jobs,
# and a list that names missing files, folders and files of other kinds.
#
#   rashost/tests/batch.sh RASHOST FILTER WORKDIR PICTURES [EVERY]
#
# EVERY (default 1) compares every EVERYth output with a single convert, for
# the sanitizer builds, whose process starts are slow.
set -u
rashost=$1
filter=$2
work=$3
pictures=$4
every=${5:-1}
here=$(cd "$(dirname "$0")" && pwd)
export RAS_FILTER="$filter"

for tool in pnmtorast parallel python3 cmp; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is missing"; exit 77; }
done
fmt=png
"$rashost" --version | grep -q '^output formats:.*png' || fmt=pam

. "$here/lib.sh"

# Runs a command within 300 MB of address space, which shows that what it
# takes is bounded; the sanitizers' shadow memory alone is larger, so their
# builds (RAS_SANITIZED set) run it without the limit.
within_memory() {
  if [ -n "${RAS_SANITIZED:-}" ]; then "$@"; else prlimit --as=300000000 "$@"; fi
}
begin_work "$work"

# ---- the tree: 100 folders two deep ("with space" among them) of 20
# files; every folder holds the names pic-0.ras ... pic-15.ras, so names are
# shared across folders, and each file is a picture of its own (kind, size,
# seed and encoding vary with its number).  Written by four shells at once.
make_folder() {  # make_folder FOLDER FIRST-NUMBER
  mkdir -p "$1"
  n=$2
  for j in 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19; do
    case $j in
      16 | 17) name="a b $j" ;;
      *) name="pic-$j" ;;
    esac
    w=$((5 + n % 37)) h=$((3 + n % 11))
    case $((n % 6)) in
      # (odd widths: pnmtorast aborts on some 1-bit pictures of 24 bytes)
      0) "$pictures" bits $((w | 1)) $h $n | pnmtorast -standard ;;
      1) "$pictures" gray $w $h $n | pnmtorast -rle ;;
      2) "$pictures" palette $w $h $n | pnmtorast -rle ;;
      3) "$pictures" colour $w $h $n | pnmtorast -rle ;;
      4) "$pictures" colour $w $h $n | pnmtorast -standard ;;
      5) "$pictures" sun32 $w $h first 1 vary /dev/fd/3 3>&1 >/dev/null ;;
    esac >"$1/$name.ras" 2>/dev/null || fail "generating $1/$name.ras"
    n=$((n + 1))
  done
}
for part in 0 1 2 3; do
  (
    for a in 0 1 2 3 4 5 6 7 8 9; do
      for b in 0 1 2 3 4 5 6 7 8 9; do
        [ $(((a * 10 + b) % 4)) -eq $part ] || continue
        folder=tree/d$a/e$b
        [ "$a$b" = 37 ] && folder="tree/d3/with space"
        make_folder "$folder" $(((a * 10 + b) * 20))
      done
    done
  ) &
done
wait
nl='
'
mv "tree/d3/with space/pic-0.ras" "tree/d3/with space/new${nl}line.ras"
count=$(find tree -type f | wc -l)  # the newline counts twice
[ "$count" -eq 2001 ] || fail "the tree holds $count names, want 2,000 files"

# Every file of tree, NUL-separated, in a fixed order.
list() { (cd tree && find . -type f -print0 | sort -z); }

# ---- the whole tree through --files-from - -0 --tree
list | sed -z 's|^\./|tree/|' | "$rashost" convert -o out --files-from - -0 --tree tree \
  --format $fmt --report report.json -j 4 2>err.txt
status=$?
[ $status -eq 0 ] || fail "tree: exit $status ($(head -3 err.txt))"
# The same pictures, one process a file: the single convert that each output
# (or every EVERYth) must equal, written into single/ at the same paths.
(cd tree && find . -type d -print0) | (cd single 2>/dev/null || mkdir single && cd single && xargs -0 mkdir -p)
list | sed -z 's|^\./||' | python3 -c '
import sys
names = sys.stdin.buffer.read().split(b"\0")[:-1]
for name in names[::int(sys.argv[2])]:
    sys.stdout.buffer.write(b"tree/%s\0single/%s.%s\0" % (name, name[:-4], sys.argv[1].encode()))
' $fmt $every | xargs -0 -n 2 -P 4 "$rashost" convert --format $fmt 2>single-err.txt ||
  fail "single converts: $(head -3 single-err.txt)"
python3 - $every <<'PY' || fail "tree: outputs differ from single converts"
import os, sys
singles = [os.path.join(r, f) for r, _, fs in os.walk(b"single") for f in fs]
outputs = [os.path.join(r, f) for r, _, fs in os.walk(b"out") for f in fs]
assert len(outputs) == 2000, f"{len(outputs)} outputs"
assert len(singles) == (2000 + int(sys.argv[1]) - 1) // int(sys.argv[1]), len(singles)
for single in singles:
    out = b"out" + single[len(b"single"):]
    assert open(out, "rb").read() == open(single, "rb").read(), out
PY
left=$(find out -name '.*' | head -3)
[ -z "$left" ] || fail "tree: temporary files left: $left"

# The report: one line of JSON a file, each converted, output at the
# mirrored path.
check_report() {  # check_report FILE STATUS OUTDIR
  python3 - "$@" <<'PY' || fail "report $1 is not what it should be"
import json, os, struct, sys
path, status, outdir = sys.argv[1:]
lines = open(path, "rb").read().split(b"\n")
assert lines[-1] == b"", "the last line has no newline"
entries = [json.loads(line) for line in lines[:-1]]
# Each run's first line names it (rashost and its command); its files' lines
# refer to it.
runs = {e["run"]: e for e in entries if "input" not in e}
assert "input" not in entries[0] and runs and all(r["command"][1] == "convert" for r in runs.values()), entries[0]
entries = [e for e in entries if "input" in e]
assert all(e["run"] in runs for e in entries), "a line of no run"
inputs = set()
for root, dirs, files in os.walk(b"tree"):
    inputs.update(os.path.join(root, f) for f in files)
assert len(entries) == 2000, f"{len(entries)} lines"
seen = set()
for e in entries:
    name = os.path.normpath(os.fsencode(e["input"]))
    assert name in inputs, name
    seen.add(name)
    assert e["status"] == status, e
    want = outdir + os.fsdecode(name)[len("tree"):-len(".ras")] + "." + os.environ["fmt"]
    assert e["output"] == want, (e["output"], want)
    assert isinstance(e["portability"], list) and isinstance(e["notes"], list)
    assert e["message"] is None
    assert isinstance(e["ms"], (int, float)) and e["ms"] >= 0
    if status == "converted":
        assert e["bytesRead"] == os.path.getsize(name) and e["bytesWritten"] > 0, e
        # The portability codes of rashost info, for what the header tells.
        depth, kind = struct.unpack(">12xI4xI8x", open(name, "rb").read(32))
        assert ("rle" in e["portability"]) == (kind == 2), e
        assert ("depth-32" in e["portability"]) == (depth == 32), e
        assert os.path.getsize(os.fsencode(e["output"])) == e["bytesWritten"], e
    else:
        assert e["bytesRead"] == 0 and e["bytesWritten"] == 0, e
assert seen == inputs, f"{len(inputs - seen)} inputs without a line"
PY
}
export fmt
check_report report.json converted out

# ---- an --update rerun: every input skipped, no output rewritten.  The
# names are spelt the long way (./tree/././.../d0/...), so that the list is
# several times the reader's block and its names cross the blocks' ends.
(cd out && find . -type f -printf '%T@ %i %p\0' | sort -z) >mtimes.before
list | sed -z 's|^\./|./tree/./././././././././././././././././././././././././././././|' |
  "$rashost" convert -o out --files-from - -0 --tree tree \
  --format $fmt --update --report update.json 2>err.txt
status=$?
[ $status -eq 0 ] || fail "update: exit $status ($(head -3 err.txt))"
grep -q "converted 0 of 2000 files .*; 0 failed, 2000 skipped" err.txt ||
  fail "update: summary: $(tail -1 err.txt)"
(cd out && find . -type f -printf '%T@ %i %p\0' | sort -z) >mtimes.after
cmp -s mtimes.before mtimes.after || fail "update: outputs were rewritten"
check_report update.json skipped out

# ---- GNU parallel: the list split over 4 jobs, each a rashost appending
# to one report, gives the same tree
list | sed -z 's|^\./|tree/|' |
  parallel --will-cite -0 -X -j 4 "$rashost" convert -o par --tree tree --format $fmt \
    --report parallel.json -j 1 -- 2>err.txt
status=$?
[ $status -eq 0 ] || fail "parallel: exit $status ($(head -3 err.txt))"
diff -r out par >diff.txt 2>&1 || fail "parallel: the tree differs from one run's: $(head -5 diff.txt)"
check_report parallel.json converted par
rm -rf single par

# ---- the other output formats, one folder each: the same as single converts
for f in pnm pam ras; do
  "$rashost" --version | grep -q "^output formats:.* $f" || continue
  find tree/d0/e1 -type f -print0 | "$rashost" convert -o "fmt-$f" --files-from - -0 \
    --tree tree --format $f --update 2>err.txt || fail "--format $f: $(head -3 err.txt)"
  for input in tree/d0/e1/*.ras; do
    single=$(basename "$input" .ras)
    "$rashost" convert --format $f "$input" "single.$f" 2>/dev/null &&
      cmp -s "single.$f" "fmt-$f/d0/e1/$single.$f" || fail "--format $f: $input differs"
  done
  rm -rf "fmt-$f" "single.$f"
done

# ---- bad inputs in a list (one name a line): missing files, a folder, a
# file of another kind, a file outside the tree and a line without a name
# fail with a line each; the rest convert
mkdir -p bad/sub
cp "tree/d0/e0/pic-1.ras" bad/good.ras
cp "tree/d0/e0/pic-2.ras" bad/sub/good.ras
echo "plain text" >bad/text.ras
head -c 200 "tree/d0/e0/pic-5.ras" >bad/short.ras  # the data ends early
printf 'bad/good.ras\nbad/missing.ras\n\nbad/sub\nbad/text.ras\ntree/d0/e0/pic-3.ras\nbad/sub/good.ras\nbad/nodir/missing.ras\nbad/short.ras\n' |
  "$rashost" convert -o badout --files-from - --tree bad --format $fmt --report bad.json 2>err.txt
status=$?
[ $status -eq 1 ] || fail "bad inputs: exit $status, want 1"
python3 - <<'PY' || fail "bad inputs: the report is not what it should be"
import json, os
entries = {e["input"]: e for e in map(json.loads, open("bad.json")) if "input" in e}
want = {"bad/good.ras": "converted", "bad/missing.ras": "failed", "bad/sub": "failed",
        "bad/text.ras": "failed", "tree/d0/e0/pic-3.ras": "failed",
        "bad/sub/good.ras": "converted", "bad/nodir/missing.ras": "failed",
        "bad/short.ras": "partial"}
assert {k: e["status"] for k, e in entries.items()} == want, entries
for name, e in entries.items():
    if e["status"] == "failed":
        assert e["message"] and e["bytesWritten"] == 0, e
        assert e["output"] is None or not os.path.exists(e["output"]), e
    else:
        assert os.path.getsize(e["output"]) == e["bytesWritten"] > 0, e
assert entries["tree/d0/e0/pic-3.ras"]["output"] is None
notes = entries["bad/short.ras"]["notes"]
assert len(notes) == 1 and "data ends" in notes[0], notes
assert "data-ends-early" in entries["bad/short.ras"]["portability"], entries["bad/short.ras"]
PY
[ "$(grep -c '^rashost: bad/\(missing.ras\|sub\|text.ras\|nodir/missing.ras\): ' err.txt)" -eq 4 ] ||
  fail "bad inputs: stderr: $(cat err.txt)"
grep -q '^rashost: tree/d0/e0/pic-3.ras: it lies outside the tree bad' err.txt ||
  fail "bad inputs: no line for the input outside the tree: $(cat err.txt)"
# (and no folder for an input that failed)
[ "$(find badout | sort | tr '\n' ' ')" = "badout badout/good.$fmt badout/short.$fmt badout/sub badout/sub/good.$fmt " ] ||
  fail "bad inputs: outputs: $(find badout | tr '\n' ' ')"
# A message about a name with a newline stays one line.
printf 'bad/new\nmissing.ras\0' | "$rashost" convert -o badout --files-from - -0 2>err.txt
[ $? -eq 1 ] && [ "$(wc -l <err.txt)" -eq 2 ] &&
  grep -qF 'rashost: bad/new\nmissing.ras: No such file' err.txt || fail "a name with a newline: $(cat err.txt)"
# An output that would replace its own input (a Sun raster file named .pam).
cp bad/good.ras bad/self.$fmt
"$rashost" convert -o bad --format $fmt bad/self.$fmt 2>err.txt
[ $? -eq 1 ] && grep -q "self.$fmt: its output bad/self.$fmt is the input itself" err.txt &&
  cmp -s bad/good.ras bad/self.$fmt || fail "an output over its input: $(cat err.txt)"
# A list that cannot be opened, and batch options outside convert -o.
"$rashost" convert -o badout --files-from nolist.txt 2>err.txt
[ $? -eq 3 ] && grep -q '^rashost: nolist.txt: No such file' err.txt || fail "a missing list: $(cat err.txt)"
for args in "convert --tree bad a.ras a.png" "info --files-from -" "convert -o d -0 a.ras" \
  "convert -o d --update" "trace --report r.json a.ras"; do
  # shellcheck disable=SC2086
  "$rashost" $args </dev/null 2>err.txt
  [ $? -eq 2 ] && [ "$(wc -l <err.txt)" -eq 1 ] || fail "rashost $args: not a usage error: $(cat err.txt)"
done
rm -rf bad badout

# ---- SIGTERM during a run of large files, once the first outputs exist:
# no temporary file is left, and an --update rerun completes the tree as an
# uninterrupted run makes it
# (smaller in the sanitizer builds, which convert them several times slower)
side=1200
[ "$every" -gt 1 ] && side=600
mkdir -p big/a big/b
for i in 0 1 2 3 4 5; do
  "$pictures" sun32 $side 1000 first 1 vary big/a/$i.ras >/dev/null
  "$pictures" sun32 1000 $side last 3 vary big/b/$i.ras >/dev/null
done
find big -name '*.ras' -print0 | sort -z >big.list
"$rashost" convert -o bigref --files-from big.list -0 --tree big -j 2 2>/dev/null ||
  fail "big: the uninterrupted run failed"
"$rashost" convert -o bigout --files-from big.list -0 --tree big -j 2 --report big.json 2>/dev/null &
pid=$!
seen=0
i=0
while [ $i -lt 20000 ] && kill -0 $pid 2>/dev/null; do
  if [ -n "$(find bigout -name '[0-9].png' 2>/dev/null | head -1)" ]; then seen=1; break; fi
  i=$((i + 1))
done
if [ $seen -eq 1 ]; then
  kill -STOP $pid; kill -TERM $pid; kill -CONT $pid
  wait $pid
  got=$?
  [ $got -eq 143 ] || fail "big: exit $got after SIGTERM, want 143"
  left=$(find bigout -name '.*' | head -3)
  [ -z "$left" ] || fail "big: temporary files left: $left"
  done_before=$(find bigout -type f | wc -l)
  [ "$done_before" -lt 12 ] || fail "big: the run ended before the signal"
  python3 -c 'import json,sys; [json.loads(l) for l in open("big.json")]' ||
    fail "big: a report line of the interrupted run is not whole"
  "$rashost" convert -o bigout --files-from big.list -0 --tree big -j 2 --update 2>err.txt ||
    fail "big: the --update rerun failed: $(cat err.txt)"
  grep -q "; 0 failed, $done_before skipped" err.txt || fail "big: rerun: $(tail -1 err.txt)"
  diff -r bigref bigout >diff.txt 2>&1 || fail "big: the completed tree differs: $(head -3 diff.txt)"
else
  wait $pid
  fail "big: no output seen while the run went on"
fi
rm -rf big bigref bigout

# ---- faults of a batch, one case a folder of its own (faults/NAME), each
# made to fail before rashost handled it:
#
#   input-over-input   an input's output path is another input: on the
#                      command line and through --files-from, -o T --tree T
#   folder-link        a link to a folder elsewhere under DIR is not followed
#   changed-while-read an input truncated, and one overwritten, while it is
#                      read: that file fails alone, nothing is left
#   replaced-update    an input replaced by mv (older time) is converted again
#                      by --update
#   partial-update     --update skips a partial output as partial (status 6)
#   fifo               a FIFO in the tree is refused at once
#   endless-name       a list with no separator, under a memory limit
#   long-name          an output name of 250 bytes
#   clean-up           the README's clean-up command after SIGKILL removes the
#                      temporaries alone, not an output whose name starts
#                      with a dot
#   cut-report         a report cut short by a full disk, then a second run
#   bad-environment    RASHOST_STDIN_MEMORY that is not a number
#   hostile-png        an interlaced PNG of 20000 x 20000 and of 1,000,000 x
#                      1431 x 16-bit RGBA, and text chunks of 2 GB, under a
#                      memory limit
here_readme=$here/../../README.md
ras_file() {  # ras_file PATH KIND W H SEED (pnmtorast -standard)
  "$pictures" "$2" "$3" "$4" "$5" | pnmtorast -standard >"$1" 2>/dev/null ||
    fail "generating $1"
}
# A conversion of a large file that is under way: waits until its temporary
# output (a name starting with a dot, or PATTERN) exists (true) or the run
# has ended (false).
in_flight() {  # in_flight PID FOLDER [PATTERN]
  i=0
  while [ $i -lt 20000 ] && kill -0 "$1" 2>/dev/null; do
    [ -n "$(find "$2" -name "${3:-.*}" 2>/dev/null | head -1)" ] && return 0
    i=$((i + 1))
  done
  return 1
}

case_input_over_input() {
  mkdir T
  ras_file T/x.ras colour 20 10 1
  ras_file T/x.im8 gray 20 10 2
  cp T/x.ras x.orig
  "$rashost" convert -o T --tree T --format ras T/x.im8 T/x.ras 2>err.txt
  [ $? -eq 1 ] && cmp -s T/x.ras x.orig || fail "$1: command line: $(cat err.txt)"
  grep -q '^rashost: T/x.im8: .*another input' err.txt || fail "$1: command line: $(cat err.txt)"
  printf 'T/x.im8\nT/x.ras\n' |
    "$rashost" convert -o T --tree T --format ras --files-from - 2>err.txt
  [ $? -eq 1 ] && cmp -s T/x.ras x.orig || fail "$1: --files-from: $(cat err.txt)"
  grep -q '^rashost: T/x.im8: .*not an earlier output of this input' err.txt ||
    fail "$1: --files-from: $(cat err.txt)"
  # An earlier output of the same input is replaced, and --force replaces
  # on purpose.
  "$rashost" convert -o T --tree T --format $fmt T/x.im8 2>err.txt &&
    "$rashost" convert -o T --tree T --format $fmt T/x.im8 2>err.txt ||
    fail "$1: an earlier output not replaced: $(cat err.txt)"
  echo other >"T/x.$fmt.new" && touch "T/x.$fmt" && mv "T/x.$fmt.new" "T/x.$fmt"
  "$rashost" convert -o T --tree T --format $fmt T/x.im8 2>/dev/null
  [ $? -eq 1 ] && [ "$(cat "T/x.$fmt")" = other ] || fail "$1: a file not its output replaced"
  "$rashost" convert -o T --tree T --format $fmt --force T/x.im8 2>err.txt &&
    [ "$(cat "T/x.$fmt")" != other ] || fail "$1: --force: $(cat err.txt)"
}

case_folder_link() {
  mkdir -p arc/a elsewhere out
  ras_file arc/a/x.ras colour 8 8 3
  ras_file arc/y.ras colour 8 8 4
  ln -s ../elsewhere out/a
  "$rashost" convert -o out --tree arc arc/a/x.ras arc/y.ras 2>err.txt
  [ $? -eq 1 ] && [ -z "$(ls -A elsewhere)" ] && [ -f "out/y.$fmt" ] ||
    fail "$1: $(ls -A elsewhere) $(cat err.txt)"
  grep -q "^rashost: out/a/x.$fmt: .*symbolic link" err.txt || fail "$1: $(cat err.txt)"
  # An output that is a link is replaced, not written through.
  ln -s ../elsewhere/z "out/y.$fmt.link" && mv "out/y.$fmt.link" "out/y.$fmt"
  "$rashost" convert -o out --tree arc --force arc/y.ras 2>err.txt &&
    [ ! -e elsewhere/z ] && [ ! -L "out/y.$fmt" ] || fail "$1: an output link: $(cat err.txt)"
}

case_changed_while_read() {
  "$pictures" sun32 3000 3000 first 1 vary big.ras >/dev/null
  cp big.ras spare.ras
  ras_file small.ras colour 8 8 5
  for change in truncate overwrite; do
    tries=0
    while :; do
      tries=$((tries + 1))
      cp spare.ras big.ras
      rm -rf out report.json
      "$rashost" convert -o out -j 1 --compression 9 --report report.json big.ras small.ras \
        2>err.txt &
      pid=$!
      if in_flight $pid out; then
        case $change in
          truncate) : >big.ras ;;
          overwrite) head -c 50000000 spare.ras >big.ras ;;
        esac
        wait $pid
        got=$?
        break
      fi
      wait $pid
      [ $tries -lt 3 ] || { got=done; break; }
    done
    [ "$got" = 1 ] || fail "$1: $change: exit $got, want 1 ($(cat err.txt))"
    grep -q '^rashost: big.ras: .*\(changed while it was being read\|data ends\)' err.txt &&
      [ -f "out/small.$fmt" ] || fail "$1: $change: $(cat err.txt)"
    [ -z "$(find out -name '.*')" ] || fail "$1: $change: left $(find out -name '.*')"
    # The run's line and one a file.
    [ "$(wc -l <report.json)" -eq 3 ] || fail "$1: $change: report: $(cat report.json)"
  done
}

case_replaced_update() {
  ras_file m.ras colour 9 9 6
  "$rashost" convert -o out m.ras 2>/dev/null || fail "$1: the first run"
  ras_file new.ras gray 12 7 7
  touch -d '2001-01-01 00:00' new.ras
  mv new.ras m.ras
  "$rashost" convert -o out --update m.ras 2>err.txt || fail "$1: $(cat err.txt)"
  "$rashost" convert --format $fmt m.ras "single.$fmt" 2>/dev/null
  cmp -s "out/m.$fmt" "single.$fmt" || fail "$1: the replaced input was not converted again"
  "$rashost" convert -o out --update m.ras 2>err.txt
  grep -q '1 skipped' err.txt || fail "$1: the rerun: $(cat err.txt)"
}

case_partial_update() {
  ras_file whole.ras colour 30 20 15
  head -c 1000 whole.ras >cut.ras
  "$rashost" convert -o out --report first.json cut.ras 2>/dev/null
  [ $? -eq 6 ] || fail "$1: the first run"
  "$rashost" convert -o out --update --report rerun.json cut.ras 2>err.txt
  got=$?
  [ $got -eq 6 ] && grep -q '"status":"partial"' rerun.json && grep -q '1 skipped' err.txt ||
    fail "$1: the rerun: exit $got, $(cat rerun.json) $(cat err.txt)"
}

case_fifo() {
  mkdir tree
  mkfifo tree/f.ras
  ras_file tree/g.ras colour 8 8 8
  timeout 20 "$rashost" convert -o out --tree tree tree/f.ras tree/g.ras 2>err.txt
  got=$?
  [ $got -eq 1 ] && grep -q '^rashost: tree/f.ras: not a regular file' err.txt &&
    [ -f "out/g.$fmt" ] || fail "$1: exit $got: $(cat err.txt)"
}

case_endless_name() {
  ras_file good.ras colour 8 8 9
  { head -c 400000000 /dev/zero; printf '\ngood.ras\n'; } |
    within_memory "$rashost" convert -o out -j 1 --files-from - 2>err.txt
  got=$?
  [ $got -eq 1 ] && [ -f "out/good.$fmt" ] && grep -q 'longer than the 4095 bytes' err.txt ||
    fail "$1: exit $got: $(cut -c 1-200 err.txt)"
}

case_long_name() {
  name=$(printf '%0246d' 0)  # 246 + ".ras"; its output 246 + ".png"
  ras_file "$name.ras" colour 8 8 10
  "$rashost" convert -o out --format $fmt "$name.ras" 2>err.txt && [ -f "out/$name.$fmt" ] ||
    fail "$1: $(cat err.txt)"
}

case_clean_up() {
  command=$(grep -o '`find png [^`]*-delete`' "$here_readme" | head -1 | tr -d '`')
  [ -n "$command" ] || { fail "$1: no clean-up command in the README"; return; }
  mkdir png
  ras_file .t.png.ras colour 8 8 11
  "$rashost" convert -o png .t.png.ras 2>/dev/null || fail "$1: the dot-named input"
  "$pictures" sun32 3000 3000 first 1 vary big.ras >/dev/null
  "$rashost" convert -o png -j 1 big.ras 2>/dev/null &
  pid=$!
  in_flight $pid png '.rashost-*' && kill -KILL $pid
  wait $pid
  sh -c "$command"
  [ "$(ls -A png | tr '\n' ' ')" = ".t.png.$fmt " ] || fail "$1: after '$command': $(ls -A png)"
}

case_cut_report() {
  ras_file a.ras colour 8 8 12
  ras_file b.ras colour 8 8 13
  printf '%09000d\n' 0 >report.json
  # Room for part of one line (SIGXFSZ ignored: the write fails instead).
  (trap '' XFSZ; prlimit --fsize=9100 "$rashost" convert -o out --report report.json a.ras) \
    2>err.txt
  [ $? -eq 4 ] || fail "$1: the full disk: $(cat err.txt)"
  "$rashost" convert -o out2 --report report.json b.ras 2>err.txt || fail "$1: $(cat err.txt)"
  python3 - <<'PY' || fail "$1: the report: $(tail -c 400 report.json)"
import json
lines = open("report.json", "rb").read().split(b"\n")
# The zeros, the first run's line cut short, the second run's line, its file.
assert lines[-1] == b"" and len(lines) == 5, lines[1:]
assert json.loads(lines[2])["command"][-1] == "b.ras", lines[2]
entry = json.loads(lines[3])
assert entry["input"] == "b.ras", entry
PY
}

case_bad_environment() {
  ras_file a.ras colour 8 8 14
  for v in abc -1 1024x ""; do
    RASHOST_STDIN_MEMORY=$v "$rashost" convert -o out a.ras 2>err.txt
    [ $? -eq 2 ] && grep -q '^rashost: RASHOST_STDIN_MEMORY is ".*"; it takes a whole number' err.txt &&
      [ ! -e out ] || fail "$1: RASHOST_STDIN_MEMORY='$v': $(cat err.txt)"
  done
}

case_hostile_png() {
  [ $fmt = png ] || return 0  # PNG input comes with PNG output
  python3 - <<'PY'
import struct, zlib
def chunk(t, d, length=None):
    n = len(d) if length is None else length
    return struct.pack(">I", n) + t + d + struct.pack(">I", zlib.crc32(t + d))
def png(w, h, depth, colour, interlace, extra=b""):
    ihdr = struct.pack(">IIBBBBB", w, h, depth, colour, 0, 0, interlace)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra +
            chunk(b"IDAT", zlib.compress(b"\0" * 16)) + chunk(b"IEND", b""))
open("interlaced-gray.png", "wb").write(png(20000, 20000, 8, 0, 1))
open("interlaced-rgba16.png", "wb").write(png(1000000, 1431, 16, 6, 1))
for t in [b"tEXt", b"zTXt", b"iTXt", b"sPLT"]:
    text = struct.pack(">I", 2000000000) + t + b"key\0" + b"x" * 40
    open("text-%s.png" % t.decode(), "wb").write(png(10, 10, 8, 0, 0, text))
PY
  for f in *.png; do
    within_memory "$rashost" convert --format ras "$f" out.ras 2>err.txt
    got=$?
    [ $got -eq 3 ] && [ ! -e out.ras ] || fail "$1: $f: exit $got: $(cat err.txt)"
  done
}

for case in input-over-input folder-link changed-while-read replaced-update partial-update fifo \
  endless-name long-name clean-up cut-report bad-environment hostile-png; do
  mkdir -p "faults/$case"
  (failures=0; cd "faults/$case" && "case_$(echo "$case" | tr - _)" "$case"; exit $failures) ||
    failures=$((failures + 1))
done
rm -rf faults

echo "batch: $failures failures"
[ $failures -eq 0 ]
