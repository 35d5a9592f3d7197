// Running one Sun raster file through the filter, as a viewing host does.
//
// decodeFile opens the file, gives the decode context (host/core) a
// HostFile over the open descriptor and steps the context to the end of the
// stream: the context recognises the file by the Sun raster magic (the
// filter does not check it) and drives the filter.  What the filter
// reports is collected in a Report; each delivered line goes to a
// LineConsumer as it arrives; with a trace function every call between host
// and filter is printed as it happens.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/core/account.h"
#include "host/core/portability.h"
#include "host/core/decode_context.h"
#include "host/core/pixels.h"
#include "host/system/loader.h"
#include "error.h"
#include "zavov_ras.h"

namespace rashost {

// The pixel rules are the host layer's, shared with every other host.
using ras::ImageLayout;
using ras::LineConverter;
using ras::PixelKind;
using ras::Rgb8;
using ras::kindName;

// Exit statuses and Error: error.h.

// The user2 value rashost registers; user1 is the recorder's key.
constexpr uint32_t kUser2 = 0x72617368u;

// The header as the host reads it for itself (host/core/account.h): the
// filter's description has no encoding type, which the pixels of depths 24
// and 32 depend on.
using ras::SunHeader;

// The input of one command: a file, or "-" for standard input.  The filter
// seeks, so standard input that is not a regular file is read whole first:
// into memory up to kStdinInMemory bytes ($RASHOST_STDIN_MEMORY, when set,
// overrides), beyond that into a temporary file in $TMPDIR (else /tmp) that
// is removed as soon as it is created, so that nothing is left behind
// however rashost ends.  A named input must be a regular file: it is opened
// without blocking (a FIFO's open would wait for a writer) and anything else
// is refused ("not a regular file"); a stream is read as "-".  The filter
// reads through pread (host/system/buffered.h), not a mapping, so that a
// file cut short by someone else while it is read ends early instead of
// faulting; a small file is read once, whole, for all the passes.
// changed() tells whether the file was touched meanwhile.
class Input {
public:
    static constexpr uint64_t kStdinInMemory = uint64_t(64) << 20;

    Input() = default;
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;
    ~Input();

    // Opens the file and reads its header.  False with *error set (input
    // error) when it cannot be opened or read.
    bool open(const std::string &path, Error *error);

    const std::string &path() const { return path_; }  // as given
    // The name for messages: the path, or "standard input".
    std::string name() const { return isStdin() ? "standard input" : path_; }
    bool isStdin() const { return path_ == "-"; }
    int fd() const { return fd_; }
    uint64_t size() const { return size_; }
    const SunHeader &header() const { return header_; }
    // The file as it was opened.
    const struct stat &stat() const { return stat_; }
    // Whether the file's size, modification or change time differs from
    // when it was opened (never for standard input held here).
    bool changed() const;
    // A file of at most kHeldWhole bytes is read once, whole, when it is
    // opened, and every pass of the filter reads these bytes (empty: a
    // larger file, read as it goes).
    static constexpr uint64_t kHeldWhole = uint64_t(4) << 20;
    const std::vector<uint8_t> &whole() const { return whole_; }

    // The memory standard input may take before it goes to a file:
    // $RASHOST_STDIN_MEMORY (bytes) or kStdinInMemory; false with *error
    // set (a usage error) when the variable's value is not a number of
    // bytes.
    static bool stdinMemory(uint64_t *bytes, Error *error);

private:
    bool readStdin(Error *error);

    std::string path_;
    struct stat stat_ {};
    bool held_ = false;  // standard input copied into a file of rashost's
    std::vector<uint8_t> whole_;
    int fd_ = -1;
    bool ownFd_ = false;
    uint64_t size_ = 0;
    SunHeader header_;
};

// What the filter told the host about one file: the decode context's facts
// of the stream (host/core/decode_context.h), and the path.
struct Report : ras::StreamFacts {
    std::string path;
    // The context's account once the stream has run: the refusal, or the
    // notes on the picture and whether it is partial.
    ras::Account account;

    // What other readers get wrong about the file (none for a file refused
    // before the filter runs).
    std::vector<ras::Portability> portability() const;
    // The codes alone ("rle", "depth-32", ...).
    std::vector<std::string> portabilityCodes() const;
};

// The exit status of a refusal or failure of the file account: the
// filter's own failures are kExitFilter, everything the file is refused for
// kExitInput.
int exitStatus(ras::Code code);

// Receives what the filter delivers of one file.
class LineConsumer {
public:
    virtual ~LineConsumer() = default;
    // Called once the filter has described the image (not for a header it
    // refused), before the first line.  A consumer that wants the picture's
    // rows asks the context for them here (DecodeContext::beginPicture);
    // the context then finishes the picture before decodeFile returns.
    // False (with *error set) stops the stream.
    virtual bool begin(const Report &report, ras::DecodeContext &context, Error *error) = 0;
    // Each delivered line: the filter's buffer of lineSize bytes, valid
    // during the call.  False (with *error set) stops the stream.
    virtual bool line(const uint8_t *, uint32_t, Error *) { return true; }
};

struct DecodeOptions {
    // Answer 1 to every Nth BreakScanLine (0: never) and call VwStreamRead
    // again.
    uint32_t stopEvery = 0;
    // Called with each line of the trace; null: no trace.
    std::function<void(const std::string &)> trace;
};

// Runs one opened input from its start; it may run again.  False with
// *error set when it is not a Sun raster file, when the filter misbehaves,
// when a delivered line is too short for the picture asked for, or when the
// consumer stopped the stream (or the rows it asked for); *report holds
// what was gathered until then.  A file that the filter refuses is not an error here:
// report->imageInfoSeen is false.
bool decodeFile(const ras::Filter &filter, const Input &input,
                const DecodeOptions &options, LineConsumer *consumer,
                Report *report, Error *error);
// The same for a path ("-": standard input), opened first.
bool decodeFile(const ras::Filter &filter, const std::string &path,
                const DecodeOptions &options, LineConsumer *consumer,
                Report *report, Error *error);

}  // namespace rashost
