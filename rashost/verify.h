// --verify: each output decoded again, from its temporary file before the
// rename, by the reader of its format (libpng, libtiff, the netpbm and PAM
// reader, the filter for Sun raster), its rows compared with the rows
// written.  Only a hash of each row written is kept (8 bytes a row), so no
// picture is held whole; the rows are hashed as 8-bit RGBA (digest.h), so
// that any form of the same pixels compares equal.
//
// A test hook: with RASHOST_TEST_VERIFY_FAULT set in the environment, the
// byte in the middle of each temporary file is changed before it is read
// back, so that the tests see a fault caught.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/core/encoder.h"
#include "host/system/loader.h"
#include "error.h"
#include "output.h"

namespace rashost {

// The form of the rows a writer takes, as rows the readers give.
ras::SourceImage imageOfRows(uint32_t width, uint32_t height, const RowFormat &rows);

class RowHashes {
public:
    // With `opaque`, alpha counts as 255 (a writer that drops it).
    void begin(const ras::SourceImage &image, bool opaque = false);
    void add(const uint8_t *row);
    // Reads the OutFile's temporary file back in `format` (the filter for
    // Sun raster) and compares; false when a row differs or the file cannot
    // be read back, with *error set (an output error: "does not verify:
    // ...").  The file is synced first.
    bool check(OutFile *out, Format format, const ras::Filter *filter, Error *error) const;

private:
    friend class VerifySink;
    ras::SourceImage image_;
    bool opaque_ = false;
    std::vector<uint64_t> rows_;
    mutable std::vector<uint8_t> rgba_;
};

// The hash of an RGBA row.
uint64_t rowHash(const uint8_t *rgba, size_t size);

}  // namespace rashost
