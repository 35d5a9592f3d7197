# The Qt image plugin (qt/):
#
#   check-qt  a step of `make check`: installs the qt group, builds the Qt 5
#             plugin (a hard error when it was left out; the Qt 6 one where
#             Qt 6 is there) and runs its tests in the native build (Qt 5,
#             Qt 6 and PyQt5 against the GTK loader: qt/tests/clients.py),
#             then its libFuzzer target through QImageReader for
#             QT_FUZZ_SECONDS, seeded from fuzz/corpus/* and
#             fuzz/regressions/qt.  A failing input is left in
#             build/fuzz/artifacts/qt-*: keep it in fuzz/regressions/qt/.
#
# The Debian package of the Qt 5 plugin is mk/deb.mk's, and its check with
# the KDE image plugins and Gwenview installed is check-deb's.
#
# The tests use the plugins of the build tree through QT_PLUGIN_PATH and the
# loaders cache of the build tree: no root, nothing of the system touched.
# They run here alone (OWN_STEP_TESTS).

QT_TESTS := ^qt_
OWN_STEP_TESTS := $(OWN_STEP_TESTS)|$(QT_TESTS)
QT_FUZZ_SECONDS ?= 30

.PHONY: deps-qt check-qt

deps-qt:
	scripts/install-deps build check pixbuf qt

check-qt: deps-qt
	cmake --preset native -DRAS_QT=ON >/dev/null
	cmake --build --preset native -j $(JOBS)
	@test -f build/native/qt/qt5/imageformats/img_sunraster.so || \
	  { echo "check-qt: the Qt 5 plugin was not built" >&2; exit 1; }
	@echo "== check-qt: tests (native)"
	ctest --preset native -j $(JOBS) -R '^pixbuf_corpus$$|$(QT_TESTS)'
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS) --target qt_fuzz
	@mkdir -p build/fuzz/artifacts
	@rm -rf build/fuzz/run/qt; mkdir -p build/fuzz/run/qt
	@for d in fuzz/corpus/*; do cp $$d/* build/fuzz/run/qt/; done
	@echo "check-qt: qt_fuzz for $(QT_FUZZ_SECONDS) s"
	@if ! $(NORANDOM) build/fuzz/qt/qt_fuzz \
	    -max_total_time=$(QT_FUZZ_SECONDS) -rss_limit_mb=$(FUZZ_RSS_MB) \
	    -timeout=$(FUZZ_TIMEOUT) -print_final_stats=1 \
	    -artifact_prefix=build/fuzz/artifacts/qt- build/fuzz/run/qt \
	    $$(test -d fuzz/regressions/qt && echo fuzz/regressions/qt) \
	    >build/fuzz/qt.log 2>&1; then \
	  tail -n 60 build/fuzz/qt.log; \
	  echo "check-qt: qt_fuzz found a failing input (build/fuzz/artifacts)" >&2; \
	  exit 1; \
	fi
	@grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added|stat::peak_rss_mb)' build/fuzz/qt.log

CHECK_STEPS += check-qt
