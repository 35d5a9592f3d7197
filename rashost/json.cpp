/*
 * Builds a JSON string in one pass over the bytes. At each position utf8Length decides whether a
 * sequence is copied whole, a single ASCII character is copied or escaped, or a stray byte is
 * written as a surrogate escape.
 */
#include "json.h"

#include <cstdint>
#include <cstdio>

namespace rashost {

namespace {

// The length of the valid UTF-8 sequence at s[i], or 0.
size_t utf8Length(const std::string &s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t min, cp;
    if (c < 0x80) return 1;
    // 0xc0 and 0xc1 could start only overlong forms, and bytes above 0xf4 only values past
    // 0x10ffff.
    if (c >= 0xc2 && c <= 0xdf) n = 2, min = 0x80, cp = c & 0x1f;
    else if (c >= 0xe0 && c <= 0xef) n = 3, min = 0x800, cp = c & 0x0f;
    else if (c >= 0xf0 && c <= 0xf4) n = 4, min = 0x10000, cp = c & 0x07;
    else return 0;
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; k++) {
        unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (d & 0x3f);
    }
    // e0 80 80 decodes to 0, below the minimum 0x800, and is refused as overlong; ed a0 80 gives
    // the surrogate 0xd800.
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return n;
}

}  // namespace

std::string jsonString(const std::string &s) {
    std::string out = "\"";
    char buf[8];
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = utf8Length(s, i);
        if (n == 0) {
            // ASCII never has length 0, so c is at least 0x80 here.
            snprintf(buf, sizeof buf, "\\udc%02x", c);
            out += buf;
            i++;
        } else if (n > 1) {
            out.append(s, i, n);
            i += n;
        } else {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += char(c);
            } else if (c < 0x20 || c == 0x7f) {
                snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += char(c);
            }
            i++;
        }
    }
    return out + "\"";
}

}  // namespace rashost
