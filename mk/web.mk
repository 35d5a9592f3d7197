# The browser viewer: the filter built to WebAssembly, the page, its tests.
#
#   web-build  build/web/: ras.wasm (the filter's sources unchanged, the
#              shared pixel rules, file account, scaler and trace lines,
#              web/wasm/webhost.cpp),
#              the page with the module inlined (opens from file:// as well
#              as from a server)
#   web        web-build, then serves build/web/ on 127.0.0.1 (a free port,
#              printed) until interrupted
#   check-web  the Node tests of the JavaScript host (node --test) against
#              rashost's golden traces, traces and pixels on the samples and
#              the differential corpus, the shared edge cases, then the page
#              in headless Chromium
#   bench-web  the page's decode time beside rashost convert on 4000 x 3000
#              files, its long tasks at 4 x CPU slowdown and where the time
#              goes (not a test)
#
# Debian's clang-14 with wasi-libc and the wasm32 runtimes; no emscripten.

WASM_CXX ?= clang++-14
WEB_OUT := build/web
WEB_OBJ := $(WEB_OUT)/obj
WASM_FLAGS := --target=wasm32-wasi -std=c++20 -O2 -mbulk-memory -fno-exceptions -fno-rtti \
  -Wall -Wextra -I. -Iinclude
# The filter's exports, taken from its version script, and what the host
# side adds (web_*, exported by name in the source).
comma := ,
WASM_EXPORTS := $(patsubst %,-Wl$(comma)--export=%,$(shell sed -n 's/^ *\([A-Za-z]*\);$$/\1/p' src/zavov_ras.map))
WASM_LDFLAGS := --target=wasm32-wasi -O2 -mbulk-memory -mexec-model=reactor -Wl,--export-table -Wl,--strip-all
WASM_SOURCES := src/ri_vaz.cpp src/vsd_ras.cpp host/core/pixels.cpp host/core/account.cpp host/core/scale.cpp \
  host/core/trace_lines.cpp web/wasm/routines.cpp web/wasm/picture.cpp web/wasm/webhost.cpp
WASM_OBJECTS := $(patsubst %.cpp,$(WEB_OBJ)/%.o,$(WASM_SOURCES))
WEB_FILES := index.html page.css $(patsubst web/%,%,$(wildcard web/host/*.js web/page/*.js))
DIFF_CORPUS := build/diff-corpus
NATIVE_RASHOST := build/native/rashost/rashost
NATIVE_FILTER := build/native/zavov_ras.so
WEB_ENV = RASHOST=$(CURDIR)/$(NATIVE_RASHOST) RAS_FILTER=$(CURDIR)/$(NATIVE_FILTER) \
  RAS_WEB=$(CURDIR)/$(WEB_OUT) RAS_CORPUS=$(CURDIR)/$(DIFF_CORPUS) \
  RAS_SAMPLES=$(CURDIR)/samples RAS_PICTURES=$(CURDIR)/build/native/rashost/ras_pictures \
  RAS_EDGE=$(CURDIR)/build/native/tests/ras_edge RAS_MANIFEST=$(CURDIR)/tests/edge/manifest.tsv

.PHONY: web web-build check-web bench-web deps-web

deps-web:
	scripts/install-deps build web

$(WEB_OBJ)/%.o: %.cpp include/zavov_ras.h host/core/pixels.h host/core/account.h host/core/scale.h \
  host/core/trace_lines.h web/wasm/stream.h
	@mkdir -p $(dir $@)
	$(WASM_CXX) $(WASM_FLAGS) -c $< -o $@

$(WEB_OUT)/ras.wasm: $(WASM_OBJECTS) src/zavov_ras.map
	$(WASM_CXX) $(WASM_LDFLAGS) -o $@ $(WASM_OBJECTS) $(WASM_EXPORTS)
	@echo "web: $@ is $$(wc -c <$@) bytes"

# The same module with its function names, for the benchmark's profiles.
$(WEB_OUT)/ras.names.wasm: $(WASM_OBJECTS) src/zavov_ras.map
	$(WASM_CXX) $(subst --strip-all,--strip-debug,$(WASM_LDFLAGS)) -o $@ $(WASM_OBJECTS) $(WASM_EXPORTS)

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
# The Sun raster writer of the host layer compiles for wasm32 as well (the
# page does not link it yet).
check-web: deps-web build-native web-build $(WEB_OBJ)/host/core/encoder.o
	sh tests/diff/make-corpus.sh build/native/rashost/ras_pictures $(DIFF_CORPUS) \
	  >$(WEB_OUT)/diff.log 2>&1 || { tail -n 20 $(WEB_OUT)/diff.log; exit 1; }
	cd web && npm ci --no-audit --no-fund --loglevel=error
	env $(WEB_ENV) node --test web/test/host.test.js web/test/edge.test.js
	rm -rf $(WEB_OUT)/shots
	env $(WEB_ENV) node --test web/test/browser.test.js web/test/viewer.test.js

bench-web: deps-web build-native web-build $(WEB_OUT)/ras.names.wasm
	cd web && npm ci --no-audit --no-fund --loglevel=error
	env $(WEB_ENV) node bench/web-bench.js

CHECK_STEPS += check-web
