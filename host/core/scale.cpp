#include "host/core/scale.h"

#include <algorithm>

namespace ras {

void fitInside(uint32_t w, uint32_t h, uint32_t maxW, uint32_t maxH, uint32_t *outW, uint32_t *outH) {
    double scale = 1;
    if (w > maxW) scale = double(maxW) / w;
    if (h * scale > maxH) scale = double(maxH) / h;
    *outW = w * scale < 1 ? 1 : uint32_t(w * scale + 0.5);
    *outH = h * scale < 1 ? 1 : uint32_t(h * scale + 0.5);
    if (*outW > w) *outW = w;
    if (*outH > h) *outH = h;
}

PixelKind RowScaler::scalableKind(PixelKind kind) {
    switch (kind) {
    case PixelKind::Bit: return PixelKind::Gray;
    case PixelKind::Index: return PixelKind::Rgb;
    default: return kind;
    }
}

Status RowScaler::init(uint32_t srcWidth, uint32_t srcHeight, uint32_t dstWidth,
                       uint32_t dstHeight, PixelKind kind) {
    if (kind != PixelKind::Gray && kind != PixelKind::Rgb && kind != PixelKind::Rgba)
        return Status(Code::ScaleKind, int64_t(kind));
    if (!srcWidth || !srcHeight || !dstWidth || !dstHeight)
        return Status(Code::ScaleEmptySide, srcWidth, srcHeight, dstWidth, dstHeight);
    if (srcWidth > kMaxSide || srcHeight > kMaxSide)
        return Status(Code::ScaleTooLarge, srcWidth, srcHeight, kMaxSide);
    if (dstWidth > srcWidth || dstHeight > srcHeight)
        return Status(Code::ScaleUp, srcWidth, srcHeight, dstWidth, dstHeight);
    kind_ = kind;
    channels_ = kind == PixelKind::Gray ? 1 : kind == PixelKind::Rgb ? 3 : 4;
    srcWidth_ = srcWidth;
    srcHeight_ = srcHeight;
    dstWidth_ = dstWidth;
    dstHeight_ = dstHeight;
    rowsIn_ = rowsOut_ = 0;
    full_.assign(sourceRowBytes(), 0);
    part_.assign(sourceRowBytes(), 0);
    down_.assign(sourceRowBytes(), 0);
    quick_.assign(channels_ == 4 ? 0 : sourceRowBytes(), 0);
    quickRows_ = 0;
    fullUsed_ = false;
    under_.assign(rowBytes(), 0);
    constant_.assign(rowBytes(), 0);
    padded_ = underPending_ = false;
    sums_.assign(rowBytes(), 0);
    narrow_ = channels_ != 4 && uint64_t(srcWidth) * srcHeight <= UINT32_MAX / 257;
    // Source column x spans units [x * dstWidth, (x + 1) * dstWidth); target
    // column t spans [t * srcWidth, (t + 1) * srcWidth), at least as long,
    // so a source column lies in one target column or crosses into the
    // next one.
    // A target column holds at least one source column's start.
    colBegin_.assign(size_t(dstWidth) + 1, srcWidth);
    colWeight_.resize(srcWidth);
    for (uint32_t x = srcWidth; x-- > 0;) {
        uint64_t start = uint64_t(x) * dstWidth;
        uint32_t t = uint32_t(start / srcWidth);
        uint64_t edge = uint64_t(t + 1) * srcWidth;
        colBegin_[t] = x;
        colWeight_[x] = uint32_t(std::min<uint64_t>(edge - start, dstWidth));
    }
    return {};
}

// Adds `row` with `weight` units.  A row wholly inside the target row (the
// weight dstHeight_, nearly every row of a large reduction) is summed as it
// is into full_, which needs no multiplication; the at most two rows that
// cross the target row's edges go into part_ with their weights.  Rgba
// colours are weighted by their alpha as well.  Every sum stays below 2^32:
// a target row's weights add up to srcHeight units, at most 65535, and
// 255 * 255 * 65535 < 2^32.
void RowScaler::accumulate(const uint8_t *row, uint32_t weight) {
    const size_t n = sourceRowBytes();
    const bool whole = weight == dstHeight_;
    uint32_t *acc = whole ? full_.data() : part_.data();
    if (channels_ != 4) {
        if (whole) {
            // Whole rows of Gray and Rgb go into 16-bit sums first (half the
            // memory to pass over, twice the sums an instruction), moved on
            // into full_ before they can overflow.
            uint16_t *q = quick_.data();
            for (size_t i = 0; i < n; i++) q[i] += row[i];
            if (++quickRows_ == kQuickRows) flushQuick();
        } else {
            for (size_t i = 0; i < n; i++) acc[i] += row[i] * weight;
        }
        return;
    }
    for (size_t i = 0; i < n; i += 4) {
        uint32_t a = row[i + 3] * (whole ? 1 : weight);
        acc[i] += row[i] * a;
        acc[i + 1] += row[i + 1] * a;
        acc[i + 2] += row[i + 2] * a;
        acc[i + 3] += a;
    }
}

void RowScaler::flushQuick() {
    const size_t n = quick_.size();
    uint32_t *f = full_.data();
    uint16_t *q = quick_.data();
    for (size_t i = 0; i < n; i++) f[i] += q[i];
    std::fill(quick_.begin(), quick_.end(), 0);
    quickRows_ = 0;
    fullUsed_ = true;
}

namespace {

// A row's column sums across, into the target row's sums: the source
// columns that begin in a target column lie wholly inside it (dstWidth
// units each) but for its last one, which may cross into the next column
// (weight[] units here, the rest there).  Sums only inside, a product at
// each edge.  down(i) gives value i of the column sums (C channels a
// pixel), each once and in order; put(i, sum) takes value i of the target
// row's.
template <unsigned C, typename Down, typename Put>
void sumAcross(Down down, Put put, const uint32_t *begin, const uint32_t *weight,
               uint32_t dstWidth) {
    uint64_t carry[C] = {};
    size_t i = 0;
    for (uint32_t t = 0; t < dstWidth; t++) {
        const uint32_t last = begin[t + 1] - 1;
        const uint32_t w = weight[last], rest = dstWidth - w;
        uint64_t inside[C] = {};
        for (uint32_t x = begin[t]; x < last; x++)
            for (unsigned k = 0; k < C; k++) inside[k] += down(i++);
        for (unsigned k = 0; k < C; k++) {
            const uint64_t edge = down(i++);
            put(size_t(t) * C + k, inside[k] * dstWidth + edge * w + carry[k]);
            carry[k] = edge * rest;
        }
    }
}

// sumAcross for pictures whose sums fit 32 bits (RowScaler::narrow_): the
// column sums `v` already made, each target value rounded as it is made.
// The rounded quotient floor((s + area / 2) / area) comes from one product
// in doubles: it is below 256, off the exact one by less than 2^-44, and
// the exact one is either a whole number or at least 1 / area > 2^-24 below
// the next one, so adding 2^-32 before cutting it gives the same whole
// number in every case.  Every sum, the half unit added, is below 256 *
// area < 2^32.
template <unsigned C>
void sumAcrossNarrow(const uint32_t *v, uint8_t *out, const uint32_t *begin, const uint32_t *weight,
                     uint32_t dstWidth, uint32_t area) {
    const uint32_t half = area / 2;
    const double inverse = 1.0 / area, nudge = 1.0 / 4294967296.0;
    uint32_t carry[C] = {};
    for (uint32_t t = 0; t < dstWidth; t++, out += C) {
        const uint32_t last = begin[t + 1] - 1;
        const uint32_t w = weight[last], rest = dstWidth - w;
        uint32_t inside[C] = {};
        for (const uint32_t *col = v + size_t(begin[t]) * C, *end = v + size_t(last) * C; col < end;
             col += C)
            for (unsigned k = 0; k < C; k++) inside[k] += col[k];
        const uint32_t *edge = v + size_t(last) * C;
        for (unsigned k = 0; k < C; k++) {
            const uint32_t s = inside[k] * dstWidth + edge[k] * w + carry[k] + half;
            carry[k] = edge[k] * rest;
            out[k] = uint8_t(int32_t(double(s) * inverse + nudge));
        }
    }
}

}  // namespace

// emit() for Gray and Rgb when every sum fits 32 bits: the column sums
// first, in a pass of their own (plain loops over the rows that compilers
// make vector code of), then across.
void RowScaler::emitNarrow(uint8_t *out, const uint8_t *row, uint32_t inside) {
    const size_t n = sourceRowBytes();
    uint32_t *v = down_.data(), *f = full_.data(), *p = part_.data();
    const uint16_t *q = quick_.data();
    const uint32_t h = dstHeight_;
    if (fullUsed_) {
        for (size_t i = 0; i < n; i++) v[i] = (f[i] + q[i]) * h + p[i];
        std::fill(full_.begin(), full_.end(), 0);
    } else {
        for (size_t i = 0; i < n; i++) v[i] = q[i] * h + p[i];
    }
    std::fill(quick_.begin(), quick_.end(), 0);
    if (row) {
        const uint32_t rest = h - inside;
        for (size_t i = 0; i < n; i++) {
            v[i] += row[i] * inside;
            p[i] = row[i] * rest;
        }
    } else {
        std::fill(part_.begin(), part_.end(), 0);
    }
    const uint32_t area = srcWidth_ * srcHeight_;
    if (channels_ == 1)
        sumAcrossNarrow<1>(v, out, colBegin_.data(), colWeight_.data(), dstWidth_, area);
    else
        sumAcrossNarrow<3>(v, out, colBegin_.data(), colWeight_.data(), dstWidth_, area);
    quickRows_ = 0;
    fullUsed_ = false;
}

// Reduces the accumulated row across and writes it to `out`; clears the
// accumulators.  With `row` (Gray and Rgb), the source row that ends the
// target row is taken in the same pass: `inside` of its units count here,
// the rest begin the next target row.
void RowScaler::emit(uint8_t *out, const uint8_t *row, uint32_t inside) {
    if (narrow_) return emitNarrow(out, row, inside);
    const unsigned c = channels_;
    // Each source column's sum over the target row (down), the accumulators
    // cleared as it is taken; then across.  A column's sum stays below
    // 2^32: the rows' weights add up to srcHeight, at most 65535, and a
    // weighted Rgba value is at most 255 * 255 a unit.
    uint32_t *f = full_.data(), *p = part_.data();
    const uint32_t *begin = colBegin_.data(), *weight = colWeight_.data();
    // Each target pixel's weights add up to srcWidth x srcHeight units.
    const uint64_t area = uint64_t(srcWidth_) * srcHeight_;
    if (c == 4) {
        uint32_t *v = down_.data();
        const size_t m = sourceRowBytes();
        for (size_t i = 0; i < m; i++) {
            v[i] = f[i] * dstHeight_ + p[i];
            f[i] = p[i] = 0;
        }
        uint64_t *sums = sums_.data();
        sumAcross<4>([v](size_t i) { return v[i]; }, [sums](size_t i, uint64_t s) { sums[i] = s; },
                     begin, weight, dstWidth_);
        const size_t n = rowBytes();
        for (size_t i = 0; i < n; i += 4) {
            uint64_t alpha = sums[i + 3];
            for (unsigned k = 0; k < 3; k++)
                out[i + k] = alpha ? uint8_t((sums[i + k] + alpha / 2) / alpha) : 0;
            out[i + 3] = uint8_t((alpha + area / 2) / area);
        }
        return;
    }
    // Gray and Rgb: the rounded quotient of each sum without a 64-bit
    // division (the costliest part of a large reduction, the browser's
    // above all): the quotient in doubles, then made exact, as it may be
    // one off.  (Signed conversions: every value is below 2^48, and the
    // unsigned ones cost several instructions where the processor has
    // none.)
    const double inverse = 1.0 / double(int64_t(area));
    auto put = [out, area, inverse](size_t i, uint64_t sum) {
        const uint64_t v = sum + area / 2;
        uint64_t q = uint64_t(int64_t(double(int64_t(v)) * inverse));
        if (q * area > v) q--;
        else if ((q + 1) * area <= v) q++;
        out[i] = uint8_t(q);
    };
    uint16_t *q = quick_.data();
    const uint32_t h = dstHeight_;
    auto across = [&](auto down) {
        if (c == 1) sumAcross<1>(down, put, begin, weight, dstWidth_);
        else sumAcross<3>(down, put, begin, weight, dstWidth_);
    };
    if (row) {
        const uint32_t rest = h - inside;
        if (fullUsed_)
            across([=](size_t i) {
                const uint32_t v = (f[i] + q[i]) * h + p[i] + row[i] * inside;
                f[i] = 0;
                q[i] = 0;
                p[i] = row[i] * rest;
                return v;
            });
        else
            across([=](size_t i) {
                const uint32_t v = q[i] * h + p[i] + row[i] * inside;
                q[i] = 0;
                p[i] = row[i] * rest;
                return v;
            });
    } else if (fullUsed_) {
        across([=](size_t i) {
            const uint32_t v = (f[i] + q[i]) * h + p[i];
            f[i] = p[i] = 0;
            q[i] = 0;
            return v;
        });
    } else {
        // No flush since the last target row (fewer than kQuickRows whole
        // rows in it): full_ holds nothing.
        across([=](size_t i) {
            const uint32_t v = q[i] * h + p[i];
            p[i] = 0;
            q[i] = 0;
            return v;
        });
    }
    quickRows_ = 0;
    fullUsed_ = false;
}

// Source row y spans units [y * dstHeight, (y + 1) * dstHeight) and target
// row t spans [t * srcHeight, (t + 1) * srcHeight): the row lies in target
// row rowsOut_, or ends it and begins the next.
bool RowScaler::add(const uint8_t *row, uint8_t *out) {
    if (rowsIn_ >= srcHeight_) return false;
    uint64_t start = uint64_t(rowsIn_) * dstHeight_;
    uint64_t edge = uint64_t(rowsOut_ + 1) * srcHeight_;
    rowsIn_++;
    if (start + dstHeight_ < edge) {
        accumulate(row, dstHeight_);
        return false;
    }
    uint32_t inside = uint32_t(edge - start);
    if (channels_ != 4) {
        emit(out, row, inside);
        rowsOut_++;
        return true;
    }
    accumulate(row, inside);
    emit(out);
    rowsOut_++;
    if (inside < dstHeight_) accumulate(row, dstHeight_ - inside);
    return true;
}

void RowScaler::padWith(const uint8_t *row) {
    padded_ = true;
    if (rowsIn_ >= srcHeight_) return;  // nothing is missing
    // The target row under way: the rest of its units from `row`.
    uint64_t start = uint64_t(rowsIn_) * dstHeight_;
    uint64_t edge = uint64_t(rowsOut_ + 1) * srcHeight_;
    accumulate(row, uint32_t(edge - start));
    emit(under_.data());
    underPending_ = true;
    // Every later target row is `row` alone: made once.
    if (rowsOut_ + 1 < dstHeight_) {
        accumulate(row, srcHeight_);
        emit(constant_.data());
    }
    rowsIn_ = srcHeight_;
}

bool RowScaler::next(uint8_t *out) {
    if (!padded_ || done()) return false;
    const std::vector<uint8_t> &row = underPending_ ? under_ : constant_;
    std::copy(row.begin(), row.end(), out);
    underPending_ = false;
    rowsOut_++;
    return true;
}

void RowScaler::finish(const uint8_t *row, uint8_t *out, size_t stride) {
    padWith(row);
    for (; next(out); out += stride) {
    }
}

}  // namespace ras
