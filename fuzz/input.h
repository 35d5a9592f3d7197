// What a fuzz input holds, and how it is taken apart.
//
//   whole stream:  [c] [pattern: c & 15 bytes] [file...]
//   save area:     [c] [pattern: c & 15 bytes] [k] [k & 15 records of 22
//                  bytes] [file...]
// Bits of c: 0x10 makes one more VwStreamRead after BreakFileEnd, 0x20
// leaves the section and palette routines at SODummy, 0x40 registers the
// routines after VwStreamOpen rather than before it, 0x80 calls
// VwStreamSection twice.  The host's behaviour is drawn from the
// pattern, one byte per decision and a cursor of its own for each kind of
// decision (answers, reads, seeks, position queries); an empty pattern is a
// well-behaved host that never stops.  A save-area record is
//   [op] [delay] [dataPos:4] [resetWord:2] [reserved:2] [bufPos:4]
//   [bufCount:4] [rleState] [runValue] [runCount:2]      (little-endian)
// applied once `delay & 7` further VwStreamRead calls have been made.
#ifndef RAS_FUZZ_INPUT_H
#define RAS_FUZZ_INPUT_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace rasfuzz {

// Bytes of the input read in order; past the end every read gives zeros.
struct Cursor {
    const uint8_t *p;
    size_t n;
    uint8_t byte() {
        if (!n) return 0;
        --n;
        return *p++;
    }
    uint32_t le(int bytes) {
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= uint32_t{byte()} << (8 * i);
        return v;
    }
};

// The host's decisions, drawn from the input's pattern bytes.
struct Pattern {
    const uint8_t *p = nullptr;
    size_t n = 0;
    size_t at[4] = {0, 0, 0, 0};
    enum Kind { Answer, Read, Seek, Tell };
    // The next byte for one kind of decision; 0 (well-behaved) when empty.
    uint8_t next(Kind k) { return n ? p[at[k]++ % n] : 0; }
};

// A save area to set from outside, and when (layout above).
struct SaveRecord {
    uint8_t op;
    uint8_t delay;
    int32_t dataPos;
    uint16_t resetWord;
    uint8_t reserved6[2];
    int32_t bufPos;
    int32_t bufCount;
    uint8_t rleState;
    uint8_t runValue;
    uint16_t runCount;
};
constexpr size_t kSaveRecordBytes = 22;

// An input taken apart.
struct Parsed {
    uint8_t flags = 0;
    Pattern pattern;
    std::vector<SaveRecord> records;
    const uint8_t *file = nullptr;
    size_t size = 0;
};

// Takes an input apart: the flags, the host pattern, with withRecords the
// save-area records, and the file.  Parsed points into data.
Parsed parse(const uint8_t *data, size_t size, bool withRecords);

}  // namespace rasfuzz

#endif  // RAS_FUZZ_INPUT_H
