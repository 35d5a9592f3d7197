# The gdk-pixbuf loader (pixbuf/):
#
#   check-pixbuf  a step of `make check`: installs the pixbuf group, builds
#                 the module (a hard error when it was left out) and runs
#                 its tests in the native build (with the real clients:
#                 gdk-pixbuf-thumbnailer, eog under xvfb-run), under ASan and
#                 UBSan (asan) and under TSan (tsan), then its libFuzzer
#                 target for PIXBUF_FUZZ_SECONDS (fuzz), seeded from
#                 fuzz/corpus/* and fuzz/regressions/pixbuf.  A failing input
#                 is left in build/fuzz/artifacts/pixbuf-*: keep it in
#                 fuzz/regressions/pixbuf/, which the tests replay.
#
# The Debian packages, the loader's among them, are mk/deb.mk's.
#
# The tests use the loaders cache of the build tree (GDK_PIXBUF_MODULE_FILE):
# no root, and the system's cache is never touched.  They run here alone:
# test-native, check-asan and check-tsan leave them out (OWN_STEP_TESTS).
# The presets build the module wherever gdk-pixbuf is installed, so nothing
# is added to their caches here.

PIXBUF_TESTS := ^(pixbuf_|PixbufLoader[.]|PixbufSaver[.]|PushFile[.])
OWN_STEP_TESTS := $(PIXBUF_TESTS)
PIXBUF_FUZZ_SECONDS ?= 30

.PHONY: deps-pixbuf check-pixbuf

deps-pixbuf:
	scripts/install-deps build check pixbuf

check-pixbuf: deps-pixbuf
	@set -e; for p in native asan tsan; do \
	  cmake --preset $$p >/dev/null; \
	  cmake --build --preset $$p -j $(JOBS); \
	  test -f build/$$p/pixbuf/libpixbufloader-ras.so || \
	    { echo "check-pixbuf: the loader module was not built in $$p" >&2; exit 1; }; \
	  echo "== check-pixbuf: tests ($$p)"; \
	  env $(SANITIZER_ENV) $(NORANDOM) ctest --preset $$p -j $(JOBS) -R '$(PIXBUF_TESTS)'; \
	done
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS) --target pixbuf_fuzz
	@mkdir -p build/fuzz/artifacts
	@rm -rf build/fuzz/run/pixbuf; mkdir -p build/fuzz/run/pixbuf
	@for d in fuzz/corpus/*; do cp $$d/* build/fuzz/run/pixbuf/; done
	@echo "check-pixbuf: pixbuf_fuzz for $(PIXBUF_FUZZ_SECONDS) s"
	@if ! $(NORANDOM) build/fuzz/pixbuf/pixbuf_fuzz \
	    -max_total_time=$(PIXBUF_FUZZ_SECONDS) -rss_limit_mb=$(FUZZ_RSS_MB) \
	    -timeout=$(FUZZ_TIMEOUT) -print_final_stats=1 \
	    -artifact_prefix=build/fuzz/artifacts/pixbuf- build/fuzz/run/pixbuf \
	    $$(test -d fuzz/regressions/pixbuf && echo fuzz/regressions/pixbuf) \
	    >build/fuzz/pixbuf.log 2>&1; then \
	  tail -n 60 build/fuzz/pixbuf.log; \
	  echo "check-pixbuf: pixbuf_fuzz found a failing input (build/fuzz/artifacts)" >&2; \
	  exit 1; \
	fi
	@grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added|stat::peak_rss_mb)' build/fuzz/pixbuf.log

CHECK_STEPS += check-pixbuf
