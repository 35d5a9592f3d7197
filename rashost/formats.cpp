/*
 * Maps output formats to their names, extensions, registry identifiers and abilities. One constant
 * table drives the lookups by name, by path and back to a name, while switches and build macros
 * answer what a format can hold and whether this build can write it. The last two functions turn a
 * refusal into a message that names the format.
 */
#include "formats.h"

#include <cctype>

#include "host/core/account.h"
#include "host/core/sun_format.h"

namespace rashost {

namespace {

constexpr const char *kTiffNames[] = {"tif"};
// The order here is the order in which formatNames lists them. The third field holds further
// accepted spellings, so "tif" finds Tiff, whose own name stays "tiff".
constexpr FormatEntry kFormats[] = {
    {Format::Png, "png", {}}, {Format::Tiff, "tiff", kTiffNames},
    {Format::Pbm, "pbm", {}}, {Format::Pgm, "pgm", {}},
    {Format::Ppm, "ppm", {}}, {Format::Pnm, "pnm", {}}, {Format::Pam, "pam", {}},
    {Format::Ras, ras::kExtensions[0], ras::kExtensions},
};

}  // namespace

std::span<const FormatEntry> formats() { return kFormats; }

bool parseFormat(std::string_view name, Format *format) {
    std::string lower(name);
    // The cast matters because tolower is undefined for negative values other than EOF, which a
    // plain char above 127 can be.
    for (char &c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const FormatEntry &f : kFormats) {
        bool named = lower == f.name;
        for (const char *other : f.otherNames) named = named || lower == other;
        if (named) {
            *format = f.format;
            return true;
        }
    }
    return false;
}

bool formatFromPath(std::string_view path, Format *format) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: "out.png/picture" has no extension, while
    // "out.d/picture.PNG" gives "PNG", which parseFormat matches in any case.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return false;
    return parseFormat(path.substr(dot + 1), format);
}

const char *formatName(Format format) {
    for (const FormatEntry &f : kFormats)
        if (f.format == format) return f.name;
    return "?";
}

const char *formatPronom(Format format, PixelKind rows) {
    if (format == Format::Pnm)
        format = rows == PixelKind::Bit    ? Format::Pbm
                 : rows == PixelKind::Gray ? Format::Pgm
                                           : Format::Ppm;
    switch (format) {
    case Format::Png: return "fmt/13";
    case Format::Tiff: return "fmt/353";
    case Format::Pbm: return "fmt/409";
    case Format::Pgm: return "fmt/406";
    case Format::Ppm: return "fmt/408";
    case Format::Pam: return "fmt/405";
    case Format::Ras: return ras::kPronom;
    default: return nullptr;
    }
}

bool formatAvailable(Format format) {
#ifndef RASHOST_HAVE_PNG
    if (format == Format::Png) return false;
#endif
#ifndef RASHOST_HAVE_TIFF
    if (format == Format::Tiff) return false;
#endif
    (void)format;
    return true;
}

std::string formatNames(std::string_view separator, bool availableOnly) {
    std::string s;
    for (const FormatEntry &f : kFormats) {
        if (availableOnly && !formatAvailable(f.format)) continue;
        // Written only once something precedes it, so skipped formats leave no stray separator.
        if (!s.empty()) s += separator;
        s += f.name;
    }
    return s;
}

bool formatHasAlpha(Format format) {
    return format == Format::Png || format == Format::Pam || format == Format::Tiff;
}
bool formatHasIndex(Format format) { return format == Format::Png || format == Format::Tiff; }

PixelKind rowKindFor(Format format, PixelKind natural) {
    switch (format) {
    case Format::Pbm: return PixelKind::Bit;
    case Format::Pgm: return PixelKind::Gray;
    case Format::Ppm: return PixelKind::Rgb;
    // The remaining formats, Pnm among them, take the rows in the picture's natural kind.
    default: return natural;
    }
}

bool parseTiffCompression(std::string_view name, TiffCompression *compression) {
    // Unlike format names, these are matched in lower case only; an unknown name leaves
    // *compression untouched.
    if (name == "none") *compression = TiffCompression::None;
    else if (name == "lzw") *compression = TiffCompression::Lzw;
    else if (name == "deflate") *compression = TiffCompression::Deflate;
    else return false;
    return true;
}

std::string notBuiltIn(Format format) {
    return ras::text(ras::Message(ras::Code::OutputNotBuiltIn, {}, {formatName(format)}));
}

ras::Message cannotWriteAs(Format format, const ras::Status &why) {
    // The reason is turned into its sentence first and becomes the second detail, after the
    // format's name.
    return ras::Message(ras::Code::CannotWriteAs, {}, {formatName(format), ras::text(why)});
}

}  // namespace rashost
