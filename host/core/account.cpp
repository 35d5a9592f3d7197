/*
 * Decides what is to be said about a Sun raster file and puts it into words. A verdict travels as
 * a Message, a code with up to four numbers and two texts, and becomes a sentence only when text()
 * fills in the code's row of kEntries. account() runs the checks in order: screen() on the header
 * and file size, described() on what the filter reported, and, if neither refuses, dataNotes() on
 * the lines delivered. The first refusal ends the account, so later checks may count on what
 * earlier ones established. The table also serves codes that are not raised here, and its order
 * must follow the enumeration.
 */
#include "host/core/account.h"

#include <cstring>

namespace ras {

namespace {

// One row per code, in the order of the enumeration.  In a sentence, {k} is
// number k of the message, {gk} the same with commas between groups of
// three digits, {uk} the same read as unsigned, {sk} an "s" unless number k
// is 1, {kk} what a file whose first bytes are of another format is
// (FileKind k), followed by a comma ("a PNG picture, "), or nothing, {pk}
// the name of PixelKind k ("gray"), and {dk} the message's text k.
struct Entry {
    // Read only by codeFromName(). entry() goes by the row's position, so a row in the wrong place
    // would make the two disagree about the same code.
    Code code;
    const char *name;       // stable, for tests
    // Several codes share a token ("refused", "endsEarly", "changed"), so unlike a name it cannot
    // be turned back into a code.
    const char *dataToken;  // info's "data" key
    const char *sentence;
};

// A new code needs its row at the same place here as in the enumeration. A sentence may use only
// the numbers 0 to 3 and the texts 0 and 1, and whoever builds the message must fill them in the
// order the sentence expects.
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
    {Code::OutputOfTwo, "output-of-two", "outputOfTwo",
     "its output {d0} is that of {d1} as well; not converted"},
    {Code::OutputIsItsInput, "output-is-its-input", "outputIsInput",
     "its output {d0} is the input itself; not converted"},
    {Code::OutsideTree, "outside-tree", "outsideTree",
     "it lies outside the tree {d0} (--tree); not converted"},
    {Code::NotAFolder, "not-a-folder", "notRegular", "not a directory"},
    {Code::ListCut, "list-cut", "unreadable", "{d0}; the names after it are not converted"},
    {Code::NoPixelRules, "no-pixel-rules", "noPixels", "no pixel rules for depth {0}"},
    {Code::IndicesNeedMap, "indices-need-map", "refused",
     "only an image of depth 1, 4 or 8 with a colour map can be written as indices"},
    {Code::KindLosesPixels, "kind-loses-pixels", "refused",
     "a {p0} image cannot be written as {p1} without loss"},
    {Code::ScaleKind, "scale-kind", "refused", "rows of kind {p0} cannot be scaled"},
    {Code::ScaleEmptySide, "scale-empty-side", "refused",
     "cannot scale {0} x {1} pixels to {2} x {3}: a side is empty"},
    {Code::ScaleTooLarge, "scale-too-large", "refused",
     "cannot scale {0} x {1} pixels: more than {2} on a side"},
    {Code::ScaleUp, "scale-up", "refused", "cannot scale {0} x {1} pixels up to {2} x {3}"},
    {Code::PictureUnasked, "picture-unasked", "refused",
     "the picture is asked for outside the description"},
    {Code::ReducedNotBilevel, "reduced-not-bilevel", "refused",
     "a reduced picture is gray, not bilevel"},
    {Code::CannotWriteAs, "cannot-write-as", "refused", "cannot write it as {d0}: {d1}"},
    {Code::CannotWriteAsSunRaster, "cannot-write-as-sun-raster", "refused",
     "cannot be written as Sun raster: {d0}"},
    {Code::CannotReduce, "cannot-reduce", "refused", "cannot reduce it: {d0}"},
    {Code::OutputNotBuiltIn, "output-not-built-in", "refused",
     "{d0} output is not built into this rashost"},
    {Code::InputNotBuiltIn, "input-not-built-in", "refused",
     "a PNG file, and PNG input is not built into this rashost"},
    {Code::EncodeEmpty, "encode-empty", "empty", "the image is empty ({0} x {1} pixels)"},
    {Code::EncodeTooLarge, "encode-too-large", "refused",
     "the image is too large for a Sun raster header"},
    {Code::EncodeIndexBits, "encode-index-bits", "refused", "indices of {0} bits cannot be written"},
    {Code::EncodePaletteSize, "encode-palette-size", "refused",
     "a palette of {0} entries cannot be written (1 to 256)"},
    {Code::EncodeDataTooLarge, "encode-data-too-large", "refused",
     "the image data ({0} bytes) is too large for the 32-bit length field"},
    {Code::EncodedTooLarge, "encoded-too-large", "refused",
     "the encoded data ({0} bytes) is too large for the 32-bit length field"},
    {Code::FilterNotLoaded, "filter-not-loaded", "noFilter",
     "cannot load the Sun raster filter: {d0}"},
    {Code::StreamStopped, "stream-stopped", "refused", "the Sun raster stream stopped"},
    {Code::SaveFailed, "save-failed", "unwritable", "cannot save as Sun raster: {d0}"},
    {Code::SaveWriteError, "save-write-error", "unwritable",
     "cannot write the Sun raster file: {d0}"},
    {Code::SaveEmptyImage, "save-empty-image", "empty", "the image is empty"},
    {Code::SaveNotRgb8, "save-not-rgb8", "refused", "Sun raster saves 8-bit RGB pixbufs only"},
    {Code::SaveNotPassedOn, "save-not-passed-on", "unwritable",
     "the Sun raster data could not be passed on"},
    {Code::EncodingOption, "encoding-option", "refused",
     "Sun raster encoding must be {d1}, not '{d0}'"},
    {Code::AlphaOption, "alpha-option", "refused",
     "Sun raster alpha must be keep or drop, not '{d0}'"},
    {Code::SaveOptionUnknown, "save-option-unknown", "refused",
     "Sun raster has no save option '{d0}'"},
    {Code::FileEmpty, "file-empty", "empty", "the file is empty"},
    {Code::CannotRead, "cannot-read", "unreadable", "cannot read: {d0}"},
    {Code::PngCannotStart, "png-cannot-start", "refused", "libpng cannot start"},
    {Code::BadPng, "bad-png", "refused", "bad PNG: {d0}"},
    {Code::InterlacedTooLarge, "interlaced-too-large", "tooLarge",
     "an interlaced picture of {0} MiB, more than the {1} MiB one may take"},
    {Code::InterlacedBeyondData, "interlaced-beyond-data", "refused",
     "an interlaced picture of {0} MiB, more than its {1} bytes of image data can hold"},
    {Code::NotAPictureRead, "not-a-picture-read", "refused",
     "not a picture rashost reads (Sun raster, PNG, PBM, PGM, PPM or PAM)"},
    {Code::NotNetpbm, "not-netpbm", "refused", "not a netpbm file"},
    {Code::NetpbmHeaderCut, "netpbm-header-cut", "refused",
     "its header is cut short or not numbers"},
    {Code::NetpbmHeaderNoSpace, "netpbm-header-no-space", "refused",
     "its header does not end in a space"},
    {Code::PamNoEndhdr, "pam-no-endhdr", "refused", "its PAM header has no ENDHDR"},
    {Code::PamFieldNotNumber, "pam-field-not-number", "refused",
     "its PAM header has a field that is not a number"},
    {Code::PamDepth, "pam-depth", "refused",
     "a PAM file of depth {0} ({d0}) is not a picture rashost reads"},
    {Code::PictureEmpty, "picture-empty", "empty", "the picture is empty ({0} x {1} pixels)"},
    {Code::MaxvalRange, "maxval-range", "refused", "its maxval is not between 1 and 65535"},
    {Code::PixelsEndAfter, "pixels-end-after", "refused", "the pixels end after {0} of {1} rows"},
    {Code::PixelsEndBefore, "pixels-end-before", "refused",
     "the pixels end before the last of {0} rows"},
    {Code::BadTiff, "bad-tiff", "refused", "bad TIFF: {d0}"},
    {Code::TiffKind, "tiff-kind", "refused", "a TIFF of a kind rashost does not write"},
    {Code::TiffRowSize, "tiff-row-size", "refused", "a TIFF whose rows have another size"},
    {Code::InputChanged, "input-changed", "changed", "the input changed while it was read"},
    {Code::InputChangedBetween, "input-changed-between", "changed",
     "the input changed between its two readings"},
    {Code::StdinNoMemory, "stdin-no-memory", "unreadable",
     "cannot hold standard input in memory: {d0}"},
    {Code::TemporaryNotMade, "temporary-not-made", "unreadable",
     "cannot create a temporary file in {d0}: {d1}"},
    {Code::TemporaryNotWritten, "temporary-not-written", "unreadable",
     "cannot write a temporary file in {d0}: {d1}"},
    {Code::TemporaryWrite, "temporary-write", "unreadable", "cannot write a temporary file: {d0}"},
    {Code::RowsNotTaken, "rows-not-taken", "refused", "the picture's rows were not taken"},
    {Code::CannotCreateIn, "cannot-create-in", "unwritable", "cannot create a file in {d0}: {d1}"},
    {Code::CreateThroughLink, "create-through-link", "unwritable",
     "cannot create a file in {d0}: a folder on its way is a symbolic link, which is not followed"},
    {Code::WriteError, "write-error", "unwritable", "write error: {d0}"},
    {Code::CannotRename, "cannot-rename", "unwritable",
     "cannot rename the output into place: {d0}"},
    {Code::NotVerified, "not-verified", "unverified", "does not verify: {d0}"},
    {Code::NotVerifiedUnread, "not-verified-unread", "unverified",
     "does not verify: it cannot be read back: {d0}"},
    {Code::NotVerifiedNoFilter, "not-verified-no-filter", "unverified",
     "does not verify: no filter to read it back"},
    {Code::NotVerifiedSize, "not-verified-size", "unverified",
     "does not verify: it reads back as {0} x {1} pixels, not {2} x {3}"},
    {Code::NotVerifiedRow, "not-verified-row", "unverified",
     "does not verify: row {0} of {1} reads back with other pixels than were written"},
    {Code::NotVerifiedRows, "not-verified-rows", "unverified",
     "does not verify: it reads back as {0} rows, not {1}"},
    {Code::LibraryNoMemory, "library-no-memory", "outOfMemory", "out of memory"},
    {Code::PaletteBits, "palette-bits", "refused", "the palette does not fit the bit depth"},
    {Code::WriteFailed, "write-failed", "unwritable", "write failed"},
    {Code::SpoolNotMade, "spool-not-made", "unwritable", "cannot make a temporary file: {d0}"},
    {Code::SpoolWriteError, "spool-write-error", "unwritable",
     "write error on a temporary file: {d0}"},
    {Code::SpoolNotRead, "spool-not-read", "unwritable", "cannot read a temporary file back"},
    {Code::TiffNotStarted, "tiff-not-started", "unwritable", "libtiff cannot start the file"},
    {Code::TiffFieldRefused, "tiff-field-refused", "unwritable", "libtiff refused a field"},
    {Code::TiffRowNotWritten, "tiff-row-not-written", "unwritable", "libtiff cannot write a row"},
    {Code::TiffDirectoryNotWritten, "tiff-directory-not-written", "unwritable",
     "libtiff cannot write the directory"},
    {Code::TiffMessage, "tiff-message", "unwritable", "libtiff: {d0}"},
    {Code::PictureLimitSetting, "picture-limit-setting", "refused",
     "RAS_PIXBUF_LIMIT_MIB is \"{d0}\"; it takes a whole number from {u0} to {u1}, the MiB a "
     "picture may take"},
    {Code::StdinMemorySetting, "stdin-memory-setting", "refused",
     "RASHOST_STDIN_MEMORY is \"{d0}\"; it takes a whole number from {u0} to {u1}, the bytes "
     "standard input may hold in memory"},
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
    {Code::SamplesReduced, "samples-reduced", "reduced",
     "{0}-bit samples reduced to 8 bits, rounding"},
    {Code::WrittenAsBigTiff, "written-as-bigtiff", "bigTiff",
     "the TIFF of {0} x {1} pixels is written as BigTIFF, as its data may pass the 4 GiB "
     "that classic TIFF reaches"},
};
// This catches a missing or surplus row but not two rows exchanged. It names the last code, so a
// code added after that one has to be named here instead.
static_assert(sizeof kEntries / sizeof kEntries[0] == size_t(Code::WrittenAsBigTiff) + 1,
              "one entry per code");

// The code is the index. A value outside the table, a negative one included since it becomes huge
// as size_t, gets the row of Code::None, whose sentence is empty.
const Entry &entry(Code code) {
    size_t i = size_t(code);
    return i < sizeof kEntries / sizeof kEntries[0] ? kEntries[i] : kEntries[0];
}

// Numbers not given stay 0. Messages that need a text cannot be built with this and use the
// constructor of Message, as environmentNumber() does.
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

// Rests on the order of the enumeration: refusals come before DataEndsEarly, and from there on
// come notes about pictures that are still delivered. A new refusal placed after that point would
// be taken for a note.
bool isRefusal(Code code) { return code != Code::None && code < Code::DataEndsEarly; }

const char *codeName(Code code) { return entry(code).name; }

// An unknown name gives Code::None, the same answer as for "none", so a caller that must tell them
// apart has to compare the name itself.
Code codeFromName(const std::string &name) {
    for (const Entry &e : kEntries)
        if (name == e.name) return e.code;
    return Code::None;
}

const char *dataToken(Code code) { return entry(code).dataToken; }

// Reads a setting as a plain decimal number: no sign, no space, no unit. An unset variable is no
// error and leaves *out alone, so the caller can put its default there first. A bad value also
// leaves *out alone, and the message returned quotes it with the range allowed.
Status environmentNumber(Code code, const char *value, uint64_t lowest, uint64_t highest,
                         uint64_t *out) {
    if (!value) return {};
    uint64_t n = 0;
    // A variable that is set but empty is refused, not treated as unset. Without this the loop
    // would not run and the value would pass as 0 wherever 0 is in range.
    bool ok = *value != '\0';
    for (const char *p = value; ok && *p; p++) {
        // The last test asks whether n * 10 + digit would pass UINT64_MAX, before computing it.
        // For n = 1844674407370955161 the digit 5 still fits, giving 18446744073709551615, while
        // for 6 the quotient is one less than n and the value is refused. The digit tests come
        // first, so the subtraction sees only 0 to 9.
        if (*p < '0' || *p > '9' || n > (UINT64_MAX - uint64_t(*p - '0')) / 10) ok = false;
        else n = n * 10 + uint64_t(*p - '0');
    }
    if (ok && n >= lowest && n <= highest) {
        *out = n;
        return {};
    }
    // The bounds go through the signed numbers of the message and are read back as unsigned by
    // {u0} and {u1}: UINT64_MAX is stored as -1 and printed as 18446744073709551615. With a plain
    // {1} it would show as -1.
    return Message(code, {int64_t(lowest), int64_t(highest)}, {value});
}

// Copies the sentence character by character and replaces each placeholder it recognises. Anything
// else in braces is copied as it stands, so a mistyped placeholder shows up in the output instead
// of reading outside the message. Code::None gives an empty string.
std::string text(const Message &message) {
    std::string out;
    for (const char *p = entry(message.code).sentence; *p; p++) {
        if (*p == '{') {
            const char *close = strchr(p, '}');
            bool plural = p[1] == 's', grouped = p[1] == 'g', kind = p[1] == 'k';
            bool pixels = p[1] == 'p', isUnsigned = p[1] == 'u', quoted = p[1] == 'd';
            // A letter after the brace moves the digit one place on: in {g2} it is p[2], in {2} it
            // is p[1].
            const char *digit =
                plural || grouped || kind || pixels || isUnsigned || quoted ? p + 2 : p + 1;
            // Exactly one digit must stand before the closing brace, and it must be within the
            // array it selects from: 0 to 3 for numbers, 0 or 1 for texts. This is the only bounds
            // check on the two subscripts below.
            if (close && close == digit + 1 && *digit >= '0' && *digit <= (quoted ? '1' : '3')) {
                int64_t v = quoted ? 0 : message.n[*digit - '0'];
                std::string number = std::to_string(v);
                if (quoted) {
                    // The text goes straight to the output and is not scanned again, so a file
                    // name that contains {0} appears unchanged.
                    out += message.detail[*digit - '0'];
                } else if (isUnsigned) {
                    out += std::to_string(uint64_t(v));
                } else if (pixels) {
                    out += kindName(PixelKind(v));
                } else if (kind) {
                    // An unknown kind has an empty name and leaves no stray comma: the sentence is
                    // then "not a Sun raster file", and for a PNG signature "a PNG picture, not a
                    // Sun raster file".
                    const char *what = fileKindName(FileKind(v));
                    if (*what) out += std::string(what) + ", ";
                } else if (plural) {
                    // Zero takes the plural as well: "0 bytes", "1 byte", "2 bytes".
                    if (v != 1) out += 's';
                } else if (grouped) {
                    // The number of digits without the minus sign, which number includes.
                    size_t digits = number.size() - (v < 0);
                    for (size_t i = 0; i < number.size(); i++) {
                        size_t left = number.size() - i;
                        // left counts the characters from here to the end, so a comma goes in
                        // wherever a multiple of three remains, but not before the first digit.
                        // For -1234567 there are 7 digits, and the commas fall at left = 6 and
                        // left = 3: -1,234,567. For -123456 the first digit has left = 6, which is
                        // not below 6, so the result is -123,456 and not -,123,456.
                        if (i > size_t(v < 0) && left % 3 == 0 && left < digits) out += ',';
                        out += number[i];
                    }
                } else {
                    out += number;
                }
                // Stops on the closing brace, and the loop's own p++ then steps past it.
                p = close;
                continue;
            }
        }
        out += *p;
    }
    return out;
}

// The separator goes between messages only, so an empty list gives an empty string and nothing
// trails after the last one.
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
    // No bytes are not text, so an empty file is not called a text file.
    if (!n) return false;
    for (size_t i = 0; i < n;) {
        uint8_t c = p[i];
        // Other control characters, the zero byte among them, fall through to the test for a lead
        // byte and fail there. This is what sorts out most binary data.
        if (c == '\t' || c == '\n' || c == '\r' || c == '\f' || (c >= 0x20 && c < 0x7f)) {
            i++;
            continue;
        }
        // The number of bytes that must follow this lead byte. Zero marks a byte that cannot begin
        // a sequence: a continuation byte, 0xc0 and 0xc1, which would only encode ASCII the long
        // way, and everything above 0xf4.
        size_t more = c >= 0xc2 && c <= 0xdf ? 1 : c >= 0xe0 && c <= 0xef ? 2 : c >= 0xf0 && c <= 0xf4 ? 3 : 0;
        if (!more) return false;
        // The bound i + k < n lets the last sequence be cut off. The caller passes no more than
        // the header's bytes, so a longer text may well be split in the middle of a character.
        for (size_t k = 1; k <= more && i + k < n; k++)
            if ((p[i + k] & 0xc0) != 0x80) return false;
        // May step past n after a sequence that was cut off; the loop condition then ends the
        // scan.
        i += more + 1;
    }
    return true;
}

}  // namespace

// Guesses the format from the header's bytes alone, without going back to the file. It is called
// once the magic has failed, so that the refusal can say what the file is instead.
FileKind fileKind(const SunHeader &h) {
    // The header's words back into the bytes they came from.
    const int32_t words[8] = {int32_t(h.magic), h.width, h.height, h.depth,
                              h.length, h.type, h.mapType, h.mapLength};
    uint8_t b[kHeaderBytes];
    // Most significant byte first, as the header stores its words: 0x89504e47 becomes 89 50 4e 47,
    // the start of the PNG signature. The cast to uint32_t comes before the shift so that a
    // negative word brings in no sign bits.
    for (size_t i = 0; i < 8; i++)
        for (size_t k = 0; k < 4; k++) b[4 * i + k] = uint8_t(uint32_t(words[i]) >> (24 - 8 * k));
    // In a file shorter than the header only the bytes that were read count. The rest of b does
    // not come from the file and must not match a signature or be judged as text.
    const size_t n = h.bytes < kHeaderBytes ? h.bytes : kHeaderBytes;
    // The length is passed in because the TIFF signatures contain a zero byte, at which strlen
    // would stop.
    auto starts = [&](const char *sig, size_t len) { return n >= len && memcmp(b, sig, len) == 0; };
    if (starts("\x89PNG\r\n\x1a\n", 8)) return FileKind::Png;
    if (starts("\xff\xd8\xff", 3)) return FileKind::Jpeg;
    if (starts("GIF87a", 6) || starts("GIF89a", 6)) return FileKind::Gif;
    if (starts("II*\0", 4) || starts("MM\0*", 4)) return FileKind::Tiff;
    // Two letters are weak evidence, so the 14 bytes of a BMP file header must be there too.
    if (starts("BM", 2) && n >= 14) return FileKind::Bmp;
    if (starts("%PDF-", 5)) return FileKind::Pdf;
    if (starts("PK\x03\x04", 4) || starts("PK\x05\x06", 4)) return FileKind::Zip;
    // Must stay after the signatures: "GIF89a" and "%PDF-" are printable themselves, and such a
    // file could otherwise be called text.
    if (looksLikeText(b, n)) return FileKind::Text;
    return FileKind::Unknown;
}

// Each name brings its own article, because text() puts it at the head of a sentence. Unknown
// gives an empty string, not null, and text() relies on that when it reads the first character.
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

// Judges the header before the filter's own report is looked at. The order matters: without the
// magic the other fields mean nothing, and until all 32 bytes are known to be there, the map's
// length and the sizes cannot be relied on. An empty message means that nothing was found.
Message screen(const SunHeader &h, uint64_t fileSize) {
    if (!hasMagic(h)) return make(Code::NotSunRaster, int64_t(fileKind(h)));
    // Past this line the header is complete, so the file holds at least kHeaderBytes. The
    // subtraction for MapCutShort below needs that, as it is unsigned and would wrap for a shorter
    // file.
    if (h.bytes < kHeaderBytes) return make(Code::HeaderCutShort, int64_t(h.bytes));
    // The filter keeps the low 16 bits of the count: it would read part of
    // the map (or none) and take the rest as image data.
    if (mapEntries(h) > kMaxMapEntries)
        return make(Code::MapTooLarge, h.mapLength, mapEntries(h));
    // The message counts what is there of the map: in a file of 132 bytes that is 132 - 32 = 100
    // bytes.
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

// When the filter reported no image, looks in the header for the likeliest reason, from the
// particular to the general. When it did report one, the header no longer counts and the
// description is judged instead.
Message described(const SunHeader &h, const Description &d) {
    if (!d.seen) {
        if (h.mapLength > 0 && mapEntries(h) == 0) return make(Code::MapNoEntry, h.mapLength);
        // What the header itself says is wrong: no pixels across, or lines
        // longer than the filter's 16-bit line sizes hold.
        if (h.width == 0 && h.height >= 0) return make(Code::Empty, h.width, h.height);
        // Widened before multiplying, as a 32-bit product could overflow with a large depth. A
        // width or depth that is not positive gives 0, which skips the test of the line's length.
        const uint64_t bits = h.width > 0 && h.depth > 0 ? uint64_t(h.width) * uint64_t(h.depth) : 0;
        // Rounds the bits up to whole bytes. At depth 24 a width of 21844 needs 65532 bytes and
        // passes, while 21845 needs 65535 and is refused as too long.
        if (bits > 0 && (bits + 7) / 8 > kMaxLineBytes)
            return make(Code::LineTooLong, int64_t((bits + 7) / 8), int64_t(kMaxLineBytes));
        // Nothing above explains the refusal, so the message gives the header's fields and leaves
        // the reason open.
        return make(Code::HeaderRefused, h.width, h.height, h.depth, h.type);
    }
    return checkImage(d);
}

// Works on the filter's description alone, so it needs no header. Emptiness is tested first: an
// empty image of an unsupported depth is reported as empty.
Message checkImage(const Description &d) {
    if (d.width == 0 || d.height == 0) return make(Code::Empty, d.width, d.height);
    if (!LineConverter::depthSupported(d.depth)) return make(Code::DepthWithoutPixels, d.depth);
    return {};
}

// Must agree with dataNotes(): it is true exactly when one of the three notes about missing data
// is given. For a height of 10, 9 lines are early, 10 with the last incomplete are early, and 11
// with the last incomplete are not, since the incomplete one is dropped.
bool dataEndedEarly(uint32_t height, const LineCount &lines) {
    return lines.delivered < height || (lines.lastIncomplete && lines.delivered == height);
}

// Gives at most one note, because the cases exclude each other: too few lines, just enough with
// the last one incomplete, or too many. An image whose lines are all there and whole gives none.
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
    // With 103 lines for a height of 100 the note says 3 were dropped. The comparison also keeps
    // the subtraction from going below zero.
    if (lines.delivered > height)
        notes.push_back(make(Code::LinesBeyondHeight, int64_t(lines.delivered - height), height));
    return notes;
}

// Puts the checks together for a stream that has been run to its end. The result holds either a
// refusal or the notes with the partial flag, never both.
Account account(const SunHeader &header, uint64_t fileSize, const Description &description,
                const LineCount &lines) {
    Account a;
    a.refusal = screen(header, fileSize);
    // Runs only if the header passed, so the width and height that described() sees are already
    // within 0 to 65535.
    if (!a.refusal) a.refusal = described(header, description);
    // The line counts of a refused file are not looked at, so its notes stay empty.
    if (a.refusal) return a;
    a.notes = dataNotes(description.height, lines);
    // Uses the height the filter described, as the notes do, so that flag and notes cannot
    // contradict each other.
    a.partial = dataEndedEarly(description.height, lines);
    return a;
}

}  // namespace ras
