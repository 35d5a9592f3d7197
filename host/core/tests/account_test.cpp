// The account of a file that every host gives: the decisions before and
// after the filter, the sentences, the notes on the data, what other readers
// get wrong, and the picture builder.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "host/core/account.h"
#include "host/core/picture_builder.h"
#include "host/core/portability.h"
#include "host/core/tests/box_reference.h"

namespace ras {
namespace {

using Bytes = std::vector<uint8_t>;

// Packs the eight words most significant byte first, in the header's own order. Signed values pass
// through uint32_t, so a height of -1 becomes four 0xff bytes, and another `magic` gives a header
// of the right size that is not Sun raster.
Bytes headerBytes(int32_t width, int32_t height, int32_t depth, int32_t length, int32_t type,
                  int32_t mapType, int32_t mapLength, uint32_t magic = kSunMagic) {
    Bytes b;
    for (uint32_t v : {magic, uint32_t(width), uint32_t(height), uint32_t(depth), uint32_t(length),
                       uint32_t(type), uint32_t(mapType), uint32_t(mapLength)})
        for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
    return b;
}

// Goes through readHeader(), so the tests get a header as a host would, with all 32 bytes present.
// Mind the arguments: after the depth come type, mapLength, length and mapType, another order than
// headerBytes() takes.
SunHeader header(int32_t width, int32_t height, int32_t depth, int32_t type = 1,
                 int32_t mapLength = 0, int32_t length = 0, int32_t mapType = 0) {
    Bytes b = headerBytes(width, height, depth, length, type, mapType, mapLength);
    return readHeader(b.data(), b.size());
}

TEST(Account, ReadsTheBigEndianHeader) {
    Bytes b = headerBytes(640, 480, 8, 307200, 2, 1, 768);
    SunHeader h = readHeader(b.data(), b.size());
    EXPECT_TRUE(hasMagic(h));
    EXPECT_EQ(h.bytes, 32u);
    EXPECT_EQ(h.width, 640);
    EXPECT_EQ(h.height, 480);
    EXPECT_EQ(h.depth, 8);
    EXPECT_EQ(h.length, 307200);
    EXPECT_EQ(h.type, 2);
    EXPECT_EQ(h.mapType, 1);
    EXPECT_EQ(h.mapLength, 768);
    EXPECT_EQ(mapEntries(h), 256u);
    EXPECT_EQ(dataOffset(h), 800u);
    // A short file: what is there, the rest zero.
    SunHeader s = readHeader(b.data(), 10);
    EXPECT_EQ(s.bytes, 10u);
    EXPECT_TRUE(hasMagic(s));
    EXPECT_EQ(s.width, 640);
    // Ten bytes hold the magic number, the width and the upper two bytes of the height. 480 is
    // 0x1e0 and lies wholly in the lower two, so the height reads as 0.
    EXPECT_EQ(s.height, 480 & 0xffff0000);
    EXPECT_EQ(s.mapLength, 0);
    EXPECT_FALSE(hasMagic(readHeader(b.data(), 3)));
}

TEST(Account, ScreensBeforeTheFilter) {
    const Bytes good = headerBytes(4, 2, 8, 8, 1, 1, 768);
    struct Case {
        Bytes head;
        // Given apart from the header bytes, so a map cut short needs no real file: with 300
        // bytes, 300 - 32 = 268 of the map's 768 are there. The case of 100 bytes declares too
        // large a map as well, and that refusal must win over the missing bytes.
        uint64_t fileSize;
        Code code;
        std::string text;
    } cases[] = {
        {good, 808, Code::None, ""},
        {{good.begin(), good.begin() + 20}, 20, Code::HeaderCutShort,
         "the header is cut short (20 of 32 bytes)"},
        {{good.begin(), good.begin() + 3}, 3, Code::NotSunRaster, "not a Sun raster file"},
        {headerBytes(4, 2, 8, 8, 1, 1, 768, 0x89504e47), 808, Code::NotSunRaster, ""},
        {good, 300, Code::MapCutShort, "the colour map is cut short (268 of 768 bytes)"},
        {good, 32, Code::MapCutShort, "the colour map is cut short (0 of 768 bytes)"},
        // 3 x 65535 is read whole; one more entry is not.
        {headerBytes(4, 2, 8, 8, 1, 1, 3 * 65535), 32 + 3 * 65535 + 8, Code::None, ""},
        {headerBytes(4, 2, 8, 8, 1, 1, 3 * 65536), 32 + 3 * 65536 + 8, Code::MapTooLarge,
         "the colour map of 196608 bytes declares 65536 entries per colour, more than the 65535 "
         "the filter reads"},
        {headerBytes(4, 2, 8, 8, 1, 1, 3 * 65537 + 2), 100, Code::MapTooLarge, ""},
        {headerBytes(70000, 4, 1, 0, 1, 0, 0), 40000, Code::SizeOutOfRange,
         "the header gives 70000 × 4 pixels; the filter describes 0 to 65535 in each direction"},
        {headerBytes(2, 65536, 8, 0, 1, 0, 0), 40000, Code::SizeOutOfRange, ""},
        {headerBytes(2, -1, 8, 0, 1, 0, 0), 40000, Code::SizeOutOfRange, ""},
        {headerBytes(65535, 65535, 1, 0, 1, 0, 0), 40000, Code::None, ""},
    };
    for (const Case &c : cases) {
        SunHeader h = readHeader(c.head.data(), c.head.size());
        Message m = screen(h, c.fileSize);
        EXPECT_EQ(m.code, c.code) << codeName(c.code) << " size " << c.fileSize;
        if (!c.text.empty()) {
            EXPECT_EQ(text(m), c.text);
        }
        EXPECT_EQ(isRefusal(m.code), c.code != Code::None);
    }
}

TEST(Account, NamesWhatAnotherFileIs) {
    // Strings with zero bytes that matter are built with a length, because a plain literal ends at
    // its first zero byte: the JPEG case passes four bytes only. The text cases include a UTF-8
    // sequence cut off at the end, which is still text, and a bare "BM", which is not taken for a
    // BMP picture; a lone Latin-1 byte gets no name.
    const std::pair<std::string, std::string> cases[] = {
        {std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "a PNG picture, "},
        {"\xff\xd8\xff\xe0\0\x10JFIF", "a JPEG picture, "},
        {"GIF89a\x01\0\x01\0", "a GIF picture, "},
        {std::string("II*\0\x08\0\0\0", 8), "a TIFF picture, "},
        {std::string("MM\0*\0\0\0\x08", 8), "a TIFF picture, "},
        {std::string("BM\x46\0\0\0\0\0\0\0\x36\0\0\0\x28\0", 16), "a BMP picture, "},
        {"%PDF-1.7\n%\xe2\xe3\xcf\xd3", "a PDF document, "},
        {std::string("PK\x03\x04\x14\0\0\0", 8), "a ZIP archive, "},
        {"plain text\n", "a text file, "},
        {"#!/bin/sh\n# caf\xc3\xa9 \xe2\x80", "a text file, "},
        {"BM", "a text file, "},
        {std::string("\x12\x34\x56\x78\0\0\0\x01", 8), ""},
        {"caf\xe9 latin-1", ""},
        {"", ""},
    };
    for (const auto &[bytes, what] : cases) {
        SunHeader h = readHeader(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
        Message m = screen(h, bytes.size());
        EXPECT_EQ(m.code, Code::NotSunRaster) << bytes;
        EXPECT_EQ(text(m), what + "not a Sun raster file") << bytes;
    }
}

TEST(Account, DecidesOnTheDescription) {
    // An empty second argument stands for a filter that gave no description; the reason is then
    // sought in the header. Map lengths of 2 and 1 both divide to no entry, and the sentence must
    // get its plural right.
    EXPECT_EQ(text(described(header(4, 2, 8, 1, 2), {})), "the colour map of 2 bytes holds no entry");
    EXPECT_EQ(text(described(header(4, 2, 8, 1, 1), {})), "the colour map of 1 byte holds no entry");
    // What the header says is wrong, where it says it; else what it asked.
    EXPECT_EQ(text(described(header(0, 4, 8, 1), {})), "the image is empty (0 × 4 pixels)");
    EXPECT_EQ(text(described(header(40000, 4, 32, 2), {})),
              "a line of 160,000 bytes, more than the 65,532 a line may hold");
    // 32766 pixels of 16 bits make exactly 65,532 bytes, the longest line allowed, so the line
    // length is not blamed and the general refusal is left.
    EXPECT_EQ(text(described(header(32766, 4, 16, 1), {})),
              "the filter refused the header (32766 × 4 pixels, depth 16, type 1)");
    EXPECT_EQ(text(described(header(4, 3, 0, 1), {})),
              "the filter refused the header (4 × 3 pixels, depth 0, type 1)");
    EXPECT_EQ(text(described(header(4, 0, 8), {true, 4, 0, 8})), "the image is empty (4 × 0 pixels)");
    // The filter did describe this image, so the refusal is about the depth itself and not the
    // general one that depth 16 got above.
    EXPECT_EQ(text(described(header(4, 2, 16), {true, 4, 2, 16})),
              "depth 16 is not a Sun raster depth (1, 4, 8, 24 or 32)");
    EXPECT_FALSE(described(header(4, 2, 24), {true, 4, 2, 24}));
}

TEST(Account, NotesOnTheData) {
    struct Case {
        uint64_t delivered;
        bool incomplete;
        std::vector<std::string> notes;
        // True when a line within the height is missing or incomplete. Lines beyond it do not
        // count, so 50 lines with the last incomplete are not partial: that one is among the 50 -
        // 31 = 19 dropped.
        bool partial;
    } cases[] = {
        {31, false, {}, false},
        {8, true,
         {"the data ends inside line 8 of 31; its missing bytes are left from the line before, "
          "the lines after it are padded with zero bytes"},
         true},
        {16, false, {"the file holds 16 of 31 lines; the rest is padding"}, true},
        {0, false, {"the file holds 0 of 31 lines; the rest is padding"}, true},
        {31, true, {"the last line is incomplete; its missing bytes are left from the line before"},
         true},
        {32, false, {"1 line beyond the image height of 31 dropped"}, false},
        // The incomplete line is one of those dropped.
        {50, true, {"19 lines beyond the image height of 31 dropped"}, false},
    };
    for (const Case &c : cases) {
        LineCount lines{c.delivered, c.incomplete};
        std::vector<std::string> got;
        for (const Message &m : dataNotes(31, lines)) got.push_back(text(m));
        EXPECT_EQ(got, c.notes) << c.delivered;
        EXPECT_EQ(dataEndedEarly(31, lines), c.partial) << c.delivered;
    }
    Account a = account(header(4, 31, 8), 32 + 4 * 50, {true, 4, 31, 8}, {50, true});
    EXPECT_FALSE(a.refusal);
    EXPECT_STREQ(dataToken(a.first()), "beyondHeight");
    // The token follows the lines delivered: 31 of 31 read as complete even though a file of 40
    // bytes leaves only 8 after the header.
    EXPECT_STREQ(dataToken(account(header(4, 31, 8), 40, {true, 4, 31, 8}, {31, false}).first()),
                 "complete");
}

TEST(Account, EveryCodeHasOneNameAndOneSentence) {
    std::set<std::string> names;
    // Every code up to the end of the table (past it, codeName gives "none").
    for (int i = 0; i == 0 || std::string(codeName(Code(i))) != "none"; i++) {
        Code code = Code(i);
        EXPECT_TRUE(names.insert(codeName(code)).second) << codeName(code);
        EXPECT_EQ(codeFromName(codeName(code)), code);
        Message m;
        m.code = code;
        EXPECT_EQ(text(m).empty(), code == Code::None) << codeName(code);
        EXPECT_EQ(text(m).find('{'), std::string::npos) << codeName(code);
    }
    EXPECT_EQ(codeFromName("no-such-code"), Code::None);
}

TEST(Account, TypeNames) {
    // 65535 has a name but -1 has not: the type is compared as a signed 32-bit word, and an
    // unknown one is quoted with its sign.
    const std::pair<int32_t, const char *> cases[] = {
        {0, "old"},  {1, "plain"}, {2, "byte-encoded"},     {3, "RGB"},
        {4, "TIFF"}, {5, "IFF"},   {0xffff, "experimental"}, {7, "unknown (7)"},
        {1176027199, "unknown (1176027199)"}, {-1, "unknown (-1)"},
    };
    for (const auto &[type, name] : cases) EXPECT_EQ(typeName(type), name);
}

// Gives the codes in the order portability() lists them, and the tests compare whole vectors, so a
// point added, missing or moved fails them. The header's own height is passed on as the third
// argument.
std::vector<std::string> codes(const SunHeader &h, uint64_t fileSize, LineCount lines = {}) {
    std::vector<std::string> out;
    for (const Portability &p : portability(h, fileSize, uint32_t(h.height), lines))
        out.push_back(p.code);
    return out;
}

TEST(Account, WhatOtherReadersGetWrong) {
    using V = std::vector<std::string>;
    // 8 x 2 at depth 8 with a map: 16 bytes of data, length 16.
    EXPECT_EQ(codes(header(8, 2, 8, 1, 6, 16), 32 + 6 + 16, {2, false}), V{});
    EXPECT_EQ(codes(header(8, 2, 8, 1, 6, 0), 32 + 6 + 16, {2, false}), V{"length-field"});
    // Plain lengths: beyond the file, short of the data, leaving out bytes
    // after it; the right size of data cut short is the data's point alone.
    EXPECT_EQ(codes(header(8, 2, 8, 1, 6, 99), 32 + 6 + 16, {2, false}), V{"length-field"});
    EXPECT_EQ(codes(header(8, 2, 8, 1, 6, 9), 32 + 6 + 16, {2, false}), V{"length-field"});
    // 17 data bytes follow the map. A length of 16 fits the picture but leaves out the last byte
    // and is noted; 17, on the next line, matches the file and is not.
    EXPECT_EQ(codes(header(8, 2, 8, 1, 6, 16), 32 + 6 + 17, {3, true}), V{"length-field"});
    EXPECT_EQ(codes(header(8, 2, 8, 1, 6, 17), 32 + 6 + 17, {3, true}), V{});
    EXPECT_EQ(codes(header(8, 2, 8, 1, 0, 16), 32 + 16, {2, false}), V{"no-colour-map"});
    EXPECT_EQ(codes(header(8, 2, 8, 0, 6, 16), 32 + 6 + 16, {2, false}), V{"type-0"});
    EXPECT_EQ(codes(header(8, 2, 8, 1, 6, 16, 2), 32 + 6 + 16, {2, false}), V{"map-type-2"});
    EXPECT_EQ(codes(header(8, 2, 4, 1, 6, 8), 32 + 6 + 8, {2, false}), V{"depth-4"});
    // 1 pixel wide with a length of 1 or 4: a brush to Pillow.
    EXPECT_EQ(codes(header(1, 1, 24, 1, 0, 4), 32 + 4, {1, false}), V{"gimp-brush"});
    EXPECT_EQ(codes(header(1, 2, 8, 1, 6, 4), 32 + 6 + 4, {2, false}), V{"gimp-brush"});
    // A length of 1 is wrong for 6 bytes of data as well as brush-like; the two cases after it
    // show that neither width 1 nor length 4 alone is enough.
    EXPECT_EQ(codes(header(1, 3, 8, 1, 6, 1), 32 + 6 + 6, {3, false}),
              (V{"length-field", "gimp-brush"}));
    EXPECT_EQ(codes(header(1, 3, 8, 1, 6, 6), 32 + 6 + 6, {3, false}), V{});
    EXPECT_EQ(codes(header(2, 2, 8, 1, 6, 4), 32 + 6 + 4, {2, false}), V{});
    EXPECT_EQ(codes(header(8, 2, 32, 1, 0, 64), 32 + 64, {2, false}), V{"depth-32"});
    EXPECT_EQ(codes(header(8, 2, 8, 1, 6, 16), 32 + 6 + 10, {1, true}), V{"data-ends-early"});
    // Byte-encoded: 5 data bytes in the file.
    EXPECT_EQ(codes(header(8, 2, 8, 2, 6, 5), 32 + 6 + 5, {2, false}), V{"rle"});
    // For byte-encoded data the length is that of the encoded bytes: 5 is right, while 16, the
    // size once decoded, is noted.
    EXPECT_EQ(codes(header(8, 2, 8, 2, 6, 16), 32 + 6 + 5, {2, false}), (V{"rle", "length-field"}));
    // 3 pixels of 24 bits are 9 bytes, an odd number that the format pads to 10, hence the
    // odd-rows point. Below, 16 pixels of 1 bit fill 2 bytes and escape it, while 8 fill a single
    // byte and get it instead of the depth-1 point.
    EXPECT_EQ(codes(header(3, 2, 24, 2, 0, 5), 32 + 5, {2, false}),
              (V{"rle", "rle-24-bit", "rle-odd-rows"}));
    EXPECT_EQ(codes(header(16, 2, 1, 2, 0, 5), 32 + 5, {2, false}),
              (V{"rle", "rle-depth-1", "no-colour-map"}));
    EXPECT_EQ(codes(header(8, 2, 1, 2, 0, 5), 32 + 5, {2, false}),
              (V{"rle", "rle-odd-rows", "no-colour-map"}));
}

// Rows kept in memory, as the loader and the page keep theirs.
struct Rows : RowTarget {
    std::vector<Bytes> rows;
    size_t rowBytes = 0;
    std::vector<uint32_t> done;
    uint8_t *row(uint32_t y) override {
        // New rows are filled with 0xEE, so bytes the builder never wrote stand out from its zero
        // padding. Growing moves the inner vectors without copying their bytes, so pointers given
        // out before stay valid.
        if (rows.size() <= y) rows.resize(y + 1, Bytes(rowBytes, 0xEE));
        return rows[y].data();
    }
    bool rowDone(uint32_t y) override {
        done.push_back(y);
        return true;
    }
};

ImageLayout layout(uint32_t width, uint32_t height, int32_t depth, int32_t type = 1) {
    ImageLayout l;
    l.width = width;
    l.height = height;
    l.depth = depth;
    l.type = type;
    return l;
}

TEST(PictureBuilder, KeepsToTheHeightAndPadsTheMissingRows) {
    Rows rows;
    rows.rowBytes = 2;
    PictureBuilder b;
    ASSERT_EQ(ras::text(b.begin(layout(2, 3, 8), PixelKind::Gray, {}, false, &rows)), "");
    const uint8_t line[2] = {10, 20};
    ASSERT_TRUE(b.line(line, 2));
    ASSERT_TRUE(b.finish(false));
    EXPECT_EQ(rows.rows, (std::vector<Bytes>{{10, 20}, {0, 0}, {0, 0}}));
    EXPECT_TRUE(b.partial());
    EXPECT_EQ(text(b.notes(), "\n"),
              "the file holds 1 of 3 lines; the rest is padding");

    PictureBuilder more;
    ASSERT_EQ(ras::text(more.begin(layout(2, 1, 8), PixelKind::Gray, {}, false, &rows)), "");
    // Lines beyond the height are still accepted with true, only not kept. The last of them is the
    // incomplete one, so the picture itself is whole and partial() stays false.
    for (int i = 0; i < 3; i++) ASSERT_TRUE(more.line(line, 2));
    ASSERT_TRUE(more.finish(true));
    EXPECT_EQ(more.rows(), 1u);
    EXPECT_FALSE(more.partial());
    EXPECT_EQ(text(more.notes(), "\n"), "2 lines beyond the image height of 1 dropped");

    PictureBuilder shortLine;
    ASSERT_EQ(ras::text(shortLine.begin(layout(4, 1, 8), PixelKind::Gray, {}, false, &rows)), "");
    EXPECT_FALSE(shortLine.line(line, 2));
    EXPECT_EQ(text(shortLine.error()), "a delivered line of 2 bytes is shorter than the width needs");

    PictureBuilder empty, deep;
    EXPECT_FALSE(empty.begin(layout(0, 1, 8), PixelKind::Gray, {}, false, &rows).ok());
    EXPECT_EQ(empty.error().code, Code::Empty);
    EXPECT_FALSE(deep.begin(layout(2, 1, 16), PixelKind::Gray, {}, false, &rows).ok());
    EXPECT_EQ(deep.error().code, Code::DepthWithoutPixels);
}

TEST(PictureBuilder, RepaintsAnImageWhosePadByteTurnsOutLast) {
    // Pixels blue, green, red, pad with a constant pad byte and varying
    // colours: the pad is last.
    const Bytes lines[2] = {{1, 2, 3, 0, 4, 5, 6, 0}, {7, 8, 9, 0, 10, 11, 12, 0}};
    Rows rows;
    rows.rowBytes = 6;
    PictureBuilder b;
    // No pad layout is given, and the fourth argument is true: the rows are painted a first time,
    // then again once the lines have shown which byte is the constant one.
    ASSERT_EQ(ras::text(b.begin(layout(2, 2, 32), PixelKind::Rgb, {}, true, &rows)), "");
    for (const Bytes &l : lines) ASSERT_TRUE(b.line(l.data(), 8));
    ASSERT_TRUE(b.finish(false));
    EXPECT_EQ(b.pad(), PadLayout::Last);
    EXPECT_EQ(rows.rows, (std::vector<Bytes>{{3, 2, 1, 6, 5, 4}, {9, 8, 7, 12, 11, 10}}));
    EXPECT_EQ(rows.done, (std::vector<uint32_t>{0, 1, 0, 1}));

    // Known beforehand: painted once.
    Rows known;
    known.rowBytes = 6;
    PixelOptions last;
    last.pad = PadLayout::Last;
    // The same builder again: begin() after a finished picture starts a new one. With the layout
    // in the options and false as the fourth argument, the rows come out the same in a single
    // pass.
    ASSERT_EQ(ras::text(b.begin(layout(2, 2, 32), PixelKind::Rgb, last, false, &known)), "");
    for (const Bytes &l : lines) ASSERT_TRUE(b.line(l.data(), 8));
    ASSERT_TRUE(b.finish(false));
    EXPECT_EQ(known.rows, rows.rows);
    EXPECT_EQ(known.done, (std::vector<uint32_t>{0, 1}));
}

// Asked for a smaller picture: the target gets the reduced rows alone, the
// missing lines padded at that size, a pad-last image repainted from its
// own reduced copy.
TEST(PictureBuilder, MakesASmallerPictureAsTheLinesCome) {
    std::string why;
    // 7 x 9 gray, 4 lines delivered, made 3 x 4.
    Rows rows;
    rows.rowBytes = 3;
    PictureBuilder b;
    ASSERT_EQ(ras::text(b.begin(layout(7, 9, 8), PixelKind::Gray, {}, false, &rows, 3, 4)), "");
    EXPECT_TRUE(b.scaled());
    // Zeros stand for the five lines that never come, so the reference reduces the same padded
    // picture the builder has to make.
    Bytes full(7 * 9, 0);
    for (uint32_t y = 0; y < 4; y++) {
        // 7 pixels are stored as 8 bytes, lines being padded to an even length. The eighth byte
        // gets a value other than zero and is left out of `full`, so a builder that averaged it in
        // would differ from the reference.
        Bytes line(8);
        for (uint32_t x = 0; x < 8; x++) line[x] = uint8_t(y * 40 + x * 9);
        std::copy(line.begin(), line.begin() + 7, full.begin() + y * 7);
        ASSERT_TRUE(b.line(line.data(), 8));
        // A target row covers 9 / 4 = 2.25 source rows and is made once these are all in: 0, 0, 1
        // and 1 rows after the four lines. finish() makes the other three.
        EXPECT_EQ(b.rowsMade(), (y + 1) * 4 / 9) << "after line " << y;
    }
    ASSERT_TRUE(b.finish(false));
    EXPECT_EQ(rows.done, (std::vector<uint32_t>{0, 1, 2, 3}));
    Bytes want = rastest::boxReduce(full.data(), 7, 9, 1, 3, 4), got;
    for (const Bytes &r : rows.rows) got.insert(got.end(), r.begin(), r.end());
    EXPECT_EQ(got, want);
    EXPECT_EQ(text(b.notes(), "\n"),
              "the file holds 4 of 9 lines; the rest is padding");

    // 32 bits, the pad last: reduced with it last in the end.
    const Bytes lines[2] = {{1, 2, 3, 0, 4, 5, 6, 0}, {7, 8, 9, 0, 10, 11, 12, 0}};
    Rows last;
    last.rowBytes = 3;
    ASSERT_EQ(ras::text(b.begin(layout(2, 2, 32), PixelKind::Rgb, {}, true, &last, 1, 1)), "");
    for (const Bytes &l : lines) ASSERT_TRUE(b.line(l.data(), 8));
    ASSERT_TRUE(b.finish(false));
    EXPECT_EQ(b.pad(), PadLayout::Last);
    EXPECT_EQ(last.done, (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(last.rows, (std::vector<Bytes>{{8, 7, 6}}));  // the mean red 7.5, green 6.5, blue 5.5

    // Only what can be averaged, and never larger.
    why = ras::text(b.begin(layout(8, 2, 1), PixelKind::Bit, {}, false, &rows, 4, 1));
    EXPECT_EQ(why, "rows of kind bilevel cannot be scaled");
    EXPECT_FALSE(b.begin(layout(8, 2, 8), PixelKind::Gray, {}, false, &rows, 9, 1).ok());
}

// The refusals a host makes of its own: the loader's size limit (both sizes
// in MiB, grouped by thousands), no memory for the picture, a filter that
// will not open the stream.
TEST(Account, HostRefusalsGiveTheirNumbers) {
    Message m;
    m.code = Code::PictureTooLarge;
    int64_t n[][4] = {{60000, 60000, 10300, 1024}, {1000, 1000, 3, 1}, {65535, 65535, 1234567, 100}};
    const char *want[] = {
        "a picture of 60000 × 60000 pixels needs 10,300 MiB, more than the 1,024 MiB a picture "
        "may take here (RAS_PIXBUF_LIMIT_MIB raises it)",
        "a picture of 1000 × 1000 pixels needs 3 MiB, more than the 1 MiB a picture may take "
        "here (RAS_PIXBUF_LIMIT_MIB raises it)",
        "a picture of 65535 × 65535 pixels needs 1,234,567 MiB, more than the 100 MiB a picture "
        "may take here (RAS_PIXBUF_LIMIT_MIB raises it)"};
    for (int i = 0; i < 3; i++) {
        std::copy(n[i], n[i] + 4, m.n);
        EXPECT_EQ(text(m), want[i]);
    }
    EXPECT_TRUE(isRefusal(Code::PictureTooLarge));
    // Within the limit, but the memory cannot be had.
    EXPECT_EQ(text(Message{Code::OutOfMemory, {20000, 15000}}),
              "not enough memory for a picture of 20000 × 15000 pixels");
    EXPECT_TRUE(isRefusal(Code::OutOfMemory));
    EXPECT_EQ(text(Message{Code::OpenRefused, {-1}}), "VwStreamOpen refused file id 1559 (result -1)");
    // 21504 is what maxStreamReads(40) gives, so a change to that bound needs this sentence
    // changed too.
    EXPECT_EQ(text(Message{Code::StreamNotEnded, {int64_t(maxStreamReads(40))}}),
              "the filter did not end the stream after 21504 VwStreamRead calls");
    EXPECT_TRUE(isRefusal(Code::StreamNotEnded));
}

// A setting is read whole or refused in the table's words, with the value
// as given and the range unsigned; a status carries the kinds and texts of
// its sentence.
TEST(Account, SettingsAndStatusesInTheTablesWords) {
    uint64_t v = 7;
    // A null value, as getenv() gives for an unset variable, is no error and leaves the number as
    // it was, so the caller's 7 stays.
    EXPECT_TRUE(environmentNumber(Code::PictureLimitSetting, nullptr, 1, 9, &v).ok());
    EXPECT_EQ(v, 7u);
    EXPECT_TRUE(environmentNumber(Code::PictureLimitSetting, "9", 1, 9, &v).ok());
    EXPECT_EQ(v, 9u);
    // Empty, below and above the range, trailing letters, a sign, and more than 64 bits hold: each
    // is refused and leaves the 9 read before in place.
    for (const char *bad : {"", "0", "10", "1x", "-1", "99999999999999999999"}) {
        const Status s = environmentNumber(Code::PictureLimitSetting, bad, 1, 9, &v);
        EXPECT_EQ(text(s), std::string("RAS_PIXBUF_LIMIT_MIB is \"") + bad +
                               "\"; it takes a whole number from 1 to 9, the MiB a picture may take");
        EXPECT_EQ(v, 9u) << bad;
    }
    // The value is 2^64, one more than UINT64_MAX. A message keeps its numbers as int64_t, where
    // that upper end becomes -1, so the sentence has to print it as unsigned.
    EXPECT_EQ(text(environmentNumber(Code::StdinMemorySetting, "18446744073709551616", 0,
                                     UINT64_MAX, &v)),
              "RASHOST_STDIN_MEMORY is \"18446744073709551616\"; it takes a whole number from 0 "
              "to 18446744073709551615, the bytes standard input may hold in memory");
    EXPECT_TRUE(Status().ok());
    EXPECT_EQ(text(Status()), "");
    EXPECT_EQ(text(Status(Code::KindLosesPixels, int64_t(PixelKind::Rgba), int64_t(PixelKind::Bit))),
              "a colour with alpha image cannot be written as bilevel without loss");
    EXPECT_EQ(text(Message(Code::OutputOfTwo, {}, {"out/a.png", "b/a.ras"})),
              "its output out/a.png is that of b/a.ras as well; not converted");
}

}  // namespace
}  // namespace ras
