#include "decode.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "host/buffered.h"
#include "host/driver.h"
#include "host/live.h"
#include "host/mapped.h"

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

namespace {

using TraceFn = std::function<void(const std::string &)>;

std::string hex32(uint32_t v) {
    char buf[16];
    snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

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
    (*t->trace)(*t->phase + ": file read(" + std::to_string(count) + ") -> " +
                std::to_string(*got) + ", status " + std::to_string(status));
    return status;
}

int32_t traceSeek(HostFile *f, uint32_t origin, int32_t offset) {
    TraceFile *t = traceOwner(f);
    int32_t status = t->inner->ops->seek(t->inner, origin, offset);
    (*t->trace)(*t->phase + ": file seek(" + std::to_string(origin) + ", " +
                std::to_string(offset) + ") -> status " + std::to_string(status));
    return status;
}

int32_t traceTell(HostFile *f, int32_t *pos) {
    TraceFile *t = traceOwner(f);
    int32_t status = t->inner->ops->tell(t->inner, pos);
    std::string s = *t->phase + ": file tell -> status " + std::to_string(status);
    if (status == 0) s += ", position " + std::to_string(*pos);
    (*t->trace)(s);
    return status;
}

const HostFileOps kTraceOps = {nullptr, traceRead, nullptr, traceSeek, traceTell};

int32_t be32(const uint8_t *p) {
    return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
}

// Closes the descriptor on every way out.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

bool decodeFile(const ras::Filter &filter, const std::string &path,
                const DecodeOptions &options, LineConsumer *consumer,
                Report *report, Error *error) {
    Report &rep = *report;
    rep = Report{};
    rep.path = path;
    auto fail = [&](int code, std::string message) {
        if (!error->set()) {
            error->code = code;
            error->message = std::move(message);
        }
        return false;
    };

    // Recognition: open the file and look for the magic number.
    Fd fd;
    fd.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd.fd < 0) return fail(kExitInput, strerror(errno));
    struct stat st;
    if (fstat(fd.fd, &st) != 0) return fail(kExitInput, strerror(errno));
    if (S_ISDIR(st.st_mode)) return fail(kExitInput, strerror(EISDIR));
    rep.fileSize = uint64_t(st.st_size);
    uint8_t head[32] = {};
    size_t got = 0;
    while (got < sizeof head) {
        ssize_t n = pread(fd.fd, head + got, sizeof head - got, off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(kExitInput, strerror(errno));
        if (n == 0) break;
        got += size_t(n);
    }
    SunHeader &h = rep.header;
    h.bytes = got;
    h.magic = uint32_t(be32(head));
    h.width = be32(head + 4);
    h.height = be32(head + 8);
    h.depth = be32(head + 12);
    h.length = be32(head + 16);
    h.type = be32(head + 20);
    h.mapType = be32(head + 24);
    h.mapLength = be32(head + 28);
    if (got < 4 || h.magic != kSunMagic)
        return fail(kExitInput, "not a Sun raster file (no magic number 0x59a66a95)");

    // The handle the filter gets: the file mapped into memory, or where it
    // cannot be mapped (a pipe, say) a buffered file over the descriptor;
    // with a trace, a wrapper around that which prints each operation.
    ras::MappedFile mapped;
    std::optional<ras::BufferedFdFile> buffered;
    HostFile *file = nullptr;
    if (mapped.map(fd.fd)) {
        file = mapped.handle();
    } else {
        buffered.emplace(fd.fd);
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
    if (!stream.alloc(kUser2)) return fail(kExitFilter, "VwAllocProc gave no instance record");
    recorder.registerLive(rtns, stream.proc());
    trace("setup: VwAllocProc, VwLocalUp, VwSetSoRtn(5, 18, 26-30), VwSetUser(" +
          hex32(recorder.key()) + ", " + hex32(kUser2) + ")");

    phase = "open";
    rep.openResult = stream.open(RAS_FILE_ID, true);
    rep.fileInfo = stream.fileInfo();
    {
        FileInfo &fi = rep.fileInfo;
        fi.formatName[sizeof fi.formatName - 1] = '\0';
        char buf[128];
        snprintf(buf, sizeof buf, "open: VwStreamOpen(%d) -> %d; FileInfo %d, 0x%x, \"%s\"",
                 RAS_FILE_ID, rep.openResult, fi.fileKind, unsigned(fi.fileFlags),
                 rep.openResult == 0 ? fi.formatName : "");
        trace(buf);
    }
    if (rep.openResult != 0)
        return fail(kExitFilter, "VwStreamOpen refused file id 1559 (result " +
                                     std::to_string(rep.openResult) + ")");

    phase = "section";
    int32_t r = stream.section();
    trace("section: VwStreamSection -> " + std::to_string(r));

    // Every call that does not end the stream delivers at least one line,
    // and a line takes at least a few bytes of input; a filter that goes on
    // far beyond that is not ending the stream.
    const uint64_t maxReads = 512 * (rep.fileSize + 2);
    while (!stream.fileEnded() && !stopped) {
        if (stream.readCalls() >= maxReads) {
            fail(kExitFilter, "the filter did not end the stream after " +
                                  std::to_string(maxReads) + " VwStreamRead calls");
            break;
        }
        phase = "read " + std::to_string(stream.readCalls() + 1);
        r = stream.read();
        trace(phase + ": VwStreamRead -> " + std::to_string(r));
    }
    rep.readCalls = stream.readCalls();

    phase = "close";
    stream.close();
    trace("close: VwStreamClose");
    stream.free();
    trace("close: VwFreeProc");

    if (stopped) return false;  // the consumer set the error
    if (error->set()) return false;
    if (rep.imageInfoSeen) beginOnce();  // an image with no lines at all
    if (stopped) return false;
    return true;
}

}  // namespace rashost
