#include "host/core/account.h"

#include <cstring>

namespace ras {

namespace {

// One row per code, in the order of the enumeration.  In a sentence, {k} is
// number k of the message, {gk} the same with commas between groups of
// three digits, and {sk} an "s" unless number k is 1.
struct Entry {
    Code code;
    const char *name;       // stable, for tests
    const char *dataToken;  // info's "data" key
    const char *sentence;
};

const Entry kEntries[] = {
    {Code::None, "none", "complete", ""},
    {Code::NotSunRaster, "not-sun-raster", "notSunRaster",
     "not a Sun raster file (no magic number 0x59a66a95)"},
    {Code::HeaderCutShort, "header-cut-short", "headerCutShort",
     "the header is cut short ({0} of 32 bytes)"},
    {Code::MapTooLarge, "map-too-large", "mapTooLarge",
     "the colour map of {0} bytes declares {1} entries per colour, more than the 65535 the "
     "filter reads"},
    {Code::MapCutShort, "map-cut-short", "mapCutShort",
     "the colour map is cut short ({0} of {1} bytes)"},
    {Code::SizeOutOfRange, "size-out-of-range", "sizeOutOfRange",
     "the header gives {0} x {1} pixels; the filter describes 0 to 65535 in each direction"},
    {Code::MapNoEntry, "map-no-entry", "refused", "the colour map of {0} byte{s0} holds no entry"},
    {Code::HeaderRefused, "header-refused", "refused",
     "the filter refused the header ({0} x {1} pixels, depth {2}, type {3})"},
    {Code::Empty, "empty", "empty", "the image is empty ({0} x {1} pixels)"},
    {Code::DepthWithoutPixels, "depth-without-pixels", "noPixels",
     "depth {0} is not a Sun raster depth (1, 4, 8, 24 or 32)"},
    {Code::LineTooShort, "line-too-short", "lineTooShort",
     "a delivered line of {0} bytes is shorter than the width needs"},
    {Code::DataBeyond2GiB, "data-beyond-2gib", "beyond2GiB",
     "the image data reaches beyond 2 GiB, which the filter cannot address"},
    {Code::PictureTooLarge, "picture-too-large", "tooLarge",
     "a picture of {0} x {1} pixels needs {g2} MiB, more than the {g3} MiB a picture may take "
     "here (RAS_PIXBUF_LIMIT_MIB raises it)"},
    {Code::OutOfMemory, "out-of-memory", "outOfMemory",
     "not enough memory for a picture of {0} x {1} pixels"},
    {Code::OpenRefused, "open-refused", "openRefused",
     "VwStreamOpen refused file id 1559 (result {0})"},
    {Code::StreamNotEnded, "stream-not-ended", "notEnded",
     "the filter did not end the stream after {0} VwStreamRead calls"},
    {Code::NoInstanceRecord, "no-instance-record", "noInstanceRecord",
     "VwAllocProc gave no instance record"},
    {Code::ReadBehind, "read-behind", "readBehind", "the filter read data it had already passed"},
    {Code::StoppedDelivering, "stopped-delivering", "stoppedDelivering",
     "the filter stopped delivering lines"},
    {Code::DataEndsEarly, "data-ends-early", "endsEarly",
     "the data ends after {0} of {1} lines; the rest are padded with zero bytes"},
    {Code::DataEndsInsideLine, "data-ends-inside-line", "endsEarly",
     "the data ends inside line {0} of {1}; its missing bytes are left from the line before, "
     "the lines after it are padded with zero bytes"},
    {Code::LastLineIncomplete, "last-line-incomplete", "lastLineIncomplete",
     "the last line is incomplete; its missing bytes are left from the line before"},
    {Code::LinesBeyondHeight, "lines-beyond-height", "beyondHeight",
     "{0} line{s0} beyond the image height of {1} dropped"},
    {Code::ShownReduced, "shown-reduced", "reduced",
     "the picture of {0} x {1} pixels is shown reduced to {2} x {3}, as large as the page can "
     "hold it"},
};
static_assert(sizeof kEntries / sizeof kEntries[0] == size_t(Code::ShownReduced) + 1,
              "one entry per code");

const Entry &entry(Code code) {
    size_t i = size_t(code);
    return i < sizeof kEntries / sizeof kEntries[0] ? kEntries[i] : kEntries[0];
}

Message make(Code code, int64_t a = 0, int64_t b = 0, int64_t c = 0, int64_t d = 0) {
    Message m;
    m.code = code;
    m.n[0] = a;
    m.n[1] = b;
    m.n[2] = c;
    m.n[3] = d;
    return m;
}

}  // namespace

bool isRefusal(Code code) { return code != Code::None && code < Code::DataEndsEarly; }

const char *codeName(Code code) { return entry(code).name; }

Code codeFromName(const std::string &name) {
    for (const Entry &e : kEntries)
        if (name == e.name) return e.code;
    return Code::None;
}

const char *dataToken(Code code) { return entry(code).dataToken; }

std::string text(const Message &message) {
    std::string out;
    for (const char *p = entry(message.code).sentence; *p; p++) {
        if (*p == '{') {
            const char *close = strchr(p, '}');
            bool plural = p[1] == 's', grouped = p[1] == 'g';
            const char *digit = plural || grouped ? p + 2 : p + 1;
            if (close && close == digit + 1 && *digit >= '0' && *digit <= '3') {
                int64_t v = message.n[*digit - '0'];
                std::string number = std::to_string(v);
                if (plural) {
                    if (v != 1) out += 's';
                } else if (grouped) {
                    size_t digits = number.size() - (v < 0);
                    for (size_t i = 0; i < number.size(); i++) {
                        size_t left = number.size() - i;
                        if (i > size_t(v < 0) && left % 3 == 0 && left < digits) out += ',';
                        out += number[i];
                    }
                } else {
                    out += number;
                }
                p = close;
                continue;
            }
        }
        out += *p;
    }
    return out;
}

std::string text(const std::vector<Message> &messages, const char *separator) {
    std::string out;
    for (size_t i = 0; i < messages.size(); i++) {
        if (i) out += separator;
        out += text(messages[i]);
    }
    return out;
}

Message screen(const SunHeader &h, uint64_t fileSize) {
    if (!hasMagic(h)) return make(Code::NotSunRaster);
    if (h.bytes < kHeaderBytes) return make(Code::HeaderCutShort, int64_t(h.bytes));
    // The filter keeps the low 16 bits of the count: it would read part of
    // the map (or none) and take the rest as image data.
    if (mapEntries(h) > kMaxMapEntries)
        return make(Code::MapTooLarge, h.mapLength, mapEntries(h));
    if (fileSize < dataOffset(h))
        return make(Code::MapCutShort, int64_t(fileSize - kHeaderBytes), int64_t(mapBytes(h)));
    // The filter describes the low 16 bits: the picture would have the
    // wrong size.
    if (h.width < 0 || h.width > kMaxSide || h.height < 0 || h.height > kMaxSide)
        return make(Code::SizeOutOfRange, h.width, h.height);
    return {};
}

Message described(const SunHeader &h, const Description &d) {
    if (!d.seen) {
        if (h.mapLength > 0 && mapEntries(h) == 0) return make(Code::MapNoEntry, h.mapLength);
        return make(Code::HeaderRefused, h.width, h.height, h.depth, h.type);
    }
    return checkImage(d);
}

Message checkImage(const Description &d) {
    if (d.width == 0 || d.height == 0) return make(Code::Empty, d.width, d.height);
    if (!LineConverter::depthSupported(d.depth)) return make(Code::DepthWithoutPixels, d.depth);
    return {};
}

bool dataEndedEarly(uint32_t height, const LineCount &lines) {
    return lines.delivered < height || (lines.lastIncomplete && lines.delivered == height);
}

std::vector<Message> dataNotes(uint32_t height, const LineCount &lines) {
    std::vector<Message> notes;
    // An incomplete line beyond the height is dropped with the others.
    bool incomplete = lines.lastIncomplete && lines.delivered <= height;
    if (lines.delivered < height && incomplete)
        notes.push_back(make(Code::DataEndsInsideLine, int64_t(lines.delivered), height));
    else if (lines.delivered < height)
        notes.push_back(make(Code::DataEndsEarly, int64_t(lines.delivered), height));
    else if (incomplete)
        notes.push_back(make(Code::LastLineIncomplete));
    if (lines.delivered > height)
        notes.push_back(make(Code::LinesBeyondHeight, int64_t(lines.delivered - height), height));
    return notes;
}

Account account(const SunHeader &header, uint64_t fileSize, const Description &description,
                const LineCount &lines) {
    Account a;
    a.refusal = screen(header, fileSize);
    if (!a.refusal) a.refusal = described(header, description);
    if (a.refusal) return a;
    a.notes = dataNotes(description.height, lines);
    a.partial = dataEndedEarly(description.height, lines);
    return a;
}

}  // namespace ras
