// The output formats rashost writes: one table, from which --format's
// names, the formats chosen by an extension, the usage message and
// `rashost --version` are all taken (rashost/tests/lists_test.cpp checks
// --help, the man page and the completion against it).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "host/core/account.h"
#include "host/core/pixels.h"

namespace rashost {

using ras::PixelKind;

// Ras: Sun raster, written by write_ras.h rather than an ImageWriter.
enum class Format { Png, Tiff, Pbm, Pgm, Ppm, Pnm, Pam, Ras };

struct FormatEntry {
    Format format;
    const char *name;  // as --format takes it and rashost lists it
    // Further names --format and an output's extension take.
    std::span<const char *const> otherNames;
};
// Every format, in the order rashost lists them.
std::span<const FormatEntry> formats();

// A name of the table, or another name, in any case: "png", "tiff" (also
// "tif"), "pbm", "pgm", "ppm", "pnm", "pam", "ras" (also "sun", "rs", "im1", "im8", "im24",
// "im32": names of Sun raster files that do not set the depth).
bool parseFormat(std::string_view name, Format *format);
// From the extension of a path (case-insensitive); false when unknown.
bool formatFromPath(std::string_view path, Format *format);
const char *formatName(Format format);
// The PRONOM identifier of a file of the format written from rows of
// `rows` (PNM is PBM, PGM or PPM by them): Sun raster x-fmt/184, PNG 1.2
// fmt/13, TIFF fmt/353, the binary PBM fmt/409, PGM fmt/406, PPM fmt/408,
// PAM fmt/405.
const char *formatPronom(Format format, PixelKind rows);
// Whether this build can write the format (PNG needs libpng, TIFF libtiff).
bool formatAvailable(Format format);
// What rashost says of a format it is built without: "TIFF output is not
// built into this rashost".
std::string notBuiltIn(Format format);
// A picture that cannot be made for the format, for the reason of `why`:
// "cannot write it as PBM: a reduced picture is gray, not bilevel".
ras::Message cannotWriteAs(Format format, const ras::Status &why);
// The names of the table joined by `separator`: all of them, or those this
// build writes.
std::string formatNames(std::string_view separator, bool availableOnly = false);

// The row kind a format is written from: PBM, PGM and PPM fix it, the
// others take the image's natural kind.
PixelKind rowKindFor(Format format, PixelKind natural);
// Whether the format keeps an alpha channel (PNG, TIFF, PAM) and indexed
// rows (PNG, TIFF).
bool formatHasAlpha(Format format);
bool formatHasIndex(Format format);

// How a TIFF's strips are compressed (write_tiff.h).
enum class TiffCompression { None, Lzw, Deflate };
// "none", "lzw", "deflate".
bool parseTiffCompression(std::string_view name, TiffCompression *compression);

}  // namespace rashost
