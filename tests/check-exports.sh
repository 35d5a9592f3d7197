#!/bin/sh
# The library exports exactly the names of the contract and needs only libc.
set -eu
lib="$1"
expected="RasInit RasOverlayId SODummy VwAllocProc VwDoSpecial VwFreeProc
VwGetData VwGetInfo VwGetRtns VwGetSectionDataFunc VwLocalDown VwLocalUp
VwSetData VwSetSectionDataFunc VwSetSoRtn VwSetUser VwStreamClose VwStreamOpen
VwStreamRead VwStreamReadRecord VwStreamSection VwStreamSeek VwStreamTell"
got=$(nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' | grep -v '^$' | sort | tr '\n' ' ')
want=$(echo $expected | tr ' ' '\n' | sort | tr '\n' ' ')
if [ "$got" != "$want" ]; then
  echo "$lib: exported names differ" >&2
  echo "  got:  $got" >&2
  echo "  want: $want" >&2
  exit 1
fi
needed=$(readelf -d "$lib" | awk '/NEEDED/ {print $NF}' | tr -d '[]' | tr '\n' ' ')
if [ "$needed" != "libc.so.6 " ]; then
  echo "$lib: NEEDED is '$needed', want only libc.so.6" >&2
  exit 1
fi
for sz in "RasOverlayId 44" "RasInit 4"; do
  set -- $sz
  s=$(nm -D -S --defined-only "$lib" | awk -v n="$1" '$4==n {print $2}')
  if [ "$((0x$s))" -ne "$2" ]; then
    echo "$lib: $1 is $((0x$s)) bytes, want $2" >&2
    exit 1
  fi
done
echo "$lib: 23 names exported, libc.so.6 only"
