// The system's side of the host layer: the handle over a descriptor and
// the loader's errors.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <thread>

#include "tests/support.h"

namespace {

using namespace rastest;

TEST(FdFile, ReadsSeeksAndTellsARealFile) {
    char path[] = "/tmp/ras_host_testXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    Bytes bytes = rasFile(lineHeader(4, 1), hex("01020304 05060708"));
    // The write leaves the descriptor at the end of the file, so the decode below works only if
    // reading starts from offset 0.
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ras::FdFile f(fd);
    auto r = ras::runStream(rtns(), f.handle());
    EXPECT_TRUE(r.ended);
    // The eight data bytes must come back as two lines of four, in file order.
    EXPECT_EQ(readTrace(r.trace, r.readCalls), "L01020304 B L05060708 B S F");
    EXPECT_EQ(f.lastErrno, 0);

    Bytes back;
    EXPECT_TRUE(ras::readFileBytes(path, back).ok());
    EXPECT_EQ(back, bytes);
    close(fd);
    unlink(path);
    // The file is gone by now, so the same call must fail and name the path in its detail.
    ras::Status failed = ras::readFileBytes(path, back);
    EXPECT_EQ(failed.code(), ras::Code::CannotRead);
    EXPECT_NE(failed.message().detail[0].find(path), std::string::npos);

    ras::FdFile closed(-1);
    uint8_t buf[4];
    // Starts at 9 so that the 0 expected below proves the failing read stored a count, as
    // HostReadOp requires on every call.
    int32_t got = 9;
    EXPECT_NE(closed.base.ops->read(closed.handle(), buf, 4, &got), 0);
    EXPECT_EQ(got, 0);
    EXPECT_NE(closed.lastErrno, 0);
}

TEST(Loader, ReportsWhatFailed) {
    ras::Filter f;
    EXPECT_FALSE(f.load("/nonexistent/zavov_ras.so"));
    EXPECT_EQ(f.status().code(), ras::Code::FilterNotLoaded);
    EXPECT_NE(f.status().message().detail[0].find("/nonexistent/zavov_ras.so"), std::string::npos);
    EXPECT_FALSE(f.loaded());
    // A library without the filter's names.
    EXPECT_FALSE(f.load("libm.so.6"));
    // Naming the absent entry point tells this failure from a library that could not be opened.
    EXPECT_NE(f.status().message().detail[0].find("VwGetRtns"), std::string::npos) << f.status().message().detail[0];
    EXPECT_FALSE(f.load(""));

    setenv("RAS_FILTER", "/from/env.so", 1);
    EXPECT_EQ(ras::filterPath("/given.so"), "/from/env.so");
    // The variable wins over the argument while set; clearing it also keeps it from later tests in
    // this process.
    unsetenv("RAS_FILTER");
    EXPECT_EQ(ras::filterPath("/given.so"), "/given.so");
}

TEST(Loader, TwoCopiesShareNothingTheyMustNot) {
    ras::Filter second;
    ASSERT_TRUE(second.load(lib().path())) << second.status().message().detail[0];
    EXPECT_EQ(second.rtns().StreamRead, rtns().StreamRead);  // one library, loaded twice
    ras::Filter moved(std::move(second));
    EXPECT_TRUE(moved.loaded());
    // A move must leave the source unloaded, while the target can still look up symbols.
    EXPECT_FALSE(second.loaded());
    EXPECT_NE(moved.symbol("VwGetInfo"), nullptr);
}

}  // namespace
