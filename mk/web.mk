# The browser viewer: the filter built to WebAssembly, the page, its tests.
#
#   web-build  build/web/: ras.wasm (the filter's sources unchanged, the
#              host layer's portable core with the decode context that
#              drives the filter, the page's side in web/wasm/),
#              the page with the module inlined (opens from file:// as well
#              as from a server)
#   web        web-build, then serves build/web/ on 127.0.0.1 (a free port,
#              printed) until interrupted
#   check-web  the Node tests of the JavaScript host (node --test) against
#              rashost's golden traces, traces and pixels on the samples and
#              the differential corpus, the shared edge cases, then the page
#              in headless Chromium (web/test/use.test.js, the page as an
#              image viewer, on its own after the others)
#   bench-web  the page's decode time beside rashost convert on 4000 x 3000
#              files, its long tasks at 4 x CPU slowdown and where the time
#              goes (not a test)
#
# The module is made by CMake with Debian's clang-14, wasi-libc and the
# wasm32 runtimes (the preset wasm, toolchain cmake/wasm32.cmake, in
# build/wasm; web/CMakeLists.txt says what it is made of); no emscripten.

WEB_OUT := build/web
WASM_BUILD := build/wasm/web
WEB_FILES := index.html page.css $(patsubst web/%,%,$(wildcard web/host/*.js web/page/*.js))
DIFF_CORPUS := build/diff-corpus
NATIVE_RASHOST := build/native/rashost/rashost
NATIVE_FILTER := build/native/zavov_ras.so
WEB_ENV = RASHOST=$(CURDIR)/$(NATIVE_RASHOST) RAS_FILTER=$(CURDIR)/$(NATIVE_FILTER) \
  RAS_WEB=$(CURDIR)/$(WEB_OUT) RAS_CORPUS=$(CURDIR)/$(DIFF_CORPUS) \
  RAS_SAMPLES=$(CURDIR)/samples RAS_PICTURES=$(CURDIR)/build/native/rashost/ras_pictures \
  RAS_EDGE=$(CURDIR)/build/native/tests/ras_edge RAS_MANIFEST=$(CURDIR)/tests/edge/manifest.tsv

.PHONY: web web-build check-web bench-web deps-web build-wasm

deps-web:
	scripts/install-deps build web

# CMake knows what each object depends on: it runs every time and remakes
# what changed.  The modules are copied only when they differ, so that
# ras-wasm.js is remade only then.
# A tree configured before the toolchain file last changed is configured
# afresh (the compiler flags it sets are taken at the first configure only).
build-wasm:
	@test build/wasm/CMakeCache.txt -nt cmake/wasm32.cmake || cmake --fresh --preset wasm >/dev/null
	cmake --build --preset wasm -j $(JOBS) -- --no-print-directory
	@mkdir -p $(WEB_OUT)
	@for m in ras.wasm ras.names.wasm; do \
	  cmp -s $(WASM_BUILD)/$$m $(WEB_OUT)/$$m || cp $(WASM_BUILD)/$$m $(WEB_OUT)/$$m; done
	@echo "web: $(WEB_OUT)/ras.wasm is $$(wc -c <$(WEB_OUT)/ras.wasm) bytes"

# The modules are made by build-wasm; a recipe of its own has make look at
# their times again once it has run.
$(WEB_OUT)/ras.wasm $(WEB_OUT)/ras.names.wasm: build-wasm
	@:

$(WEB_OUT)/ras-wasm.js: $(WEB_OUT)/ras.wasm web/tools/inline-wasm.js
	node web/tools/inline-wasm.js $< $@

$(WEB_OUT)/%: web/%
	@mkdir -p $(dir $@)
	cp $< $@

web-build: $(WEB_OUT)/ras.wasm $(WEB_OUT)/ras-wasm.js $(addprefix $(WEB_OUT)/,$(WEB_FILES))

web: deps-web web-build
	node web/tools/serve.js $(WEB_OUT)

# The differential corpus, the one the presets' tests share (made by them
# already, unless it is missing or out of date).
# The wasm build makes the whole portable core, the Sun raster writer too
# (the page does not link it yet).
check-web: deps-web build-native web-build
	sh tests/diff/make-corpus.sh build/native/rashost/ras_pictures $(DIFF_CORPUS) \
	  >$(WEB_OUT)/diff.log 2>&1 || { tail -n 20 $(WEB_OUT)/diff.log; exit 1; }
	cd web && npm ci --no-audit --no-fund --loglevel=error
	env $(WEB_ENV) node --test web/test/host.test.js web/test/edge.test.js
	rm -rf $(WEB_OUT)/shots
	env $(WEB_ENV) node --test web/test/browser.test.js web/test/viewer.test.js
	env $(WEB_ENV) node --test web/test/use.test.js

bench-web: deps-web build-native web-build $(WEB_OUT)/ras.names.wasm
	cd web && npm ci --no-audit --no-fund --loglevel=error
	env $(WEB_ENV) node bench/web-bench.js

CHECK_STEPS += check-web
