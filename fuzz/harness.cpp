#include "harness.h"

#include <stdio.h>
#include <string.h>

#include "input.h"
#include "run.h"

namespace rasfuzz {

namespace {

std::string report(bool trap, const std::string &what) {
    if (trap && !what.empty()) {
        fprintf(stderr, "rasfuzz: %s\n", what.c_str());
        fflush(stderr);
        __builtin_trap();
    }
    return what;
}

// The reference: the same host up to the end of VwStreamSection, then one
// that never stops and whose reads never fail, so one call decodes all.
std::string reference(Run &ref, bool trap) {
    ref.drive({});
    if (ref.failed()) return "well-behaved host: " + ref.failure();
    if (ref.described() && ref.calls() != 1)
        return report(trap, "a host that never stops needed " +
                                std::to_string(ref.calls()) + " calls");
    return {};
}

}  // namespace

std::string checkStream(GetRtnsFn getRtns, const uint8_t *data, size_t size, bool trap) {
    FilterRtns f;
    memset(&f, 0, sizeof f);
    getRtns(&f, RAS_RTNS_VERSION);
    Parsed p = parse(data, size, false);

    Run ref(f, p.file, p.size, p.pattern, p.flags, trap, true);
    std::string bad = reference(ref, trap);
    if (!bad.empty()) return bad;

    Run run(f, p.file, p.size, p.pattern, p.flags, trap);
    run.drive({});
    if (run.failed()) return run.failure();
    if (run.lines() != ref.lines() || run.lineBytes() != ref.lineBytes())
        return report(trap, "lines over all calls (" +
                                std::to_string(run.lines()) +
                                ") differ from those of a run that never "
                                "stops (" + std::to_string(ref.lines()) + ")");
    return {};
}

std::string checkSave(GetRtnsFn getRtns, const uint8_t *data, size_t size, bool trap) {
    FilterRtns f;
    memset(&f, 0, sizeof f);
    getRtns(&f, RAS_RTNS_VERSION);
    Parsed p = parse(data, size, true);

    Run ref(f, p.file, p.size, p.pattern, p.flags, trap, true);
    std::string bad = reference(ref, trap);
    if (!bad.empty()) return bad;

    Run run(f, p.file, p.size, p.pattern, p.flags, trap);
    run.drive(p.records);
    if (run.failed()) return run.failure();

    // A segment that began at the first line (after VwStreamSection, or
    // after the area copied right after it was set back) delivers the
    // image's lines from its first one on: a prefix of the reference, all
    // of it when the segment ends the stream.  An incomplete last line keeps
    // in its tail what lineBuf held before; when it is the segment's only
    // line, that is the line before the restart, so only its place is
    // compared.
    const auto &at = run.restartLines();
    size_t ls = run.lineSize();
    for (size_t s = 0; s < at.size(); ++s) {
        if (!run.segmentClean()[s]) continue;
        size_t begin = at[s];
        size_t end = s + 1 < at.size() ? at[s + 1] : run.lines();
        size_t count = end - begin;
        bool last = s + 1 == at.size();
        if (count > ref.lines() || (last && count != ref.lines()))
            return report(trap, "segment " + std::to_string(s) + " delivered " +
                                    std::to_string(count) + " lines, the image "
                                    "has " + std::to_string(ref.lines()));
        size_t compare = count;
        if (s > 0 && count == 1 && count == ref.lines() && last) compare = 0;
        if (compare && memcmp(run.lineBytes().data() + begin * ls,
                              ref.lineBytes().data(), compare * ls) != 0)
            return report(trap, "segment " + std::to_string(s) +
                                    " differs from the image's lines");
    }
    return {};
}

}  // namespace rasfuzz
