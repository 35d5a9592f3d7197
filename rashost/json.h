// JSON text for rashost's machine-readable output (info --json, the batch
// report).
#pragma once

#include <string>

namespace rashost {

// `s` as a JSON string, quoted.  File names are bytes, not always UTF-8:
// each byte that is not part of valid UTF-8 is written as the escape
// \udcXX (XX the byte), the convention by which Python's os.fsencode gets
// the name back; JSON parsers take it as a lone surrogate.
std::string jsonString(const std::string &s);

}  // namespace rashost
