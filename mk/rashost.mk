# rashost: `make demo`, the README's first command, and its check step.
#
#   demo        installs what it needs (scripts/install-deps demo), builds the
#               library and rashost in a light configuration (no tests, so no
#               GoogleTest), converts every file in samples/ to PNG under
#               out/ and prints `rashost info` for each.
#   check-demo  runs demo and checks that every sample became a PNG.
#
# rashost's own tests (command line, golden traces, the differential test
# against netpbm, examples/host.c) are ctest tests of the i386 and native
# builds, so check-core runs them.

DEMO_BUILD := build/demo
DEMO_RASHOST := $(DEMO_BUILD)/rashost/rashost
SAMPLES := $(sort $(wildcard samples/*.ras))

.PHONY: demo check-demo

demo:
	@scripts/install-deps demo
	@echo "== building zavov_ras.so and rashost in $(DEMO_BUILD) (log: $(DEMO_BUILD)/build.log)"
	@mkdir -p $(DEMO_BUILD)
	@{ cmake -S . -B $(DEMO_BUILD) -DCMAKE_BUILD_TYPE=Release -DRAS_TESTS=OFF \
	     -DRAS_BENCH=OFF -DRAS_FUZZ=OFF -DRAS_HOST=ON && \
	   cmake --build $(DEMO_BUILD) -j $(JOBS) --target rashost; } \
	  >$(DEMO_BUILD)/build.log 2>&1 || { cat $(DEMO_BUILD)/build.log; exit 1; }
	@echo "== rashost convert -o out samples/*.ras"
	@$(DEMO_RASHOST) convert -o out $(SAMPLES)
	@echo "== rashost info samples/*.ras"
	@$(DEMO_RASHOST) info $(SAMPLES)
	@echo "== $(words $(SAMPLES)) samples converted; the PNG files are in out/"

check-demo: demo
	@set -e; for f in $(SAMPLES); do \
	  png=out/$$(basename $$f .ras).png; \
	  [ "$$(head -c 8 $$png | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] || \
	    { echo "check-demo: $$png is not a PNG file" >&2; exit 1; }; \
	done; echo "check-demo: $(words $(SAMPLES)) samples became PNG files"

CHECK_STEPS += check-demo
