#include "report.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <cstdio>

#ifndef RASHOST_VERSION
#define RASHOST_VERSION "unknown"
#endif

#include "json.h"

namespace rashost {

namespace {

std::string jsonList(const std::vector<std::string> &items) {
    // The comma goes before each item but the first, so an empty list comes out as [].
    std::string s = "[";
    for (size_t i = 0; i < items.size(); i++) {
        if (i) s += ',';
        s += jsonString(items[i]);
    }
    return s + "]";
}

// Whether the file is empty or its last byte is a newline (what cannot be
// read counts as a newline: nothing is added).
bool endsWithNewline(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return true;
    char last = '\n';
    return pread(fd, &last, 1, st.st_size - 1) != 1 || last == '\n';
}

}  // namespace

std::string reportLine(const ReportEntry &e) {
    char ms[32];
    snprintf(ms, sizeof ms, "%.3f", e.ms);
    std::string s = "{\"input\":" + jsonString(e.input);
    s += ",\"output\":" + (e.output.empty() ? std::string("null") : jsonString(e.output));
    s += ",\"status\":" + jsonString(e.status);
    s += ",\"message\":" + (e.message.empty() ? std::string("null") : jsonString(e.message));
    s += ",\"notes\":" + jsonList(e.notes);
    s += ",\"portability\":" + jsonList(e.portability);
    s += ",\"bytesRead\":" + std::to_string(e.bytesRead);
    s += ",\"bytesWritten\":" + std::to_string(e.bytesWritten);
    s += std::string(",\"ms\":") + ms;
    auto orNull = [](const std::string &v) { return v.empty() ? std::string("null") : jsonString(v); };
    auto idOrNull = [](const char *v) { return v ? jsonString(v) : std::string("null"); };
    s += ",\"run\":" + orNull(e.run);
    s += ",\"started\":" + orNull(e.started);
    s += ",\"inputFormat\":" + idOrNull(e.inputFormat);
    s += ",\"outputFormat\":" + idOrNull(e.outputFormat);
    s += ",\"inputSha256\":" + orNull(e.inputSha256);
    s += ",\"outputSha256\":" + orNull(e.outputSha256);
    s += ",\"pixelsSha256\":" + orNull(e.pixelsSha256);
    s += std::string(",\"verified\":") + (e.verified ? "true" : "false");
    return s + "}\n";
}

std::string reportRunLine(const std::string &run, const std::vector<std::string> &command,
                          const std::string &started) {
    return "{\"run\":" + jsonString(run) + ",\"rashost\":" + jsonString(RASHOST_VERSION) +
           ",\"command\":" + jsonList(command) + ",\"started\":" + jsonString(started) + "}\n";
}

std::string utcNow() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm t;
    gmtime_r(&now.tv_sec, &t);
    char s[96];
    snprintf(s, sizeof s, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900, t.tm_mon + 1,
             t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, int(now.tv_nsec / 1000000));
    return s;
}

std::string runId(const std::string &started) {
    std::string id;
    for (char c : started)
        if (c != '-' && c != ':' && c != '.') id += c;
    return id + "-" + std::to_string(getpid());
}

ReportFile::~ReportFile() {
    // owned_ stays false for "-", so standard output is left open for the rest of the program.
    if (owned_) close(fd_);
}

bool ReportFile::open(const std::string &path, Error *error) {
    if (path == "-") {
        fd_ = STDOUT_FILENO;
        return true;
    }
    // Read as well, for its last byte; a report that may only be written is
    // appended to as it is.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno == EACCES)
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd_ < 0) return error->fail(kExitOutput, strerror(errno));
    owned_ = true;
    newlineFirst_ = !endsWithNewline(fd_);
    return true;
}

bool ReportFile::append(const std::string &entry, Error *error) {
    // The newline that ends a cut line goes out with the first entry, in
    // the same write.
    const std::string line = newlineFirst_.exchange(false) ? "\n" + entry : entry;
    for (;;) {
        ssize_t n = write(fd_, line.data(), line.size());
        if (n == ssize_t(line.size())) return true;
        if (n < 0 && errno == EINTR) continue;
        // A line written in part cannot be finished by a second write
        // without letting another writer's line in between.
        return error->fail(kExitOutput, n < 0 ? strerror(errno) : "a line was written only in part");
    }
}

}  // namespace rashost
