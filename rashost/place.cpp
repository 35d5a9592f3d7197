/*
 * Opens the folder an output goes into, marks the finished output with its input's identity, and
 * reads that mark back on a later look. putMark writes what markText formats; lookAtOutput reaches
 * the file through openFolder and hands the attribute to parseMark, so the two text functions must
 * agree on one format. liesUnder compares resolved folders and keeps its last answer per thread;
 * the rest share no state.
 */
#include "place.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <vector>

namespace rashost {

InputId inputId(const struct stat &st) {
    InputId id;
    id.dev = uint64_t(st.st_dev);
    id.ino = uint64_t(st.st_ino);
    id.size = uint64_t(st.st_size);
    id.sec = int64_t(st.st_mtim.tv_sec);
    id.nsec = int64_t(st.st_mtim.tv_nsec);
    return id;
}

// Device 5, inode 77, size 1200 and time 10 s 42 ns give "1 5 77 1200 10.000000042 whole". The
// nanoseconds are padded to nine digits because parseMark reads them as a plain integer.
std::string markText(const Mark &m) {
    char buf[160];
    snprintf(buf, sizeof buf, "1 %llu %llu %llu %lld.%09lld %s",
             (unsigned long long)m.input.dev, (unsigned long long)m.input.ino,
             (unsigned long long)m.input.size, (long long)m.input.sec, (long long)m.input.nsec,
             m.partial ? "partial" : "whole");
    return buf;
}

bool parseMark(const std::string &text, Mark *m) {
    unsigned long long dev, ino, size;
    long long sec, nsec;
    char what[16];
    int used = 0;
    // %n is not counted among the six fields; it records where the scan stopped, so text after the
    // last word is refused. %15s leaves room for the terminating null, and *m is untouched until
    // everything has passed.
    if (sscanf(text.c_str(), "1 %llu %llu %llu %lld.%9lld %15s%n", &dev, &ino, &size, &sec,
               &nsec, what, &used) != 6 ||
        size_t(used) != text.size())
        return false;
    std::string w = what;
    if (w != "partial" && w != "whole") return false;
    m->input.dev = dev;
    m->input.ino = ino;
    m->input.size = size;
    m->input.sec = sec;
    m->input.nsec = nsec;
    m->partial = w == "partial";
    return true;
}

void putMark(int fd, const Mark &mark) {
    std::string text = markText(mark);
    if (fsetxattr(fd, kMarkAttribute, text.data(), text.size(), 0) == 0) return;
    // Any failure to set the attribute leads here, not only a missing feature.
    if (mark.partial) return;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(mark.input.sec);
    times[1].tv_nsec = long(mark.input.nsec);
    (void)futimens(fd, times);
}

int openFolder(const std::string &path, const std::string &beneath, bool make,
               std::string *base) {
    size_t slash = path.rfind('/');
    *base = slash == std::string::npos ? path : path.substr(slash + 1);
    // The trailing slash is kept so that dir can match beneath: "out/a/b/" under "out/" starts at
    // i = 4 and opens "a", then "b".
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    bool below = !beneath.empty() && dir.compare(0, beneath.size(), beneath) == 0;
    if (!below) return open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int fd = open(beneath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    size_t i = beneath.size();
    while (fd >= 0 && i < dir.size()) {
        size_t end = dir.find('/', i);
        if (end == std::string::npos) end = dir.size();
        std::string part = dir.substr(i, end - i);
        i = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {  // never made by OutputNames; never climbed
            close(fd);
            errno = EPERM;
            return -1;
        }
        int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && make) {
            // EEXIST means someone else made the folder since the first try; the second openat
            // still refuses a link.
            if (mkdirat(fd, part.c_str(), 0777) == 0 || errno == EEXIST)
                next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        // A link to a folder and a link to anything else are both refused.
        if (next < 0 && errno == ENOTDIR) {
            struct stat st;
            if (fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                errno = ELOOP;
        }
        // close may overwrite errno, which the caller reads when the loop ends with -1.
        int err = errno;
        close(fd);
        errno = err;
        fd = next;
    }
    return fd;
}

void lookAtOutput(const std::string &path, const std::string &beneath, ExistingOutput *out) {
    *out = ExistingOutput{};
    std::string base;
    int dir = openFolder(path, beneath, false, &base);
    if (dir < 0) return;
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer.
    int fd = openat(dir, base.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat st;
    if (fd < 0) {
        // A file that cannot be read is there all the same, with no mark
        // that could be read.
        if (fstatat(dir, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
            out->exists = true;
            out->file = inputId(st);
            out->sec = int64_t(st.st_mtim.tv_sec);
            out->nsec = int64_t(st.st_mtim.tv_nsec);
        }
        close(dir);
        return;
    }
    close(dir);
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        out->exists = true;
        out->file = inputId(st);
        out->sec = int64_t(st.st_mtim.tv_sec);
        out->nsec = int64_t(st.st_mtim.tv_nsec);
        char buf[200];
        // markText yields at most 159 characters, so a mark fits; a longer attribute makes the
        // call fail and the file counts as unmarked.
        ssize_t n = fgetxattr(fd, kMarkAttribute, buf, sizeof buf - 1);
        if (n > 0) out->marked = parseMark(std::string(buf, size_t(n)), &out->mark);
    }
    close(fd);
}

std::string realFolder(const std::string &dir) {
    char *r = realpath(dir.c_str(), nullptr);
    if (!r) return "";
    std::string s = r;
    free(r);
    return s;
}

bool liesUnder(const std::string &path, const std::string &realDir) {
    if (realDir.empty()) return false;
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    // The inputs of a batch come folder after folder: each thread keeps the
    // answer for the last folder it resolved.
    thread_local std::string lastDir, lastReal;
    // dir is never empty, so a thread's first call always resolves it.
    if (dir != lastDir) {
        lastDir = dir;
        lastReal = realFolder(dir);
    }
    const std::string &real = lastReal;
    if (real.empty()) return false;
    if (realDir == "/") return true;
    // The slash test keeps "/a/out2" from passing as a folder under "/a/out". The root is handled
    // above because its own slash is already the last character compared.
    return real == realDir ||
           (real.size() > realDir.size() && real.compare(0, realDir.size(), realDir) == 0 &&
            real[realDir.size()] == '/');
}

}  // namespace rashost
