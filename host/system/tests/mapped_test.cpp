// The mapped file handle that rashost reads regular files through: what the
// filter sees of it must be what a plain file over the descriptor shows.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/system/mapped.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A temporary file holding the bytes, removed at the end of the test.
struct TempFile {
    std::string path;
    int fd = -1;
    explicit TempFile(const Bytes &bytes) {
        char name[] = "/tmp/rashost_mappedXXXXXX";
        fd = mkstemp(name);
        path = name;
        if (fd >= 0 && !bytes.empty()) {
            EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        }
    }
    ~TempFile() {
        if (fd >= 0) close(fd);
        unlink(path.c_str());
    }
};

int32_t readInto(ras::MappedFile &f, Bytes &out, uint32_t count) {
    out.assign(count + 8, 0xEE);
    int32_t got = -1;
    int32_t status = f.base.ops->read(f.handle(), out.data(), count, &got);
    EXPECT_GE(got, 0);
    EXPECT_EQ(out[size_t(count)], 0xEE) << "written past the count";
    out.resize(size_t(got < 0 ? 0 : got));
    return status;
}

TEST(MappedFile, ReadsSeeksAndTellsLikeTheFile) {
    Bytes bytes(300);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(i * 7);
    TempFile t(bytes);
    ras::MappedFile f;
    ASSERT_TRUE(f.map(t.fd)) << f.lastErrno;
    close(t.fd);  // the mapping outlives the descriptor
    t.fd = -1;
    const HostFileOps &ops = *f.base.ops;
    Bytes got;

    EXPECT_EQ(readInto(f, got, 128), 0);
    EXPECT_EQ(got, Bytes(bytes.begin(), bytes.begin() + 128));
    EXPECT_EQ(readInto(f, got, 128), 0);
    EXPECT_EQ(got, Bytes(bytes.begin() + 128, bytes.begin() + 256));
    // Short at the end, then nothing: the end of the data.
    EXPECT_EQ(readInto(f, got, 128), 0);
    EXPECT_EQ(got, Bytes(bytes.begin() + 256, bytes.end()));
    EXPECT_EQ(readInto(f, got, 128), 0);
    EXPECT_TRUE(got.empty());

    int32_t pos = -1;
    EXPECT_EQ(ops.tell(f.handle(), &pos), 0);
    EXPECT_EQ(pos, 300);
    EXPECT_EQ(ops.seek(f.handle(), 0, 5), 0);
    EXPECT_EQ(readInto(f, got, 3), 0);
    EXPECT_EQ(got, Bytes(bytes.begin() + 5, bytes.begin() + 8));
    EXPECT_EQ(ops.seek(f.handle(), 1, -8), 0);  // from here: back to 0
    EXPECT_EQ(ops.tell(f.handle(), &pos), 0);
    EXPECT_EQ(pos, 0);
    EXPECT_EQ(ops.seek(f.handle(), 2, -1), 0);  // from the end
    EXPECT_EQ(readInto(f, got, 10), 0);
    EXPECT_EQ(got, Bytes{bytes.back()});
    // Beyond the end is a place to be, with nothing to read there.
    EXPECT_EQ(ops.seek(f.handle(), 0, 5000), 0);
    EXPECT_EQ(readInto(f, got, 16), 0);
    EXPECT_TRUE(got.empty());
    // Before the start and unknown origins are refused and leave the
    // position alone.
    EXPECT_NE(ops.seek(f.handle(), 0, -1), 0);
    EXPECT_NE(ops.seek(f.handle(), 3, 0), 0);
    EXPECT_EQ(ops.tell(f.handle(), &pos), 0);
    EXPECT_EQ(pos, 5000);
}

TEST(MappedFile, RefusesWhatCannotBeMappedAndTakesEmptyFiles) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ras::MappedFile p;
    EXPECT_FALSE(p.map(fds[0]));
    EXPECT_NE(p.lastErrno, 0);
    close(fds[0]);
    close(fds[1]);

    ras::MappedFile closed;
    EXPECT_FALSE(closed.map(-1));

    TempFile empty(Bytes{});
    ras::MappedFile e;
    ASSERT_TRUE(e.map(empty.fd));
    Bytes got;
    EXPECT_EQ(readInto(e, got, 128), 0);
    EXPECT_TRUE(got.empty());
}

}  // namespace
