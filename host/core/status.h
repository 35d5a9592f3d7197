// The codes of the file account (host/core/account.h), a message with the
// numbers its sentence takes, and the Status a step of the core that can
// fail gives: the one way the core says why something failed.  The
// sentences themselves are the account's table (ras::text); a header of its
// own so that the pixel rules, the scaler and the encoder, below the
// account, give the same codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

namespace ras {

// Everything a host says about a file: each refusal and each note.
enum class Code : uint8_t {
    None,
    // Refusals: the file is not shown.
    NotSunRaster,        // n0: the FileKind the first bytes tell
    HeaderCutShort,      // n0 of 32 bytes
    MapTooLarge,         // mapLength n0, n1 entries per colour
    MapCutShort,         // n0 of n1 bytes
    SizeOutOfRange,      // n0 x n1 pixels
    MapNoEntry,          // mapLength n0
    HeaderRefused,       // n0 x n1 pixels, depth n2, type n3
    Empty,               // n0 x n1 pixels
    DepthWithoutPixels,  // depth n0
    LineTooShort,        // a delivered line of n0 bytes
    DataBeyond2GiB,
    PictureTooLarge,     // the GTK loader: n0 x n1 pixels need n2 MiB, more than n3
    OutOfMemory,         // no memory for a picture of n0 x n1 pixels
    OpenRefused,         // VwStreamOpen gave n0 (the filter, not the file, failed)
    StreamNotEnded,      // no BreakFileEnd after n0 VwStreamRead calls
    NoInstanceRecord,    // VwAllocProc gave null
    ReadBehind,          // pushed bytes: the filter read bytes it had passed
    StoppedDelivering,   // pushed bytes, all in: a VwStreamRead gave no line
    LineTooLong,         // a line of n0 bytes, more than the n1 the filter takes
    // Refusals of a file as a whole, before or after reading it.
    NotRegularFile,      // a FIFO, socket, device or folder in a batch
    ChangedWhileRead,    // the file's size or time changed during the conversion
    NameTooLong,         // a name of a list longer than n0 bytes
    OutputIsAnInput,     // a batch: the file at the output's path is another input
    OutputNotOurs,       // a batch: the file at the output's path is no earlier output
    OutputOfTwo,         // a batch: output detail0 is that of input detail1 as well
    OutputIsItsInput,    // a batch: output detail0 is the input itself
    OutsideTree,         // a batch: the input lies outside the tree detail0 of --tree
    NotAFolder,          // a batch: the output folder is none
    ListCut,             // a batch: the list of names failed, for the reason detail0
    // A picture the pixel rules, the scaler or the encoder cannot make.
    NoPixelRules,        // depth n0
    IndicesNeedMap,      // indices asked of an image without a colour map of depth 1-8
    KindLosesPixels,     // an image of PixelKind n0 asked as PixelKind n1
    ScaleKind,           // rows of PixelKind n0
    ScaleEmptySide,      // n0 x n1 pixels to n2 x n3
    ScaleTooLarge,       // n0 x n1 pixels, more than n2 on a side
    ScaleUp,             // n0 x n1 pixels to n2 x n3
    PictureUnasked,      // a picture asked of the decode context before or after the description
    ReducedNotBilevel,   // a reduced picture asked in a bilevel format
    CannotWriteAs,       // rashost: not in format detail0, for the reason detail1
    CannotWriteAsSunRaster, // rashost: not as Sun raster, for the reason detail0
    CannotReduce,        // rashost: not reduced (--fit), for the reason detail0
    OutputNotBuiltIn,    // rashost: output format detail0 is not in this build
    InputNotBuiltIn,     // rashost: a PNG input, and no PNG reader in this build
    EncodeEmpty,         // n0 x n1 pixels
    EncodeTooLarge,      // a side beyond a header's field
    EncodeIndexBits,     // indices of n0 bits
    EncodePaletteSize,   // a palette of n0 entries
    EncodeDataTooLarge,  // n0 bytes of image data
    EncodedTooLarge,     // n0 bytes of encoded data
    // The GTK loader and the Qt plugin.
    FilterNotLoaded,     // the loader's reason detail0
    StreamStopped,       // the Qt plugin: the stream stopped before its end
    // Saving in the GTK loader and the Qt plugin.
    SaveFailed,          // the reason detail0
    SaveWriteError,      // the system's or device's reason detail0
    SaveEmptyImage,      // the Qt plugin: a null image
    SaveNotRgb8,         // the GTK loader: a pixbuf not of 8-bit RGB
    SaveNotPassedOn,     // the GTK loader: its callback refused the data
    EncodingOption,      // a save option's encoding detail0, not one of detail1
    AlphaOption,         // a save option's alpha detail0, not keep or drop
    SaveOptionUnknown,   // a save option detail0 of no meaning
    // A picture of another format rashost reads, refused.
    FileEmpty,           // no byte at all
    CannotRead,          // the system's reason in detail0
    PngCannotStart,      // libpng made no read structures
    BadPng,              // libpng's message in detail0
    InterlacedTooLarge,  // n0 MiB read whole, more than the n1 MiB it may take
    InterlacedBeyondData, // n0 MiB read whole, more than n1 bytes of image data inflate to
    NotAPictureRead,     // none of the formats rashost reads
    NotNetpbm,           // no P1 to P7 at its start
    NetpbmHeaderCut,     // a header cut short, or words that are not numbers
    NetpbmHeaderNoSpace, // a binary header not ended by white space
    PamNoEndhdr,
    PamFieldNotNumber,
    PamDepth,            // depth n0, tuple type detail0 (or "no tuple type")
    PictureEmpty,        // n0 x n1 pixels
    MaxvalRange,
    PixelsEndAfter,      // after n0 of n1 rows
    PixelsEndBefore,     // before the last of n0 rows (plain netpbm)
    BadTiff,             // libtiff's message in detail0
    TiffKind,            // a TIFF of a kind rashost does not write
    TiffRowSize,         // rows of another size than the picture's
    InputChanged,        // the input changed while it was read
    InputChangedBetween, // the input changed between its two readings
    // rashost's standard input held for the filter, and the rows of a picture.
    StdinNoMemory,       // the system's reason detail0
    TemporaryNotMade,    // in folder detail0, the system's reason detail1
    TemporaryNotWritten, // in folder detail0, the system's reason detail1
    TemporaryWrite,      // the system's reason detail0
    RowsNotTaken,        // a consumer stopped the stream without a reason
    // rashost's output file.
    CannotCreateIn,      // in folder detail0, the system's reason detail1
    CreateThroughLink,   // in folder detail0, a folder on the way a symbolic link
    WriteError,          // the system's reason detail0
    CannotRename,        // the system's reason detail0
    // rashost's --verify: the output read back.
    NotVerified,         // the output file's own failure in detail0
    NotVerifiedUnread,   // it cannot be read back: the reason in detail0
    NotVerifiedNoFilter,
    NotVerifiedSize,     // n0 x n1 pixels read back, n2 x n3 written
    NotVerifiedRow,      // row n0 of n1 differs
    NotVerifiedRows,     // n0 rows read back, n1 written
    // rashost's writers (and the TIFF reader's memory).
    LibraryNoMemory,     // libpng or libtiff got no memory for its structures
    PaletteBits,         // a palette larger than its bit depth holds
    WriteFailed,
    SpoolNotMade,        // a TIFF's spool: the system's reason detail0
    SpoolWriteError,     // the system's reason detail0
    SpoolNotRead,
    TiffNotStarted,
    TiffFieldRefused,
    TiffRowNotWritten,
    TiffDirectoryNotWritten,
    TiffMessage,         // libtiff's words in detail0
    // A setting from the environment that is not a number in range: the
    // value in detail0, the range in n0 and n1 (unsigned).
    PictureLimitSetting, // RAS_PIXBUF_LIMIT_MIB
    StdinMemorySetting,  // RASHOST_STDIN_MEMORY
    // Notes on a picture that is shown.
    DataEndsEarly,       // after n0 of n1 lines
    DataEndsInsideLine,  // inside line n0 of n1
    LastLineIncomplete,
    LinesBeyondHeight,   // n0 lines beyond the height n1
    ShownReduced,        // the browser viewer: n0 x n1 pixels shown as n2 x n3
    SkippedPartial,      // a batch's --update: the output holds the picture in part
    SamplesReduced,      // rashost reading a picture: samples of n0 bits to 8
    WrittenAsBigTiff,    // rashost: a TIFF of n0 x n1 pixels
};

// A refusal or a note with its numbers, and the texts its sentence quotes
// (a setting's value, paths), if any.
struct Message {
    Code code = Code::None;
    int64_t n[4] = {0, 0, 0, 0};
    std::string detail[2];

    Message() = default;
    Message(Code c, std::initializer_list<int64_t> numbers = {},
            std::initializer_list<std::string> texts = {})
        : code(c) {
        size_t i = 0;
        for (int64_t v : numbers)
            if (i < 4) n[i++] = v;
        i = 0;
        for (const std::string &t : texts)
            if (i < 2) detail[i++] = t;
    }
    explicit operator bool() const { return code != Code::None; }
};

// What a step that can fail gives: ok, or the message of its failure, whose
// sentence is ras::text(status) (host/core/account.h).
class Status {
public:
    Status() = default;  // ok
    Status(Message message) : message_(std::move(message)) {}
    Status(Code code, int64_t a = 0, int64_t b = 0, int64_t c = 0, int64_t d = 0)
        : message_(code, {a, b, c, d}) {}
    bool ok() const { return !message_; }
    Code code() const { return message_.code; }
    const Message &message() const { return message_; }

private:
    Message message_;
};

}  // namespace ras
