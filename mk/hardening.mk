# Hardening checks, each a step of `make check`:
#
#   check-asan      the whole suite under AddressSanitizer and UBSan (asan)
#   check-tsan      the whole suite, threads test included, under TSan (tsan)
#   check-fuzz      the libFuzzer targets for FUZZ_SECONDS each (fuzz)
#   check-valgrind  the i386 suite under valgrind's memcheck
#
# check-fuzz runs on a copy of the seed corpus under build/fuzz/run, so the
# committed corpus never grows; fuzz/regressions is read as well.  A failing
# input is left in build/fuzz/artifacts: copy it to fuzz/regressions/TARGET/
# under a name that says what it found, so that the normal tests replay it.

FUZZ_SECONDS ?= 60
FUZZ_RSS_MB ?= 2048
FUZZ_TIMEOUT ?= 10
FUZZ_TARGETS := stream save encode tiff

# The sanitizers' shadow memory wants a fixed layout; where the kernel
# randomises mappings more than they expect, run without address-space
# randomisation when the machine allows it.
NORANDOM := $(shell setarch $$(uname -m) -R true >/dev/null 2>&1 && echo setarch $$(uname -m) -R)
SANITIZER_ENV := ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

.PHONY: check-asan check-tsan check-fuzz check-valgrind fuzz-corpus

check-asan: build-asan
	env $(SANITIZER_ENV) $(NORANDOM) ctest --preset asan -j $(JOBS) $(CTEST_OTHERS)

check-tsan: build-tsan
	env $(SANITIZER_ENV) $(NORANDOM) ctest --preset tsan -j $(JOBS) $(CTEST_OTHERS)

check-fuzz:
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS) --target make_corpus $(addsuffix _fuzz,$(FUZZ_TARGETS))
	build/fuzz/fuzz/make_corpus --check fuzz/corpus
	@mkdir -p build/fuzz/artifacts
	@set -e; for t in $(FUZZ_TARGETS); do \
	  rm -rf build/fuzz/run/$$t; mkdir -p build/fuzz/run/$$t; \
	  cp fuzz/corpus/$$t/* build/fuzz/run/$$t/; \
	  echo "check-fuzz: $${t}_fuzz for $(FUZZ_SECONDS) s"; \
	  if ! $(NORANDOM) build/fuzz/fuzz/$${t}_fuzz \
	      -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=$(FUZZ_RSS_MB) \
	      -timeout=$(FUZZ_TIMEOUT) -print_final_stats=1 \
	      -artifact_prefix=build/fuzz/artifacts/$$t- \
	      build/fuzz/run/$$t $$(test -d fuzz/regressions/$$t && echo fuzz/regressions/$$t) \
	      >build/fuzz/$$t.log 2>&1; then \
	    tail -n 60 build/fuzz/$$t.log; \
	    echo "check-fuzz: $${t}_fuzz found a failing input (build/fuzz/artifacts)" >&2; \
	    exit 1; \
	  fi; \
	  grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added|stat::peak_rss_mb)' build/fuzz/$$t.log; \
	done

check-valgrind: build-i386
	cmake -DBUILD_DIR=build/i386 -P mk/memcheck.cmake

# Rewrites the committed seed corpus from fuzz/make_corpus.cpp.
fuzz-corpus:
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS) --target make_corpus
	rm -rf fuzz/corpus
	build/fuzz/fuzz/make_corpus fuzz/corpus

CHECK_STEPS += check-asan check-tsan check-fuzz check-valgrind

# Line and branch coverage of the library under the test suite, which
# replays the seed corpus and the regressions (not a step of make check).
# COVERAGE_FUZZ_DIR=DIR replays DIR/corpus/TARGET and DIR/regressions/TARGET
# instead, e.g. a corpus grown by a long fuzzing run.
coverage:
	cmake -S . -B build/coverage -DCMAKE_BUILD_TYPE=Debug -DRAS_BENCH=OFF \
	  -DCMAKE_C_FLAGS=--coverage -DCMAKE_CXX_FLAGS=--coverage \
	  -DCMAKE_EXE_LINKER_FLAGS=--coverage -DCMAKE_SHARED_LINKER_FLAGS=--coverage >/dev/null
	cmake --build build/coverage -j $(JOBS)
	find build/coverage -name '*.gcda' -delete
	-env $(if $(COVERAGE_FUZZ_DIR),RAS_FUZZ_DIR=$(abspath $(COVERAGE_FUZZ_DIR))) \
	  ctest --test-dir build/coverage -j $(JOBS) >build/coverage/ctest.log 2>&1
	@tail -n 3 build/coverage/ctest.log
	cd build/coverage && gcov -b -o CMakeFiles/zavov_ras.dir/src/zavov_ras.cpp.gcno \
	  $(CURDIR)/src/zavov_ras.cpp | sed -n "/zavov_ras.cpp'/,/^$$/p"

.PHONY: coverage
