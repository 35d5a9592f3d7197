#!/bin/sh
# rashost on the edge cases of tests/edge/manifest.tsv: for every file, what
# convert does with it (exit status, the stderr lines word for word, the
# size written, nothing left behind on a refusal) and what info says of it
# (its status, the data line, the JSON keys "refusal" and "notes").
#
#   rashost/tests/edge.sh RASHOST FILTER WORKDIR EDGE
set -u
rashost=$1
export RAS_FILTER="$2"
work=$3
edge=$4
here=$(cd "$(dirname "$0")" && pwd)
manifest="$here/../../tests/edge/manifest.tsv"

. "$here/lib.sh"
begin_work "$work"
"$edge" "$manifest" . || exit 1

tab=$(printf '\t')
grep -v '^#' "$manifest" | while IFS=$tab read -r name recipe outcome size message; do
  [ -n "$name" ] || continue
  case $outcome in
    whole) want=0 ;;
    partial) want=6 ;;
    refused) want=3 ;;
    *) fail "$name: unknown outcome '$outcome'"; continue ;;
  esac
  # The lines rashost must print: each message after "rashost: FILE: ".
  : >want.txt
  if [ "$message" != - ]; then
    printf '%s\n' "$message" | sed 's/ | /\n/g' | sed "s|^|rashost: $name.ras: |" >want.txt
  fi

  "$rashost" convert "$name.ras" "$name.pam" 2>err.txt
  got=$?
  [ $got -eq $want ] || fail "$name ($recipe): convert exit $got, want $want"
  cmp -s want.txt err.txt || fail "$name: convert said '$(cat err.txt)', want '$(cat want.txt)'"
  if [ "$outcome" = refused ]; then
    [ ! -e "$name.pam" ] || fail "$name: a refused file left $name.pam"
  else
    got=$(sed -n '2s/^WIDTH //p' "$name.pam")x$(sed -n '3s/^HEIGHT //p' "$name.pam")
    [ "$got" = "$size" ] || fail "$name: convert wrote $got, want $size"
  fi
  rm -f "$name.pam"

  # info: an error for a refusal only; the data line and the JSON keys
  # hold the same sentences.
  "$rashost" info "$name.ras" >info.txt 2>err.txt
  got=$?
  [ $got -eq $((want == 3 ? 3 : 0)) ] || fail "$name: info exit $got"
  if [ "$outcome" = refused ]; then
    cmp -s want.txt err.txt || fail "$name: info said '$(cat err.txt)', want '$(cat want.txt)'"
  fi
  # What is not a Sun raster file is not described.
  case $message in *"not a Sun raster file") continue ;; esac
  first=$(printf '%s\n' "$message" | sed 's/ | .*//')
  [ "$first" = - ] && first=complete
  grep -qF "  data          $first" info.txt || fail "$name: info data line: $(grep '  data' info.txt)"
  "$rashost" info --json "$name.ras" >info.json 2>/dev/null
  if [ "$outcome" = refused ]; then
    grep -qF "\"refusal\":\"$message\"" info.json || fail "$name: info --json: $(cat info.json)"
  else
    notes=$(printf '%s' "$message" | sed -e 's/^-$//' -e 's/ | /","/g')
    [ -n "$notes" ] && notes="\"$notes\""
    grep -qF "\"refusal\":null,\"notes\":[$notes]" info.json || fail "$name: info --json: $(cat info.json)"
  fi
  # The failures of this loop (a subshell) are counted from its output.
done >failures.txt
cat failures.txt
count=$(grep -c '^FAIL' failures.txt)
echo "edge cases: $count failures"
[ "$count" -eq 0 ]
