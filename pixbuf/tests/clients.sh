#!/bin/sh
# The loader in the real clients, through a loaders cache of the system's
# loaders and the module of this build (the system's own cache untouched):
#
#   clients.sh RASHOST PICTURES MODULE FIND_PICTURE WORKDIR
#
#   - eog opening a file under xvfb-run: the screenshot holds rashost's
#     picture pixel for pixel.
# (gdk-pixbuf-thumbnailer, which scales while the loader decodes, is run by
# PixbufLoader.ThumbnailerScalesWhileDecoding on every sample and corpus
# file.)
# A missing tool fails the test with a message.
set -eu
rashost=$1
pictures=$2
module=$3
find=$4
work=$5

missing=""
for tool in xvfb-run xdotool import dbus-run-session pnmtorast eog pkg-config; do
  command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
if [ -n "$missing" ]; then
  echo "clients.sh: missing:$missing (scripts/install-deps pixbuf installs them)" >&2
  exit 1
fi

rm -rf "$work"
mkdir -p "$work/home"
cd "$work"
query=$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)
moduledir=$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0)
"$query" "$moduledir"/*.so "$module" >loaders.cache 2>/dev/null
grep -q '"ras"' loaders.cache || { echo "clients.sh: the module is not in the cache" >&2; exit 1; }
export GDK_PIXBUF_MODULE_FILE="$work/loaders.cache"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
  XDG_CACHE_HOME="$work/home/.cache" XDG_DATA_HOME="$work/home/.local"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

"$pictures" colour 160 120 7 >shown.ppm
pnmtorast -standard shown.ppm >shown.ras 2>/dev/null

"$rashost" convert shown.ras shown.ref.ppm
# Once the window is mapped, screenshots until the picture is in one (eog
# paints it some time after mapping, later on a busy machine), for a minute
# at most.
cat >eog.sh <<'EOS'
eog --new-instance shown.ras &
pid=$!
xdotool search --sync --onlyvisible --name 'shown.ras' >/dev/null
tries=0
while [ $tries -lt 120 ]; do
  import -window root screen.png
  "$1" screen.png shown.ref.ppm >at.txt 2>/dev/null && break
  tries=$((tries + 1))
  sleep 0.5
done
kill $pid
wait $pid 2>/dev/null || true
EOS
if timeout 120 xvfb-run -a -s "-screen 0 800x600x24" dbus-run-session -- sh eog.sh "$find" \
    >eog.log 2>&1; then
  if [ -s at.txt ]; then
    echo "eog shown.ras: rashost's picture at $(cat at.txt) in the screenshot"
  else
    fail "eog: rashost's picture is not in the screenshot ($work/screen.png)"
  fi
else
  tail -n 20 eog.log
  fail "eog under xvfb-run did not run"
fi

[ $failures -eq 0 ]
