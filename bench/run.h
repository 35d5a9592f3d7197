// How the benchmark programs run what they registered.
#ifndef RAS_BENCH_RUN_H
#define RAS_BENCH_RUN_H

#include <cstddef>

namespace rasbench {

// benchmark::RunSpecifiedBenchmarks with the reporter the flags ask for,
// except that the console context states the build type of the code timed
// (RAS_BENCH_BUILD_TYPE) where Google Benchmark warns about its own.  The
// benchmarks run.
size_t runBenchmarks();

}  // namespace rasbench

#endif
