// What a PNG's strips are tried with, by the mode asked for:
//
//   - Auto (the default): the row filters chosen per row, no filters and
//     the best single filter, each with Huffman codes alone, runs, zlib's
//     filtered and default strategies; the matching ones at a level chosen
//     per strip (7 where matches cover most, lower where they are short)
//     and left out by the estimate where they cannot pay;
//   - a level, 1 to 9: the same candidates, the matching ones at that
//     level of the ladder, each no larger than the one below (Huffman
//     codes alone and runs have no level);
//   - 0: stored, unfiltered;
//   - Max: the candidates of level 9 with both matching strategies, then
//     the winner's filters through libzopfli's deflate where matches can
//     pay (haveStrongest()).
#pragma once

#include "host/png/strips.h"

namespace ras::png {

constexpr int kModeAuto = -1;
constexpr int kModeMax = 10;

StreamOptions streamFor(int mode);

}  // namespace ras::png
