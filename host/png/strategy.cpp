/*
 * Turns a mode number into the settings each strip's trials follow.
 */
#include "strategy.h"

namespace ras::png {

StreamOptions streamFor(int mode) {
    StreamOptions o;
    if (mode == 0) {
        o.candidates = {{Strategy::Stored, FilterChoice::None}};
        o.level = 0;
        return o;
    }
    // Adaptive goes first: plan() skips the other filters where its matches cover under 1 %.
    o.candidates =
        allCandidates({FilterChoice::Adaptive, FilterChoice::None, FilterChoice::Single});
    o.level = mode == kModeAuto ? kAutoLevel : mode == kModeMax ? 9 : mode;
    o.exhaustive = mode == kModeMax;
    // Auto stays out, as plan() picks its ladder steps per strip.
    o.ladder = mode >= 1 && mode <= 9;
    return o;
}

}  // namespace ras::png
