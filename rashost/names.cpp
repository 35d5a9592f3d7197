/*
 * Hands out the names of a list one at a time from a single block of buffer. next copies bytes up
 * to the separator and calls fill when begin_ meets end_, so a name may be pieced together from
 * several blocks. End of file and a read error both stick: fill then reads no more, and error()
 * tells the two apart.
 */
#include "names.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace rashost {

namespace {
constexpr size_t kBlock = 64 * 1024;
}

NameList::NameList(int fd, std::string label, char separator)
    : fd_(fd), label_(std::move(label)), separator_(separator), buf_(new char[kBlock]) {}

NameList::~NameList() {
    if (fd_ > STDERR_FILENO) close(fd_);
}

std::unique_ptr<NameList> NameList::open(const std::string &path, char separator,
                                         Error *error) {
    if (path == "-") return std::make_unique<NameList>(STDIN_FILENO, "standard input", separator);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return error->fail(kExitInput, strerror(errno)), nullptr;
    return std::make_unique<NameList>(fd, path, separator);
}

bool NameList::fill() {
    if (eof_ || error_.set()) return false;
    for (;;) {
        ssize_t n = read(fd_, buf_.get(), kBlock);
        if (n > 0) {
            begin_ = 0;
            end_ = size_t(n);
            return true;
        }
        if (n == 0) {
            eof_ = true;
            return false;
        }
        // A signal interrupted the read before any byte came; nothing is lost by asking again.
        if (errno == EINTR) continue;
        error_.fail(kExitInput, strerror(errno));
        return false;
    }
}

bool NameList::next(std::string *name, bool *tooLong) {
    name->clear();
    *tooLong = false;
    const size_t most = PATH_MAX - 1;  // bytes, without the terminating NUL
    for (;;) {
        if (begin_ == end_ && !fill()) {
            // The last name may lack its separator; a read error ends the
            // list without a name that may be cut short.
            if (error_.set()) return false;
            if (!name->empty()) return true;
            return false;
        }
        const char *start = buf_.get() + begin_;
        const void *hit = memchr(start, separator_, end_ - begin_);
        size_t len = hit ? size_t(static_cast<const char *>(hit) - start) : end_ - begin_;
        if (!*tooLong) {
            // With a PATH_MAX of 4096, a name already holding 4000 bytes has room for 95: a
            // further piece of 200 adds 95 and sets *tooLong.
            size_t room = most - std::min(most, name->size());
            name->append(start, std::min(len, room));
            if (len > room) *tooLong = true;
        }
        if (!hit) {
            begin_ = end_;
            continue;
        }
        begin_ += len + 1;
        // Two separators in a row leave the name empty, and the loop goes on to the next one.
        if (!name->empty()) return true;
    }
}

}  // namespace rashost
