#include "out_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "host/system/files.h"
#include "temporaries.h"

namespace rashost {

namespace {
std::atomic<unsigned> createMode{0644};
constexpr size_t kBufferSize = size_t(1) << 20;
// Each write(2) but the last ends at a multiple of this in the file: the
// page cache takes whole aligned pages and folios faster than writes that
// start and end inside them.
constexpr uint64_t kWriteAlign = uint64_t(1) << 16;
}  // namespace

void setCreateMode(unsigned mode) { createMode = mode; }

OutFile::~OutFile() { abandon(); }

void OutFile::fail(ras::Code code, int err, const std::string &folder) {
    const std::string reason = err ? strerror(err) : "";
    error_.fail(kExitOutput, folder.empty() ? ras::Message(code, {}, {reason})
                                            : ras::Message(code, {}, {folder, reason}));
}

namespace {

// A name for a temporary file not yet in use, made of the prefix, eight
// letters and the suffix of place.h.
std::string temporaryName() {
    static std::atomic<uint64_t> counter{0};
    uint64_t n = counter.fetch_add(1) * 0x9e3779b97f4a7c15ull;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    static const uint64_t pid = uint64_t(getpid());
    n ^= pid << 32 ^ uint64_t(now.tv_nsec) ^ uint64_t(now.tv_sec) << 20;
    n ^= n >> 29;
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = kTemporaryPrefix;
    for (int i = 0; i < 8; i++) {
        name += letters[n % 36];
        n /= 36;
    }
    return name + kTemporarySuffix;
}

}  // namespace

bool OutFile::open(const std::string &path, bool makeFolders, const std::string &beneath) {
    path_ = path;
    if (!buf_) {
        buf_.reset(new uint8_t[kBufferSize]);
        capacity_ = kBufferSize;
    }
    used_ = 0;
    offset_ = 0;
    if (path == "-") {
        isStdout_ = true;
        fd_ = STDOUT_FILENO;
        off_t at = lseek(fd_, 0, SEEK_CUR);  // a pipe has no offset
        offset_ = at > 0 ? uint64_t(at) : 0;
        start_ = offset_;
        written_ = 0;
        struct stat st;
        int flags = fcntl(fd_, F_GETFL);
        stdoutSeekable_ = at >= 0 && flags >= 0 && !(flags & O_APPEND) &&
                          fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
        return true;
    }
    // The temporary file lives in the target's folder, so the final rename
    // stays within one file system.  The folders are made only for an
    // output about to be written, so that an input that fails leaves no
    // empty folder behind.
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    dir_ = openFolder(path, beneath, false, &base_);
    if (dir_ < 0 && errno == ENOENT && makeFolders) dir_ = openFolder(path, beneath, true, &base_);
    if (dir_ < 0) {
        int err = errno;
        std::string where = dir.empty() ? std::string(".") : dir;
        if (err == ELOOP) fail(ras::Code::CreateThroughLink, 0, where);
        else fail(ras::Code::CannotCreateIn, err, where);
        return false;
    }
    for (int attempt = 0; attempt < 100; attempt++) {
        std::string name = temporaryName();
        fd_ = createTemporary(dir_, name);
        if (fd_ >= 0) {
            temp_ = name;
            break;
        }
        if (errno != EEXIST) break;
    }
    if (fd_ < 0) {
        int err = errno;
        close(dir_);
        dir_ = -1;
        fail(ras::Code::CannotCreateIn, err, dir.empty() ? std::string(".") : dir);
        return false;
    }
    fchmod(fd_, createMode.load());
    start_ = 0;
    written_ = 0;
    return true;
}

void OutFile::expectSize(uint64_t size) {
    // Blocks set aside beyond the end of the file; the size grows only with
    // the writes.  File systems that cannot do this simply refuse.
    if (fd_ >= 0 && !isStdout_ && size > 0)
        (void)fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, off_t(size));
}

bool OutFile::flush() {
    if (failed()) {
        used_ = 0;
        return false;
    }
    // Up to the last aligned offset in the buffer; the bytes after it move
    // to the front and go out with the next write.
    size_t n = used_;
    uint64_t end = offset_ + used_;
    uint64_t aligned = end - end % kWriteAlign;
    if (aligned > offset_) n = size_t(aligned - offset_);
    if (int err = ras::writeAll(fd_, buf_.get(), n)) {
        fail(ras::Code::WriteError, err);
        used_ = 0;
        return false;
    }
    memmove(buf_.get(), buf_.get() + n, used_ - n);
    offset_ += n;
    used_ -= n;
    return true;
}

bool OutFile::write(const void *data, size_t size) {
    if (failed() || fd_ < 0) return false;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    while (size) {
        if (used_ == capacity_ && !flush()) return false;
        size_t n = std::min(size, capacity_ - used_);
        memcpy(buf_.get() + used_, p, n);
        advance(n);
        p += n;
        size -= n;
    }
    return true;
}

bool OutFile::rewrite(uint64_t at, const void *data, size_t size) {
    if (failed() || !canRewrite()) return false;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    uint64_t pos = start_ + at;
    // The part already flushed goes to the file, the rest into the buffer.
    while (size && pos < offset_) {
        size_t n = size_t(std::min<uint64_t>(size, offset_ - pos));
        ssize_t done = pwrite(fd_, p, n, off_t(pos));
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            fail(ras::Code::WriteError, done < 0 ? errno : EIO);
            return false;
        }
        p += done;
        pos += uint64_t(done);
        size -= size_t(done);
    }
    if (size) memcpy(buf_.get() + (pos - offset_), p, size);
    return true;
}

uint8_t *OutFile::reserve(size_t size) {
    if (failed() || fd_ < 0) return nullptr;
    if (used_ + size > capacity_) {
        if (!flush()) return nullptr;
        if (used_ + size > capacity_) {  // a row larger than the buffer
            size_t grown = used_ + size;
            std::unique_ptr<uint8_t[]> bigger(new uint8_t[grown]);
            memcpy(bigger.get(), buf_.get(), used_);
            buf_ = std::move(bigger);
            capacity_ = grown;
        }
    }
    return buf_.get() + used_;
}

void OutFile::advance(size_t size) {
    used_ += size;
    written_ += size;
}

std::string OutFile::temporaryPath() const {
    if (temp_.empty()) return "";
    size_t slash = path_.rfind('/');
    return (slash == std::string::npos ? std::string() : path_.substr(0, slash + 1)) + temp_;
}

bool OutFile::sync() {
    if (failed() || fd_ < 0) return false;
    if (int err = ras::writeAll(fd_, buf_.get(), used_)) {
        fail(ras::Code::WriteError, err);
        return false;
    }
    offset_ += used_;
    used_ = 0;
    return true;
}

bool OutFile::commit() {
    if (fd_ < 0) return false;
    bool ok = !failed();
    if (ok && used_) {
        if (int err = ras::writeAll(fd_, buf_.get(), used_)) {
            fail(ras::Code::WriteError, err);
            ok = false;
        }
    }
    used_ = 0;
    if (isStdout_) {
        fd_ = -1;
        return ok;
    }
    if (ok && haveMark_) putMark(fd_, mark_);
    if (close(fd_) != 0 && ok) {
        fail(ras::Code::WriteError, errno);
        ok = false;
    }
    fd_ = -1;
    // A link at the output's name is replaced, not written through.
    if (ok && renameat(dir_, temp_.c_str(), dir_, base_.c_str()) != 0) {
        fail(ras::Code::CannotRename, errno);
        ok = false;
    }
    if (!ok) unlinkat(dir_, temp_.c_str(), 0);
    forgetTemporary(dir_, temp_);
    close(dir_);
    dir_ = -1;
    temp_.clear();
    return ok;
}

void OutFile::abandon() {
    if (fd_ >= 0 && isStdout_ && !failed() && used_) {
        // What was made still goes out: standard output cannot be taken back.
        ras::writeAll(fd_, buf_.get(), used_);
    }
    used_ = 0;
    if (fd_ >= 0 && !isStdout_) {
        close(fd_);
        unlinkat(dir_, temp_.c_str(), 0);
        forgetTemporary(dir_, temp_);
        close(dir_);
        dir_ = -1;
    }
    fd_ = -1;
    temp_.clear();
}

}  // namespace rashost
