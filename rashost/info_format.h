// What `rashost info` prints of one file: the text and the JSON object.
#pragma once

#include <string>
#include <vector>

#include "host/core/account.h"

#include "conversion.h"
#include "decode.h"

namespace rashost {

// The text: the file's name, then one labelled row per fact.
std::string infoText(const Report &r, const PadChoice &pad);
// One JSON object on one line.
// Fixity for info --json (digest.h): the SHA-256 of the file and the pixel
// digest (empty: not made, null in the JSON).
struct InfoFixity {
    std::string sha256, pixelsSha256;
};
std::string infoJson(const Report &r, const PadChoice &pad, const InfoFixity &fixity = {});

// The account of the file the report is of.
ras::Account infoAccount(const Report &r);

}  // namespace rashost
