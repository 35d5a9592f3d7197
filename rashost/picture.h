// Pictures read for writing Sun raster: PNG, PBM, PGM, PPM, PAM (plain and
// raw) and Sun raster itself, recognised by their first bytes, not by their
// names.  Each reader gives its rows in the writer's terms (host/core/encoder.h),
// 8 bits a sample, one row at a time, and can read the picture again from
// its start: the writer reads it twice where the length field needs the
// encoded size first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "convert.h"
#include "decode.h"
#include "host/core/encoder.h"
#include "host/system/loader.h"

namespace rashost {

// Where a reader's rows go.
class PictureSink {
public:
    virtual ~PictureSink() = default;
    // The picture's description, before its first row.  False stops.
    virtual bool begin(const ras::SourceImage &image, Error *error) = 0;
    // One row of sourceRowBytes(image) bytes, valid during the call.
    virtual bool row(const uint8_t *row, Error *error) = 0;
};

class PictureReader {
public:
    virtual ~PictureReader() = default;
    // Reads the picture from its start into sink.  False with *error set on
    // bad input (an input error: cut short, a bad checksum, a header
    // without sense) or when the sink stopped.
    virtual bool read(PictureSink *sink, Error *error) = 0;
    // Notes on the picture once read (its samples reduced to 8 bits, its
    // data ending early), one line each without the file's name.
    const std::vector<std::string> &notes() const { return notes_; }
    // The data ended early and the rows were padded (Sun raster input).
    bool partial() const { return partial_; }
    // Sun raster input: what other readers get wrong about it.
    const std::vector<std::string> &portability() const { return portability_; }

protected:
    std::vector<std::string> notes_;
    bool partial_ = false;
    std::vector<std::string> portability_;
};

// How Sun raster input is read: as convert reads it for any output.
struct ReadOptions {
    uint32_t stopEvery = 0;
    PadMode pad = PadMode::Auto;
    bool alpha = false;  // a varying 32-bit pad byte kept as alpha
};

// The reader of the input's format, chosen by its first bytes; null with
// an input error naming what was found otherwise.
std::unique_ptr<PictureReader> openPicture(const ras::Filter &filter, const Input &input,
                                           const ReadOptions &options, Error *error);

// The readers, each in a file of its own.
std::unique_ptr<PictureReader> openPnm(const Input &input, Error *error);
std::unique_ptr<PictureReader> openPng(const Input &input, Error *error);
std::unique_ptr<PictureReader> openSunRaster(const ras::Filter &filter, const Input &input,
                                             const ReadOptions &options, Error *error);

}  // namespace rashost
