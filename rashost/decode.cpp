#include "decode.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "host/system/buffered.h"
#include "host/core/driver.h"
#include "host/core/live.h"
#include "host/system/mapped.h"

namespace rashost {

ImageLayout Report::layout() const {
    ImageLayout l;
    l.width = uint32_t(imageInfo.imageWidth);
    l.height = uint32_t(imageInfo.imageHeight);
    l.depth = imageInfo.bitsPerPixel;
    l.type = header.type;
    l.hasPalette = paletteSeen;
    l.palette = palette;
    return l;
}

ras::Description Report::description() const {
    ras::Description d;
    d.seen = imageInfoSeen;
    if (!imageInfoSeen) return d;
    d.width = uint32_t(imageInfo.imageWidth);
    d.height = uint32_t(imageInfo.imageHeight);
    d.depth = imageInfo.bitsPerPixel;
    return d;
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

namespace {

using TraceFn = std::function<void(const std::string &)>;

// A HostFile that prints each file operation the filter makes and passes it
// on to another.
struct TraceFile {
    HostFile base;  // first: &base is the handle
    HostFile *inner;
    const TraceFn *trace;
    const std::string *phase;
};

TraceFile *traceOwner(HostFile *f) { return reinterpret_cast<TraceFile *>(f); }

int32_t traceRead(HostFile *f, uint8_t *buf, uint32_t count, int32_t *got) {
    TraceFile *t = traceOwner(f);
    int32_t status = t->inner->ops->read(t->inner, buf, count, got);
    (*t->trace)(ras::traceFileRead(*t->phase, count, *got, status));
    return status;
}

int32_t traceSeek(HostFile *f, uint32_t origin, int32_t offset) {
    TraceFile *t = traceOwner(f);
    int32_t status = t->inner->ops->seek(t->inner, origin, offset);
    (*t->trace)(ras::traceFileSeek(*t->phase, origin, offset, status));
    return status;
}

int32_t traceTell(HostFile *f, int32_t *pos) {
    TraceFile *t = traceOwner(f);
    int32_t status = t->inner->ops->tell(t->inner, pos);
    (*t->trace)(ras::traceFileTell(*t->phase, status, *pos));
    return status;
}

const HostFileOps kTraceOps = {nullptr, traceRead, nullptr, traceSeek, traceTell};

}  // namespace

Input::~Input() {
    if (ownFd_ && fd_ >= 0) close(fd_);
}

namespace {

// Writes all of data to fd; 0, or the errno of the failure.
int writeAll(int fd, const uint8_t *data, size_t size) {
    while (size) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        data += n;
        size -= size_t(n);
    }
    return 0;
}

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
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    fd = mkostemp(buf.data(), O_CLOEXEC);
    if (fd >= 0) unlink(buf.data());
    return fd;
}

}  // namespace

bool Input::readStdin(Error *error) {
    auto fail = [&](std::string message, int err) {
        error->code = kExitInput;
        error->message = err ? message + ": " + strerror(err) : message;
        return false;
    };
    // Standard input that is a regular file at its start is read where it is.
    struct stat st;
    if (fstat(STDIN_FILENO, &st) != 0) return fail("cannot read", errno);
    if (S_ISREG(st.st_mode) && lseek(STDIN_FILENO, 0, SEEK_CUR) == 0) {
        fd_ = STDIN_FILENO;
        return true;
    }
    // Otherwise into memory (a file that lives in memory, so that it maps
    // like any other), then past the limit into a file on disk.
    fd_ = memfd_create("rashost-stdin", MFD_CLOEXEC);
    if (fd_ < 0) return fail("cannot hold standard input in memory", errno);
    ownFd_ = true;
    uint64_t limit = kStdinInMemory;
    if (const char *v = getenv("RASHOST_STDIN_MEMORY")) {
        char *end = nullptr;
        unsigned long long n = strtoull(v, &end, 10);
        if (*v && end && *end == '\0') limit = n;
    }
    bool inMemory = true;
    uint64_t total = 0;
    std::vector<uint8_t> buf(size_t(1) << 20);
    for (;;) {
        ssize_t n = read(STDIN_FILENO, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("cannot read", errno);
        if (n == 0) break;
        if (inMemory && total + uint64_t(n) > limit) {
            std::string dir;
            int spill = anonymousFile(&dir);
            if (spill < 0) return fail("cannot create a temporary file in " + dir, errno);
            // The bytes so far move from memory to the file.
            std::vector<uint8_t> part(size_t(1) << 20);
            for (uint64_t at = 0; at < total;) {
                ssize_t m = pread(fd_, part.data(), part.size(), off_t(at));
                if (m < 0 && errno == EINTR) continue;
                int err = m <= 0 ? (m < 0 ? errno : EIO) : writeAll(spill, part.data(), size_t(m));
                if (err) {
                    close(spill);
                    return fail("cannot write a temporary file in " + dir, err);
                }
                at += uint64_t(m);
            }
            close(fd_);
            fd_ = spill;
            inMemory = false;
        }
        if (int err = writeAll(fd_, buf.data(), size_t(n)))
            return fail(inMemory ? "cannot hold standard input in memory"
                                 : "cannot write a temporary file",
                        err);
        total += uint64_t(n);
    }
    return true;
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
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) return fail(errno);
        ownFd_ = true;
    }
    struct stat st;
    if (fstat(fd_, &st) != 0) return fail(errno);
    if (S_ISDIR(st.st_mode)) return fail(EISDIR);
    size_ = uint64_t(st.st_size);
    uint8_t head[32] = {};
    size_t got = 0;
    while (got < sizeof head) {
        ssize_t n = pread(fd_, head + got, sizeof head - got, off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        if (n == 0) break;
        got += size_t(n);
    }
    header_ = ras::readHeader(head, got);
    return true;
}

bool decodeFile(const ras::Filter &filter, const std::string &path,
                const DecodeOptions &options, LineConsumer *consumer,
                Report *report, Error *error) {
    Input input;
    if (!input.open(path, error)) {
        *report = Report{};
        report->path = path;
        return false;
    }
    return decodeFile(filter, input, options, consumer, report, error);
}

bool decodeFile(const ras::Filter &filter, const Input &input,
                const DecodeOptions &options, LineConsumer *consumer,
                Report *report, Error *error) {
    Report &rep = *report;
    rep = Report{};
    rep.path = input.path();

    // Recognition: the magic number.
    rep.fileSize = input.size();
    rep.header = input.header();
    const SunHeader &h = rep.header;
    if (!ras::hasMagic(h)) return error->fail(kExitInput, ras::text(ras::screen(h, rep.fileSize)));

    // The handle the filter gets: the file mapped into memory, or where it
    // cannot be mapped (a pipe, say) a buffered file over the descriptor;
    // with a trace, a wrapper around that which prints each operation.
    ras::MappedFile mapped;
    std::optional<ras::BufferedFdFile> buffered;
    HostFile *file = nullptr;
    if (mapped.map(input.fd())) {
        file = mapped.handle();
    } else {
        buffered.emplace(input.fd());
        file = buffered->handle();
    }
    std::string phase = "setup";
    TraceFile traceFile{{&kTraceOps}, file, &options.trace, &phase};
    HostFile *handle = options.trace ? &traceFile.base : file;
    auto trace = [&](const std::string &line) {
        if (options.trace) options.trace(line);
    };

    const FilterRtns &rtns = filter.rtns();
    ras::LiveRecorder recorder;
    recorder.copyLines = bool(options.trace);  // the trace shows checksums
    bool stopped = false;                      // the consumer gave up
    bool begun = false;
    bool lineOpen = false;                     // a line awaits its break
    const uint32_t every = options.stopEvery;
    recorder.breakAnswer = [&](size_t index) -> int32_t {
        if (stopped) return 1;
        return every && (index + 1) % every == 0 ? 1 : 0;
    };
    auto beginOnce = [&]() {
        if (begun || stopped || !consumer) return;
        begun = true;
        if (!consumer->begin(rep, error)) stopped = true;
    };
    recorder.onEvent = [&](const ras::Event &e) {
        if (options.trace) options.trace(ras::formatEvent(e));
        switch (e.id) {
        case RtnSectionType:
            rep.sectionTypeSeen = true;
            for (size_t i = 0; i < 3 && i < e.args.size(); i++)
                rep.sectionType[i] = int32_t(e.args[i]);
            break;
        case RtnImageInfo:
            if (e.bytes.size() == sizeof(ImageInfo)) {
                rep.imageInfoSeen = true;
                memcpy(&rep.imageInfo, e.bytes.data(), sizeof(ImageInfo));
            }
            break;
        case RtnPaletteBegin:
            rep.paletteSeen = true;
            rep.palette.clear();
            break;
        case RtnPaletteEntry:
            if (e.args.size() == 3)
                rep.palette.push_back({uint8_t(e.args[0]), uint8_t(e.args[1]), uint8_t(e.args[2])});
            break;
        case RtnScanLine:
            rep.linesDelivered++;
            lineOpen = true;
            beginOnce();
            if (!stopped && consumer &&
                !consumer->line(reinterpret_cast<const uint8_t *>(e.address), e.lineSize, error))
                stopped = true;
            break;
        case RtnBreak:
            if (e.isBreak(BreakScanLine)) {
                lineOpen = false;
                if (e.answer == 1) rep.stops++;
            } else if (e.isBreak(BreakSectionEnd)) {
                rep.sectionEnded = true;
                if (lineOpen) rep.lastLineIncomplete = true;
                lineOpen = false;
            } else if (e.isBreak(BreakFileEnd)) {
                rep.fileEnded = true;
            }
            break;
        }
    };

    ras::Stream stream(rtns, handle, recorder);
    if (!stream.alloc(kUser2)) return error->fail(kExitFilter, "VwAllocProc gave no instance record");
    recorder.registerLive(rtns, stream.proc());
    trace(ras::traceSetup(recorder.key(), kUser2));

    phase = "open";
    rep.openResult = stream.open(RAS_FILE_ID, true);
    rep.fileInfo = stream.fileInfo();
    rep.fileInfo.formatName[sizeof rep.fileInfo.formatName - 1] = '\0';
    trace(ras::traceOpen(rep.openResult, rep.fileInfo));
    if (rep.openResult != 0)
        return error->fail(kExitFilter,
                           ras::text(ras::Message{ras::Code::OpenRefused, {rep.openResult}}));

    phase = "section";
    int32_t r = stream.section();
    trace(ras::traceSection(r));

    const uint64_t maxReads = ras::maxStreamReads(rep.fileSize);
    while (!stream.fileEnded() && !stopped) {
        if (stream.readCalls() >= maxReads) {
            error->fail(kExitFilter, ras::text(ras::Message{ras::Code::StreamNotEnded,
                                                            {int64_t(maxReads)}}));
            break;
        }
        phase = ras::tracePhase(stream.readCalls() + 1);
        r = stream.read();
        trace(ras::traceRead(stream.readCalls(), r));
    }
    rep.readCalls = stream.readCalls();

    phase = "close";
    stream.close();
    trace(ras::traceClose());
    stream.free();
    trace(ras::traceFree());

    if (stopped) return false;  // the consumer set the error
    if (error->set()) return false;
    if (rep.imageInfoSeen) beginOnce();  // an image with no lines at all
    if (stopped) return false;
    return true;
}

}  // namespace rashost
