# rashost: `make demo`, the README's first command, and its check step.
#
#   demo        installs what it needs (scripts/install-deps demo, apt's
#               output in build/demo/install.log), builds the library and
#               rashost in a light configuration (no tests, so no
#               GoogleTest), converts every file in samples/ to PNG under
#               out/ and prints a line about each (`rashost info FILE` says
#               everything the filter told).
#   check-demo  runs demo and checks that every sample became a PNG.
#   check-large the i386 rashost on files over 2 GiB (rashost/tests/large.sh;
#               slow, not a step of make check).
#   check-bigtiff a TIFF past 4 GiB written as BigTIFF and read back
#               (rashost/tests/bigtiff.sh; writes 4.3 GB, not a step of make check).
#
# rashost's own tests (command line, golden traces, the differential test
# against netpbm, examples/host.c) are ctest tests of the i386 and native
# builds, so check-core runs them.

DEMO_BUILD := build/demo
DEMO_RASHOST := $(DEMO_BUILD)/rashost/rashost
SAMPLES := $(sort $(wildcard samples/*.ras))

.PHONY: demo check-demo check-large check-bigtiff

demo:
	@scripts/install-deps --log $(DEMO_BUILD)/install.log demo
	@echo "== building zavov_ras.so and rashost in $(DEMO_BUILD) (log: $(DEMO_BUILD)/build.log)"
	@mkdir -p $(DEMO_BUILD)
	@{ cmake -S . -B $(DEMO_BUILD) -DCMAKE_BUILD_TYPE=Release -DRAS_TESTS=OFF \
	     -DRAS_BENCH=OFF -DRAS_FUZZ=OFF -DRAS_HOST=ON && \
	   cmake --build $(DEMO_BUILD) -j $(JOBS) --target rashost; } \
	  >$(DEMO_BUILD)/build.log 2>&1 || { cat $(DEMO_BUILD)/build.log; exit 1; }
	@echo "== rashost convert -o out samples/*.ras"
	@$(DEMO_RASHOST) convert -o out $(SAMPLES)
	@echo "== the samples (rashost info FILE tells all the filter said of one)"
	@$(DEMO_RASHOST) info --json $(SAMPLES) | python3 scripts/demo-summary
	@echo "== $(words $(SAMPLES)) samples converted; the PNG files are in out/"

check-demo: demo
	@set -e; for f in $(SAMPLES); do \
	  png=out/$$(basename $$f .ras).png; \
	  [ "$$(head -c 8 $$png | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] || \
	    { echo "check-demo: $$png is not a PNG file" >&2; exit 1; }; \
	done; echo "check-demo: $(words $(SAMPLES)) samples became PNG files"

CHECK_STEPS += check-demo

# Not a step of `make check` (it writes 2.2 GB): the 32-bit rashost on a PPM
# over 2 GiB and an input over 2 GiB.
check-large: build-i386
	sh rashost/tests/large.sh build/i386/rashost/rashost build/i386/zavov_ras.so build/i386/test-large

# Not a step of `make check` either (it writes 4.3 GB): BigTIFF past 4 GiB.
check-bigtiff: build-native
	sh rashost/tests/bigtiff.sh build/native/rashost/rashost build/native/zavov_ras.so build/native/test-bigtiff
