#include "png_plan.h"

#include <algorithm>

namespace rashost {

// A colour map at depth 1, 4 or 8 settles the matter without a look at its colours, so a gray map
// still yields indices here.
PixelKind reducedFrom(const ImageLayout &layout, int *bits) {
    if ((layout.depth == 1 || layout.depth == 4 || layout.depth == 8) && layout.hasPalette) {
        *bits = layout.depth;
        return PixelKind::Index;
    }
    PixelKind natural = LineConverter::naturalKind(layout);
    *bits = natural == PixelKind::Bit ? 1 : natural == PixelKind::Gray ? 8 : 24;
    return natural;
}

bool RowMaker::init(const ImageLayout &layout, Format format, const ras::PixelOptions &pixels,
                    const Reduced *reduced, Error *error) {
#ifdef RASHOST_HAVE_PNG
    if (reduced) {
        const ras::png::Reduction &r = reduced->reduction;
        rows_.kind = r.gray ? PixelKind::Gray : PixelKind::Index;
        rows_.bits = r.depth;
        rows_.palette = r.palette;
        rows_.paletteAlpha = r.alpha;
        rows_.grayAlpha = r.grayAlpha;
        made_ = reduced->from;
        repacker_.emplace(reduced->fromBits, layout.width, reduced->keys, r);
        const ras::Status ready = converter_.init(layout, made_, pixels);
        return ready.ok() || error->fail(kExitOutput, cannotWriteAs(format, ready));
    }
#else
    (void)reduced;
#endif
    // Indexed where the format keeps indices and the map is not gray;
    // with alpha where the pad byte is kept as alpha and the format keeps
    // it; else the kind the format fixes or the image's own.
    if (formatHasIndex(format) && LineConverter::indexable(layout))
        rows_.kind = PixelKind::Index;
    else if (pixels.alpha && layout.depth == 32 && formatHasAlpha(format))
        rows_.kind = PixelKind::Rgba;
    else
        rows_.kind = rowKindFor(format, LineConverter::naturalKind(layout));
    made_ = rows_.kind;
    const ras::Status ready = converter_.init(layout, made_, pixels);
    if (!ready.ok()) return error->fail(kExitOutput, cannotWriteAs(format, ready));
    if (rows_.kind == PixelKind::Index) {
        rows_.bits = layout.depth;
        rows_.palette = converter_.indexPalette();
    }
    return true;
}

bool RowMaker::initReduced(const ImageLayout &layout, Format format,
                           const ras::PixelOptions &pixels, Error *error) {
    PixelKind kind = pixels.alpha && layout.depth == 32 && formatHasAlpha(format)
                         ? PixelKind::Rgba
                         : LineConverter::naturalKind(layout);
    kind = ras::RowScaler::scalableKind(rowKindFor(format, ras::RowScaler::scalableKind(kind)));
    if (rowKindFor(format, kind) != kind)
        return error->fail(kExitOutput, cannotWriteAs(format, ras::Code::ReducedNotBilevel));
    rows_ = RowFormat{};
    rows_.kind = kind;
    made_ = kind;
    const ras::Status ready = converter_.init(layout, kind, pixels);
    return ready.ok() || error->fail(kExitOutput, cannotWriteAs(format, ready));
}

bool RowMaker::repacks() const {
#ifdef RASHOST_HAVE_PNG
    return repacker_.has_value();
#else
    return false;
#endif
}

size_t RowMaker::rowBytes() const {
#ifdef RASHOST_HAVE_PNG
    if (repacker_) return repacker_->rowBytes();
#endif
    return converter_.rowBytes();
}

void RowMaker::finishRow(const uint8_t *made, uint8_t *row) const {
#ifdef RASHOST_HAVE_PNG
    if (repacker_) return repacker_->pack(made, row);
#endif
    (void)made, (void)row;
}

void RowMaker::make(const uint8_t *line, uint8_t *made, uint8_t *row) const {
    if (!repacks()) return converter_.convert(line, row);
    converter_.convert(line, made);
    finishRow(made, row);
}

#ifdef RASHOST_HAVE_PNG
bool SurveySink::begin(const Report &report, ras::DecodeContext &context, Error *error) {
    if (!pads_.begin(report, context, error)) return false;
    layout_ = report.layout();
    if (!report.imageInfoSeen || !LineConverter::depthSupported(layout_.depth)) return true;
    lineBytes_ = size_t((uint64_t(layout_.width) * uint64_t(layout_.depth) + 7) / 8);
    census_.emplace(layout_.depth);
    return true;
}

bool SurveySink::line(const uint8_t *line, uint32_t lineSize, Error *error) {
    if (!pads_.line(line, lineSize, error)) return false;
    if (census_ && lines_ < layout_.height && lineSize >= lineBytes_) count(line);
    lines_++;
    return true;
}

void SurveySink::end() {
    if (!census_ || lines_ >= layout_.height) return;
    std::vector<uint8_t> zero(lineBytes_ + 4, 0);
    count(zero.data());
}

void SurveySink::count(const uint8_t *line) {
    census_->add(line, layout_.width);
    // Values without the pad byte are needed only past 256 with it: from
    // then on, beginning with those the census has.
    if (layout_.depth == 32 && !alpha_ && census_->overflowed()) {
        if (!colours_) {
            colours_.emplace(32, mode_ == PadMode::Last ? 0x00FFFFFFu : 0xFFFFFF00u);
            colours_->addValues(*census_);
        }
        colours_->add(line, layout_.width);
    }
}

std::optional<Reduced> SurveySink::reduction(const ras::PixelOptions &pixels) const {
    if (!census_) return {};
    // With alpha: a palette with tRNS, from RGBA rows.
    const bool alpha = pixels.alpha && layout_.depth == 32;
    // Without: the values without the pad byte where it lies there (a pad
    // byte found last is one value, and the values with it will do).
    const bool padLast = pixels.pad == ras::PadLayout::Last;
    const ras::png::PixelCensus &census =
        colours_ && !alpha && padLast == (mode_ == PadMode::Last) ? *colours_ : *census_;
    if (census.overflowed()) {
        // More than 256 values of a 32-bit picture whose colour is gray:
        // gray, with its alpha or without the pad byte that varies.
        if (!census_->grayBytes(pixels.pad == ras::PadLayout::Last)) return {};
        Reduced r;
        r.from = alpha ? PixelKind::Rgba : PixelKind::Rgb;
        r.fromBits = alpha ? 32 : 24;
        r.reduction = ras::png::grayOfColour(alpha);
        return r;
    }
    std::vector<uint32_t> values = census.values();
    if (values.empty()) return {};
    // A line holding the values, through the pixel rules: into RGB for
    // their colours, into the rows the conversion makes for their keys.
    ImageLayout one = layout_;
    one.width = uint32_t(values.size());
    one.height = 1;
    Reduced r;
    r.from = reducedFrom(layout_, &r.fromBits);
    if (alpha) {
        r.from = PixelKind::Rgba;
        r.fromBits = 32;
    }
    LineConverter colours, keys;
    const PixelKind colourKind = alpha ? PixelKind::Rgba : PixelKind::Rgb;
    const size_t step = alpha ? 4 : 3;
    if (!colours.init(one, colourKind, pixels).ok() || !keys.init(one, r.from, pixels).ok())
        return {};
    std::vector<uint8_t> line = ras::png::PixelCensus::lineOf(layout_.depth, values);
    line.resize(std::max(line.size(), colours.lineBytes()));
    std::vector<uint8_t> rgb(colours.rowBytes()), made(keys.rowBytes() + 4);
    colours.convert(line.data(), rgb.data());
    keys.convert(line.data(), made.data());
    std::vector<ras::Rgb8> cs(values.size());
    std::vector<uint8_t> as;
    r.keys.resize(values.size());
    for (size_t i = 0; i < cs.size(); i++) {
        cs[i] = {rgb[step * i], rgb[step * i + 1], rgb[step * i + 2]};
        if (alpha) as.push_back(rgb[4 * i + 3]);
        r.keys[i] = ras::png::pixelValue(made.data(), uint32_t(i), r.fromBits);
    }
    r.reduction = ras::png::planReduction(values, cs, as);
    // A colour picture's palette in the order that helps the filters; a
    // colour map keeps its own order (which its maker chose, often with
    // neighbouring colours side by side).
    if (layout_.depth >= 24)
        r.reduction =
            ras::png::inNeighbourOrder(r.reduction, census.counts(), census.neighbours());
    return r;
}

#endif

}  // namespace rashost
