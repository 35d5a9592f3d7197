/*
 * Peels a fuzz input from the front with one cursor; whatever the earlier parts leave becomes the
 * file, so no input is rejected.
 */
#include "input.h"

namespace rasfuzz {

Parsed parse(const uint8_t *data, size_t size, bool withRecords) {
    Parsed p;
    Cursor c{data, size};
    uint8_t head = c.byte();
    p.flags = head & 0xF0;
    size_t n = head & 15;
    // The pattern skips byte() and its end check, so clamp here: head 0x25 with three bytes left
    // gives n = 3.
    if (n > c.n) n = c.n;
    p.pattern.p = c.p;
    p.pattern.n = n;
    c.p += n;
    c.n -= n;
    if (withRecords) {
        size_t k = c.byte() & 15;
        // Input running out does not end the loop: k = 2 with 22 bytes left adds an all-zero
        // second record and leaves an empty file.
        for (size_t i = 0; i < k; ++i) {
            SaveRecord r;
            r.op = c.byte();
            r.delay = c.byte();
            r.dataPos = int32_t(c.le(4));
            r.resetWord = uint16_t(c.le(2));
            r.reserved6[0] = c.byte();
            r.reserved6[1] = c.byte();
            r.bufPos = int32_t(c.le(4));
            r.bufCount = int32_t(c.le(4));
            r.rleState = c.byte();
            r.runValue = c.byte();
            r.runCount = uint16_t(c.le(2));
            p.records.push_back(r);
        }
    }
    p.file = c.p;
    p.size = c.n;
    return p;
}

}  // namespace rasfuzz
