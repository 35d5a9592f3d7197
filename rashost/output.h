// Output files and image writers.
//
// OutFile writes through a large buffer into a temporary file beside the
// target and renames it over the target only when everything was written,
// so a failed conversion leaves no partial or empty file behind.  "-" is
// standard output, written directly.
//
// The writers take rows of one PixelKind (pixels.h) and produce PNG (when
// built with libpng), PBM, PGM, PPM or PAM.  PNG and PAM take colour with
// alpha as well; PNG takes indexed rows, written as an indexed PNG at their
// bit depth with the colours as its palette, and gray rows of fewer bits.
// PNG's image data is made by the strip encoder of host/png (several
// threads, one zlib stream); libpng writes the chunks around it.
//
// OutFile keeps a list of its temporary files in flight, which
// removeTemporariesOnSignals() removes when rashost is interrupted.
#pragma once

#include <signal.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "formats.h"
#include "host/core/account.h"
#include "host/core/pixels.h"
#include "host/png/strips.h"
#include "place.h"

namespace ras {
class TaskPool;
}

namespace rashost {

using ras::PixelKind;

// Sets the permission bits that new output files get (0666 less the umask);
// call once before any thread writes.
void setCreateMode(unsigned mode);

// While one lives, SIGINT, SIGTERM and SIGHUP (those not ignored when
// rashost started) remove every temporary output file in flight and then
// end rashost by the same signal, as its default action would.  Make it
// before any other thread starts: it blocks the three signals for every
// thread and takes them in a thread of its own, which it ends again (a
// thread left waiting would outlive main).
class TemporariesRemovedOnSignals {
public:
    TemporariesRemovedOnSignals();
    ~TemporariesRemovedOnSignals();
    TemporariesRemovedOnSignals(const TemporariesRemovedOnSignals &) = delete;
    TemporariesRemovedOnSignals &operator=(const TemporariesRemovedOnSignals &) = delete;

private:
    sigset_t set_;
    int wake_ = 0;  // a signal of set_, sent to the thread to end it
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

class OutFile {
public:
    OutFile() = default;
    OutFile(const OutFile &) = delete;
    OutFile &operator=(const OutFile &) = delete;
    ~OutFile();  // abandons an uncommitted file

    // Creates the temporary file beside `path` (or takes standard output for
    // "-"), with `makeFolders` the folders above it that are missing first.
    // With `beneath` (a batch's DIR with a trailing slash) the folders below
    // DIR are opened and made without following links (place.h).  False with
    // error() set when that fails.
    bool open(const std::string &path, bool makeFolders = false,
              const std::string &beneath = std::string());
    // The mark the output takes when it is committed (place.h).
    void setMark(const Mark &mark) {
        mark_ = mark;
        haveMark_ = true;
    }
    bool write(const void *data, size_t size);
    // Room for `size` more bytes at the end of the output, to be filled in
    // and then taken with advance(size): the bytes are made where they are
    // buffered, without a copy.  Valid until the next call on the file.
    // Null once the file has failed.
    uint8_t *reserve(size_t size);
    void advance(size_t size);
    // The size the whole output will have, when it is known in advance: the
    // file system may then set its blocks aside at once instead of as the
    // writes arrive.  Only a hint; it changes nothing that is written.
    void expectSize(uint64_t size);
    // Whether bytes already written can be written again (rewrite()): a
    // file can, standard output only when it is a file not opened to append.
    bool canRewrite() const { return fd_ >= 0 && (!isStdout_ || stdoutSeekable_); }
    // Writes `size` bytes over those written from `at` bytes after the start
    // of the output (at + size <= bytesWritten()), for formats that fill in
    // their header last.
    bool rewrite(uint64_t at, const void *data, size_t size);
    // Writes every byte made so far to the file, so that it can be read
    // back before commit(); false once failed.
    bool sync();
    // The path of the temporary file written, beside the target (empty for
    // standard output).
    std::string temporaryPath() const;
    // Flushes, closes and renames the temporary file over the target.
    bool commit();
    // Closes and removes the temporary file; the target is left as it was.
    void abandon();

    bool failed() const { return !error_.empty(); }
    const std::string &error() const { return error_; }
    uint64_t bytesWritten() const { return written_; }

private:
    // Writes the buffered bytes up to an aligned file offset; false once
    // failed.
    bool flush();
    void fail(const std::string &what, int err);

    std::string path_, temp_;  // temp_: the name in dir_
    int dir_ = -1;             // the output's folder
    std::string base_;         // the output's name in dir_
    Mark mark_;
    bool haveMark_ = false;
    int fd_ = -1;
    bool isStdout_ = false;
    bool stdoutSeekable_ = false;
    std::unique_ptr<uint8_t[]> buf_;  // not cleared: only written bytes are read
    size_t capacity_ = 0;
    size_t used_ = 0;
    uint64_t offset_ = 0;             // file offset of buf_[0]
    uint64_t start_ = 0;              // file offset of the output's first byte
    uint64_t written_ = 0;
    std::string error_;
};

// The rows a writer takes.
struct RowFormat {
    PixelKind kind = PixelKind::Gray;
    // Index rows: bits per index (1, 2, 4 or 8), and the colours of the
    // indices (at most 2^bits).  Gray rows for PNG may have fewer bits too,
    // the levels then 0 to 2^bits - 1 (PNM and PAM take 8).
    int bits = 8;
    std::vector<ras::Rgb8> palette;
    std::vector<uint8_t> paletteAlpha;  // PNG: alpha of the first entries (tRNS); the rest 255
};

// How a PNG's image data is compressed: the candidates tried on each strip
// and their level (ras::png::streamFor), and the pool its strips are
// compressed on (null: the writing thread), at most `inFlight` strips at
// once (0: the pool's workers and two more).  A picture under a megapixel
// is compressed on the writing thread alone.
struct PngSettings {
    ras::png::StreamOptions stream;
    ras::TaskPool *pool = nullptr;
    size_t inFlight = 0;
};

// How a TIFF's strips are compressed (write_tiff.h).
enum class TiffCompression { None, Lzw, Deflate };
// "none", "lzw", "deflate".
bool parseTiffCompression(std::string_view name, TiffCompression *compression);

class ImageWriter {
public:
    virtual ~ImageWriter() = default;
    // Writes the header of a width x height image of rows of `rows`, whose
    // kind the format takes (formatHasAlpha, formatHasIndex).
    virtual bool begin(uint32_t width, uint32_t height, const RowFormat &rows) = 0;
    // Room for the next row (LineConverter::rowBytes() bytes), valid until
    // putRow(); where the format keeps rows as they are, the output buffer
    // itself.  Null after a failure.
    virtual uint8_t *nextRow() = 0;
    // Writes the row filled in at nextRow().
    virtual bool putRow() = 0;
    // Writes whatever follows the last row.  The OutFile is committed by the
    // caller.
    virtual bool finish() = 0;
    // The reason of the first failure.
    virtual std::string error() const = 0;
    // A note on the file written (Code::WrittenAsBigTiff), once begun.
    virtual ras::Message note() const { return {}; }
};

// A PNG of these rows: the bits of a sample, and the shape of its rows
// for the strip encoder.
int pngBits(const RowFormat &rows);
ras::png::RowShape pngRowShape(uint32_t width, uint32_t height, const RowFormat &rows);

// A writer of `format` into `out`; null when the format is not available.
// `png` is taken by the PNG writer, `tiff` by the TIFF writer.
std::unique_ptr<ImageWriter> makeWriter(Format format, OutFile *out,
                                        const PngSettings &png = PngSettings{},
                                        TiffCompression tiff = TiffCompression::None);

}  // namespace rashost
