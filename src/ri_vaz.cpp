// The Sun raster filter: every routine of the library but its exported data.
//
// The module reads in the order the data flows:
//   1. output routine calls and the host's file operations,
//   2. memory blocks and the buffered read routine,
//   3. header, colour map and section description,
//   4. the scan-line decoder,
//   5. the remaining entry points: instance record, registration,
//      information queries and the entry table.
//
// The library keeps no global mutable state: everything a stream needs lives
// in its RasProc and the blocks it points to.  It uses nothing from the C++
// runtime (no exceptions, RTTI or operator new), only the allocator, memset,
// memcpy and strcpy from the C library.

#include <stdlib.h>
#include <string.h>
#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include "zavov_ras.h"

namespace {

// Internal results.
constexpr int32_t RasErrEof = -9;     // a read yielded no bytes
constexpr int32_t RasErrEscape = -10; // the escape test failed

constexpr uint16_t kReadBlock = 128;  // image data is read 128 bytes at a time
constexpr int32_t kHeaderBytes = 32;
constexpr uint32_t kMaxLineBytes = 65532;  // what the 16-bit line sizes hold
constexpr uint16_t kSectionKind = 4;

// ---------------------------------------------------------------------------
// 1. Output routines and the host's file operations
// ---------------------------------------------------------------------------

// Slot of a routine id from 1 to 118, or -1.  The slots follow the ids in
// runs; within each run the ids rise by one from slot to slot.
int slotOfId(int id) {
    if (id >= 1 && id <= 30) return id - 1;        // slots 0-29
    if (id == 113) return 30;
    if (id >= 109 && id <= 112) return id - 78;    // slots 31-34
    if (id >= 31 && id <= 35) return id + 4;       // slots 35-39
    if (id == 104) return 40;
    if (id >= 36 && id <= 75) return id + 5;       // slots 41-80
    if (id == 114) return 81;
    if (id >= 76 && id <= 103) return id + 6;      // slots 82-109
    if (id >= 105 && id <= 108) return id + 5;     // slots 110-113
    if (id >= 115 && id <= 118) return id - 1;     // slots 114-117
    return -1;
}

constexpr int kSlotBreak = RAS_SLOT_RtnBreak;
constexpr int kSlotSectionType = RAS_SLOT_RtnSectionType;
constexpr int kSlotImageInfo = RAS_SLOT_RtnImageInfo;
constexpr int kSlotPaletteBegin = RAS_SLOT_RtnPaletteBegin;
constexpr int kSlotPaletteEntry = RAS_SLOT_RtnPaletteEntry;
constexpr int kSlotPaletteEnd = RAS_SLOT_RtnPaletteEnd;
constexpr int kSlotScanLine = RAS_SLOT_RtnScanLine;

// A slot still holding SODummy is not called at all: SODummy returns nothing,
// so calling it where an answer is read would read whatever a register held.
// Skipping it gives every id the do-nothing behaviour and RtnBreak the answer
// "go on".  An empty slot (a cleared record before VwLocalUp) is skipped the
// same way.
template <typename Fn>
inline Fn routineAt(const RasProc *proc, int slot) {
    RasRoutine r = proc->routines[slot];
    if (r == nullptr || r == &SODummy) return nullptr;
    return reinterpret_cast<Fn>(r);
}

// RtnBreak(kind, 0); the low 16 bits of the answer.
uint16_t sendBreak(RasProc *proc, int32_t kind) {
    RtnBreakFn fn = routineAt<RtnBreakFn>(proc, kSlotBreak);
    if (!fn) return 0;
    return static_cast<uint16_t>(fn(kind, 0, proc->user1, proc->user2));
}

inline void sendScanLine(RasProc *proc) {
    RtnScanLineFn fn = routineAt<RtnScanLineFn>(proc, kSlotScanLine);
    if (fn) fn(proc->lineBuf, proc->user1, proc->user2);
}

// RtnScanLine for a complete line, then BreakScanLine.  True when the host
// answered 1: return now.
inline bool deliverLine(RasProc *proc) {
    sendScanLine(proc);
    return sendBreak(proc, BreakScanLine) == 1;
}

int32_t VwBlockRead(HostFile *file, uint8_t *buf, uint16_t count,
                    int16_t *got) {
    // A failing host read may store no count; zero then ends the data.
    int32_t placed = 0;
    int32_t status = file->ops->read(file, buf, count, &placed);
    *got = static_cast<int16_t>(placed);
    return status != 0 ? -1 : 0;
}

int32_t VwBlockSeek(HostFile *file, int32_t offset, uint16_t origin) {
    return file->ops->seek(file, origin, offset) != 0 ? -1 : 0;
}

int32_t VwBlockTell(HostFile *file) {
    int32_t pos = 0;
    if (file->ops->tell(file, &pos) != 0) return -1;
    return pos;
}

// ---------------------------------------------------------------------------
// 2. Memory blocks and the read routine
// ---------------------------------------------------------------------------

// A zero-filled block of size bytes, preceded by one word that holds the
// address of the allocation itself.
void *AllocateMemory(uint32_t size) {
    if constexpr (sizeof(size_t) <= sizeof(uint32_t)) {
        if (size > SIZE_MAX - sizeof(void *)) return nullptr;
    }
    void *base = malloc(size_t{size} + sizeof(void *));
    if (!base) return nullptr;
    memcpy(base, &base, sizeof(void *));
    uint8_t *block = static_cast<uint8_t *>(base) + sizeof(void *);
    memset(block, 0, size);
    return block;
}

void FreeMemory(void *block) {
    if (!block) return;
    void *base;
    memcpy(&base, static_cast<uint8_t *>(block) - sizeof(void *),
           sizeof(void *));
    free(base);
}

// Releases a block held in a record field and clears the field, so that no
// later path can release it twice.
void releaseBlock(uint8_t *&field) {
    FreeMemory(field);
    field = nullptr;
}

// Reads through the stream's own handle.  Only a read that delivers nothing
// counts: a failed read that placed bytes is used like a good one.
int32_t ReadRAS(uint8_t *buf, uint16_t count, int32_t *got, RasProc *proc) {
    int16_t placed = 0;
    VwBlockRead(proc->fileHandle, buf, count, &placed);
    *got = placed;
    int32_t result = 0;
    if (placed == 0) {
        proc->endOfData = 1;
        result = RasErrEof;
    }
    proc->bufPos = 0;
    return result;
}

// ---------------------------------------------------------------------------
// 3. Header, colour map and section description
// ---------------------------------------------------------------------------

inline int32_t fromBigEndian(int32_t word) {
    uint8_t b[4];
    memcpy(b, &word, 4);
    return static_cast<int32_t>((uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) |
                                (uint32_t{b[2]} << 8) | uint32_t{b[3]});
}

// Signed 32-bit arithmetic that wraps like the machine's, without undefined
// behaviour on overflow.
inline int32_t wrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) +
                                static_cast<uint32_t>(b));
}
inline int32_t wrapMul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) *
                                static_cast<uint32_t>(b));
}

// Works out lineBufSize and lineSize (low 16 bits of each) and tells whether
// the header describes lines that the 16-bit sizes hold exactly: at least one
// bit and at most 65532 bytes per line.
bool computeLineSizes(RasProc *proc) {
    int32_t bits = wrapMul(proc->width, proc->depth);
    int32_t bytes = wrapAdd(bits, 7) / 8;
    int32_t bufSize = wrapMul(wrapAdd(bytes, 3) / 4, 4);
    int32_t lineSize = wrapMul(wrapAdd(bytes, 1) / 2, 2);
    proc->lineBufSize = static_cast<uint16_t>(bufSize);
    proc->lineSize = static_cast<uint16_t>(lineSize);

    if (proc->width <= 0 || proc->depth <= 0) return false;
    int64_t trueBits = int64_t{proc->width} * int64_t{proc->depth};
    return (trueBits + 7) / 8 <= int64_t{kMaxLineBytes};
}

// Reads and converts the header, works out the line sizes, reads the colour
// map and allocates the stream's buffers.  A header whose lines the sizes
// cannot describe, or a block that cannot be had, ends the section as the
// end of the data does: endOfData is set and VwStreamSection sends only
// BreakFileEnd.
int32_t GetImageHeader(RasProc *proc) {
    int32_t got = 0;
    ReadRAS(reinterpret_cast<uint8_t *>(&proc->magic), kHeaderBytes, &got,
            proc);
    int32_t *words = &proc->magic;
    for (int i = 0; i < 8; ++i) words[i] = fromBigEndian(words[i]);

    bool linesValid = computeLineSizes(proc);
    bool blocksHad = true;

    // Only the low 16 bits of n are read and sent, so no array needs more.
    proc->redMap = proc->greenMap = proc->blueMap = nullptr;
    if (linesValid && proc->mapLength > 0) {
        uint16_t n = static_cast<uint16_t>(proc->mapLength / 3);
        uint8_t **maps[3] = {&proc->redMap, &proc->greenMap, &proc->blueMap};
        for (uint8_t **map : maps) {
            *map = static_cast<uint8_t *>(AllocateMemory(n));
            if (!*map) {
                blocksHad = false;
                break;
            }
            ReadRAS(*map, n, &got, proc);
        }
    }

    // A second section on the stream replaces the buffers of the first.
    releaseBlock(proc->readBuf);
    releaseBlock(proc->lineBuf);
    proc->readBuf = static_cast<uint8_t *>(AllocateMemory(kReadBlock));
    proc->lineBuf = static_cast<uint8_t *>(AllocateMemory(proc->lineBufSize));
    if (!proc->readBuf || !proc->lineBuf) blocksHad = false;

    // A refused image has no lines: with lineSize 0 the decoder's own guard
    // ends the stream should a host call VwStreamRead all the same.
    if (!linesValid) proc->lineSize = 0;
    if (!linesValid || !blocksHad) proc->endOfData = 1;
    return 0;
}

void releaseColourMaps(RasProc *proc) {
    releaseBlock(proc->redMap);
    releaseBlock(proc->greenMap);
    releaseBlock(proc->blueMap);
}

inline int32_t paletteComponent(uint8_t byte) {
    return static_cast<int8_t>(byte);
}

// ---------------------------------------------------------------------------
// 4. The scan-line decoder
// ---------------------------------------------------------------------------
//
// The decoder runs over the state kept in the record (RasSave) and the bytes
// left in readBuf.  Each call begins at the start of a line; it returns after
// a complete line when the host answers 1 to BreakScanLine (the only place a
// call can stop), at the end of the data, or when the escape test fails.
// Whatever the exit, the record holds exactly what the next call needs.
//
// Byte-encoded data (type 2), one code at a time:
//   b (not 0x80)   -> b
//   0x80 0x00      -> 0x80
//   0x80 n v       -> n + 1 copies of v   (n from 1 to 255)
//
// States of rleState and what each waits for:
//   RleLiteral  a byte that begins a code
//   RleEscape   the escape byte at bufPos, seen and not yet consumed
//   RleCount    the count byte
//   RleValue    the value byte of a run of runCount + 1
//   RleRun      nothing: runCount + 1 copies of runValue are owed
//
// Transitions:
//   RleLiteral --b != 0x80: write b-----------------> RleLiteral
//   RleLiteral --b == 0x80: (not consumed)----------> RleEscape
//   RleEscape  --0x80: consume----------------------> RleCount
//   RleEscape  --other: consume, RasErrEscape-------> RleEscape
//   RleCount   --0: write 0x80----------------------> RleLiteral
//   RleCount   --n: runCount = n--------------------> RleValue
//   RleValue   --v: runValue = v--------------------> RleRun
//   RleRun     --all copies written-----------------> RleLiteral
//   RleRun     --stop with k copies owed------------> RleRun, runCount k - 1
//   any        --refill yields nothing--------------> end of data
//
// A buffer is refilled only when the next step needs a byte and none is
// left, so a stop never reads ahead.  Literal stretches are found with a scan
// for 0x80 and copied as blocks; runs that stay within the line are written
// in place, longer ones a line segment at a time; raw data is copied a
// buffer or a line remainder at a time, and a block that lies wholly inside
// the line is read straight into it.

// The routines that scan literal stretches, copy them and write runs come in
// versions for the instruction sets a processor may have: Plain (a machine
// word at a time, the C library's memset for long runs; the baseline of
// i386 and the only version where the processor is not x86), Sse2 (16
// bytes at a time, runs written in place) and Avx2 (runs 32 bytes at a
// time, and data dense with 80 00 codes compacted 16 bytes at a time).  The
// decoder is compiled once per version (decodeWith below) and the version
// is chosen once, when the library is loaded (ras_choose_decoder).
//
// Every version writes only the bytes of the line that the data gives: a
// store into the line covers bytes of the current stretch or run and nothing
// beyond it, so the bytes of lineBuf past the column stay as they were.
// Wider stores that would pass the stretch's end are replaced by two
// overlapping ones, the second ending where the stretch ends.
using Word = uintptr_t;
constexpr Word kOnes = ~Word{0} / 0xFF;  // 0x01 in every byte
constexpr Word kHigh = kOnes * 0x80;     // 0x80 in every byte

// Non-zero when w holds a byte 0x80; the lowest set bit then lies in the
// first such byte (x86 is little-endian).
inline Word escapesIn(Word w) {
    Word v = w ^ kHigh;
    return (v - kOnes) & ~v & kHigh;
}

// Copies n bytes (n below 16) with at most two overlapping stores of each
// width; reads and writes only the n bytes.
[[maybe_unused]] inline void copyShort(uint8_t *dst, const uint8_t *src, uint32_t n) {
    if (n >= 8) {
        uint64_t a, b;
        memcpy(&a, src, 8);
        memcpy(&b, src + n - 8, 8);
        memcpy(dst, &a, 8);
        memcpy(dst + n - 8, &b, 8);
    } else if (n >= 4) {
        uint32_t a, b;
        memcpy(&a, src, 4);
        memcpy(&b, src + n - 4, 4);
        memcpy(dst, &a, 4);
        memcpy(dst + n - 4, &b, 4);
    } else if (n >= 2) {
        uint16_t a, b;
        memcpy(&a, src, 2);
        memcpy(&b, src + n - 2, 2);
        memcpy(dst, &a, 2);
        memcpy(dst + n - 2, &b, 2);
    } else if (n == 1) {
        dst[0] = src[0];
    }
}

// n (from 1 to 16) copies of the byte in every byte of pattern, without a
// branch on n from 2 on: run lengths vary from code to code, and a
// mispredicted branch costs more than the stores.  Two 2-byte stores cover
// 2 to 4 bytes and four 4-byte stores 4 to 16; below 4 those four go to a
// scratch word instead.
inline void fillShort(uint8_t *dst, uint64_t pattern, uint32_t n) {
    if (n < 2) {
        if (n == 1) dst[0] = static_cast<uint8_t>(pattern);
        return;
    }
    const uint16_t p2 = static_cast<uint16_t>(pattern);
    const uint32_t p4 = static_cast<uint32_t>(pattern);
    memcpy(dst, &p2, 2);
    memcpy(dst + n - 2, &p2, 2);
    uint8_t scratch[16];
    const bool wide = n >= 4;
    uint8_t *const to = wide ? dst : scratch;
    const uint32_t x = wide ? n - 4 : 0;
    // Offsets 0, about x / 3, about 2x / 3 and x: no gap is wider than 4.
    memcpy(to, &p4, 4);
    memcpy(to + ((x * 11) >> 5), &p4, 4);
    memcpy(to + ((x * 22) >> 5), &p4, 4);
    memcpy(to + x, &p4, 4);
}

// The read buffer a literal stretch lies in.  A version may load any of its
// bytes, past the data it holds too, and ignore those.
struct Span {
    const uint8_t *bufBegin;
    const uint8_t *bufEnd;
};

struct Plain {
    // Unused where only the x86 versions are compiled in (x86-64).
    [[maybe_unused]] static constexpr bool kCompact = false;

    // Copies the literal stretch at src, up to the first 0x80 and at most n
    // bytes, to dst; returns its length.  Reads only the n bytes at src.
    static inline uint32_t copyLiterals(uint8_t *dst, const uint8_t *src,
                                        uint32_t n, Span) {
        // The first bytes one at a time: short stretches (as in data dense
        // with escapes) end here on well-predicted branches.
        uint32_t k = 0;
        const uint32_t lead = n < 4 ? n : 4;
        for (; k < lead; ++k) {
            if (src[k] == 0x80) return k;
            dst[k] = src[k];
        }
        // Pointers rather than indexes: on i386 the loop then fits the few
        // registers there are.
        const uint8_t *s = src + k;
        const uint8_t *const lim = src + n;
        uint8_t *d = dst + k;
        while (lim - s >= static_cast<ptrdiff_t>(sizeof(Word))) {
            Word w;
            memcpy(&w, s, sizeof w);
            Word m = escapesIn(w);
            if (m) {
                uint32_t j = static_cast<uint32_t>(__builtin_ctzl(m)) / 8;
                for (uint32_t i = 0; i < j; ++i) d[i] = s[i];
                return static_cast<uint32_t>(s - src) + j;
            }
            memcpy(d, &w, sizeof w);
            s += sizeof(Word);
            d += sizeof(Word);
        }
        k = static_cast<uint32_t>(s - src);
        while (k < n && src[k] != 0x80) {
            dst[k] = src[k];
            ++k;
        }
        return k;
    }

    // n copies of value (n from 1 to 256).  Short runs, the most common,
    // are written in place (a call per run costs twice as much on files of
    // runs of 3 to 16 bytes); longer ones by the C library's memset, which
    // picks vector stores that this version cannot use.
    static inline void fill(uint8_t *dst, uint8_t value, uint32_t n) {
        if (n <= 16) {
            fillShort(dst, 0x0101010101010101ull * value, n);
            return;
        }
        // Knowing n <= 256, the compiler would expand this memset in place
        // as rep stos, which starts slowly; hiding the bound keeps the call.
        __asm__("" : "+r"(n));
        memset(dst, value, n);
    }
};

#if defined(__i386__) || defined(__x86_64__)
#define RAS_TARGET_SSE2 __attribute__((target("sse2")))
#define RAS_TARGET_AVX2 __attribute__((target("avx2,popcnt")))

struct Sse2 {
    static constexpr bool kCompact = false;

    RAS_TARGET_SSE2 static inline uint32_t escapeMask(__m128i v) {
        const __m128i esc = _mm_set1_epi8(static_cast<char>(0x80));
        return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, esc)));
    }

    // The length of the literal stretch in the 16 bytes or fewer at src
    // (n below 16): reads 16 bytes of the buffer that hold them.
    RAS_TARGET_SSE2 static inline uint32_t scanShort(const uint8_t *src,
                                                     uint32_t n, Span buf) {
        uint32_t m;
        if (buf.bufEnd - src >= 16) {
            m = escapeMask(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src)));
        } else {
            // Near the buffer's end: the 16 bytes that end with the n.
            const uint8_t *from = src + n - 16;
            m = escapeMask(_mm_loadu_si128(reinterpret_cast<const __m128i *>(from))) >>
                (16 - n);
        }
        m |= 1u << n;
        return static_cast<uint32_t>(__builtin_ctz(m));
    }

    // As Plain::copyLiterals.  May read bytes of the buffer around the n.
    RAS_TARGET_SSE2 static inline uint32_t copyLiterals(uint8_t *dst,
                                                        const uint8_t *src,
                                                        uint32_t n, Span buf) {
        if (n < 16) {
            if (n == 0) return 0;
            uint32_t len = scanShort(src, n, buf);
            copyShort(dst, src, len);
            return len;
        }
        uint32_t k = 0;
        do {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + k));
            uint32_t m = escapeMask(v);
            if (m) return finish(dst, src, k, k + static_cast<uint32_t>(__builtin_ctz(m)));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + k), v);
            k += 16;
        } while (k + 16 <= n);
        if (k == n) return n;
        // The last bytes: the 16 that end with the n, whose first ones are
        // already known to be literal.
        uint32_t m = escapeMask(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + n - 16)));
        uint32_t len = m ? n - 16 + static_cast<uint32_t>(__builtin_ctz(m)) : n;
        return finish(dst, src, k, len);
    }

    // Bytes k to len of a stretch whose first k bytes are already copied.
    RAS_TARGET_SSE2 static inline uint32_t finish(uint8_t *dst,
                                                  const uint8_t *src,
                                                  uint32_t k, uint32_t len) {
        if (len >= 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + len - 16));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + len - 16), v);
        } else {
            copyShort(dst + k, src + k, len - k);
        }
        return len;
    }

    // n copies of value (n from 1 to 256), written in place.
    RAS_TARGET_SSE2 static inline void fill(uint8_t *dst, uint8_t value,
                                            uint32_t n) {
#if defined(__x86_64__)
        if (n <= 16) {
            fillShort(dst, kOnes64 * value, n);
            return;
        }
#else
        if (n <= 16) {
            const __m128i v = _mm_set1_epi8(static_cast<char>(value));
            // As fillShort, with the pattern in a vector register, which
            // leaves the few general registers of i386 to the loop (the
            // stores of fillShort spill there; measured 15 % slower on
            // short runs, while on x86-64 fillShort is the faster): two
            // stores each of 2, 4 and 8 bytes, the wider ones sent to a
            // scratch block when the run is shorter than they are.
            if (n < 2) {
                if (n == 1) dst[0] = value;
                return;
            }
            const uint16_t p2 = static_cast<uint16_t>(value * 0x0101u);
            memcpy(dst, &p2, 2);
            memcpy(dst + n - 2, &p2, 2);
            alignas(16) uint8_t scratch[16];
            uint8_t *const to4 = n >= 4 ? dst : scratch;
            uint8_t *const to8 = n >= 8 ? dst : scratch;
            const uint32_t x4 = n >= 4 ? n - 4 : 0;
            const uint32_t x8 = n >= 8 ? n - 8 : 0;
            _mm_store_ss(reinterpret_cast<float *>(to4), _mm_castsi128_ps(v));
            _mm_store_ss(reinterpret_cast<float *>(to4 + x4), _mm_castsi128_ps(v));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(to8), v);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(to8 + x8), v);
            return;
        }
#endif
        const __m128i v = _mm_set1_epi8(static_cast<char>(value));
        uint8_t *const last = dst + n - 16;
        for (uint8_t *d = dst; d < last; d += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(d), v);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(last), v);
    }

    static constexpr uint64_t kOnes64 = 0x0101010101010101ull;
};

// Shuffles that compact 8 bytes: for each mask of the bytes to keep, the
// indexes of the kept bytes in order, then 0x80 (a zero byte).  Made at
// compile time; read-only.
struct CompactTable {
    uint8_t index[256][8];
};
constexpr CompactTable makeCompactTable() {
    CompactTable t{};
    for (int m = 0; m < 256; ++m) {
        int c = 0;
        for (int i = 0; i < 8; ++i)
            if (m & (1 << i)) t.index[m][c++] = static_cast<uint8_t>(i);
        for (int i = c; i < 8; ++i) t.index[m][i] = 0x80;
    }
    return t;
}
constexpr CompactTable kCompactTable = makeCompactTable();

struct Avx2 {
    static constexpr bool kCompact = true;

    // Literal stretches as Sse2 copies them: the read buffer has just been
    // written by the host, and loads of 16 bytes get at those bytes sooner
    // than loads of 32 (measured: the 32-byte version is slower).
    RAS_TARGET_AVX2 static inline uint32_t copyLiterals(uint8_t *dst,
                                                        const uint8_t *src,
                                                        uint32_t n, Span buf) {
        return Sse2::copyLiterals(dst, src, n, buf);
    }

    RAS_TARGET_AVX2 static inline void fill(uint8_t *dst, uint8_t value,
                                            uint32_t n) {
        if (n < 32) {
            Sse2::fill(dst, value, n);
            return;
        }
        const __m256i v = _mm256_set1_epi8(static_cast<char>(value));
        uint8_t *const last = dst + n - 32;
        for (uint8_t *d = dst; d < last; d += 32)
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(d), v);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(last), v);
    }

    // Escape-dense data: the 16 bytes at src, which begin a code, hold only
    // literals and 80 00 codes when every 0x80 among them is followed by
    // 0x00 (for a 0x80 in the last byte, the byte after them); their output
    // is those bytes without the 0x00 after each 0x80.  Writes that output
    // to dst (which has room for 16), stores its length in produced and
    // returns the bytes of src taken (16, or 17 with the 0x00 after them),
    // or 0 when the bytes are not of that kind; avail is the bytes left at
    // src.  Sets escaped when an 80 00 was taken.
    RAS_TARGET_AVX2 static inline uint32_t compact16(uint8_t *dst,
                                                     const uint8_t *src,
                                                     uint32_t avail,
                                                     uint32_t &produced,
                                                     bool &escaped) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
        uint32_t esc = static_cast<uint32_t>(_mm_movemask_epi8(
            _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0x80)))));
        uint32_t zero = static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
        if (esc == 0) return 0;  // a plain stretch: copied elsewhere
        uint32_t taken = 16;
        if (esc & 0x8000) {
            if (avail < 17 || src[16] != 0) return 0;
            zero |= 0x10000;
            taken = 17;
        }
        uint32_t counts = esc << 1;  // the byte after each escape
        if ((counts & ~zero) != 0) return 0;  // a run, or a bad escape
        escaped = true;
        uint32_t keep = ~counts & 0xFFFF;
        uint32_t lo = keep & 0xFF, hi = keep >> 8;
        // Indexes 0x80 (and 0x88) have the high bit set and so yield zero.
        __m128i shuffle = _mm_add_epi8(
            _mm_unpacklo_epi64(
                _mm_loadl_epi64(reinterpret_cast<const __m128i *>(kCompactTable.index[lo])),
                _mm_loadl_epi64(reinterpret_cast<const __m128i *>(kCompactTable.index[hi]))),
            _mm_set_epi32(0x08080808, 0x08080808, 0, 0));
        __m128i out = _mm_shuffle_epi8(v, shuffle);
        uint32_t nlo = static_cast<uint32_t>(__builtin_popcount(lo));
        uint32_t nhi = static_cast<uint32_t>(__builtin_popcount(hi));
        // Each half keeps at least 4 of its 8 bytes: the low half is stored
        // whole and the high half, 4 to 8 bytes, over the low half's tail.
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst), out);
        __m128i high = _mm_unpackhi_epi64(out, out);
        uint8_t *d = dst + nlo;
        uint32_t first = static_cast<uint32_t>(_mm_cvtsi128_si32(high));
        uint32_t last = static_cast<uint32_t>(_mm_cvtsi128_si32(
            _mm_srl_epi64(high, _mm_cvtsi32_si128(static_cast<int>(8 * (nhi - 4))))));
        memcpy(d, &first, 4);
        memcpy(d + nhi - 4, &last, 4);
        produced = nlo + nhi;
        return taken;
    }
};
#endif

// What one call of the decoder works with.  The decoding state itself stays
// in the record, which is up to date whenever a routine of the host is
// called and whenever the call returns.  Isa is the version of the scan,
// copy and run routines.
template <class Isa>
struct Decoder {
    RasProc *proc;
    uint8_t *line;
    const uint8_t *buf;
    uint32_t lineSize;
    uint32_t column;  // bytes of the current line already in lineBuf

    // Reads one block into `into`, storing the bytes delivered in count.
    // False at the end of the data.
    bool readBlock(uint8_t *into, int32_t &count) {
        if (ReadRAS(into, kReadBlock, &count, proc) != 0) return false;
        // A host never places more than it was asked for; should one claim
        // to, only the block's own bytes are used.
        if (count > kReadBlock) count = kReadBlock;
        return true;
    }

    // Refills readBuf.  False at the end of the data.
    bool refill() { return readBlock(proc->readBuf, proc->bufCount); }

    // End of data: the incomplete last line, if any, with whatever the rest
    // of lineBuf still holds, then BreakSectionEnd.
    int32_t endOfData() {
        if (column > 0) sendScanLine(proc);
        sendBreak(proc, BreakSectionEnd);
        return RasErrEof;
    }

    // Line complete.  True when the host asks the call to return.
    bool lineDone() {
        if (deliverLine(proc)) return true;
        column = 0;
        return false;
    }

    // Writes the copies of the run still owed; true on a stop, after which
    // the record says what the run still owes.  runCount changes only then.
    bool writeRun() {
        uint32_t owed = uint32_t{proc->runCount} + 1;
        uint8_t value = proc->runValue;
        while (owed > 0) {
            uint32_t n = lineSize - column;
            if (n > owed) n = owed;
            memset(line + column, value, n);
            column += n;
            owed -= n;
            if (column == lineSize) {
                if (deliverLine(proc)) {
                    if (owed == 0) proc->rleState = RleLiteral;
                    else proc->runCount = static_cast<uint16_t>(owed - 1);
                    return true;
                }
                column = 0;
            }
        }
        proc->rleState = RleLiteral;
        return false;
    }

    // Writes one byte; true on a stop.
    bool writeByte(uint8_t b) {
        line[column++] = b;
        return column == lineSize && lineDone();
    }

    // Records how far the buffer has been consumed.
    inline void commit(const uint8_t *src, const uint8_t *end) {
        proc->bufPos = static_cast<int32_t>(src - buf);
        proc->bufCount = static_cast<int32_t>(end - src);
    }

    // The RleLiteral state over the whole buffer: literal stretches up to the
    // next escape are copied as blocks, and codes that lie entirely in the
    // buffer are expanded at once, with the record's fields set as the code's
    // states would leave them.  An escape whose code goes on past the
    // buffer's end leaves the state at RleEscape for the byte-wise states to
    // finish after the refill.  True on a stop.
    bool literals() {
        // Locals, since every byte stored into the line could otherwise
        // alias the decoder's fields and force them to be reloaded.
        uint8_t *const ln = line;
        const uint32_t size = lineSize;
        uint32_t col = column;
        const uint8_t *src = buf + proc->bufPos;
        const uint8_t *const end = src + proc->bufCount;
        while (src < end) {
            if (end - src >= 2 &&
                (src[0] == 0x80 ? src[1] == 0 : src[1] == 0x80)) {
                // A literal byte right before an escape, or 80 00 (one byte
                // 0x80), as in escape-dense data.  Each such code yields one
                // byte; they are taken in a tight loop while two bytes are
                // left in the buffer and the line has room, and anything
                // else goes to the paths below.  Versions that can compact
                // first take 16 bytes at a time while those hold nothing
                // but literals and 80 00 codes.
                uint8_t *d = ln + col;
                uint8_t *const dEnd = ln + size;
                bool countByte = false;
                if constexpr (Isa::kCompact) {
                    while (end - src >= 16 && dEnd - d >= 16) {
                        uint32_t produced = 0;
                        uint32_t taken = Isa::compact16(
                            d, src, static_cast<uint32_t>(end - src), produced,
                            countByte);
                        if (taken == 0) break;
                        d += produced;
                        src += taken;
                    }
                }
                const uint8_t *const last = end - 1;
                while (src < last && d < dEnd) {
                    uint8_t b = src[0];
                    if (b != 0x80) {
                        if (src[1] != 0x80) break;
                        *d++ = b;
                        src += 1;
                    } else {
                        if (src[1] != 0) break;
                        *d++ = 0x80;
                        src += 2;
                        countByte = true;
                    }
                }
                col = static_cast<uint32_t>(d - ln);
                if (countByte) proc->runCount = 0;
            } else if (*src != 0x80) {
                uint32_t room = size - col;
                uint32_t avail = static_cast<uint32_t>(end - src);
                uint32_t n = avail < room ? avail : room;
                uint32_t k = Isa::copyLiterals(ln + col, src, n,
                                               Span{buf, buf + kReadBlock});
                col += k;
                src += k;
            } else if (end - src < 3) {
                // The code goes on in the next block.
                proc->rleState = RleEscape;
                break;
            } else {
                // 80 n v: n + 1 copies of v.  A run that stays within the
                // line is written here, and so are the runs that follow it
                // while they do; one that goes past the line's end goes
                // through the RleRun state, which can stop between lines.
                // The record keeps the count and value of the last run.
                uint32_t copies = uint32_t{src[1]} + 1;
                if (copies <= size - col) {
                    const uint8_t *code;
                    do {
                        Isa::fill(ln + col, src[2], copies);
                        col += copies;
                        code = src;
                        src += 3;
                        if (end - src < 3 || src[0] != 0x80 || src[1] == 0) break;
                        copies = uint32_t{src[1]} + 1;
                    } while (copies <= size - col);
                    proc->runCount = code[1];
                    proc->runValue = code[2];
                } else {
                    proc->runCount = src[1];
                    proc->runValue = src[2];
                    src += 3;
                    commit(src, end);
                    proc->rleState = RleRun;
                    column = col;
                    if (writeRun()) return true;
                    col = column;
                    continue;
                }
            }
            if (col == size) {
                commit(src, end);
                column = col;
                if (lineDone()) return true;
                col = 0;
            }
        }
        commit(src, end);
        column = col;
        return false;
    }

    inline uint8_t consume() {
        uint8_t b = buf[proc->bufPos];
        proc->bufPos += 1;
        proc->bufCount -= 1;
        return b;
    }

    int32_t decodeEncoded() {
        for (;;) {
            if (proc->rleState == RleRun) {
                if (writeRun()) return 0;
                continue;
            }
            if (proc->bufCount <= 0 && !refill()) return endOfData();
            if (proc->rleState == RleLiteral) {
                if (literals()) return 0;
                continue;
            }
            // The rest of a code that began before the buffer's end: its
            // states one after another while the buffer has bytes, without
            // going round the loop for each.
            if (proc->rleState == RleEscape) {
                if (consume() != 0x80) return RasErrEscape;
                proc->rleState = RleCount;
                if (proc->bufCount <= 0) continue;
            }
            if (proc->rleState == RleCount) {
                uint8_t count = consume();
                proc->runCount = count;
                if (count == 0) {
                    proc->rleState = RleLiteral;
                    if (writeByte(0x80)) return 0;
                    continue;
                }
                proc->rleState = RleValue;
                if (proc->bufCount <= 0) continue;
            }
            proc->runValue = consume();  // RleValue
            proc->rleState = RleRun;
        }
    }

    int32_t decodeRaw() {
        for (;;) {
            if (proc->bufCount <= 0 && lineSize - column >= kReadBlock) {
                // Every byte the next block can hold belongs to the current
                // line, so the block is read straight into it, sparing the
                // copy out of readBuf.  The record is left as a block read
                // into readBuf and consumed whole would leave it.
                int32_t got = 0;
                if (!readBlock(line + column, got)) {
                    proc->bufCount = 0;
                    return endOfData();
                }
                column += static_cast<uint32_t>(got);
                proc->bufPos = got;
                proc->bufCount = 0;
                if (column == lineSize && lineDone()) return 0;
                continue;
            }
            if (proc->bufCount <= 0 && !refill()) return endOfData();
            uint32_t r = static_cast<uint32_t>(proc->bufCount);
            const uint8_t *src = buf + proc->bufPos;
            if (column + r < lineSize) {
                memcpy(line + column, src, r);
                column += r;
                proc->bufCount = 0;
                continue;
            }
            uint32_t m = lineSize - column;
            memcpy(line + column, src, m);
            proc->bufCount -= static_cast<int32_t>(m);
            proc->bufPos += static_cast<int32_t>(m);
            column = lineSize;
            if (lineDone()) return 0;
        }
    }
};

// One decoder call with the routines of Isa, everything it calls compiled
// into it (and so for the instruction set of the version).
template <class Isa>
inline int32_t decodeWith(RasProc *proc) {
    Decoder<Isa> d{proc, proc->lineBuf, proc->readBuf, proc->lineSize, 0};
    return proc->type == 2 ? d.decodeEncoded() : d.decodeRaw();
}

using DecodeFn = int32_t (*)(RasProc *);

#if !defined(__x86_64__)
[[maybe_unused]] __attribute__((flatten)) int32_t decodePlain(RasProc *proc) {
    return decodeWith<Plain>(proc);
}
#endif
#if defined(__i386__) || defined(__x86_64__)
[[maybe_unused]] RAS_TARGET_SSE2 __attribute__((flatten)) int32_t decodeSse2(RasProc *proc) {
    return decodeWith<Sse2>(proc);
}
[[maybe_unused]] RAS_TARGET_AVX2 __attribute__((flatten)) int32_t decodeAvx2(RasProc *proc) {
    return decodeWith<Avx2>(proc);
}

// The version for this processor.  Runs once, while the library is loaded
// (an indirect function whose address the loader fills in before any entry
// point can be called), so the choice is made once for every stream and
// thread and nothing decides it later.  A build for tests fixes the version
// with RAS_DECODER (plain, sse2, avx2) to test it on any processor that
// has it.
#define RAS_DECODER_PLAIN 1
#define RAS_DECODER_SSE2 2
#define RAS_DECODER_AVX2 3
extern "C" DecodeFn ras_choose_decoder(void) {
#if defined(RAS_DECODER)
#if RAS_DECODER == RAS_DECODER_PLAIN && defined(__i386__)
    return decodePlain;
#elif RAS_DECODER == RAS_DECODER_SSE2
    return decodeSse2;
#elif RAS_DECODER == RAS_DECODER_AVX2
    return decodeAvx2;
#else
#error "RAS_DECODER names no version of this build"
#endif
#else
#if defined(__i386__)
    const DecodeFn baseline = decodePlain;
#else
    const DecodeFn baseline = decodeSse2;  // SSE2 is part of x86-64
#endif
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return baseline;
    // AVX2 needs the processor's support and the system's: the YMM
    // registers saved on a switch (XCR0 bits 1 and 2).
    if ((c & bit_OSXSAVE) && (c & bit_AVX) && (c & bit_POPCNT) &&
        __get_cpuid_max(0, nullptr) >= 7) {
        unsigned xcr0, xcr0High;
        __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
        unsigned a7, b7, c7, d7;
        __cpuid_count(7, 0, a7, b7, c7, d7);
        if ((xcr0 & 6) == 6 && (b7 & bit_AVX2)) return decodeAvx2;
    }
    if (d & bit_SSE2) return decodeSse2;
    return baseline;
#endif
}

int32_t decodeLines(RasProc *proc) __attribute__((ifunc("ras_choose_decoder")));
#else
// Elsewhere (WebAssembly, other processors) the plain version is the only
// one.
inline int32_t decodeLines(RasProc *proc) { return decodePlain(proc); }
#endif

// The scan-line decoder behind VwStreamRead.
int32_t ras_parse_image(RasProc *proc) {
    // A stream that cannot hold a line has nothing to decode.
    if (proc->lineSize == 0 || proc->lineSize > proc->lineBufSize ||
        !proc->readBuf || !proc->lineBuf) {
        proc->endOfData = 1;
        sendBreak(proc, BreakSectionEnd);
        return RasErrEof;
    }
    // A save area set from outside may point past the buffer or hold a state
    // that matches none: such a buffer counts as empty.
    if (proc->bufCount > 0 &&
        (proc->bufPos < 0 || proc->bufPos > kReadBlock ||
         proc->bufCount > kReadBlock - proc->bufPos)) {
        proc->bufPos = 0;
        proc->bufCount = 0;
    }
    if (proc->rleState > RleRun) proc->rleState = RleLiteral;

    return decodeLines(proc);
}

}  // namespace

// ---------------------------------------------------------------------------
// 5. Entry points
// ---------------------------------------------------------------------------

extern "C" {

// ---- Stream ---------------------------------------------------------------

RAS_API int32_t VwStreamOpen(HostFile *file, uint16_t fileId, int32_t,
                             FileInfo *info, RasProc *proc) {
    if (fileId != RAS_FILE_ID) return RAS_OPEN_REFUSED;
    memset(proc, 0, offsetof(RasProc, routines));
    proc->fileId = fileId;
    proc->fileHandle = file;
    proc->endOfData = 0;
    if (info) {
        info->fileKind = 4;
        info->fileFlags = 0x30100;
        const char *name = RasOverlayId[0].overlayName;
        strcpy(info->formatName, name);
    }
    proc->bufPos = 0;
    proc->bufCount = 0;
    proc->rleState = RleLiteral;
    VwBlockSeek(file, 0, 0);
    proc->dataPos = 0;
    return RAS_OPEN_ACCEPTED;
}

RAS_API int32_t VwStreamSection(HostFile *file, RasProc *proc) {
    ImageInfo info;
    memset(&info, 0, sizeof info);
    proc->dataPos = VwBlockTell(file);
    proc->resetWord = 0;
    GetImageHeader(proc);

    if (proc->endOfData) {
        releaseColourMaps(proc);
        sendBreak(proc, BreakFileEnd);
        return 0;
    }

    if (auto fn = routineAt<RtnSectionTypeFn>(proc, kSlotSectionType))
        fn(kSectionKind, 0, 0, proc->user1, proc->user2);

    info.recordSize = sizeof(ImageInfo);
    info.imageFlags = (proc->mapLength > 0 || proc->depth > 1) ? 0x20 : 0x44;
    info.imageWidth = static_cast<uint16_t>(proc->width);
    info.imageHeight = static_cast<uint16_t>(proc->height);
    info.unitWidth = info.imageWidth;
    info.unitHeight = 1;
    info.bitsPerPixel = proc->depth;
    info.planeCount = 1;
    if (auto fn = routineAt<RtnImageInfoFn>(proc, kSlotImageInfo))
        fn(&info, proc->user1, proc->user2);

    if (proc->mapLength > 0) {
        uint16_t count = static_cast<uint16_t>(proc->mapLength / 3);
        if (auto fn = routineAt<RtnPaletteMarkFn>(proc, kSlotPaletteBegin))
            fn(proc->user1, proc->user2);
        for (uint16_t i = 0; i < count; ++i) {
            // Every call takes its routine from the slot at that moment.
            if (auto fn = routineAt<RtnPaletteEntryFn>(proc, kSlotPaletteEntry))
                fn(paletteComponent(proc->redMap[i]),
                   paletteComponent(proc->greenMap[i]),
                   paletteComponent(proc->blueMap[i]), proc->user1,
                   proc->user2);
        }
        if (auto fn = routineAt<RtnPaletteMarkFn>(proc, kSlotPaletteEnd))
            fn(proc->user1, proc->user2);
        releaseColourMaps(proc);
    }

    proc->dataPos = VwBlockTell(file);
    return 0;
}

RAS_API int32_t VwStreamRead(HostFile *file, RasProc *proc) {
    VwBlockSeek(file, proc->dataPos, 0);
    proc->endOfData = 0;
    ras_parse_image(proc);
    if (proc->endOfData)
        sendBreak(proc, BreakFileEnd);
    else
        proc->dataPos = VwBlockTell(file);
    return 0;
}

RAS_API void VwStreamClose(HostFile *, RasProc *proc) {
    releaseBlock(proc->readBuf);
    releaseBlock(proc->lineBuf);
}

// ---- Entry points without effect ------------------------------------------

RAS_API int32_t VwStreamTell(HostFile *, RasProc *) { return 0; }
RAS_API int32_t VwStreamSeek(HostFile *, RasProc *) { return 0; }
RAS_API void VwStreamReadRecord(void) {}
RAS_API void VwDoSpecial(void) {}
RAS_API void VwGetSectionDataFunc(void) {}
RAS_API void VwSetSectionDataFunc(void) {}

// ---- Instance record and registration -------------------------------------

RAS_API RasProc *VwAllocProc(void) {
    // Cleared, so that VwStreamClose after a refused VwStreamOpen finds no
    // blocks to release.
    RasProc *proc = static_cast<RasProc *>(malloc(sizeof(RasProc)));
    if (proc) memset(proc, 0, sizeof(RasProc));
    return proc;
}

RAS_API void VwFreeProc(RasProc *proc) {
    if (proc) free(proc);
}

RAS_API void VwGetData(void *save, RasProc *proc) {
    memcpy(save, proc, sizeof(RasSave));
}

RAS_API void VwSetData(const void *save, RasProc *proc) {
    memcpy(proc, save, sizeof(RasSave));
}

RAS_API void VwLocalUp(uint32_t value, uint32_t *location, RasProc *proc) {
    *location = value;
    for (RasRoutine &slot : proc->routines) slot = &SODummy;
}

RAS_API void VwLocalDown(uint32_t value, uint32_t *location) {
    *location = value;
}

RAS_API void VwSetSoRtn(int16_t id, RasRoutine routine, RasProc *proc) {
    if (!routine) routine = &SODummy;
    int slot = slotOfId(id);
    if (slot >= 0) proc->routines[slot] = routine;
}

RAS_API void VwSetUser(uint32_t user1, uint32_t user2, RasProc *proc) {
    proc->user1 = user1;
    proc->user2 = user2;
}

RAS_API void SODummy(void) {}

// ---- Information queries ----------------------------------------------------

RAS_API uint16_t VwGetInfo(void *answer, uint16_t id) {
    auto put16 = [answer](uint16_t v) { memcpy(answer, &v, 2); };
    auto put32 = [answer](uint32_t v) { memcpy(answer, &v, 4); };
    switch (id) {
    case InfoSaveSize: put16(sizeof(RasSave)); break;
    case InfoRoutinesOffset: put16(offsetof(RasProc, routines)); break;
    case 3: put16(4); break;
    case 4: put16(400); break;
    case 5: put16(440); break;
    case 6: put16(1); break;
    case InfoFileIds: put16(RasOverlayId[0].overlayFileId); break;
    case InfoBuildDate: memcpy(answer, __DATE__, RAS_INFO_DATE_SIZE); break;
    case InfoBuildTime: memcpy(answer, __TIME__, RAS_INFO_TIME_SIZE); break;
    case 10: put16(0); break;
    case 11: put16(0); break;
    case InfoByteOrder: put32(0x12345678u); break;
    case 13: put32(0); break;
    default: return 0;
    }
    return 1;
}

// ---- Entry table ------------------------------------------------------------

RAS_API FilterRtns *VwGetRtns(FilterRtns *table, uint16_t version) {
    table->StreamOpen = VwStreamOpen;
    table->StreamSection = VwStreamSection;
    table->StreamRead = VwStreamRead;
    table->StreamTell = VwStreamTell;
    table->StreamSeek = VwStreamSeek;
    table->GetInfo = VwGetInfo;
    table->GetData = VwGetData;
    table->SetData = VwSetData;
    table->LocalUp = VwLocalUp;
    table->LocalDown = VwLocalDown;
    table->AllocProc = VwAllocProc;
    table->FreeProc = VwFreeProc;
    table->SetUser = VwSetUser;
    table->SetSoRtn = VwSetSoRtn;
    table->StreamClose = VwStreamClose;
    table->slot15 = nullptr;
    table->slot16 = nullptr;
    table->StreamReadRecord = VwStreamReadRecord;
    if (version > 18) table->DoSpecial = VwDoSpecial;
    if (version > 21)
        for (RasEntry &slot : table->slot19) slot = nullptr;
    if (version > 28)
        for (RasEntry &slot : table->slot22) slot = nullptr;
    return table;
}

}  // extern "C"
