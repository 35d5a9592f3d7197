#include "host/core/account.h"

#include <cstring>

namespace ras {

namespace {

int32_t be32(const uint8_t *p) {
    return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
}

// One row per code, in the order of the enumeration.  In a sentence, {k} is
// number k of the message, {gk} the same with commas between groups of
// three digits, {sk} an "s" unless number k is 1, and {kk} what a file
// whose first bytes are of another format is (FileKind k), followed by a
// comma ("a PNG picture, "), or nothing.
struct Entry {
    Code code;
    const char *name;       // stable, for tests
    const char *dataToken;  // info's "data" key
    const char *sentence;
};

const Entry kEntries[] = {
    {Code::None, "none", "complete", ""},
    {Code::NotSunRaster, "not-sun-raster", "notSunRaster",
     "{k0}not a Sun raster file"},
    {Code::HeaderCutShort, "header-cut-short", "headerCutShort",
     "the header is cut short ({0} of 32 bytes)"},
    {Code::MapTooLarge, "map-too-large", "mapTooLarge",
     "the colour map of {0} bytes declares {1} entries per colour, more than the 65535 the "
     "filter reads"},
    {Code::MapCutShort, "map-cut-short", "mapCutShort",
     "the colour map is cut short ({0} of {1} bytes)"},
    {Code::SizeOutOfRange, "size-out-of-range", "sizeOutOfRange",
     "the header gives {0} × {1} pixels; the filter describes 0 to 65535 in each direction"},
    {Code::MapNoEntry, "map-no-entry", "refused", "the colour map of {0} byte{s0} holds no entry"},
    {Code::HeaderRefused, "header-refused", "refused",
     "the filter refused the header ({0} × {1} pixels, depth {2}, type {3})"},
    {Code::Empty, "empty", "empty", "the image is empty ({0} × {1} pixels)"},
    {Code::DepthWithoutPixels, "depth-without-pixels", "noPixels",
     "depth {0} is not a Sun raster depth (1, 4, 8, 24 or 32)"},
    {Code::LineTooShort, "line-too-short", "lineTooShort",
     "a delivered line of {0} bytes is shorter than the width needs"},
    {Code::DataBeyond2GiB, "data-beyond-2gib", "beyond2GiB",
     "the image data reaches beyond 2 GiB, which the filter cannot address"},
    {Code::PictureTooLarge, "picture-too-large", "tooLarge",
     "a picture of {0} × {1} pixels needs {g2} MiB, more than the {g3} MiB a picture may take "
     "here (RAS_PIXBUF_LIMIT_MIB raises it)"},
    {Code::OutOfMemory, "out-of-memory", "outOfMemory",
     "not enough memory for a picture of {0} × {1} pixels"},
    {Code::OpenRefused, "open-refused", "openRefused",
     "VwStreamOpen refused file id 1559 (result {0})"},
    {Code::StreamNotEnded, "stream-not-ended", "notEnded",
     "the filter did not end the stream after {0} VwStreamRead calls"},
    {Code::NoInstanceRecord, "no-instance-record", "noInstanceRecord",
     "VwAllocProc gave no instance record"},
    {Code::ReadBehind, "read-behind", "readBehind", "the filter read data it had already passed"},
    {Code::StoppedDelivering, "stopped-delivering", "stoppedDelivering",
     "the filter stopped delivering lines"},
    {Code::LineTooLong, "line-too-long", "refused",
     "a line of {g0} bytes, more than the {g1} a line may hold"},
    {Code::NotRegularFile, "not-regular-file", "notRegular",
     "not a regular file; not converted"},
    {Code::ChangedWhileRead, "changed-while-read", "changed",
     "the file changed while it was being read; not converted"},
    {Code::NameTooLong, "name-too-long", "nameTooLong",
     "the name is longer than the {0} bytes a path may have; not converted"},
    {Code::OutputIsAnInput, "output-is-an-input", "outputIsInput",
     "its output's path holds another input of this run, which is never replaced; not "
     "converted"},
    {Code::OutputNotOurs, "output-not-ours", "outputNotOurs",
     "its output's path holds a file that is not an earlier output of this input, in a folder "
     "that holds inputs; not replaced (--force replaces it)"},
    {Code::DataEndsEarly, "data-ends-early", "endsEarly",
     "the file holds {0} of {1} lines; the rest is padding"},
    {Code::DataEndsInsideLine, "data-ends-inside-line", "endsEarly",
     "the data ends inside line {0} of {1}; its missing bytes are left from the line before, "
     "the lines after it are padded with zero bytes"},
    {Code::LastLineIncomplete, "last-line-incomplete", "lastLineIncomplete",
     "the last line is incomplete; its missing bytes are left from the line before"},
    {Code::LinesBeyondHeight, "lines-beyond-height", "beyondHeight",
     "{0} line{s0} beyond the image height of {1} dropped"},
    {Code::ShownReduced, "shown-reduced", "reduced",
     "the picture of {0} × {1} pixels is shown reduced to {2} × {3}, as large as the page can "
     "hold it"},
    {Code::SkippedPartial, "skipped-partial", "endsEarly",
     "skipped: its output holds the picture in part, as the input does"},
    {Code::WrittenAsBigTiff, "written-as-bigtiff", "bigTiff",
     "the TIFF of {0} x {1} pixels is written as BigTIFF, as its data may pass the 4 GiB "
     "that classic TIFF reaches"},
};
static_assert(sizeof kEntries / sizeof kEntries[0] == size_t(Code::WrittenAsBigTiff) + 1,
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

SunHeader readHeader(const uint8_t *data, size_t size) {
    uint8_t head[kHeaderBytes] = {};
    size_t n = size < kHeaderBytes ? size : kHeaderBytes;
    if (n) memcpy(head, data, n);
    SunHeader h;
    h.bytes = n;
    h.magic = uint32_t(be32(head));
    h.width = be32(head + 4);
    h.height = be32(head + 8);
    h.depth = be32(head + 12);
    h.length = be32(head + 16);
    h.type = be32(head + 20);
    h.mapType = be32(head + 24);
    h.mapLength = be32(head + 28);
    return h;
}

bool hasMagic(const SunHeader &header) { return header.bytes >= 4 && header.magic == kSunMagic; }

uint32_t mapEntries(const SunHeader &header) {
    return header.mapLength > 0 ? uint32_t(header.mapLength) / 3 : 0;
}

uint64_t mapBytes(const SunHeader &header) { return 3 * uint64_t(mapEntries(header)); }

uint64_t lineBytes(const SunHeader &header) {
    if (header.width <= 0 || header.depth <= 0) return 0;
    uint64_t bytes = (uint64_t(header.width) * uint64_t(header.depth) + 7) / 8;
    return bytes + (bytes & 1);
}

std::string typeName(int32_t type) {
    switch (type) {
    case 0: return "old";
    case 1: return "plain";
    case 2: return "byte-encoded";
    case 3: return "RGB";
    case 4: return "TIFF";
    case 5: return "IFF";
    case 0xffff: return "experimental";
    default: return "unknown (" + std::to_string(type) + ")";
    }
}

bool isRefusal(Code code) { return code != Code::None && code < Code::DataEndsEarly; }

const char *codeName(Code code) { return entry(code).name; }

Code codeFromName(const std::string &name) {
    for (const Entry &e : kEntries)
        if (name == e.name) return e.code;
    return Code::None;
}

const char *dataToken(Code code) { return entry(code).dataToken; }

bool environmentNumber(const char *name, const char *value, uint64_t lowest, uint64_t highest,
                       const char *unit, uint64_t *out, std::string *why) {
    if (!value) return true;
    uint64_t n = 0;
    bool ok = *value != '\0';
    for (const char *p = value; ok && *p; p++) {
        if (*p < '0' || *p > '9' || n > (UINT64_MAX - uint64_t(*p - '0')) / 10) ok = false;
        else n = n * 10 + uint64_t(*p - '0');
    }
    if (ok && n >= lowest && n <= highest) {
        *out = n;
        return true;
    }
    *why = std::string(name) + " is \"" + value + "\"; it takes a whole number from " +
           std::to_string(lowest) + " to " + std::to_string(highest) + ", the " + unit;
    return false;
}

std::string text(const Message &message) {
    std::string out;
    for (const char *p = entry(message.code).sentence; *p; p++) {
        if (*p == '{') {
            const char *close = strchr(p, '}');
            bool plural = p[1] == 's', grouped = p[1] == 'g', kind = p[1] == 'k';
            const char *digit = plural || grouped || kind ? p + 2 : p + 1;
            if (close && close == digit + 1 && *digit >= '0' && *digit <= '3') {
                int64_t v = message.n[*digit - '0'];
                std::string number = std::to_string(v);
                if (kind) {
                    const char *what = fileKindName(FileKind(v));
                    if (*what) out += std::string(what) + ", ";
                } else if (plural) {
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

namespace {

// Whether the bytes are text: printable ASCII, white space and UTF-8
// sequences (the last one may be cut off by the end of the bytes).
bool looksLikeText(const uint8_t *p, size_t n) {
    if (!n) return false;
    for (size_t i = 0; i < n;) {
        uint8_t c = p[i];
        if (c == '\t' || c == '\n' || c == '\r' || c == '\f' || (c >= 0x20 && c < 0x7f)) {
            i++;
            continue;
        }
        size_t more = c >= 0xc2 && c <= 0xdf ? 1 : c >= 0xe0 && c <= 0xef ? 2 : c >= 0xf0 && c <= 0xf4 ? 3 : 0;
        if (!more) return false;
        for (size_t k = 1; k <= more && i + k < n; k++)
            if ((p[i + k] & 0xc0) != 0x80) return false;
        i += more + 1;
    }
    return true;
}

}  // namespace

FileKind fileKind(const SunHeader &h) {
    // The header's words back into the bytes they came from.
    const int32_t words[8] = {int32_t(h.magic), h.width, h.height, h.depth,
                              h.length, h.type, h.mapType, h.mapLength};
    uint8_t b[kHeaderBytes];
    for (size_t i = 0; i < 8; i++)
        for (size_t k = 0; k < 4; k++) b[4 * i + k] = uint8_t(uint32_t(words[i]) >> (24 - 8 * k));
    const size_t n = h.bytes < kHeaderBytes ? h.bytes : kHeaderBytes;
    auto starts = [&](const char *sig, size_t len) { return n >= len && memcmp(b, sig, len) == 0; };
    if (starts("\x89PNG\r\n\x1a\n", 8)) return FileKind::Png;
    if (starts("\xff\xd8\xff", 3)) return FileKind::Jpeg;
    if (starts("GIF87a", 6) || starts("GIF89a", 6)) return FileKind::Gif;
    if (starts("II*\0", 4) || starts("MM\0*", 4)) return FileKind::Tiff;
    if (starts("BM", 2) && n >= 14) return FileKind::Bmp;
    if (starts("%PDF-", 5)) return FileKind::Pdf;
    if (starts("PK\x03\x04", 4) || starts("PK\x05\x06", 4)) return FileKind::Zip;
    if (looksLikeText(b, n)) return FileKind::Text;
    return FileKind::Unknown;
}

const char *fileKindName(FileKind kind) {
    switch (kind) {
    case FileKind::Png: return "a PNG picture";
    case FileKind::Jpeg: return "a JPEG picture";
    case FileKind::Gif: return "a GIF picture";
    case FileKind::Tiff: return "a TIFF picture";
    case FileKind::Bmp: return "a BMP picture";
    case FileKind::Pdf: return "a PDF document";
    case FileKind::Zip: return "a ZIP archive";
    case FileKind::Text: return "a text file";
    default: return "";
    }
}

Message screen(const SunHeader &h, uint64_t fileSize) {
    if (!hasMagic(h)) return make(Code::NotSunRaster, int64_t(fileKind(h)));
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

namespace {
// The most bytes a line may hold: the filter's line sizes are 16-bit and
// even.
constexpr uint64_t kMaxLineBytes = 65532;
}  // namespace

Message described(const SunHeader &h, const Description &d) {
    if (!d.seen) {
        if (h.mapLength > 0 && mapEntries(h) == 0) return make(Code::MapNoEntry, h.mapLength);
        // What the header itself says is wrong: no pixels across, or lines
        // longer than the filter's 16-bit line sizes hold.
        if (h.width == 0 && h.height >= 0) return make(Code::Empty, h.width, h.height);
        const uint64_t bits = h.width > 0 && h.depth > 0 ? uint64_t(h.width) * uint64_t(h.depth) : 0;
        if (bits > 0 && (bits + 7) / 8 > kMaxLineBytes)
            return make(Code::LineTooLong, int64_t((bits + 7) / 8), int64_t(kMaxLineBytes));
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

// ---- What other readers get wrong ------------------------------------------

namespace {

const Portability kDepth32 = {
    "depth-32",
    "readers disagree on the fourth byte of a 32-bit pixel: Pillow takes it as the last byte; "
    "ImageMagick and GraphicsMagick as alpha in the first (a zero pad byte makes the picture "
    "transparent); netpbm and FFmpeg skip the first byte"};
const Portability kRle = {"rle", "the KDE image plugins refuse byte-encoded files"};
const Portability kRle24 = {
    "rle-24-bit", "ImageMagick and GraphicsMagick swap red and blue in byte-encoded 24- and "
                  "32-bit files"};
const Portability kRleOddRows = {
    "rle-odd-rows", "Pillow and ImageMagick decode byte-encoded rows of an odd number of bytes "
                    "wrong"};
const Portability kRleDepth1 = {
    "rle-depth-1", "ImageMagick refuses byte-encoded 1-bit files whose rows are an even number "
                   "of bytes"};
const Portability kLengthZero = {
    "length-field", "the length field is 0: ImageMagick, GraphicsMagick and the KDE image "
                    "plugins refuse the file"};
const Portability kLengthLess = {
    "length-field", "the length field gives less than the size of the image data: "
                    "ImageMagick, GraphicsMagick and the KDE image plugins refuse the file"};
const Portability kLengthLessCut = {
    "length-field", "the length field gives less than the size of the image data: "
                    "ImageMagick and GraphicsMagick refuse the file"};
const Portability kLengthMore = {
    "length-field", "the length field gives more than the file holds: ImageMagick and "
                    "GraphicsMagick refuse the file"};
const Portability kLengthTrailing = {
    "length-field", "the length field leaves out bytes that follow the image data: the KDE "
                    "image plugins refuse the file"};
const Portability kLengthDecoded = {
    "length-field", "the length field gives the decoded size, not the byte-encoded data's: "
                    "netpbm and GraphicsMagick refuse the file"};
const Portability kLengthEncoded = {
    "length-field", "the length field does not give the size of the byte-encoded data: "
                    "GraphicsMagick refuses the file, netpbm refuses it or reads it wrong, and "
                    "ImageMagick refuses it when it gives less"};
const Portability kNoMap = {
    "no-colour-map", "the KDE image plugins refuse 1-bit files and 8-bit files without a "
                     "colour map"};
const Portability kType0 = {
    "type-0", "ImageMagick, GraphicsMagick and netpbm refuse the old type 0"};
const Portability kMapType2 = {
    "map-type-2", "GraphicsMagick, Pillow and FFmpeg refuse a raw colour map (map type 2); "
                  "ImageMagick misreads the map"};
const Portability kDepth4 = {
    "depth-4", "netpbm, ImageMagick, GraphicsMagick and the KDE image plugins refuse depth 4, "
               "and FFmpeg refuses it without a colour map"};
const Portability kBrush = {
    "gimp-brush", "Pillow opens a file 1 pixel wide whose length field is 1 or 4 as a GIMP "
                  "brush: it takes the width for the brush's version and the length for its "
                  "colour depth"};
const Portability kEndsEarly = {
    "data-ends-early",
    "rasttopnm, GraphicsMagick and Pillow refuse a file whose data ends early; ImageMagick "
    "refuses it when plain but gives a byte-encoded partial picture as success; FFmpeg pads it "
    "and reports success"};

}  // namespace

std::vector<Portability> portability(const SunHeader &h, uint64_t fileSize, uint32_t height,
                                     const LineCount &lines) {
    std::vector<Portability> out;
    const bool encoded = h.type == kRasTypeByteEncoded;
    const uint64_t row = lineBytes(h);
    if (h.depth == 32) out.push_back(kDepth32);
    if (encoded) {
        out.push_back(kRle);
        if (h.depth == 24 || h.depth == 32) out.push_back(kRle24);
        // Before the padding to an even number.
        uint64_t packed = h.width > 0 && h.depth > 0
                              ? (uint64_t(h.width) * uint64_t(h.depth) + 7) / 8
                              : 0;
        if (packed & 1) out.push_back(kRleOddRows);
        if (h.depth == 1 && packed && !(packed & 1)) out.push_back(kRleDepth1);
    }
    const uint64_t data = fileSize > dataOffset(h) ? fileSize - dataOffset(h) : 0;
    const uint64_t decoded = row * uint64_t(h.height > 0 ? h.height : 0);
    const uint64_t length = uint64_t(uint32_t(h.length));
    // Plain files: ImageMagick and GraphicsMagick want a length from the
    // image data's size up to what the file holds, the KDE plugins one that
    // reaches the end of the file.
    if (!encoded && decoded) {
        if (length < decoded)
            out.push_back(length >= data ? kLengthLessCut : length == 0 ? kLengthZero : kLengthLess);
        else if (length > data && length != decoded)
            out.push_back(kLengthMore);
        else if (length < data)
            out.push_back(kLengthTrailing);
    }
    if (encoded && length == decoded && decoded != data) out.push_back(kLengthDecoded);
    else if (encoded && length != data) out.push_back(kLengthEncoded);
    if (h.depth == 1 || (h.depth == 8 && h.mapLength <= 0)) out.push_back(kNoMap);
    if (h.type == 0) out.push_back(kType0);
    if (h.mapType == 2) out.push_back(kMapType2);
    if (h.depth == 4) out.push_back(kDepth4);
    if (h.width == 1 && (h.length == 1 || h.length == 4)) out.push_back(kBrush);
    if (dataEndedEarly(height, lines)) out.push_back(kEndsEarly);
    return out;
}

// ---- The picture -------------------------------------------------------------

bool PictureBuilder::begin(const ImageLayout &layout, PixelKind kind, const PixelOptions &options,
                           bool detectPad, RowTarget *target, std::string *why, uint32_t width,
                           uint32_t height) {
    *this = PictureBuilder{};
    error_ = checkImage(Description{true, layout.width, layout.height, layout.depth});
    if (error_) return false;
    target_ = target;
    options_ = options;
    detectPad_ = detectPad && layout.depth == 32;
    if (detectPad_) options_.pad = PadLayout::First;  // repainted if it turns out last
    if (!converter_.init(layout, kind, options_, why)) return false;
    type_ = layout.type;
    width_ = layout.width;
    height_ = layout.height;
    if (!width) width = width_;
    if (!height) height = height_;
    scaled_ = width != width_ || height != height_;
    if (scaled_) {
        if (!scaler_.init(width_, height_, width, height, kind, why)) return false;
        line_.assign(converter_.rowBytes(), 0);
        made_.assign(scaler_.rowBytes(), 0);
        if (detectPad_) {
            PixelOptions last = options_;
            last.pad = PadLayout::Last;
            if (!converterLast_.init(layout, kind, last, why) ||
                !scalerLast_.init(width_, height_, width, height, kind, why))
                return false;
            pictureLast_.assign(size_t(height) * scalerLast_.rowBytes(), 0);
        }
    } else if (detectPad_) {
        firstBytes_.assign(size_t(width_) * height_, 0);
    }
    return true;
}

bool PictureBuilder::put(uint32_t y, const uint8_t *row) {
    uint8_t *room = target_->row(y);
    if (!room) return false;
    memcpy(room, row, scaler_.rowBytes());
    return target_->rowDone(y);
}

bool PictureBuilder::line(const uint8_t *line, uint32_t lineSize) {
    lines_.delivered++;
    if (rows_ >= height_) return true;  // beyond the height: counted, dropped
    if (lineSize < converter_.lineBytes()) {
        error_ = make(Code::LineTooShort, lineSize);
        return false;
    }
    if (detectPad_) detector_.add(line, width_);
    if (scaled_) {
        rows_++;
        if (detectPad_) {
            converterLast_.convert(line, line_.data());
            size_t bytes = scalerLast_.rowBytes();
            scalerLast_.add(line_.data(), pictureLast_.data() + scalerLast_.rowsOut() * bytes);
        }
        converter_.convert(line, line_.data());
        uint32_t y = scaler_.rowsOut();
        return !scaler_.add(line_.data(), made_.data()) || put(y, made_.data());
    }
    uint8_t *row = target_->row(rows_);
    if (!row) return false;
    converter_.convert(line, row);
    if (detectPad_) keepFirstBytes(line, width_, firstBytes_.data() + size_t(rows_) * width_);
    if (!target_->rowDone(rows_)) return false;
    rows_++;
    return true;
}

bool PictureBuilder::finish(bool lastLineIncomplete) {
    lines_.lastIncomplete = lastLineIncomplete;
    const bool repaint = detectPad_ && detector_.layout() == PadLayout::Last;
    if (scaled_) {
        if (rows_ < height_) {
            std::vector<uint8_t> blank(converter_.lineBytes(), 0);
            if (detectPad_) {
                converterLast_.convert(blank.data(), line_.data());
                size_t bytes = scalerLast_.rowBytes();
                scalerLast_.padWith(line_.data());
                while (scalerLast_.next(pictureLast_.data() + scalerLast_.rowsOut() * bytes)) {
                }
            }
            converter_.convert(blank.data(), line_.data());
            scaler_.padWith(line_.data());
            for (uint32_t y = scaler_.rowsOut(); scaler_.next(made_.data()); y++)
                if (!put(y, made_.data())) return false;
        }
        if (repaint)
            for (uint32_t y = 0; y < scalerLast_.height(); y++)
                if (!put(y, pictureLast_.data() + y * scalerLast_.rowBytes())) return false;
        pictureLast_ = {};
        return true;
    }
    if (rows_ < height_) {
        std::vector<uint8_t> blank(converter_.lineBytes(), 0);
        for (uint32_t y = rows_; y < height_; y++) {
            uint8_t *row = target_->row(y);
            if (!row) return false;
            converter_.convert(blank.data(), row);
            if (!target_->rowDone(y)) return false;
        }
    }
    if (repaint) {
        const bool alpha = options_.alpha && converter_.kind() == PixelKind::Rgba;
        for (uint32_t y = 0; y < height_; y++) {
            uint8_t *row = target_->row(y);
            if (!row) return false;
            repaintPadLast(row, converter_.kind(), type_, alpha,
                           firstBytes_.data() + size_t(y) * width_, width_);
            if (!target_->rowDone(y)) return false;
        }
    }
    firstBytes_ = {};
    return true;
}

PadLayout PictureBuilder::pad() const {
    return detectPad_ ? detector_.layout() : options_.pad;
}

}  // namespace ras
