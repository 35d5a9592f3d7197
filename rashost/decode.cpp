#include "decode.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "host/system/buffered.h"
#include "host/system/files.h"

namespace rashost {

namespace {
// The buffer the filter's reads are served from.
constexpr size_t kReadBuffer = size_t(1) << 16;
}  // namespace

int exitStatus(ras::Code code) {
    switch (code) {
    case ras::Code::NoInstanceRecord:
    case ras::Code::OpenRefused:
    case ras::Code::StreamNotEnded:
    case ras::Code::ReadBehind:
    case ras::Code::StoppedDelivering: return kExitFilter;
    default: return kExitInput;
    }
}

std::vector<ras::Portability> Report::portability() const {
    if (ras::screen(header, fileSize)) return {};
    return ras::portability(header, fileSize, description().height, lineCount());
}

std::vector<std::string> Report::portabilityCodes() const {
    std::vector<std::string> codes;
    for (const ras::Portability &p : portability()) codes.push_back(p.code);
    return codes;
}

Input::~Input() {
    // Descriptor 0, used directly when standard input is a regular file, is not owned and stays
    // open.
    if (ownFd_ && fd_ >= 0) close(fd_);
}

namespace {

// A file for spilled standard input that has no name from the start
// (O_TMPFILE), or loses it at once where the file system cannot do that.
int anonymousFile(std::string *where) {
    const char *tmp = getenv("TMPDIR");
    std::string dir = tmp && *tmp ? tmp : "/tmp";
    *where = dir;
    int fd = -1;
#ifdef O_TMPFILE
    fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
#endif
    std::string name = dir + "/.rashost-stdin.XXXXXX";
    // mkostemp replaces the X's in place, so it needs a writable, NUL-terminated copy of the name,
    // which unlink then uses.
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    fd = mkostemp(buf.data(), O_CLOEXEC);
    if (fd >= 0) unlink(buf.data());
    return fd;
}

}  // namespace

bool Input::readStdin(Error *error) {
    // The failures name the system's reason and, for a temporary file, its
    // folder.
    auto fail = [&](ras::Code code, int err, const std::string &folder = {}) {
        error->code = kExitInput;
        error->message = ras::text(folder.empty() ? ras::Message(code, {}, {strerror(err)})
                                                  : ras::Message(code, {}, {folder, strerror(err)}));
        return false;
    };
    // Standard input that is a regular file at its start is read where it is.
    struct stat st;
    if (fstat(STDIN_FILENO, &st) != 0) return fail(ras::Code::CannotRead, errno);
    if (S_ISREG(st.st_mode) && lseek(STDIN_FILENO, 0, SEEK_CUR) == 0) {
        fd_ = STDIN_FILENO;
        return true;
    }
    // Otherwise into memory (a file that lives in memory, so that it maps
    // like any other), then past the limit into a file on disk.
    fd_ = memfd_create("rashost-stdin", MFD_CLOEXEC);
    if (fd_ < 0) return fail(ras::Code::StdinNoMemory, errno);
    ownFd_ = true;
    held_ = true;
    uint64_t limit = kStdinInMemory;
    Error setting;
    if (!stdinMemory(&limit, &setting)) {
        error->code = kExitInput;
        error->message = setting.message;
        return false;
    }
    bool inMemory = true;
    uint64_t total = 0;
    std::vector<uint8_t> buf(size_t(1) << 20);
    for (;;) {
        ssize_t n = read(STDIN_FILENO, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(ras::Code::CannotRead, errno);
        if (n == 0) break;
        if (inMemory && total + uint64_t(n) > limit) {
            std::string dir;
            int spill = anonymousFile(&dir);
            if (spill < 0) return fail(ras::Code::TemporaryNotMade, errno, dir);
            // The bytes so far move from memory to the file.
            std::vector<uint8_t> part(size_t(1) << 20);
            for (uint64_t at = 0; at < total;) {
                ssize_t m = pread(fd_, part.data(), part.size(), off_t(at));
                if (m < 0 && errno == EINTR) continue;
                int err = m <= 0 ? (m < 0 ? errno : EIO) : ras::writeAll(spill, part.data(), size_t(m));
                if (err) {
                    close(spill);
                    return fail(ras::Code::TemporaryNotWritten, err, dir);
                }
                at += uint64_t(m);
            }
            close(fd_);
            fd_ = spill;
            inMemory = false;
        }
        if (int err = ras::writeAll(fd_, buf.data(), size_t(n)))
            return fail(inMemory ? ras::Code::StdinNoMemory : ras::Code::TemporaryWrite, err);
        total += uint64_t(n);
    }
    return true;
}

bool Input::stdinMemory(uint64_t *bytes, Error *error) {
    *bytes = kStdinInMemory;
    const ras::Status set = ras::environmentNumber(
        ras::Code::StdinMemorySetting, getenv("RASHOST_STDIN_MEMORY"), 0, UINT64_MAX, bytes);
    return set.ok() || error->fail(kExitUsage, set);
}

bool Input::changed() const {
    if (held_ || fd_ < 0) return false;
    struct stat now;
    if (fstat(fd_, &now) != 0) return true;
    return now.st_size != stat_.st_size || now.st_mtim.tv_sec != stat_.st_mtim.tv_sec ||
           now.st_mtim.tv_nsec != stat_.st_mtim.tv_nsec ||
           now.st_ctim.tv_sec != stat_.st_ctim.tv_sec ||
           now.st_ctim.tv_nsec != stat_.st_ctim.tv_nsec;
}

bool Input::open(const std::string &path, Error *error) {
    path_ = path;
    auto fail = [&](int err) {
        error->code = kExitInput;
        error->message = strerror(err);
        return false;
    };
    if (isStdin()) {
        if (!readStdin(error)) return false;
    } else {
        // Without blocking: a FIFO's open would wait for a writer for ever.
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd_ < 0) return fail(errno);
        ownFd_ = true;
    }
    struct stat &st = stat_;
    if (fstat(fd_, &st) != 0) return fail(errno);
    if (S_ISDIR(st.st_mode)) return fail(EISDIR);
    if (!isStdin() && !S_ISREG(st.st_mode)) {
        error->code = kExitInput;
        error->message = ras::text(ras::Message{ras::Code::NotRegularFile, {}});
        return false;
    }
    size_ = uint64_t(st.st_size);
    // A small file in one read, for every pass; a larger one's header.
    whole_.clear();
    if (S_ISREG(st.st_mode) && size_ <= kHeldWhole) whole_.resize(size_t(size_));
    uint8_t head[32] = {};
    uint8_t *into = whole_.empty() ? head : whole_.data();
    const size_t want = whole_.empty() ? sizeof head : whole_.size();
    size_t got = 0;
    while (got < want) {
        ssize_t n = pread(fd_, into + got, want - got, off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        if (n == 0) break;
        got += size_t(n);
    }
    if (!whole_.empty()) {
        whole_.resize(got);  // what the file held when it was read
        size_ = got;
    }
    header_ = ras::readHeader(into, got);
    return true;
}

bool decodeFile(const ras::Filter &filter, const std::string &path,
                const DecodeOptions &options, LineConsumer *consumer,
                Report *report, Error *error) {
    Input input;
    // The report is reset on failure too, so one reused from an earlier file shows nothing of it.
    if (!input.open(path, error)) {
        *report = Report{};
        report->path = path;
        return false;
    }
    return decodeFile(filter, input, options, consumer, report, error);
}

namespace {

// Hands the delivered lines to the consumer.
class ConsumerSink : public ras::LineSink {
public:
    ConsumerSink(LineConsumer *consumer, Error *error) : consumer_(consumer), error_(error) {}
    bool line(const uint8_t *line, uint32_t lineSize) override {
        return consumer_->line(line, lineSize, error_);
    }

private:
    LineConsumer *consumer_;
    Error *error_;
};

}  // namespace

bool decodeFile(const ras::Filter &filter, const Input &input,
                const DecodeOptions &options, LineConsumer *consumer,
                Report *report, Error *error) {
    *report = Report{};
    report->path = input.path();

    // The filter's offsets are 32-bit: a larger file is refused before any
    // work.
    if (input.size() > uint64_t(INT32_MAX))
        return error->fail(kExitInput, ras::text(ras::Message{ras::Code::DataBeyond2GiB, {}}));

    // The handle the filter gets: a buffered file over the descriptor, read
    // with pread (a mapping would fault on a file cut short meanwhile), or
    // the bytes of a small file read whole once for every pass.
    ras::BufferedFdFile buffered(input.fd(), input.whole().empty() ? kReadBuffer : 1);
    if (!input.whole().empty()) {
        buffered.held = input.whole().data();
        buffered.heldLength = input.whole().size();
    }
    HostFile *file = buffered.handle();

    ras::DecodeSettings settings;
    settings.user2 = kUser2;
    settings.stopEvery = options.stopEvery;
    settings.trace = options.trace;
    settings.runRefused = true;  // info and trace show what the filter makes of it
    ras::DecodeContext context(filter.rtns(), std::move(settings));
    context.setFile(file, input.size(), input.header());
    ConsumerSink sink(consumer, error);
    auto gather = [&] {
        static_cast<ras::StreamFacts &>(*report) = context.facts();
        report->account = context.account();
    };
    ras::Progress p = context.step();
    if (p == ras::Progress::Described) {
        gather();
        if (consumer && report->imageInfoSeen && !consumer->begin(*report, context, error)) {
            context.abandon();
            gather();
            return false;
        }
        if (consumer) context.setLineSink(&sink);
        p = context.step();
    }
    gather();

    if (p == ras::Progress::Stopped) {  // the consumer set the error
        if (!error->set()) error->fail(kExitOutput, ras::Code::RowsNotTaken);
        return false;
    }
    if (p == ras::Progress::Failed) {
        const ras::Message &m = report->account.refusal;
        return error->fail(exitStatus(m.code), ras::text(m));
    }
    return true;
}

}  // namespace rashost
