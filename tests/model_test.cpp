// The decoder against a plain model of the format's pass algorithm.
//
// The model below decodes the way the format's decoder is defined, one block
// per state and one byte at a time, with a refill wherever a block empties
// the buffer.  The library expands whole codes and literal stretches at once.
// Both run on the same files, with the same short-read pattern and the same
// answers to BreakScanLine, and must agree on every routine call, every host
// read, and the save area after every VwStreamRead.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support.h"
#include "zavov_ras.h"

namespace {

// ---- A host file over bytes, logging every read -----------------------------

struct LogFile {
    // The host callbacks cast a HostFile pointer back to LogFile, so this member has to stay
    // first.
    HostFile base;
    std::vector<uint8_t> data;
    std::vector<uint32_t> caps;  // maximum bytes per read, cycled
    size_t pos = 0;
    // Counts calls, including those that return nothing, because it picks the next entry of caps.
    size_t reads = 0;
    std::string *log = nullptr;
};

// Returns the smallest of the count asked, the bytes left and the cap whose turn it is: asked 128
// with 100 left and a cap of 32, it gives 32. The end of the data is a successful read of 0 bytes.
// Both the asked and the returned counts are logged, so a decoder that asks for other block sizes
// shows up as a difference.
int32_t logRead(HostFile *f, uint8_t *buf, uint32_t count, int32_t *got) {
    auto *lf = reinterpret_cast<LogFile *>(f);
    size_t left = lf->pos < lf->data.size() ? lf->data.size() - lf->pos : 0;
    size_t n = std::min<size_t>(count, left);
    if (!lf->caps.empty()) n = std::min<size_t>(n, lf->caps[lf->reads % lf->caps.size()]);
    lf->reads++;
    if (n) memcpy(buf, lf->data.data() + lf->pos, n);
    lf->pos += n;
    *got = static_cast<int32_t>(n);
    *lf->log += "read(" + std::to_string(count) + ")=" + std::to_string(n) + " ";
    return 0;
}
// The origin is ignored and the offset taken as absolute. Seeks are not logged, so the two sides
// may seek differently as long as their reads match. A position past the end is allowed; logRead
// then finds nothing left.
int32_t logSeek(HostFile *f, uint32_t, int32_t offset) {
    reinterpret_cast<LogFile *>(f)->pos = static_cast<size_t>(offset);
    return 0;
}
int32_t logTell(HostFile *f, int32_t *pos) {
    *pos = static_cast<int32_t>(reinterpret_cast<LogFile *>(f)->pos);
    return 0;
}
const HostFileOps kLogOps = {nullptr, logRead, nullptr, logSeek, logTell};

// ---- The model ---------------------------------------------------------------

struct Model {
    // The save-area fields, as the decoder keeps them.
    int32_t dataPos = 0;
    // bufPos is the next unread byte and bufCount the number still unread. Consuming moves both by
    // one, so their sum stays at what the last refill delivered.
    int32_t bufPos = 0, bufCount = 0;
    uint8_t state = 0, runValue = 0;
    // Holds the copies still to write minus one while a run is pending; see the RleRun block.
    uint16_t runCount = 0;
    uint8_t readBuf[128] = {};
    std::vector<uint8_t> lineBuf;
    uint16_t lineSize = 0;
    bool encoded = false;
    // Set by refill and cleared at the start of read, which uses it to choose between reporting
    // the file end and saving a new dataPos.
    bool endOfData = false;
    LogFile *file = nullptr;
    std::string *log = nullptr;
    std::vector<int> *answers = nullptr;
    // Counts scan-line breaks alone, so the nth line gets the same answer here as in
    // LibRun::onBreak.
    size_t breaks = 0;

    // Prints the whole buffer, not just the bytes up to column. A short last line therefore shows
    // what the line before left behind: with 4-byte lines, 01020304 followed by a lone 05 prints
    // 05020304, and the library must leave the same bytes.
    void scanLine(uint16_t column) {
        (void)column;
        *log += "line[";
        static const char hex[] = "0123456789abcdef";
        for (uint8_t b : lineBuf) {
            *log += hex[b >> 4];
            *log += hex[b & 15];
        }
        *log += "] ";
    }
    int brk(int kind) {
        *log += "break(" + std::to_string(kind) + ") ";
        if (kind != BreakScanLine) return 0;
        int a = (*answers)[breaks % answers->size()];
        breaks++;
        return a;
    }
    bool refill() {
        int32_t got = 0;
        logRead(&file->base, readBuf, 128, &got);
        // A read of 0 still resets bufCount and bufPos, and these values appear in the save text
        // after the last call.
        bufCount = static_cast<int16_t>(got);
        bufPos = 0;
        if (got == 0) {
            endOfData = true;
            return false;
        }
        return true;
    }

    enum Exit { kStop, kEof, kEscape };

    // One decoder call, transcribed block for block.
    Exit parse() {
        // Starts at 0 in every call. A stop comes only after a full line, so nothing is lost
        // there, but a failed escape test drops a partly filled line without sending it.
        uint16_t column = 0;
        // A partial line is sent first, without a scan-line break, so it uses up no answer. With
        // column at 0 only the section end is reported.
        auto endOfDataPath = [&] {
            if (column > 0) scanLine(column);
            brk(BreakSectionEnd);
            return kEof;
        };
        // Writes one byte: true when the host asked to return.
        auto write = [&](uint8_t b) {
            lineBuf[column++] = b;
            if (column == lineSize) {
                scanLine(column);
                // Only the answer 1 stops the call; 0 and 2 both carry on with the next line.
                if (brk(BreakScanLine) == 1) return true;
                column = 0;
            }
            return false;
        };
        auto consume = [&] {
            uint8_t b = readBuf[bufPos];
            bufPos++;
            bufCount--;
            return b;
        };
        for (;;) {
            // A pending run needs no input, so it must not trigger a refill. Reading here would
            // add a read to the log and, at the end of the data, would lose the copies still owed.
            if (!(encoded && state == RleRun) && bufCount <= 0 && !refill())
                return endOfDataPath();
            if (!encoded) {
                uint32_t r = static_cast<uint32_t>(bufCount);
                // The comparison is strict, so a block that exactly completes the line takes the
                // other branch and the line goes out before any further read. With lineSize 10 and
                // column 4, 3 bytes lead to column 7 and a refill, while 6 bytes send the line and
                // leave the refill to the top of the loop.
                if (column + r < lineSize) {
                    memcpy(&lineBuf[column], readBuf + bufPos, r);
                    column = static_cast<uint16_t>(column + r);
                    if (!refill()) return endOfDataPath();
                } else {
                    uint32_t m = lineSize - column;
                    memcpy(&lineBuf[column], readBuf + bufPos, m);
                    bufCount -= static_cast<int32_t>(m);
                    bufPos += static_cast<int32_t>(m);
                    scanLine(lineSize);
                    if (brk(BreakScanLine) == 1) return kStop;
                    column = 0;
                }
                continue;
            }
            if (state == RleLiteral) {
                // The 0x80 is only looked at, not consumed. The RleEscape block consumes and tests
                // it, which is also where a call resumes when the saved state is RleEscape.
                if (readBuf[bufPos] == 0x80) {
                    state = RleEscape;
                } else {
                    if (write(consume())) return kStop;
                }
                // Refills as soon as the last literal is written, not when the next byte is
                // needed. A stop in write returns before this point, so the save area then shows
                // an empty buffer and the next call does the read.
                if (bufCount == 0 && state == RleLiteral && !refill())
                    return endOfDataPath();
            }
            if (state == RleEscape) {
                // The failing byte is already consumed and the state stays RleEscape, so the next
                // call tests the byte after it.
                if (consume() != 0x80) return kEscape;
                state = RleCount;
                if (bufCount == 0 && !refill()) return endOfDataPath();
            }
            if (state == RleCount) {
                runCount = consume();
                if (runCount == 0) {
                    // The state changes before the write because write may end the call; the 0x80
                    // must not be decoded again on resuming.
                    state = RleLiteral;
                    if (write(0x80)) return kStop;
                } else {
                    state = RleValue;
                }
                // Serves both outcomes above: the value byte of a run, or the next literal after
                // 80 00.
                if (bufCount == 0 && !refill()) return endOfDataPath();
            }
            if (state == RleValue) {
                runValue = consume();
                // No refill follows even if the buffer is now empty, since the run can be written
                // without input.
                state = RleRun;
            }
            if (state == RleRun) {
                // The code 80 04 AA stands for 5 bytes of AA. The sum is 32 bits wide because a
                // runCount of 65535 means 65536 copies.
                uint32_t copies = uint32_t{runCount} + 1;
                for (uint32_t i = 0; i < copies; ++i) {
                    if (write(runValue)) {
                        // A stop in mid-run stores the remainder in the same minus-one form. With
                        // 5 copies and a stop after the second, 3 are owed and runCount becomes 2.
                        // When none are owed, the state returns to RleLiteral and runCount keeps
                        // its old value, which the save text compares.
                        uint32_t owed = copies - i - 1;
                        if (owed == 0) state = RleLiteral;
                        else runCount = static_cast<uint16_t>(owed - 1);
                        return kStop;
                    }
                }
                state = RleLiteral;
            }
        }
    }

    // One VwStreamRead.
    void read() {
        file->pos = static_cast<size_t>(dataPos);
        endOfData = false;
        parse();
        // At the end of the data dataPos keeps its value from before this call. Otherwise it is
        // the position after the last block read, which may lie beyond bytes still waiting in
        // readBuf.
        if (endOfData) brk(BreakFileEnd);
        else dataPos = static_cast<int32_t>(file->pos);
    }
};

// ---- The library, driven the same way -----------------------------------------

struct Lib {
    void *handle = nullptr;
    FilterRtns rtns{};
    Lib() {
        // The build passes the library it made; RAS_FILTER overrides it.
        const char *path = getenv("RAS_FILTER");
#ifdef RAS_FILTER_PATH
        if (!path) path = RAS_FILTER_PATH;
#endif
        if (!path) return;
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        auto get = reinterpret_cast<FilterRtns *(*)(FilterRtns *, uint16_t)>(
            dlsym(handle, "VwGetRtns"));
        get(&rtns, RAS_RTNS_VERSION);
    }
    // The pointers in rtns lead into the loaded library, so a Lib must outlive every run that uses
    // it.
    ~Lib() {
        if (handle) dlclose(handle);
    }
};

struct LibRun {
    // The callbacks receive no pointer to their run and find it here, so it must be set before the
    // library can call them.
    static thread_local LibRun *current;
    std::string log;
    std::vector<int> answers;
    size_t breaks = 0;
    RasProc *proc = nullptr;
    bool fileEnd = false;

    static int32_t onBreak(int32_t kind, int32_t, uint32_t, uint32_t) {
        LibRun *r = current;
        r->log += "break(" + std::to_string(kind) + ") ";
        if (kind == BreakFileEnd) r->fileEnd = true;
        if (kind != BreakScanLine) return 0;
        int a = r->answers[r->breaks % r->answers.size()];
        r->breaks++;
        return a;
    }
    static void onLine(const uint8_t *line, uint32_t, uint32_t) {
        LibRun *r = current;
        r->log += "line[";
        static const char hex[] = "0123456789abcdef";
        // Prints lineSize bytes whatever count the library passes, to match the model, which
        // prints its whole line buffer.
        for (uint16_t i = 0; i < r->proc->lineSize; ++i) {
            r->log += hex[line[i] >> 4];
            r->log += hex[line[i] & 15];
        }
        r->log += "] ";
    }
};
thread_local LibRun *LibRun::current = nullptr;

// Eight 32-bit words, high byte first, 32 bytes in all. The height is fixed at 3 while the bodies
// vary in length, and the model takes no height: it decodes until the data ends.
std::vector<uint8_t> header(int32_t width, int32_t depth, int32_t type) {
    std::vector<uint8_t> h;
    for (uint32_t w : {0x59a66a95u, uint32_t(width), 3u, uint32_t(depth), 0u,
                       uint32_t(type), 0u, 0u})
        for (int s = 24; s >= 0; s -= 8) h.push_back(uint8_t(w >> s));
    return h;
}

std::string saveText(const RasSave &s) {
    return "save(" + std::to_string(s.dataPos) + "," + std::to_string(s.bufPos) +
           "," + std::to_string(s.bufCount) + "," + std::to_string(s.rleState) +
           "," + std::to_string(s.runValue) + "," + std::to_string(s.runCount) +
           ") ";
}

// Runs one file through the library and the model; returns both logs.
std::pair<std::string, std::string> runBoth(const Lib &lib,
                                            const std::vector<uint8_t> &file,
                                            const std::vector<uint32_t> &caps,
                                            const std::vector<int> &answers,
                                            uint16_t lineSize, bool encoded) {
    const FilterRtns &f = lib.rtns;
    LibRun run;
    run.answers = answers;
    LibRun::current = &run;
    LogFile lf;
    lf.base.ops = &kLogOps;
    lf.data = file;
    lf.caps = caps;
    lf.log = &run.log;

    RasProc *proc = f.AllocProc();
    run.proc = proc;
    uint32_t local = 0;
    f.LocalUp(0, &local, proc);
    f.SetSoRtn(RtnBreak, reinterpret_cast<RasRoutine>(&LibRun::onBreak), proc);
    f.SetSoRtn(RtnScanLine, reinterpret_cast<RasRoutine>(&LibRun::onLine), proc);
    f.StreamOpen(&lf.base, RAS_FILE_ID, 0, nullptr, proc);
    f.StreamSection(&lf.base, proc);
    // Drops what opening and the section logged, because the model starts at the first StreamRead.
    run.log.clear();

    Model m;
    std::string mlog;
    LogFile mf;
    mf.base.ops = &kLogOps;
    mf.data = file;
    mf.caps = caps;
    mf.log = &mlog;
    mf.reads = lf.reads;  // the header read counts in the cap pattern
    mf.pos = static_cast<size_t>(proc->dataPos);
    m.file = &mf;
    m.log = &mlog;
    m.answers = &run.answers;
    m.dataPos = proc->dataPos;
    m.lineSize = lineSize;
    // Zeros matter when the first line is already a short one: the bytes after its data are
    // printed too.
    m.lineBuf.assign(lineSize, 0);
    m.encoded = encoded;

    RasSave save;
    // The limit turns a decoder that never reaches the file end into a failed comparison instead
    // of a hang.
    for (int calls = 0; calls < 100000; ++calls) {
        f.StreamRead(&lf.base, proc);
        f.GetData(&save, proc);
        run.log += saveText(save);
        if (run.fileEnd) break;
    }
    for (int calls = 0; calls < 100000; ++calls) {
        m.read();
        RasSave ms{};
        ms.dataPos = m.dataPos;
        ms.bufPos = m.bufPos;
        ms.bufCount = m.bufCount;
        ms.rleState = m.state;
        ms.runValue = m.runValue;
        ms.runCount = m.runCount;
        mlog += saveText(ms);
        // The model's end is recognised by its log text, so this number has to match BreakFileEnd.
        // Line data cannot imitate it, being hex digits in brackets.
        if (mlog.find("break(2)") != std::string::npos) break;
    }
    f.StreamClose(&lf.base, proc);
    f.FreeProc(proc);
    return {run.log, mlog};
}

// A byte-encoded stream rich in the cases that matter: literal stretches,
// literal 0x80s, runs that cross lines, short runs, stretches dense with
// 80 00 codes (x 80 00 x 80 00 ...), codes at every offset of a block.
std::vector<uint8_t> randomEncoded(std::mt19937 &rng, size_t codes) {
    std::vector<uint8_t> out;
    std::uniform_int_distribution<int> kind(0, 11), byte(0, 255), len(1, 40);
    for (size_t i = 0; i < codes; ++i) {
        switch (kind(rng)) {
        case 0: case 1: {
            // Setting the low bit keeps the count from being 0, which would make the code a
            // literal 0x80. Runs come out at 2 to 256 copies.
            uint8_t n = uint8_t(byte(rng) | 1);
            out.insert(out.end(), {0x80, n, uint8_t(byte(rng))});
            break;
        }
        case 2:
            out.insert(out.end(), {0x80, 0x00});
            break;
        case 10:
            out.insert(out.end(), {0x80, uint8_t(1 + rng() % 16), uint8_t(byte(rng))});
            break;
        case 11: {
            int n = 4 + int(rng() % 30);
            for (int k = 0; k < n; ++k) {
                uint8_t b = uint8_t(byte(rng));
                // A bare 0x80 would start a code, so literals avoid it. The value byte of a run
                // may be 0x80, as it is never tested for an escape.
                if (b == 0x80) b = 0x7f;
                // One time in four the literal is left out, which puts two 80 00 codes side by
                // side.
                if (rng() % 4) out.push_back(b);
                out.insert(out.end(), {0x80, 0x00});
            }
            break;
        }
        default: {
            int n = len(rng);
            for (int k = 0; k < n; ++k) {
                uint8_t b = uint8_t(byte(rng));
                if (b == 0x80) b = 0x81;
                out.push_back(b);
            }
        }
        }
    }
    // Sometimes cut the last code short.
    if (rng() % 3 == 0 && !out.empty()) out.resize(out.size() - 1 - rng() % std::min<size_t>(out.size(), 3));
    return out;
}

TEST(DecoderModel, AgreesOnRandomFilesReadsAndStops) {
    if (std::string why = rastest::decoderVersionMissing(); !why.empty())
        GTEST_SKIP() << why;
    Lib lib;
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    // The fixed seed repeats the same files on each run, and a larger RAS_MODEL_ITERATIONS extends
    // the sequence without changing its beginning.
    std::mt19937 rng(20261222);
    const char *env = getenv("RAS_MODEL_ITERATIONS");
    int iterations = env ? atoi(env) : 300;
    for (int it = 0; it < iterations; ++it) {
        bool encoded = rng() % 3 != 0;
        int32_t width = 1 + int32_t(rng() % 300);
        int32_t depth = (rng() % 2) ? 8 : 1;
        // Whole bytes, then rounded up to an even number: width 17 at depth 1 needs 3 bytes and
        // gets a line of 4.
        uint16_t lineSize = uint16_t((((width * depth + 7) / 8) + 1) / 2 * 2);
        std::vector<uint8_t> file = header(width, depth, encoded ? 2 : 1);
        std::vector<uint8_t> body;
        if (encoded) {
            body = randomEncoded(rng, 1 + rng() % 120);
        } else {
            // The body may be empty; the first refill then fails and the call reports the section
            // end and file end without a line.
            body.resize(rng() % 2000);
            for (auto &b : body) b = uint8_t(rng());
        }
        file.insert(file.end(), body.begin(), body.end());

        std::vector<uint32_t> caps;
        switch (rng() % 3) {
        case 0: break;  // full blocks
        case 1: caps = {1 + uint32_t(rng() % 127)}; break;
        default:
            for (int k = 0; k < 5; ++k) caps.push_back(1 + uint32_t(rng() % 128));
        }
        std::vector<int> answers;
        switch (rng() % 4) {
        case 0: answers = {0}; break;
        case 1: answers = {1}; break;
        case 2: answers = {0, 0, 1, 2}; break;
        default:
            for (int k = 0; k < 7; ++k) answers.push_back(int(rng() % 2));
        }
        // The header read comes before the pattern applies to the model.
        caps.insert(caps.begin(), 128);
        // The 128 put in front leaves the header read uncut. It is part of the cycle, so a full
        // block also returns each time the pattern starts over.
        auto [got, want] = runBoth(lib, file, caps, answers, lineSize, encoded);
        ASSERT_EQ(got, want) << "iteration " << it << " width " << width
                             << " depth " << depth << " encoded " << encoded;
    }
}

}  // namespace
