// The decode context: one Sun raster stream through the filter, for every
// host (rashost, the GTK loader, the browser viewer, the Qt plugin).
//
// It is the only place that calls the filter's entry points on a host's
// behalf.  It owns their order (VwAllocProc, VwLocalUp, the output
// routines, VwSetUser, VwStreamOpen, VwStreamSection, VwStreamRead up to
// maxStreamReads calls, VwStreamClose, VwFreeProc), the output routines and
// the facts they give (StreamFacts), the file account's decisions (screen,
// described, dataNotes: host/account.h) and the PictureBuilder, and it hands
// the host a finished account.  A host keeps only its own input, output and
// words.
//
// Standard C++ alone: no system calls, no dynamic loader.  It gets the
// filter as a FilterRtns table (VwGetRtns), so it works the same whether the
// filter was loaded from a library (host/loader.h) or linked into the same
// module (the browser's wasm32 build: fill the table with VwGetRtns there).
//
// It is incremental, like zlib's z_stream or gdk-pixbuf's begin / increment
// / stop.  The bytes come one of three ways, chosen before the first step:
//
//   setBytes(data, size)        the whole file in memory (the page: the
//                               file's bytes already in module memory; Qt)
//   setFile(handle, size, hdr)  the whole file behind a HostFile of the
//                               host's (rashost: a mapping or a buffered fd)
//   push(data, size) ...        bytes as they come (the GTK loader), then
//   endBytes()                  once there are no more
//
// and the host steps it:
//
//   DecodeContext c(rtns, settings);
//   c.setBytes(data, size);
//   Progress p = c.step();              // Described (or Failed)
//   ... c.facts(): the header, the description, the palette ...
//   c.beginPicture(request, &target);   // optional: rows through the builder
//   while ((p = c.step(limit)) == Progress::Paused) { ...paint... }
//   // Ended: c.account() holds the refusal or the notes on the picture
//
// step() returns
//   - NeedBytes (push only): the pushed bytes do not hold what comes next;
//     push more (or endBytes()) and step again.  It stops exactly where the
//     GTK loader always stopped: before the header and colour map are in,
//     and before a line whose bytes are not surely in (see push()).
//   - Described, once: the stream is open and the filter has described the
//     image (or refused the header); facts() is complete but for the lines.
//     The host may now ask for a picture (beginPicture) or a line sink, or
//     only wanted the size (a header-only query: destroy the context or call
//     abandon()).  A refusal (account().refusal) returns Failed instead,
//     unless DecodeSettings::runRefused asks to run the filter on.
//   - Paused: the step's limit of lines or its deadline was reached; step
//     again to go on (the filter is stopped through BreakScanLine and
//     VwStreamRead called again).  With pushed bytes also after each
//     VwStreamRead that delivered lines, so that the host paints them.
//   - Ended: the stream has ended (BreakFileEnd, or in push mode the end of
//     the pushed data); the picture is finished (missing rows padded, a
//     pad-last picture repainted); account() is final.  The stream is
//     closed and its record freed.
//   - Failed: the file is refused or the filter misbehaved:
//     account().refusal says which, in the table's words.  Closed and freed.
//   - Stopped: the host's LineSink or RowTarget returned false.  Closed and
//     freed; the host has its own reason.
// After Ended, Failed or Stopped every step returns the same again.
//
// What each host uses:
//   rashost:     setFile, DecodeSettings::trace and stopEvery, LineSink
//                (its passes over the lines), facts() for info, account().
//   GTK loader:  push / endBytes, step() after each push, beginPicture with
//                the size gdk-pixbuf's size_func asks for (the builder
//                reduces each line into it), rowsMade() after each step for
//                area_updated, account().notes at the end.
//   the page:    setBytes (the bytes already in module memory), step() with
//                StepLimit::deadline for time slices (one pass: the builder
//                detects a 32-bit picture's pad byte and repaints when it is
//                last, so no second pass is needed), beginPicture at the
//                reduced size it shows, PictureRows or its own RowTarget,
//                DecodeSettings::trace for its trace.
//   Qt plugin:   setBytes or push; step() to Described for a size query;
//                beginPicture(width, height) for a scaled picture; a partial
//                picture is Ended with account().notes and partial.
//
// One context is used by one thread at a time; contexts in different
// threads are independent (the routines find their context through a
// lock-free table keyed by user1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/core/account.h"
#include "host/core/picture_builder.h"
#include "host/core/pixels.h"
#include "zavov_ras.h"

namespace ras {

// The facts of one stream, as the output routines gave them.
struct StreamFacts {
    uint64_t fileSize = 0;           // push mode: the bytes pushed so far
    SunHeader header;                // as the host reads it (account.h)
    int32_t openResult = 0;          // VwStreamOpen's result
    FileInfo fileInfo{};             // as VwStreamOpen filled it, NUL-ended
    bool sectionTypeSeen = false;
    int32_t sectionType[3] = {0, 0, 0};
    bool imageInfoSeen = false;      // RtnImageInfo came
    ImageInfo imageInfo{};
    bool paletteSeen = false;
    std::vector<Rgb8> palette;       // low 8 bits of each component
    uint32_t lineSize = 0;           // the record's lineSize after the section
    uint64_t linesDelivered = 0;     // RtnScanLine calls (beyond the height too)
    bool lastLineIncomplete = false; // a line with no BreakScanLine after it
    size_t stops = 0;                // BreakScanLine answered 1 for stopEvery
                                     // (or once the host stopped)
    size_t readCalls = 0;            // VwStreamRead calls
    bool sectionEnded = false;       // BreakSectionEnd
    bool fileEnded = false;          // BreakFileEnd

    // The layout the pixels are converted from (ImageInfo, the header's
    // type, the palette).
    ImageLayout layout() const;
    // The account's view of the description and of the lines.
    Description description() const;
    LineCount lineCount() const { return {linesDelivered, lastLineIncomplete}; }
};

// Receives each delivered line as it comes (within the height and beyond
// it), before the picture builder.  The line is the filter's buffer of
// lineSize bytes, valid during the call.  False stops the stream
// (Progress::Stopped).
class LineSink {
public:
    virtual ~LineSink() = default;
    virtual bool line(const uint8_t *line, uint32_t lineSize) = 0;
};

struct DecodeSettings {
    // Passed as user2 with every routine call (user1 is the context's key).
    uint32_t user2 = 0;
    // Answer 1 to every Nth BreakScanLine (0: never) and call VwStreamRead
    // again: a host's check that the filter resumes where it stopped.
    uint32_t stopEvery = 0;
    // Each line of the trace (host/trace_lines.h), as the calls happen:
    // setup, open, section, every file operation and routine call, every
    // read, close and free.  Null: no trace.
    std::function<void(const std::string &)> trace;
    // With a trace: the most lines made; the ones after are only counted
    // (DecodeContext::traceSkipped()), without the cost of making them (a
    // checksum of every line), as the page keeps a large file's first few.
    uint64_t traceRoom = UINT64_MAX;
    // setBytes: at most this many bytes per file read during VwStreamRead
    // (0: as many as asked), to try the filter on short reads.
    uint32_t maxRead = 0;
    // Run the filter on a file that screen() refuses, as long as it has the
    // magic number (rashost info and trace show what the filter makes of
    // it); the refusal stays in account().  Otherwise such a file fails
    // before the filter runs.
    bool runRefused = false;
};

// What a step did.
enum class Progress : uint8_t { NeedBytes, Described, Paused, Ended, Failed, Stopped };

// How far one step goes (beyond Described).  Both unset: to the end.
struct StepLimit {
    // Lines delivered in this step before it pauses (0: no limit).
    uint64_t lines = 0;
    // Asked after each line; true pauses the step (null: never).
    std::function<bool()> deadline;
};

// The picture a host asks for (PictureBuilder::begin).
struct PictureRequest {
    PixelKind kind = PixelKind::Rgb;
    PixelOptions options;
    // Decide a 32-bit image's pad byte from its pixels (rows painted with
    // the pad first, repainted at the end when it is last) instead of
    // options.pad.
    bool detectPad = true;
    // The picture's size (0: the image's own); no larger than the image.
    uint32_t width = 0, height = 0;
};

// The picture of a viewer (the GTK loader, the Qt plugin) asked for
// `askedWidth` x `askedHeight` pixels of an image (a side of 0 or less: the
// image's own): a size smaller than the image, and no larger on either
// side, is made at that size, each line reduced as it comes; any other
// size gets the picture at the image's size, which the viewer's toolkit
// scales once it is whole.  The rows are RGB with the pad byte detected.
struct ViewerPicture {
    PictureRequest request;
    uint32_t width = 0, height = 0;              // the picture made
    uint32_t askedWidth = 0, askedHeight = 0;    // the size it ends as
    bool scaled = false;                         // made at the size asked
};
ViewerPicture viewerPicture(const Description &image, int64_t askedWidth, int64_t askedHeight);

// A RowTarget that keeps the whole picture in memory, rows one after the
// other (rowBytes each).
class PictureRows : public RowTarget {
public:
    std::vector<uint8_t> pixels;
    size_t rowBytes = 0;
    uint8_t *row(uint32_t y) override { return pixels.data() + size_t(y) * rowBytes; }
    bool rowDone(uint32_t) override { return true; }
};

class DecodeContext {
public:
    DecodeContext(const FilterRtns &rtns, DecodeSettings settings = {});
    // Closes the stream and frees the record if still open.
    ~DecodeContext();
    DecodeContext(const DecodeContext &) = delete;
    DecodeContext &operator=(const DecodeContext &) = delete;

    // ---- The bytes: one of the three, before the first step.
    // The whole file in memory; it must stay there until the context ends.
    void setBytes(const uint8_t *data, size_t size);
    // The whole file behind the host's handle, of `size` bytes, whose
    // header the host has read (readHeader).
    void setFile(HostFile *file, uint64_t size, const SunHeader &header);
    // Bytes as they come, appended to those pushed before.  Only a window
    // of them is kept: from the first byte the filter may still ask for.
    // A line is decoded once its bytes are surely in (a plain line: its
    // size; a byte-encoded one: twice its size and 3, the most its codes
    // take); past that a byte-encoded line is tried on a copy of the
    // decoder's state and the try undone if it needed bytes not yet pushed.
    void push(const uint8_t *data, size_t size);
    // No more bytes will come: the next step decodes to the end of them.
    void endBytes();

    // ---- Stepping.
    Progress step(const StepLimit &limit = {});

    // After Described (and before the next step): make the picture of
    // `request` through the picture builder, into `target`.  Fails with
    // a refusal of the image (Empty, DepthWithoutPixels; account() holds it
    // too), with a kind or size the image cannot take, or PictureUnasked.
    Status beginPicture(const PictureRequest &request, RowTarget *target);
    // After Described: each delivered line to `sink` as well (null: none).
    void setLineSink(LineSink *sink) { sink_ = sink; }
    // Gives up the stream: closes it and frees the record (a size query
    // ends here).  Steps then return Stopped.
    void abandon();

    // ---- What came.
    const StreamFacts &facts() const { return facts_; }
    // The refusal, or the notes on the picture (final once Ended).
    Account account() const;
    const PictureBuilder &picture() const { return picture_; }
    bool pictureBegun() const { return pictureBegun_; }
    // The picture's rows made so far (for progressive painting).
    uint32_t rowsMade() const { return pictureBegun_ ? picture_.rowsMade() : 0; }
    // The value passed as user1.
    uint32_t key() const { return key_; }
    // Trace lines beyond DecodeSettings::traceRoom, counted.
    uint64_t traceSkipped() const { return traceSkipped_; }

    // Used by the output routines.
    struct Routines;

private:
    enum class Mode : uint8_t { Whole, Push };
    enum class Phase : uint8_t { Header, Described, Lines, Done };
    enum class Answer : uint8_t { Safe, Trial, Final };

    Progress fail(const Message &m);
    Progress finishStream(Progress how);
    Progress openStream();
    Progress decodeWhole();
    Progress decodePush();
    Progress endLines();
    bool limitReached();
    int32_t read();
    uint64_t available() const;
    uint64_t availableNow() const;
    void keepState();
    void restoreState();
    void closeStream();
    // Whether the next line of the trace is made; counted when it is not.
    bool tracing() {
        if (!settings_.trace) return false;
        if (traceMade_ < settings_.traceRoom) return true;
        traceSkipped_++;
        return false;
    }
    void trace(const std::string &line) {
        if (!tracing()) return;
        traceMade_++;
        settings_.trace(line);
    }

    // Routine bookkeeping.
    int32_t onBreak(int32_t kind, int32_t zero);
    void onScanLine(const uint8_t *line);

    const FilterRtns &rtns_;
    DecodeSettings settings_;
    uint32_t key_ = 0;
    Mode mode_ = Mode::Whole;
    Phase phase_ = Phase::Header;
    Progress end_ = Progress::Ended;  // what a step after the end returns
    RasProc *proc_ = nullptr;
    bool opened_ = false;
    StreamFacts facts_;
    Message refusal_;
    LineSink *sink_ = nullptr;
    PictureBuilder picture_;
    bool pictureBegun_ = false;
    bool lineOpen_ = false;
    bool stopped_ = false;       // the sink or the target stopped
    size_t breaks_ = 0;          // BreakScanLine breaks so far
    // The step under way.
    const StepLimit *limit_ = nullptr;
    uint64_t stepLines_ = 0;
    bool paused_ = false;
    bool inRead_ = false;        // a VwStreamRead is under way
    Answer answer_ = Answer::Final;
    bool encoded_ = false;

public:
    // The handles the filter reads through: the whole file in memory, the
    // window of pushed bytes.  A read from the window that finds it empty
    // before the data has ended cannot answer 0 bytes, which the filter
    // takes for the end of the file: it places filler bytes and notes it
    // (overran); a read of bytes already discarded notes readBehind.
    struct MemoryFile {
        HostFile base;  // first: &base is the handle
        DecodeContext *owner = nullptr;
        const uint8_t *data = nullptr;
        uint64_t size = 0, pos = 0;
    };
    struct WindowFile {
        HostFile base;  // first
        std::vector<uint8_t> bytes;
        size_t head = 0;     // index in bytes of the byte at offset start
        uint64_t start = 0;  // file offset of the first byte kept
        uint64_t pos = 0;
        bool ended = false, overran = false, readBehind = false;
        uint64_t end() const { return start + (bytes.size() - head); }
        uint64_t ahead() const { return pos < end() ? end() - pos : 0; }
        const uint8_t *at(uint64_t offset) const { return bytes.data() + head + (offset - start); }
        WindowFile();
        HostFile *handle() { return &base; }
        void push(const uint8_t *data, size_t size);
        // Forgets the bytes before `offset`; the filter will not ask again.
        void discardBefore(uint64_t offset);
    };
    struct TraceFile {
        HostFile base;  // first
        DecodeContext *owner = nullptr;
        HostFile *inner = nullptr;
    };
private:
    MemoryFile memory_;
    WindowFile window_;
    TraceFile traceFile_;
    HostFile *file_ = nullptr;   // what the filter gets
    std::string phaseName_ = "setup";
    uint64_t traceMade_ = 0, traceSkipped_ = 0;

    // Undoing a try (push mode): the save area and its two buffers.
    RasSave save_{};
    uint8_t readBufCopy_[128] = {};
    std::vector<uint8_t> lineBufCopy_;

    friend struct Routines;
};

}  // namespace ras
