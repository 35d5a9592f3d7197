# The Debian packages (debian/), built by dpkg-buildpackage and debhelper:
#
#   deb        a step of `make check`: the packages of the amd64 build (the
#              filter, its development files, rashost, the gdk-pixbuf loader,
#              the Qt 5 image plugin)
#              and of the i386 contract build (the filter, its development
#              files, rashost), each with its -dbgsym package, all under
#              build/deb/packages; then lintian on every package.  The
#              package build checks the filter's exports and converts the
#              samples (debian/rules, unless DEB_BUILD_OPTIONS=nocheck).
#   check-deb  as root, not a step of `make check`: installs them into a
#              throwaway Debian 12 root made by debootstrap from Debian's
#              archive (scripts/deb-root.sh says what it checks there).
#
# Each architecture is built from a copy of the sources under build/deb/ARCH,
# so that nothing dpkg-buildpackage writes (debian/tmp, the build tree, the
# packages beside the source directory) lands in the working tree.

DEB_BUILD := build/deb
DEB_PACKAGES := $(DEB_BUILD)/packages
DEB_ARCHES := amd64 i386
DEB_ROOT ?= build/deb-root
DEB_MIRROR ?= http://deb.debian.org/debian
LINTIAN := lintian --pedantic --fail-on error,warning --display-info

.PHONY: deps-deb deb lintian-deb check-deb

deps-deb:
	scripts/install-deps build i386 pixbuf qt deb

deb: deps-deb
	@rm -rf $(DEB_BUILD)
	@mkdir -p $(DEB_PACKAGES)
	@set -e; for a in $(DEB_ARCHES); do \
	  src=$(DEB_BUILD)/$$a/zavov-ras; mkdir -p $$src; \
	  tar -cf - --exclude=./build --exclude=./out --exclude=./.git \
	    --exclude=node_modules . | tar -xf - -C $$src; \
	  echo "== dpkg-buildpackage ($$a; log: $(DEB_BUILD)/$$a/build.log)"; \
	  if ! (cd $$src && DEB_BUILD_OPTIONS="parallel=$(JOBS)" \
	        dpkg-buildpackage -b -us -uc --host-arch=$$a) \
	      >$(DEB_BUILD)/$$a/build.log 2>&1; then \
	    tail -n 40 $(DEB_BUILD)/$$a/build.log; \
	    echo "make deb: the $$a packages did not build ($(DEB_BUILD)/$$a/build.log)" >&2; \
	    exit 1; \
	  fi; \
	  mv $(DEB_BUILD)/$$a/*.deb $(DEB_PACKAGES)/; \
	done
	@cd $(DEB_PACKAGES) && ls -l *.deb | awk '{printf "%9d  %s\n", $$5, $$9}'
	@$(MAKE) --no-print-directory lintian-deb

lintian-deb:
	@echo "== $(LINTIAN) $(DEB_PACKAGES)/*"
	@$(LINTIAN) $(DEB_PACKAGES)/*.deb
	@echo "make deb: lintian found no errors or warnings"

check-deb: deb
	sh scripts/deb-root.sh $(DEB_PACKAGES) $(DEB_ROOT) $(DEB_MIRROR) samples/colour-std.ras

CHECK_STEPS += deb
