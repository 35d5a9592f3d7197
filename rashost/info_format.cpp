/*
 * Turns one Report and its pad choice into the text or the JSON that info prints. Both printers
 * walk the table kFields, so its order is the order of the output, and a null function leaves a
 * field out of that form. The functions read one Facts, built at the start of each call, so the
 * account and the portability points are worked out once and agree between fields. A JSON function
 * returns bare members such as "fileSize":800; infoJson adds the braces and the commas between
 * them, then appends the two digests.
 */
#include "info_format.h"

#include <stdarg.h>
#include <stdio.h>

#include "host/core/pixels.h"
#include "json.h"
#include "host/core/portability.h"

namespace rashost {

// The info command takes its exit status from this and factsOf the printed rows, so both judge a
// file by the same four inputs.
ras::Account infoAccount(const Report &r) {
    return ras::account(r.header, r.fileSize, r.description(), r.lineCount());
}

namespace {

// Palette entries shown in either form. A palette of 256 gives its size and the first 8; the text
// adds " ..." while the JSON leaves the reader to compare the size with the list.
constexpr size_t kFirstEntries = 8;

// The data line: how the data ended and what convert does with the file.
std::string dataText(const ras::Account &a) {
    // A refusal comes first and hides the notes. The ending about status 6 is reached only with
    // notes and no refusal.
    if (a.refusal) return ras::text(a.refusal) + "; convert refuses the file";
    if (a.notes.empty()) return "complete";
    return ras::text(a.notes, "; ") +
           (a.partial ? "; convert writes the picture and exits with status 6" : "");
}

// What every field is made from.
struct Facts {
    // The two references borrow the caller's objects, so a Facts must not outlive the call that
    // built it; the account and the points are its own.
    const Report &r;
    const PadChoice &pad;
    ras::Account account;
    std::vector<ras::Portability> points;
};

using Rows = std::vector<std::string>;

// The attribute makes the compiler check the arguments as it does for printf: the format string is
// parameter 1 and the values start at parameter 2.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
    char buf[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

std::string jsonBool(bool b) { return b ? "true" : "false"; }

// One fact of a file as info gives it: its rows in the text under `label`
// (none: no row), and its members in the JSON object (empty: none).  Both
// take the fields in this order.
struct Field {
    const char *label;
    // A null pointer drops the field from the text for every file; a function returning no rows
    // drops it for this file only, as "pad" does when no pad byte applies.
    Rows (*text)(const Facts &);
    std::string (*json)(const Facts &);
};

// The lambdas capture nothing, which is what lets them convert to Field's plain function pointers;
// whatever they need must come through Facts. The path has no text function because infoText
// prints it as the heading.
const Field kFields[] = {
    {nullptr, nullptr, [](const Facts &f) { return "\"file\":" + jsonString(f.r.path); }},
    {"file size", [](const Facts &f) { return Rows{std::to_string(f.r.fileSize) + " bytes"}; },
     [](const Facts &f) { return "\"fileSize\":" + std::to_string(f.r.fileSize); }},
    {"format",
     [](const Facts &) {
         return Rows{std::string("Sun raster, PRONOM ") + ras::kPronom + ", MIME type " +
                     ras::kMimeType};
     },
     [](const Facts &) {
         return std::string("\"pronom\":") + jsonString(ras::kPronom) +
                ",\"mime\":" + jsonString(ras::kMimeType);
     }},
    {"header",
     [](const Facts &f) {
         const SunHeader &h = f.r.header;
         // The text marks a cut header on this row; in the JSON the same fact appears through the
         // "refusal" member further down.
         const bool cut = f.account.refusal.code == ras::Code::HeaderCutShort;
         return Rows{format("%d x %d, depth %d, length %d, type %d (%s), map type %d, "
                            "map length %d%s",
                            h.width, h.height, h.depth, h.length, h.type,
                            ras::typeName(h.type).c_str(), h.mapType, h.mapLength,
                            cut ? " (header cut short)" : "")};
     },
     [](const Facts &f) {
         const SunHeader &h = f.r.header;
         return "\"header\":{\"magic\":" + std::to_string(h.magic) +
                ",\"width\":" + std::to_string(h.width) + ",\"height\":" + std::to_string(h.height) +
                ",\"depth\":" + std::to_string(h.depth) + ",\"length\":" + std::to_string(h.length) +
                ",\"type\":" + std::to_string(h.type) + ",\"mapType\":" + std::to_string(h.mapType) +
                ",\"mapLength\":" + std::to_string(h.mapLength) +
                ",\"typeName\":" + jsonString(ras::typeName(h.type)) + "}";
     }},
    {"FileInfo",
     [](const Facts &f) {
         const FileInfo &fi = f.r.fileInfo;
         // Flags are hexadecimal in the text but decimal in the JSON, which has no hexadecimal
         // numbers: 0x10 here is 16 there.
         return Rows{format("fileKind %d, fileFlags 0x%x, formatName \"%s\"", fi.fileKind,
                            unsigned(fi.fileFlags), fi.formatName)};
     },
     [](const Facts &f) {
         const FileInfo &fi = f.r.fileInfo;
         return "\"fileInfo\":{\"fileKind\":" + std::to_string(fi.fileKind) +
                ",\"fileFlags\":" + std::to_string(fi.fileFlags) +
                ",\"formatName\":" + jsonString(fi.formatName) + "}";
     }},
    {"section type",
     [](const Facts &f) {
         const Report &r = f.r;
         return Rows{r.sectionTypeSeen ? format("%d, %d, %d", r.sectionType[0], r.sectionType[1],
                                                r.sectionType[2])
                                       : "none"};
     },
     [](const Facts &f) {
         const Report &r = f.r;
         // null tells a section type that was not seen from one whose three numbers are zero.
         // ImageInfo and the palette follow the same rule.
         if (!r.sectionTypeSeen) return std::string("\"sectionType\":null");
         return "\"sectionType\":[" + std::to_string(r.sectionType[0]) + "," +
                std::to_string(r.sectionType[1]) + "," + std::to_string(r.sectionType[2]) + "]";
     }},
    {"ImageInfo",
     [](const Facts &f) {
         if (!f.r.imageInfoSeen) return Rows{"none (only BreakFileEnd)"};
         const ImageInfo &ii = f.r.imageInfo;
         return Rows{format("recordSize %d, imageFlags 0x%x, imageWidth %d, imageHeight %d, "
                            "unitWidth %d, unitHeight %d, bitsPerPixel %d, planeCount %d",
                            ii.recordSize, unsigned(ii.imageFlags), ii.imageWidth,
                            ii.imageHeight, ii.unitWidth, ii.unitHeight, ii.bitsPerPixel,
                            ii.planeCount)};
     },
     [](const Facts &f) {
         if (!f.r.imageInfoSeen) return std::string("\"imageInfo\":null");
         const ImageInfo &ii = f.r.imageInfo;
         return "\"imageInfo\":{\"recordSize\":" + std::to_string(ii.recordSize) +
                ",\"imageFlags\":" + std::to_string(ii.imageFlags) +
                ",\"imageWidth\":" + std::to_string(ii.imageWidth) +
                ",\"imageHeight\":" + std::to_string(ii.imageHeight) +
                ",\"unitWidth\":" + std::to_string(ii.unitWidth) +
                ",\"unitHeight\":" + std::to_string(ii.unitHeight) +
                ",\"bitsPerPixel\":" + std::to_string(ii.bitsPerPixel) +
                ",\"planeCount\":" + std::to_string(ii.planeCount) + "}";
     }},
    {"palette",
     [](const Facts &f) {
         const Report &r = f.r;
         if (!r.paletteSeen) return Rows{"none"};
         std::string p = std::to_string(r.palette.size()) + " entries";
         for (size_t i = 0; i < r.palette.size() && i < kFirstEntries; i++) {
             const Rgb8 &c = r.palette[i];
             // The first entry follows a colon, the later ones a space: "2 entries: (0, 0, 0)
             // (255, 255, 255)".
             p += format("%s(%u, %u, %u)", i ? " " : ": ", c.r, c.g, c.b);
         }
         if (r.palette.size() > kFirstEntries) p += " ...";
         return Rows{p};
     },
     [](const Facts &f) {
         const Report &r = f.r;
         if (!r.paletteSeen) return std::string("\"palette\":null");
         std::string s = "\"palette\":{\"size\":" + std::to_string(r.palette.size()) + ",\"first\":[";
         for (size_t i = 0; i < r.palette.size() && i < kFirstEntries; i++) {
             const Rgb8 &c = r.palette[i];
             // Each entry is an array of three numbers, so the two colours black and white give
             // [[0,0,0],[255,255,255]] once the return below closes the list.
             s += (i ? ",[" : "[") + std::to_string(c.r) + "," + std::to_string(c.g) + "," +
                  std::to_string(c.b) + "]";
         }
         return s + "]}";
     }},
    // The text tells the pad byte before the lines, the JSON after the ends.
    {"pad",
     [](const Facts &f) {
         const PadChoice &pad = f.pad;
         // No row at all, rather than "none", when the picture has no pad byte.
         if (!pad.applies) return Rows{};
         return Rows{std::string(ras::padName(pad.layout)) +
                     (pad.detected ? ", detected" : ", forced by --pad") + " (the pad byte " +
                     (pad.varies ? "varies)" : "is constant)")};
     },
     nullptr},
    {"lines",
     [](const Facts &f) {
         const Report &r = f.r;
         // Without an ImageInfo the height is given as 0, here and in the JSON. The last argument
         // makes the plural: "1 VwStreamRead call", "2 VwStreamRead calls".
         return Rows{format("%zu delivered, imageHeight %d%s; %zu VwStreamRead call%s",
                            size_t(r.linesDelivered), r.imageInfoSeen ? r.imageInfo.imageHeight : 0,
                            r.lastLineIncomplete ? ", the last incomplete" : "", r.readCalls,
                            r.readCalls == 1 ? "" : "s")};
     },
     [](const Facts &f) {
         const Report &r = f.r;
         // This one field yields two members: the "lines" object is closed first, and "readCalls"
         // then stands beside it at the top level.
         return "\"lines\":{\"delivered\":" + std::to_string(r.linesDelivered) +
                ",\"imageHeight\":" + std::to_string(r.imageInfoSeen ? r.imageInfo.imageHeight : 0) +
                ",\"lastIncomplete\":" + jsonBool(r.lastLineIncomplete) +
                "},\"readCalls\":" + std::to_string(r.readCalls);
     }},
    {"end",
     [](const Facts &f) {
         std::string end = f.r.sectionEnded ? "BreakSectionEnd" : "";
         // The separator is needed only if the section end came too: "BreakSectionEnd,
         // BreakFileEnd", but "BreakFileEnd" when it stands alone.
         if (f.r.fileEnded) end += end.empty() ? "BreakFileEnd" : ", BreakFileEnd";
         return Rows{end.empty() ? "none" : end};
     },
     [](const Facts &f) {
         return "\"sectionEnd\":" + jsonBool(f.r.sectionEnded) +
                ",\"fileEnd\":" + jsonBool(f.r.fileEnded);
     }},
    {nullptr, nullptr,
     [](const Facts &f) {
         const PadChoice &pad = f.pad;
         // "padDetected" is false both for a forced pad byte and for a picture without one; "pad"
         // being null tells the second case.
         return "\"pad\":" + (pad.applies ? jsonString(ras::padName(pad.layout)) : "null") +
                ",\"padDetected\":" + jsonBool(pad.applies && pad.detected);
     }},
    {"data", [](const Facts &f) { return Rows{dataText(f.account)}; },
     [](const Facts &f) {
         const ras::Account &a = f.account;
         // Three members at different levels of detail: one token made from the account's first(),
         // the refusal as a sentence or null, and the notes as an array that is empty, not null,
         // when there are none.
         std::string s = "\"data\":" + jsonString(ras::dataToken(a.first())) + ",\"refusal\":" +
                         (a.refusal ? jsonString(ras::text(a.refusal)) : "null") + ",\"notes\":[";
         for (size_t i = 0; i < a.notes.size(); i++)
             s += (i ? "," : "") + jsonString(ras::text(a.notes[i]));
         return s + "]";
     }},
    {"portability",
     [](const Facts &f) {
         Rows rows;
         // One row per point, so a file with three points prints the "portability" label three
         // times, and a file with none prints no such row.
         for (const ras::Portability &p : f.points) rows.push_back(std::string(p.code) + ": " + p.text);
         return rows;
     },
     [](const Facts &f) {
         std::string s = "\"portability\":[";
         for (size_t i = 0; i < f.points.size(); i++)
             s += (i ? ",{\"code\":" : "{\"code\":") + jsonString(f.points[i].code) +
                  ",\"text\":" + jsonString(f.points[i].text) + "}";
         return s + "]";
     }},
    {"measured",
     [](const Facts &f) { return f.points.empty() ? Rows{} : Rows{ras::kReadersMeasured}; },
     [](const Facts &) { return "\"readersMeasured\":" + jsonString(ras::kReadersMeasured); }},
};

Facts factsOf(const Report &r, const PadChoice &pad) {
    // The values go in by position, so they must keep the order in which Facts declares its
    // members.
    return Facts{r, pad, infoAccount(r), r.portability()};
}

}  // namespace

std::string infoText(const Report &r, const PadChoice &pad) {
    const Facts facts = factsOf(r, pad);
    std::string s = r.path + "\n";
    for (const Field &field : kFields) {
        if (!field.text) continue;
        // The longest label, "section type", has 12 characters, so the 13-wide column keeps the
        // values aligned; a longer label would push its value out of line. The entries with a null
        // label also have a null text function and were skipped above.
        for (const std::string &row : field.text(facts))
            s += format("  %-13s %s\n", field.label, row.c_str());
    }
    return s;
}

std::string infoJson(const Report &r, const PadChoice &pad, const InfoFixity &fixity) {
    const Facts facts = factsOf(r, pad);
    std::string s = "{";
    for (const Field &field : kFields) {
        if (!field.json) continue;
        // A size above 1 means that a member already follows the opening brace. Testing the string
        // rather than the index keeps the commas right when an entry without a JSON function is
        // skipped.
        if (s.size() > 1) s += ',';
        s += field.json(facts);
    }
    // The fixity of the file, where the command gave it.
    auto orNull = [](const std::string &v) { return v.empty() ? std::string("null") : jsonString(v); };
    // An empty string means that no digest was made. The leading comma needs no test here, since
    // the table has always put "file" before it.
    s += ",\"sha256\":" + orNull(fixity.sha256);
    s += ",\"pixelsSha256\":" + orNull(fixity.pixelsSha256);
    return s + "}\n";
}

}  // namespace rashost
