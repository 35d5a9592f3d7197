#!/bin/sh
# Installs the Debian package into a throwaway Debian 12 root and checks that
# it makes eog there open a Sun raster file:
#
#   deb-root.sh PACKAGE.deb ROOT MIRROR FILE.ras
#
# As root.  ROOT is made by debootstrap (minbase) when it holds no system
# yet, then gets eog and the tools of the check; before the package, eog
# there must refuse FILE ("Unrecognized image file format" or no window);
# after `apt-get install ./PACKAGE.deb`, gdk-pixbuf's loaders cache in ROOT
# names the module (the trigger of libgdk-pixbuf-2.0-0 ran),
# gdk-pixbuf-thumbnailer makes a thumbnail, and a screenshot of eog under
# xvfb-run holds the picture that the packaged rashost makes of FILE.  The
# package is removed again at the end, so ROOT can serve the next run.
set -eu
deb=$1
root=$2
mirror=$3
file=$4

[ "$(id -u)" -eq 0 ] || { echo "deb-root.sh: needs root (chroot, mounts)" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "deb-root.sh: debootstrap is missing" >&2; exit 1; }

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
  DEBIAN_FRONTEND=noninteractive "$@"; }

echo "== eog and the tools of the check, without the package"
in_root apt-get -q update >/dev/null
in_root apt-get -y -q install --no-install-recommends eog libgdk-pixbuf2.0-bin xvfb xauth \
  xdotool dbus-daemon imagemagick librsvg2-common >/dev/null
in_root dpkg --purge zavov-ras >/dev/null 2>&1 || true

mkdir -p "$root/check"
cp "$deb" "$root/check/zavov-ras.deb"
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

# The picture as the packaged rashost makes it, for the check before the
# package is installed.
rm -rf "$root.unpacked"
dpkg-deb -x "$deb" "$root.unpacked"
RAS_FILTER="$root.unpacked/usr/lib/x86_64-linux-gnu/zavov_ras.so" \
  "$root.unpacked/usr/bin/rashost" convert "$file" "$root/check/ref.ppm"
rm -rf "$root.unpacked"

echo "== before the package: eog must not show $file"
in_root sh -c 'grep -q "\"ras\"" /usr/lib/x86_64-linux-gnu/gdk-pixbuf-2.0/2.10.0/loaders.cache' &&
  { echo "deb-root.sh: a Sun raster loader is there before the package" >&2; exit 1; }
run_eog
if shows_picture; then
  echo "deb-root.sh: eog showed the picture before the package was installed" >&2
  exit 1
fi
echo "   not shown"

echo "== apt-get install ./zavov-ras.deb"
in_root apt-get -y -q install /check/zavov-ras.deb >/dev/null
in_root sh -c 'grep "\"ras\"" /usr/lib/x86_64-linux-gnu/gdk-pixbuf-2.0/2.10.0/loaders.cache' ||
  { echo "deb-root.sh: the loaders cache does not name the module" >&2; exit 1; }
in_root rashost convert /check/picture.ras /check/installed.ppm
cmp "$root/check/installed.ppm" "$root/check/ref.ppm"
in_root gdk-pixbuf-thumbnailer -s 128 /check/picture.ras /check/thumb.png
in_root identify /check/thumb.png
run_eog
if shows_picture; then
  echo "== eog in $root shows $file as rashost converts it"
else
  echo "deb-root.sh: eog did not show the picture ($root/check/screen.png)" >&2
  exit 1
fi
in_root dpkg --purge zavov-ras >/dev/null
echo "deb-root.sh: the package installs, eog opens Sun raster files, and it purges cleanly"
