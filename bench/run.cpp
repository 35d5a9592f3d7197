#include "run.h"

#include <benchmark/benchmark.h>

#include <iostream>
#include <streambuf>
#include <string>

namespace rasbench {

namespace {

// The console context names the build type of the Google Benchmark library
// itself: Debian's is built without NDEBUG, and it then warns "Library was
// built as DEBUG. Timings may be affected." although the code timed is the
// project's own, built as RAS_BENCH_BUILD_TYPE says.  This stream passes the
// context on line by line and puts that warning right.
class ContextNote : public std::streambuf {
public:
    explicit ContextNote(std::ostream &to) : to_(to) {}
    ~ContextNote() override { flushLine(); }

protected:
    int_type overflow(int_type c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        line_ += traits_type::to_char_type(c);
        if (c == '\n') flushLine();
        return c;
    }
    int sync() override {
        flushLine();
        to_.flush();
        return 0;
    }

private:
    void flushLine() {
        if (line_.find("Library was built as DEBUG") != std::string::npos)
            line_ = "Google Benchmark's library was built without NDEBUG; the code timed "
                    "is built as " RAS_BENCH_BUILD_TYPE ".\n";
        to_ << line_;
        line_.clear();
    }

    std::ostream &to_;
    std::string line_;
};

}  // namespace

size_t runBenchmarks() {
    // The reporter that the flags ask for (the library keeps it).
    benchmark::BenchmarkReporter *display = benchmark::CreateDefaultDisplayReporter();
    ContextNote note(display->GetErrorStream());
    std::ostream noted(&note);
    display->SetErrorStream(&noted);
    size_t ran = benchmark::RunSpecifiedBenchmarks(display);
    noted.flush();
    display->SetErrorStream(&std::cerr);
    return ran;
}

}  // namespace rasbench
