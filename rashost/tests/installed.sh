#!/bin/sh
# `cmake --install` of the build tree, staged with DESTDIR: the staged
# rashost must find the staged filter in its plug-in directory (no
# --filter, no RAS_FILTER, the build tree's filter out of reach) and convert
# FILE as the build tree's rashost does; the man page and the completion
# must be where man and bash-completion look.
#
#   installed.sh BUILD_DIR RASHOST WORK FILE.ras
set -eu
build=$1
rashost=$2
work=$3
file=$4
rm -rf "$work"
mkdir -p "$work"
DESTDIR="$work/root" cmake --install "$build" >"$work/install.log"
staged=$(find "$work/root" -path '*/bin/rashost' | head -n 1)
[ -n "$staged" ] || { echo "installed.sh: no rashost installed" >&2; exit 1; }
prefix=${staged%/bin/rashost}
filter=$(find "$prefix/lib" -path '*/zavov-ras/zavov_ras.so' | head -n 1)
[ -n "$filter" ] || { echo "installed.sh: no filter in lib/.../zavov-ras/ under $prefix" >&2; exit 1; }
for f in share/man/man1/rashost.1 share/bash-completion/completions/rashost; do
  [ -f "$prefix/$f" ] || { echo "installed.sh: no $f under $prefix" >&2; exit 1; }
done
# The pkg-config file names the directory the filter was installed to.
pc=$(find "$prefix/lib" -name zavov_ras.pc | head -n 1)
[ -n "$pc" ] || { echo "installed.sh: no pkg-config file under $prefix/lib" >&2; exit 1; }
filterdir=$(pkg-config --variable=filterdir "$pc")
case "$filter" in
  *"$filterdir/zavov_ras.so") ;;
  *) echo "installed.sh: the filter is at $filter, the pkg-config file says $filterdir" >&2; exit 1 ;;
esac
found=$(env -u RAS_FILTER "$staged" --version | sed -n 's/^filter: \(.*\) (built.*/\1/p')
[ "$found" = "$filter" ] || { echo "installed.sh: the staged rashost loads '$found', not $filter" >&2; exit 1; }
env -u RAS_FILTER "$staged" convert "$file" "$work/staged.pam"
"$rashost" convert "$file" "$work/built.pam"
cmp "$work/staged.pam" "$work/built.pam"
echo "installed.sh: the staged rashost loads $filter"
