#!/bin/sh
# Installs the Debian packages of `make deb` into a throwaway Debian 12 root
# and uses them there as a user would:
#
#   deb-root.sh PACKAGES_DIR ROOT MIRROR FILE.ras
#
# As root.  ROOT is made by debootstrap (minbase) when it holds no system
# yet, then gets the i386 architecture, eog, man and the tools of the check.
# In ROOT, in this order:
#   - before the packages, eog does not show FILE, and xdg-mime, gio and
#     Qt's QMimeDatabase name a Sun raster x.ras and x.rs, and a CMU raster
#     cmu.ras (no magic number), as Debian 12 does;
#   - the amd64 packages (with their -dbgsym packages) and the i386 filter
#     and development packages go in together; gdk-pixbuf's loaders cache
#     then names the module (its trigger ran), `man rashost` shows the
#     page, bash-completion loads the completion, `rashost convert`
#     makes the picture that the packaged rashost makes of FILE outside,
#     gdk-pixbuf-thumbnailer makes a thumbnail and a screenshot of eog under
#     xvfb-run holds the picture; the three name x.ras and x.rs
#     image/x-sun-raster and cmu.ras image/x-cmu-raster; with the KDE image
#     plugins installed beside the Qt plugin, PyQt5 (no QT_PLUGIN_PATH)
#     reads a byte-encoded, a depth-1 and a 32-bit pad-last file with
#     rashost's pixels, and a screenshot of Gwenview under xvfb-run holds a
#     byte-encoded picture (kept as ROOT.gwenview.png);
#   - examples/host.c, built with -m32 against the installed i386 pkg-config
#     file, loads the i386 filter from the directory it names and makes the
#     same picture;
#   - rashost:i386 replaces rashost:amd64 and makes the same picture with
#     the i386 filter;
#   - every package is purged, after which the file system holds exactly the
#     files it held before they were installed, and the three name the
#     files as before.
# ROOT is kept for the next run.
set -eu
packages=$1
root=$2
mirror=$3
file=$4

fail() { echo "deb-root.sh: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "needs root (chroot, mounts)"
command -v debootstrap >/dev/null || fail "debootstrap is missing"
for p in zavov-ras-filter zavov-ras-dev rashost ras-pixbuf-loader ras-qt5-image-plugin; do
  ls "$packages/${p}_"*_amd64.deb >/dev/null 2>&1 || fail "no $p package for amd64 in $packages"
done
for p in zavov-ras-filter zavov-ras-dev rashost; do
  ls "$packages/${p}_"*_i386.deb >/dev/null 2>&1 || fail "no $p package for i386 in $packages"
done

if [ ! -x "$root/usr/bin/apt-get" ]; then
  echo "== debootstrap bookworm $root"
  mkdir -p "$root"
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
    { tail -n 20 "$root.debootstrap.log"; exit 1; }
fi

mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
cleanup() {
  umount "$root/dev/pts" 2>/dev/null || true
  umount "$root/dev" 2>/dev/null || true
  umount "$root/proc" 2>/dev/null || true
}
trap cleanup EXIT INT TERM

in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }
ours='zavov-ras-filter zavov-ras-filter-dbgsym zavov-ras-dev rashost rashost-dbgsym
  ras-pixbuf-loader ras-pixbuf-loader-dbgsym ras-qt5-image-plugin ras-qt5-image-plugin-dbgsym'
# Purges every package of ours that is there, and what apt installed for
# them alone (libpng16-16:i386 for rashost:i386, for instance).
purge_ours() {
  installed=$(in_root dpkg-query -W -f='${binary:Package} ${db:Status-Abbrev}\n' 2>/dev/null |
    awk '{split($1, n, ":")} index(" '"$(echo $ours)"' ", " " n[1] " ") && $2 != "un" {print $1}')
  [ -z "$installed" ] || in_root apt-get -y -q purge $installed >/dev/null
  in_root apt-get -y -q autoremove --purge >/dev/null
}

echo "== eog, man and the tools of the check, without the packages"
in_root dpkg --add-architecture i386
in_root apt-get -q update >/dev/null
in_root apt-get -y -q install --no-install-recommends eog libgdk-pixbuf2.0-bin xvfb xauth \
  xdotool dbus-daemon imagemagick librsvg2-common man-db bash-completion libc6:i386 \
  gwenview kimageformat-plugins python3-pyqt5 xdg-utils libfile-mimeinfo-perl libglib2.0-bin \
  shared-mime-info >/dev/null
purge_ours

rm -rf "$root/check"
mkdir -p "$root/check/packages"
cp "$packages"/*.deb "$root/check/packages/"
cp "$file" "$root/check/picture.ras"
cat >"$root/check/eog.sh" <<'EOS'
cd /check
eog --new-instance picture.ras >eog.out 2>&1 &
pid=$!
if timeout 20 xdotool search --sync --onlyvisible --name 'picture.ras' >/dev/null; then
  sleep 2
  import -window root screen.png
fi
kill $pid 2>/dev/null
wait $pid 2>/dev/null || true
EOS
run_eog() {
  rm -f "$root/check/screen.png"
  in_root sh -c 'cd /check && HOME=/check xvfb-run -a -s "-screen 0 800x600x24" dbus-run-session -- sh eog.sh' \
    >/dev/null 2>&1 || true
}
shows_picture() {
  [ -f "$root/check/screen.png" ] &&
    in_root compare -metric AE -subimage-search /check/screen.png /check/ref.ppm null: 2>&1 |
      grep -q '^0 '
}
same_picture() {  # same_picture A B: the same pixels (ImageMagick), whatever the header
  in_root compare -metric AE "$1" "$2" null: 2>&1 | grep -qx 0
}
cache=/usr/lib/x86_64-linux-gnu/gdk-pixbuf-2.0/2.10.0/loaders.cache

# The names the desktop gives a Sun raster x.ras and x.rs and a CMU raster
# cmu.ras: "FILE xdg-mime gio qt" a line.
mkdir -p "$root/check/mime"
cp "$file" "$root/check/mime/x.ras"
cp "$file" "$root/check/mime/x.rs"
printf 'a CMU raster file: no Sun raster magic number\n' >"$root/check/mime/cmu.ras"
cat >"$root/check/mime.sh" <<'EOS'
cd /check/mime
for f in x.ras x.rs cmu.ras; do
  g=$(gio info -a standard::content-type $f | sed -n 's/^ *standard::content-type: //p')
  q=$(python3 -c 'import sys; from PyQt5.QtCore import QMimeDatabase; print(QMimeDatabase().mimeTypeForFile(sys.argv[1]).name())' $f)
  echo "$f $(xdg-mime query filetype $f) $g $q"
done
EOS
mime_names() { in_root sh -c 'HOME=/check sh /check/mime.sh'; }

# Qt programs reading in the installed layout (no QT_PLUGIN_PATH), with the
# KDE image plugins beside ours: each file as PPM.
cat >"$root/check/qtread.py" <<'EOS'
import sys
from PyQt5.QtGui import QImage, QImageReader
for f in sys.argv[1:]:
    img = QImageReader(f).read()
    if img.isNull() or not img.convertToFormat(QImage.Format_RGB888).save(f + ".qt.ppm", "PPM"):
        sys.exit("qtread.py: %s not read" % f)
EOS
cat >"$root/check/gwenview.sh" <<'EOS'
cd /check
gwenview qt/palette-rle.ras >gwenview.out 2>&1 &
pid=$!
if timeout 30 xdotool search --sync --onlyvisible --name 'palette-rle' >/dev/null; then
  sleep 3
  import -window root gwenview.png
fi
kill $pid 2>/dev/null
wait $pid 2>/dev/null || true
EOS

# The picture as the packaged rashost makes it, outside the root.
unpacked="$root.unpacked"
rm -rf "$unpacked"
for p in zavov-ras-filter rashost; do dpkg-deb -x "$packages/${p}_"*_amd64.deb "$unpacked"; done
RAS_FILTER="$unpacked/usr/lib/x86_64-linux-gnu/zavov-ras/zavov_ras.so" \
  "$unpacked/usr/bin/rashost" convert "$file" "$root/check/ref.ppm"
rm -rf "$unpacked"

# Every file of the system but the check's own and those that change by
# themselves (logs, caches, apt's and dpkg's bookkeeping of runs).
snapshot() {
  in_root sh -c 'find / -xdev \( -path /proc -o -path /dev -o -path /sys -o -path /check \
      -o -path /tmp -o -path /run -o -path /var/log -o -path /var/cache \
      -o -path /var/lib/apt -o -path /root \) -prune -o -print' | sort
}

echo "== before the packages: eog must not show $file"
in_root grep -q '"ras"' $cache && fail "a Sun raster loader is there before the packages"
run_eog
shows_picture && fail "eog showed the picture before the packages were installed"
echo "   not shown"
snapshot >"$root.before"
in_root cat $cache >"$root.cache-before"
mime_names >"$root.mime-before"
sed 's/^/   /' "$root.mime-before"

echo "== apt-get install: the amd64 packages, the i386 filter and development files"
in_root sh -c 'apt-get -y -q install /check/packages/*_amd64.deb \
  /check/packages/zavov-ras-filter_*_i386.deb /check/packages/zavov-ras-filter-dbgsym_*_i386.deb \
  /check/packages/zavov-ras-dev_*_i386.deb' >/dev/null
in_root dpkg-query -W -f='${binary:Package} ${Version} ${Installed-Size} KiB\n' $ours 2>/dev/null |
  sed 's/^/   /'
for a in x86_64 i386; do
  in_root test -f /usr/lib/$a-linux-gnu/zavov-ras/zavov_ras.so || fail "no $a filter in /usr/lib/$a-linux-gnu/zavov-ras"
  in_root test -f /usr/lib/$a-linux-gnu/pkgconfig/zavov_ras.pc || fail "no $a pkg-config file"
done
in_root grep -q '"ras"' $cache || fail "the loaders cache does not name the module"
in_root sh -c 'MANPAGER=cat MANWIDTH=80 man rashost 2>&1' >"$root/check/man.txt"
grep -q '^NAME' "$root/check/man.txt" && grep -q -- '--output-dir' "$root/check/man.txt" ||
  fail "man rashost does not show the page ($root/check/man.txt)"
echo "   man rashost: $(wc -l <"$root/check/man.txt") lines"
# bash-completion loads the completion on demand, by the command's name.
in_root bash -c '. /usr/share/bash-completion/bash_completion && _completion_loader rashost;
  complete -p rashost' 2>&1 | grep -q -- '-F _rashost' || fail "bash-completion does not find the completion of rashost"
in_root rashost convert /check/picture.ras /check/installed.ppm
cmp "$root/check/installed.ppm" "$root/check/ref.ppm" || fail "rashost convert in the root differs"
echo "   rashost convert: the same picture ($(in_root rashost --version | grep '^filter:'))"
in_root gdk-pixbuf-thumbnailer -s 128 /check/picture.ras /check/thumb.png
echo "   thumbnail: $(in_root identify /check/thumb.png)"
run_eog
shows_picture || fail "eog did not show the picture ($root/check/screen.png)"
echo "   eog shows $file as rashost converts it"

echo "== the desktop's names and the Qt plugin beside the KDE image plugins"
mime_names >"$root.mime-after"
sed 's/^/   /' "$root.mime-after"
printf '%s\n' 'x.ras image/x-sun-raster image/x-sun-raster image/x-sun-raster' \
  'x.rs image/x-sun-raster image/x-sun-raster image/x-sun-raster' \
  'cmu.ras image/x-cmu-raster image/x-cmu-raster image/x-cmu-raster' |
  cmp -s - "$root.mime-after" || fail "xdg-mime, gio or QMimeDatabase name the files wrongly (above)"
in_root test -f /usr/lib/x86_64-linux-gnu/qt5/plugins/imageformats/kimg_ras.so ||
  fail "the KDE image plugins are not installed"
rm -rf "$root/check/qt"
mkdir -p "$root/check/qt"
for s in palette-rle bits-std colour-padlast; do
  cp "$(dirname "$0")/../samples/$s.ras" "$root/check/qt/$s.ras"
done
in_root python3 /check/qtread.py /check/qt/palette-rle.ras /check/qt/bits-std.ras \
  /check/qt/colour-padlast.ras || fail "PyQt5 did not read the files through the Qt plugin"
for s in palette-rle bits-std colour-padlast; do
  in_root rashost convert /check/qt/$s.ras /check/qt/$s.ppm
  same_picture /check/qt/$s.ras.qt.ppm /check/qt/$s.ppm || fail "PyQt5 reads $s.ras with other pixels"
done
echo "   PyQt5 reads palette-rle.ras, bits-std.ras and colour-padlast.ras with rashost's pixels"
rm -f "$root/check/gwenview.png"
in_root sh -c 'cd /check && HOME=/check xvfb-run -a -s "-screen 0 800x600x24" dbus-run-session -- sh gwenview.sh' \
  >/dev/null 2>&1 || true
[ -f "$root/check/gwenview.png" ] || fail "no Gwenview window ($root/check/gwenview.out)"
cp "$root/check/gwenview.png" "$root.gwenview.png"
in_root compare -metric AE -subimage-search /check/gwenview.png /check/qt/palette-rle.ppm null: 2>&1 |
  grep -q '^0 ' || fail "Gwenview does not show palette-rle.ras ($root.gwenview.png)"
echo "   Gwenview shows palette-rle.ras as rashost converts it ($root.gwenview.png)"

echo "== a 32-bit host: examples/host.c, -m32, through the i386 pkg-config file"
# Built outside the root (which has no compiler), against the root's files:
# the directory the filter has in the root, the header from the root.
pc="env PKG_CONFIG_LIBDIR=$root/usr/lib/i386-linux-gnu/pkgconfig pkg-config"
filterdir=$($pc --variable=filterdir zavov_ras)
[ "$filterdir" = /usr/lib/i386-linux-gnu/zavov-ras ] || fail "filterdir of the i386 pkg-config file is '$filterdir'"
# shellcheck disable=SC2046
gcc -m32 -std=c99 -o "$root/check/host32" "$(dirname "$0")/../examples/host.c" \
  $(PKG_CONFIG_SYSROOT_DIR="$(realpath "$root")" $pc --cflags zavov_ras) \
  -DRAS_FILTERDIR="\"$filterdir\"" -ldl
in_root /check/host32 /check/picture.ras /check/host32.ppm
same_picture /check/host32.ppm /check/ref.ppm || fail "the 32-bit host's picture differs"
echo "   the 32-bit host loads $filterdir/zavov_ras.so and makes the same picture"

echo "== rashost:i386 in place of rashost:amd64"
in_root sh -c 'apt-get -y -q install /check/packages/rashost_*_i386.deb \
  /check/packages/rashost-dbgsym_*_i386.deb' >/dev/null
arch=$(in_root dpkg-query -W -f='${Architecture}' rashost)
[ "$arch" = i386 ] || fail "rashost is $arch after installing rashost:i386"
in_root dpkg-query -W rashost:amd64 >/dev/null 2>&1 &&
  in_root dpkg-query -W -f='${db:Status-Abbrev}' rashost:amd64 | grep -q '^ii' &&
  fail "rashost:amd64 is still installed"
in_root rashost --version | grep -q '^filter: /usr/lib/i386-linux-gnu/zavov-ras/zavov_ras.so' ||
  fail "rashost:i386 does not load the i386 filter"
in_root rashost convert /check/picture.ras /check/i386.ppm
cmp "$root/check/i386.ppm" "$root/check/ref.ppm" || fail "rashost:i386 makes another picture"
echo "   rashost:i386 loads the i386 filter and makes the same picture"

echo "== purge"
purge_ours
snapshot >"$root.after"
if ! diff "$root.before" "$root.after" >"$root.left"; then
  cat "$root.left" >&2
  fail "the purge left the file system changed (above: < missing, > left behind)"
fi
in_root cat $cache | cmp -s - "$root.cache-before" || fail "the loaders cache differs after the purge"
mime_names | cmp -s - "$root.mime-before" || fail "the files are named otherwise after the purge"
echo "   xdg-mime, gio and QMimeDatabase name the files as before"
rm -f "$root.before" "$root.after" "$root.left" "$root.cache-before" "$root.mime-before" "$root.mime-after"
echo "deb-root.sh: the packages install side by side, work, and purge without a trace"
