# Top-level driver.  `make demo` is the main job, `make check` runs every
# test.  Both install the Debian packages they need when run as root.

JOBS ?= $(shell nproc)
PRESETS_CORE := i386 native

.PHONY: all demo check deps deps-check build-% test-% check-core clean
all: build-native

# Fragments add their own targets and extend CHECK_STEPS.  A fragment whose
# step runs some tests in every preset itself (mk/pixbuf.mk: the loader's)
# names them in OWN_STEP_TESTS, a ctest regular expression; the other ctest
# runs leave them out, so that each test runs once per preset.
CHECK_STEPS :=
OWN_STEP_TESTS :=
include $(sort $(wildcard mk/*.mk))
CTEST_OTHERS = $(if $(OWN_STEP_TESTS),-E '$(OWN_STEP_TESTS)')

deps:
	scripts/install-deps build i386

deps-check:
	scripts/install-deps build i386 check

build-%:
	cmake --preset $* >/dev/null
	cmake --build --preset $* -j $(JOBS)

test-%: build-%
	ctest --preset $* -j $(JOBS) $(CTEST_OTHERS)

check-core: deps $(addprefix test-,$(PRESETS_CORE))
	sh tests/check-exports.sh build/i386/zavov_ras.so
	sh tests/check-exports.sh build/native/zavov_ras.so

check: deps-check check-core $(CHECK_STEPS)
	@echo "make check: every step passed"

clean:
	rm -rf build out
