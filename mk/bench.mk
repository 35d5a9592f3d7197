# Decoding and writing benchmarks.  `make bench` runs Google Benchmark in both builds,
# the 32-bit contract build first; BENCH_ARGS passes flags (e.g.
# BENCH_ARGS=--benchmark_filter=rle).  `make check` only proves that the
# benchmark builds and runs: one short pass over one case, its lines checked.
# bench/compare (run by hand) sets the figures against other decoders.
# bench/compare-png sets rashost's PNG beside Pillow, ImageMagick and
# netpbm on three 4000 x 3000 pictures (sizes, times, a peak of memory).
# bench/batch, the last step of `make bench`, times a batch of 2,000 small
# files to PNG against GNU parallel with ImageMagick and with netpbm.

BENCH_ARGS ?=
BENCH_PRESETS := i386 native

.PHONY: bench deps-bench check-bench

deps-bench:
	scripts/install-deps build i386 bench

bench: deps-bench $(addprefix build-,$(BENCH_PRESETS))
	@set -e; for p in $(BENCH_PRESETS); do \
	  echo "== ras_bench ($$p, $$(nproc) cores)"; \
	  build/$$p/bench/ras_bench $(BENCH_ARGS); \
	  echo "== ras_encode_bench ($$p)"; \
	  build/$$p/bench/ras_encode_bench $(BENCH_ARGS); \
	done
	bench/compare-png
	bench/batch

check-bench: deps-check $(addprefix build-,$(BENCH_PRESETS))
	@set -e; for p in $(BENCH_PRESETS); do \
	  build/$$p/bench/ras_bench --benchmark_min_time=0.001 \
	    --benchmark_filter='^(decode/.*|memcpy/raw8)$$'; \
	  build/$$p/bench/ras_encode_bench --benchmark_min_time=0.001; \
	done

CHECK_STEPS += check-bench
