// The decode context: the same picture, lines and account whichever way the
// bytes come (whole, pushed in pieces of any size) and however the steps
// are cut (by lines, by a deadline); refusals before and after the filter
// runs; a size query; contexts in several threads at once.
#include <thread>

#include "host/core/decode_context.h"
#include "tests/support.h"

namespace {

using rastest::Bytes;
using rastest::Header;

// What a run gave.
struct Outcome {
    ras::Progress end = ras::Progress::NeedBytes;
    Bytes pixels;
    uint64_t lines = 0;
    bool lastIncomplete = false;
    std::string account;  // the refusal or the notes, in words
    bool partial = false;
    bool operator==(const Outcome &) const = default;
};

// Steps to the end, the picture in rows of Rgb at width x height (0: the
// image's own).
Outcome finishRun(ras::DecodeContext &c, ras::Progress p, const ras::StepLimit &limit,
                  uint32_t width, uint32_t height, ras::PictureRows &rows) {
    Outcome o;
    if (p == ras::Progress::Described) {
        ras::PictureRequest r;
        r.width = width;
        r.height = height;
        const ras::Description d = c.facts().description();
        uint32_t w = width ? width : d.width, h = height ? height : d.height;
        rows.rowBytes = size_t(w) * 3;
        rows.pixels.assign(rows.rowBytes * h, 0xEE);
        EXPECT_EQ(ras::text(c.beginPicture(r, &rows)), "");
        do p = c.step(limit);
        while (p == ras::Progress::Paused);
    }
    o.end = p;
    o.pixels = rows.pixels;
    o.lines = c.facts().linesDelivered;
    o.lastIncomplete = c.facts().lastLineIncomplete;
    ras::Account a = c.account();
    o.account = a.refusal ? ras::text(a.refusal) : ras::text(a.notes, "; ");
    o.partial = a.partial;
    return o;
}

Outcome whole(const Bytes &file, const ras::StepLimit &limit = {}, uint32_t w = 0,
              uint32_t h = 0) {
    ras::DecodeContext c(rastest::rtns());
    c.setBytes(file.data(), file.size());
    ras::PictureRows rows;
    return finishRun(c, c.step(), limit, w, h, rows);
}

// Pushed in pieces of `piece` bytes, stepped after each; the picture begun
// once described.
Outcome pushed(const Bytes &file, size_t piece, uint32_t w = 0, uint32_t h = 0) {
    ras::DecodeContext c(rastest::rtns());
    ras::PictureRows rows;
    ras::Progress p = ras::Progress::NeedBytes;
    auto run = [&] {
        for (;;) {
            p = c.step();
            if (p == ras::Progress::Described) {
                ras::PictureRequest r;
                r.width = w;
                r.height = h;
                const ras::Description d = c.facts().description();
                rows.rowBytes = size_t(w ? w : d.width) * 3;
                rows.pixels.assign(rows.rowBytes * (h ? h : d.height), 0xEE);
                EXPECT_EQ(ras::text(c.beginPicture(r, &rows)), "");
            } else if (p != ras::Progress::Paused) {
                return;
            }
        }
    };
    for (size_t at = 0; at < file.size() && p == ras::Progress::NeedBytes; at += piece) {
        c.push(file.data() + at, std::min(piece, file.size() - at));
        run();
    }
    if (p == ras::Progress::NeedBytes) {
        c.endBytes();
        run();
    }
    return finishRun(c, p, {}, w, h, rows);
}

Bytes pattern(size_t n, uint32_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        b[i] = uint8_t(seed >> 16);
    }
    return b;
}

// The files: plain and byte-encoded, colour-mapped, 24- and 32-bit, cut
// short between lines and inside one, lines beyond the height.
std::vector<std::pair<std::string, Bytes>> files() {
    std::vector<std::pair<std::string, Bytes>> out;
    Header h;
    h.width = 37;
    h.height = 23;
    h.depth = 24;
    const size_t line24 = 37 * 3 + 1;
    Bytes data24 = pattern(line24 * 23, 7);
    out.push_back({"plain-24", rastest::rasFile(h, data24)});
    h.type = 2;
    Bytes runs(line24 * 23);
    for (size_t i = 0; i < runs.size(); i++) runs[i] = uint8_t((i / 40) * 37 + (i % 3 == 0 ? 0x80 : 0));
    out.push_back({"rle-24", rastest::rasFile(h, rastest::encodeRle(runs))});
    Bytes rle = rastest::encodeRle(runs);
    out.push_back({"rle-24-inside-line", rastest::rasFile(h, Bytes(rle.begin(), rle.begin() + ptrdiff_t(rle.size() / 2)))});
    Header m;
    m.width = 30;
    m.height = 40;
    m.depth = 8;
    m.mapType = 1;
    m.mapLength = 3 * 16;
    Bytes map = pattern(3 * 16, 3);
    Bytes idx = pattern(30 * 40, 5);
    for (uint8_t &b : idx) b &= 15;
    out.push_back({"mapped-8", rastest::rasFile(m, idx, map)});
    out.push_back({"mapped-8-cut", rastest::rasFile(m, Bytes(idx.begin(), idx.begin() + 30 * 17), map)});
    m.height = 10;
    out.push_back({"mapped-8-beyond", rastest::rasFile(m, idx, map)});
    Header p;
    p.width = 16;
    p.height = 12;
    p.depth = 32;
    Bytes px = pattern(16 * 4 * 12, 11);
    for (size_t i = 3; i < px.size(); i += 4) px[i] = 0;  // the pad byte last
    out.push_back({"pad-last-32", rastest::rasFile(p, px)});
    return out;
}

TEST(DecodeContext, SamePictureWhicheverWayTheBytesComeAndTheStepsAreCut) {
    for (const auto &[name, file] : files()) {
        SCOPED_TRACE(name);
        const Outcome ref = whole(file);
        EXPECT_EQ(ref.end, ras::Progress::Ended);
        EXPECT_GT(ref.lines, 0u);
        ras::StepLimit oneLine;
        oneLine.lines = 1;
        EXPECT_EQ(whole(file, oneLine), ref) << "one line a step";
        int calls = 0;
        ras::StepLimit deadline;
        deadline.deadline = [&] { return ++calls % 3 == 0; };
        EXPECT_EQ(whole(file, deadline), ref) << "a deadline every third line";
        for (size_t piece : {size_t(1), size_t(7), size_t(100), size_t(1) << 20})
            EXPECT_EQ(pushed(file, piece), ref) << "pushed in pieces of " << piece;
        // Reduced as the lines come: the same, pushed or whole.
        const Outcome small = whole(file, {}, 5, 4);
        EXPECT_EQ(small.pixels.size(), 5u * 4 * 3);
        EXPECT_EQ(pushed(file, 13, 5, 4), small) << "reduced, pushed";
    }
}

TEST(DecodeContext, NotesAndRefusalsInTheAccountsWords) {
    auto all = files();
    EXPECT_EQ(whole(all[4].second).account,
              "the file holds 17 of 40 lines; the rest is padding");
    EXPECT_TRUE(whole(all[4].second).partial);
    EXPECT_EQ(whole(all[5].second).account, "30 lines beyond the image height of 10 dropped");

    // Refused before the filter runs: whole and pushed alike.
    Bytes notRas = rastest::hex("00 01 02 03 04 05 06 07");
    EXPECT_EQ(whole(notRas).end, ras::Progress::Failed);
    EXPECT_EQ(whole(notRas).account, "not a Sun raster file");
    EXPECT_EQ(pushed(notRas, 3).account, whole(notRas).account);
    Bytes cut(all[0].second.begin(), all[0].second.begin() + 20);
    EXPECT_EQ(pushed(cut, 1).account, "the header is cut short (20 of 32 bytes)");
    EXPECT_EQ(whole(cut).account, pushed(cut, 1).account);

    // The filter runs on a header it refuses when asked (rashost info),
    // the refusal kept.
    ras::DecodeSettings s;
    s.runRefused = true;
    ras::DecodeContext c(rastest::rtns(), s);
    Header empty;
    empty.width = 0;
    Bytes file = rastest::rasFile(empty, {});
    c.setBytes(file.data(), file.size());
    EXPECT_EQ(c.step(), ras::Progress::Described);
    EXPECT_EQ(c.step(), ras::Progress::Ended);
    EXPECT_TRUE(c.facts().fileEnded);
    EXPECT_FALSE(c.facts().imageInfoSeen);
    EXPECT_EQ(c.account().refusal.code, ras::Code::Empty);
}

TEST(DecodeContext, SizeQueryFromTheHeaderAlone) {
    Bytes file = files()[3].second;
    ras::DecodeContext c(rastest::rtns());
    // The header and colour map only: described without a line.
    c.push(file.data(), 32 + 48);
    ASSERT_EQ(c.step(), ras::Progress::Described);
    EXPECT_EQ(c.facts().description().width, 30u);
    EXPECT_EQ(c.facts().description().height, 40u);
    EXPECT_EQ(c.facts().palette.size(), 16u);
    c.abandon();
    EXPECT_EQ(c.step(), ras::Progress::Stopped);
    EXPECT_EQ(c.facts().linesDelivered, 0u);
}

// A viewer's size: smaller on a side and larger on none is made at that
// size; anything else at the image's, for the toolkit to scale.
TEST(DecodeContext, ViewerPictureScalesOnlyDown) {
    struct Case {
        int64_t w, h;
        uint32_t pw, ph, aw, ah;
        bool scaled;
    };
    const Case cases[] = {
        {-1, -1, 40, 30, 40, 30, false}, {0, 0, 40, 30, 40, 30, false},
        {40, 30, 40, 30, 40, 30, false}, {20, 15, 20, 15, 20, 15, true},
        {40, 10, 40, 10, 40, 10, true},  {-1, 10, 40, 10, 40, 10, true},
        {80, 10, 40, 30, 80, 10, false}, {80, 60, 40, 30, 80, 60, false},
    };
    for (const Case &c : cases) {
        const ras::ViewerPicture v = ras::viewerPicture({true, 40, 30, 8}, c.w, c.h);
        EXPECT_EQ(v.width, c.pw) << c.w << " x " << c.h;
        EXPECT_EQ(v.height, c.ph) << c.w << " x " << c.h;
        EXPECT_EQ(v.askedWidth, c.aw) << c.w << " x " << c.h;
        EXPECT_EQ(v.askedHeight, c.ah) << c.w << " x " << c.h;
        EXPECT_EQ(v.scaled, c.scaled) << c.w << " x " << c.h;
        EXPECT_EQ(v.request.width, c.scaled ? c.pw : 0u) << c.w << " x " << c.h;
        EXPECT_EQ(v.request.height, c.scaled ? c.ph : 0u) << c.w << " x " << c.h;
        EXPECT_TRUE(v.request.detectPad);
    }
}

TEST(DecodeContext, ContextsInSeveralThreadsAtOnce) {
    const auto all = files();
    std::vector<Outcome> refs;
    for (const auto &f : all) refs.push_back(whole(f.second));
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; round++)
                for (size_t i = 0; i < all.size(); i++)
                    if (!(pushed(all[i].second, 64 + size_t(t)) == refs[i])) wrong[size_t(t)]++;
        });
    for (auto &th : threads) th.join();
    for (int t = 0; t < 4; t++) EXPECT_EQ(wrong[size_t(t)], 0) << "thread " << t;
}

}  // namespace
