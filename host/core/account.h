// One account of each Sun raster file, the same in every host (rashost, the
// GTK loader, the browser viewer): what the file is, whether a host shows
// it or refuses it, how its data ended, what the common readers of the
// format get wrong about it, and every sentence a host tells the user about
// it, each written once in one table.  Standard C++ alone, like the pixel
// rules: no filter, no dynamic loader, no system calls, so that the browser
// build compiles the same source.
//
// The order of a host's decisions:
//
//   1. screen(header, file size), before the filter runs: not a Sun raster
//      file, the header or the colour map cut short, a colour map of more
//      than 65535 entries per colour, a width or height beyond 65535;
//   2. described(header, description), once the filter has described the
//      image (or sent only BreakFileEnd): a colour map with no entry, a
//      header the filter refused, an empty image, a depth without pixels;
//   3. dataNotes(lines), once the lines are in: the data ending early or
//      inside a line, an incomplete last line, lines beyond the height.
//
// The header is read by host/core/sun_format.h; PictureBuilder
// (host/core/picture_builder.h) applies the pixel rules and 3. to the
// delivered lines; portability() (host/core/portability.h) says what other
// readers make of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/core/pixels.h"
#include "host/core/status.h"
#include "host/core/sun_format.h"

namespace ras {

// The filter describes the low 16 bits of the width and the height.
constexpr int32_t kMaxSide = 65535;
// The filter reads the low 16 bits of the entries per colour.
constexpr uint32_t kMaxMapEntries = 65535;

// The VwStreamRead calls a host makes at most on a file of `fileSize`
// bytes: each call that does not end the stream delivers a line, and a line
// takes a few bytes of input, so a filter still going after these many is
// not ending the stream (Code::StreamNotEnded).
inline uint64_t maxStreamReads(uint64_t fileSize) { return 512 * (fileSize + 2); }
// The codes, Message and Status: host/core/status.h.
bool isRefusal(Code code);
// A stable name of each code, for tests and manifests: "header-cut-short".
const char *codeName(Code code);
// The code of a name; Code::None for an unknown one.
Code codeFromName(const std::string &name);
// What info's "data" key says of a file with this code as its first
// refusal or note: "headerCutShort", "endsEarly", ...; "complete" for None.
const char *dataToken(Code code);

// The sentence, without the file's name: "the header is cut short (20 of 32
// bytes)".  Every host prints it as it is, after its own "FILE: ".  Sizes
// in MiB are written with commas between groups of three digits.
std::string text(const Message &message);
// The sentences of several, joined by `separator`.
std::string text(const std::vector<Message> &messages, const char *separator);
// The sentence of a failed status ("" for ok).
inline std::string text(const Status &status) { return text(status.message()); }

// A setting from the environment: `value` (null: unset, *out left as it
// is) read as a whole number from `lowest` to `highest`.  For any other
// value the status is `code` (a setting's entry of the table, naming the
// variable and what it takes): a setting is never ignored in silence.
Status environmentNumber(Code code, const char *value, uint64_t lowest, uint64_t highest,
                         uint64_t *out);
// What the first bytes of a file that is not Sun raster say it is.
enum class FileKind : uint8_t { Unknown, Png, Jpeg, Gif, Tiff, Bmp, Pdf, Zip, Text };
FileKind fileKind(const SunHeader &header);
// "a PNG picture", "a text file", ...; "" for Unknown.
const char *fileKindName(FileKind kind);

// 1. Before the filter runs, from the header and the file's size.
Message screen(const SunHeader &header, uint64_t fileSize);

// What the filter described: its ImageInfo, if it sent one.
struct Description {
    bool seen = false;   // RtnImageInfo came; false: only BreakFileEnd
    uint32_t width = 0;  // imageWidth
    uint32_t height = 0; // imageHeight
    int32_t depth = 0;   // bitsPerPixel
};
// 2. Once the filter has described the image (a file that passed screen()).
Message described(const SunHeader &header, const Description &description);
// The part of 2. that the description alone decides: an empty image, a
// depth without pixels.
Message checkImage(const Description &description);

// How the lines came.
struct LineCount {
    uint64_t delivered = 0;           // RtnScanLine calls
    bool lastIncomplete = false;      // the last line had no BreakScanLine
};
// 3. The notes on the picture of `height` lines (none: it is whole).
std::vector<Message> dataNotes(uint32_t height, const LineCount &lines);
// Whether the data ended before the picture did (its missing bytes padded).
bool dataEndedEarly(uint32_t height, const LineCount &lines);

// All three at once, for a host that has run the whole file.
struct Account {
    Message refusal;              // Code::None: the picture is shown
    std::vector<Message> notes;   // on the picture shown
    bool partial = false;         // shown, but the data ended early
    // The first refusal or note, for info's "data" key and line.
    Code first() const { return refusal ? refusal.code : notes.empty() ? Code::None : notes[0].code; }
};
Account account(const SunHeader &header, uint64_t fileSize, const Description &description,
                const LineCount &lines);

}  // namespace ras
