// Running one Sun raster file through the filter, as a viewing host does.
//
// decodeFile opens the file, recognises it by the Sun raster magic (the
// host's job; the filter does not check it), gives the filter a HostFile
// over the open descriptor and calls the entry points in their order:
// VwAllocProc, VwLocalUp, VwSetSoRtn, VwSetUser, VwStreamOpen,
// VwStreamSection, VwStreamRead until BreakFileEnd, VwStreamClose,
// VwFreeProc.  What the filter reports is collected in a Report; each
// delivered line goes to a LineConsumer as it arrives; with a trace function
// every call between host and filter is printed as it happens.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/loader.h"
#include "host/pixels.h"
#include "zavov_ras.h"

namespace rashost {

// The pixel rules are the host layer's, shared with every other host.
using ras::ImageLayout;
using ras::LineConverter;
using ras::PixelKind;
using ras::Rgb8;
using ras::kindName;

// Exit statuses, also used to classify errors.
enum ExitCode : int {
    kExitOk = 0,
    kExitSomeFailed = 1,  // convert -o: at least one file failed
    kExitUsage = 2,
    kExitInput = 3,       // missing, unreadable, not Sun raster, refused
    kExitOutput = 4,      // the output cannot be written
    kExitFilter = 5,      // the filter cannot be loaded or misbehaves
};

struct Error {
    int code = kExitOk;
    std::string message;  // the reason, without the file name
    bool set() const { return code != kExitOk; }
};

constexpr uint32_t kSunMagic = 0x59a66a95u;
// The user2 value rashost registers; user1 is the recorder's key.
constexpr uint32_t kUser2 = 0x72617368u;

// The header as the host reads it for itself: the filter's description has
// no encoding type, which the pixels of depths 24 and 32 depend on.
struct SunHeader {
    uint32_t magic = 0;
    int32_t width = 0, height = 0, depth = 0, length = 0;
    int32_t type = 0, mapType = 0, mapLength = 0;
    size_t bytes = 0;  // header bytes present in the file (up to 32)
};

// What the filter told the host about one file.
struct Report {
    std::string path;
    uint64_t fileSize = 0;
    SunHeader header;
    int32_t openResult = 0;
    FileInfo fileInfo{};
    bool sectionTypeSeen = false;
    int32_t sectionType[3] = {0, 0, 0};
    bool imageInfoSeen = false;
    ImageInfo imageInfo{};
    bool paletteSeen = false;
    std::vector<Rgb8> palette;       // low 8 bits of each component
    size_t linesDelivered = 0;
    bool lastLineIncomplete = false; // a line with no BreakScanLine after it
    size_t stops = 0;                // BreakScanLine answered 1
    size_t readCalls = 0;            // VwStreamRead calls
    bool sectionEnded = false;       // BreakSectionEnd
    bool fileEnded = false;          // BreakFileEnd

    // The layout the pixels are converted from (ImageInfo, header type,
    // palette).
    ImageLayout layout() const;
};

// Receives the delivered lines of one file.
class LineConsumer {
public:
    virtual ~LineConsumer() = default;
    // Called once before the first line (and at the end when no line came),
    // with the description complete.  False (with *error set) stops the
    // stream.
    virtual bool begin(const Report &report, Error *error) = 0;
    // One delivered line: the filter's buffer of lineSize bytes, valid
    // during the call.  False (with *error set) stops the stream.
    virtual bool line(const uint8_t *line, uint32_t lineSize, Error *error) = 0;
};

struct DecodeOptions {
    // Answer 1 to every Nth BreakScanLine (0: never) and call VwStreamRead
    // again.
    uint32_t stopEvery = 0;
    // Called with each line of the trace; null: no trace.
    std::function<void(const std::string &)> trace;
};

// Runs one file.  False with *error set when the file cannot be opened or
// is not a Sun raster file, when the filter misbehaves, or when the consumer
// stopped the stream; *report holds what was gathered until then.  A file
// that the filter refuses is not an error here: report->imageInfoSeen is
// false.
bool decodeFile(const ras::Filter &filter, const std::string &path,
                const DecodeOptions &options, LineConsumer *consumer,
                Report *report, Error *error);

}  // namespace rashost
