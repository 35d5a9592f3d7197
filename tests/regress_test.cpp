// Every fuzz input that ever failed (fuzz/regressions/) and every seed of the
// fuzz corpus (fuzz/corpus/) replayed through the fuzzers' own host, with
// the same checks: the order of the routine calls, lines inside the
// allocated lineBuf, an end within bounded calls, reads and lines, and the
// lines of a run that never stops.  Under the asan preset the sanitizers
// watch every replay; under valgrind, memcheck does.
//
// The directories are found beside this file; RAS_FUZZ_DIR overrides them.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/encode_check.h"
#include "fuzz/harness.h"
#include "host/system/loader.h"
#include "tests/support.h"

namespace fs = std::filesystem;

namespace {

fs::path fuzzDir() {
    const char *env = getenv("RAS_FUZZ_DIR");
    if (env && *env) return env;
    return fs::path(__FILE__).parent_path().parent_path() / "fuzz";
}

std::vector<fs::path> inputs(const fs::path &dir) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec))
        if (e.is_regular_file() && e.path().filename().string()[0] != '.')
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<uint8_t> bytes(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A decoder that loops without calling the host is caught by no check of
// the harness: a replay that takes longer than RAS_REPLAY_SECONDS (120) names
// its input and ends the test program.
char replaying[4096];

void onAlarm(int) {
    const char head[] = "regress_test: replay did not finish: ";
    (void)!write(2, head, sizeof head - 1);
    (void)!write(2, replaying, strlen(replaying));
    (void)!write(2, "\n", 1);
    _exit(3);
}

unsigned replaySeconds() {
    const char *env = getenv("RAS_REPLAY_SECONDS");
    return env && atoi(env) > 0 ? unsigned(atoi(env)) : 120u;
}

using Check = std::string (*)(rasfuzz::GetRtnsFn, const uint8_t *, size_t,
                              bool);

struct Replay : testing::TestWithParam<const char *> {
    ras::Filter filter;
    void SetUp() override {
        if (std::string why = rastest::decoderVersionMissing(); !why.empty())
            GTEST_SKIP() << why;
        ASSERT_TRUE(filter.load(ras::filterPath(RAS_FILTER_PATH)))
            << filter.status().message().detail[0];
    }
    // Replays every input of dir; returns how many there were.
    size_t replay(const fs::path &dir, Check check) {
        size_t n = 0;
        for (const fs::path &p : inputs(dir)) {
            std::vector<uint8_t> in = bytes(p);
            snprintf(replaying, sizeof replaying, "%s", p.c_str());
            signal(SIGALRM, onAlarm);
            alarm(replaySeconds());
            std::string failure =
                check(filter.exports().VwGetRtns, in.data(), in.size(), false);
            alarm(0);
            EXPECT_EQ(failure, "") << p.string();
            ++n;
        }
        return n;
    }
};

Check checkOf(const std::string &target) {
    return target == "stream" ? &rasfuzz::checkStream
           : target == "save" ? &rasfuzz::checkSave
                              : &rasfuzz::checkEncode;
}

TEST_P(Replay, SeedCorpus) {
    std::string target = GetParam();
    size_t n = replay(fuzzDir() / "corpus" / target, checkOf(target));
    // An empty or missing corpus would make this test pass on nothing.
    EXPECT_GT(n, 10u) << "no seed corpus in " << (fuzzDir() / "corpus" / target);
}

TEST_P(Replay, Regressions) {
    std::string target = GetParam();
    replay(fuzzDir() / "regressions" / target, checkOf(target));
}

INSTANTIATE_TEST_SUITE_P(Fuzz, Replay, testing::Values("stream", "save", "encode"),
                         [](const auto &info) { return std::string(info.param); });

}  // namespace
