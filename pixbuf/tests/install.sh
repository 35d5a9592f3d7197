#!/bin/sh
# `cmake --install` of the build tree, staged with DESTDIR (no root, nothing
# outside WORK written, the system's loaders cache untouched):
#
#   install.sh BUILD_DIR WORK FILE.ras
#
# The module and the thumbnailer entry must land in their places under
# DESTDIR, and the staged module, listed in a cache of its own, must find the
# staged filter relative to its own file (no RAS_FILTER) and thumbnail FILE.
set -eu
build=$1
work=$2
file=$3
rm -rf "$work"
mkdir -p "$work"
DESTDIR="$work/root" cmake --install "$build" >"$work/install.log"
grep -q "loaders cache" "$work/install.log" && { echo "install.sh: a staged install updated the loaders cache" >&2; exit 1; }
moduledir=$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0)
module="$work/root$moduledir/libpixbufloader-ras.so"
[ -f "$module" ] || { echo "install.sh: no module at $module" >&2; exit 1; }
ls "$work"/root/*/*/share/thumbnailers/ras.thumbnailer "$work"/root/*/share/thumbnailers/ras.thumbnailer 2>/dev/null |
  grep -q . || { echo "install.sh: no thumbnailer entry" >&2; exit 1; }
filter=$(find "$work/root" -name zavov_ras.so | head -n 1)
[ -n "$filter" ] || { echo "install.sh: no filter installed" >&2; exit 1; }
"$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)" "$module" >"$work/loaders.cache"
# The build tree's filter out of reach: only the installed one can be found.
env -u RAS_FILTER GDK_PIXBUF_MODULE_FILE="$work/loaders.cache" \
  /usr/bin/gdk-pixbuf-thumbnailer -s 64 "$file" "$work/thumb.png"
[ -s "$work/thumb.png" ] || { echo "install.sh: no thumbnail" >&2; exit 1; }
echo "install.sh: staged module $module loads $filter and thumbnails $file"
