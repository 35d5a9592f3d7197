// gdk-pixbuf loader module for Sun raster images, a host of zavov_ras.so.
//
// The application pushes the file's bytes (load_increment); they are kept in
// a sliding window (PushFile) from which the filter reads.  Once the header
// and the colour map are in, the stream is opened and the image described;
// from then on each increment lets the filter deliver every line whose bytes
// are in and paints it into the pixbuf through the shared pixel rules, then
// reports the rows painted (area_updated).  Lines are decoded only while the
// pushed bytes surely hold the next line (a plain line: its size; a
// byte-encoded line: 2 x its size + 3, the most its codes can take); past
// that, a byte-encoded line is tried on a copy of the decoder's state (the
// save area and its two buffers) and the try undone if the line needed
// bytes not yet pushed.  A read never answers 0 bytes before stop_load, as
// the filter would take that as the end of the file.
//
// Data that ends early (stop_load before the last line) gives the partial
// picture: the missing lines painted as lines of zero bytes, as rashost pads
// them, and stop_load succeeds.  A header or colour map cut short, a header
// the filter refuses, a depth without pixels, an image of more than 65535
// pixels in either direction (the filter describes only the low 16 bits) and
// plain image data that reaches beyond 2 GiB (the filter's positions are 32
// bits) are errors.
//
// The module keeps no state of its own outside each load, so loads may run
// in several threads at once (GDK_PIXBUF_FORMAT_THREADSAFE).
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/loader.h"
#include "host/pixels.h"
#include "host/scale.h"
#include "io-ras-save.h"
#include "pixbuf/push_file.h"
#include "zavov_ras.h"

#ifndef RAS_FILTER_RELATIVE
#define RAS_FILTER_RELATIVE "zavov_ras.so"
#endif

namespace raspixbuf {

namespace {

constexpr uint32_t kSunMagic = 0x59a66a95u;
constexpr size_t kHeaderBytes = 32;
constexpr uint32_t kMaxSide = 65535;
// The most memory a pixbuf may take, in MiB, unless RAS_PIXBUF_LIMIT_MIB
// says otherwise: a 32-byte header can ask for 65535 x 65535 pixels (12 GiB),
// and gdk-pixbuf sets no limit of its own.
constexpr uint64_t kPictureLimitMiB = 1024;

uint32_t be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// A whole number with commas between the groups of three digits.
std::string grouped(uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); i++) {
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// Why a picture of `bytes` bytes is refused, both sizes in MiB (the
// picture's rounded up, so that it never reads as the limit itself).
std::string pictureLimitMessage(uint32_t width, uint32_t height, uint64_t bytes,
                                uint64_t limitMiB) {
    uint64_t mib = bytes / (1u << 20) + (bytes % (1u << 20) != 0);
    return "a picture of " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels needs " + grouped(mib) + " MiB, more than the " + grouped(limitMiB) +
           " MiB a picture may take here (RAS_PIXBUF_LIMIT_MIB raises it)";
}

// The directory of this module's own file (not the program's: inside an
// image viewer that is the viewer).
std::string moduleDirectory() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(&moduleDirectory), &info) || !info.dli_fname)
        return ".";
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// $RAS_FILTER, else the first of the paths relative to the module's
// directory (where the installed filter lies, then where the build tree
// keeps it) that names a file.
std::string filterLocation() {
    std::string env = ras::filterPath("");
    if (!env.empty()) return env;
    std::string dir = moduleDirectory();
    std::string list = RAS_FILTER_RELATIVE;
    std::string first;
    size_t from = 0;
    while (from <= list.size()) {
        size_t to = list.find(':', from);
        if (to == std::string::npos) to = list.size();
        std::string rel = list.substr(from, to - from);
        from = to + 1;
        if (rel.empty()) continue;
        std::string path = rel[0] == '/' ? rel : dir + "/" + rel;
        if (first.empty()) first = path;
        if (access(path.c_str(), R_OK) == 0) return path;
    }
    return first;
}

// The filter, loaded once for every load of the process and never unloaded
// (gdk-pixbuf keeps its modules loaded as well): after the first call it is
// only read, from any thread.
const ras::Filter &sharedFilter() {
    static const ras::Filter *filter = [] {
        auto *f = new ras::Filter;
        f->load(filterLocation());
        return f;
    }();
    return *filter;
}

struct Header {
    uint32_t magic = 0;
    int32_t width = 0, height = 0, depth = 0, length = 0, type = 0, mapType = 0,
            mapLength = 0;
};

enum class Phase { Header, Lines, Done };
// How a VwStreamRead call answers BreakScanLine: go on while the bytes
// surely hold the next line (Safe), stop after one line (Trial), go on to
// the end of the data (Final).
enum class Mode { Safe, Trial, Final };

class Load {
public:
    Load(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
         GdkPixbufModuleUpdatedFunc updatedFunc, gpointer user)
        : sizeFunc_(sizeFunc), preparedFunc_(preparedFunc), updatedFunc_(updatedFunc),
          user_(user) {}

    ~Load() {
        closeStream();
        if (pixbuf_) g_object_unref(pixbuf_);
    }

    bool loadFilter(GError **error) {
        if (filter_.loaded()) return true;
        return fail(error, GDK_PIXBUF_ERROR_FAILED,
                    "cannot load the Sun raster filter: " + filter_.error());
    }

    bool increment(const guchar *buf, guint size, GError **error) {
        if (!error_.empty()) return fail(error, errorCode_, error_);
        if (phase_ == Phase::Done) return true;  // bytes past the image
        file_.push(buf, size);
        return advance(false, error);
    }

    bool stop(GError **error) {
        if (!error_.empty()) return fail(error, errorCode_, error_);
        if (phase_ == Phase::Done) return true;
        file_.endData();
        if (!advance(true, error)) return false;
        if (phase_ == Phase::Lines) finishImage();
        return true;
    }

private:
    // ------------------------------------------------------------ flow
    bool advance(bool final, GError **error) {
        if (phase_ == Phase::Header && !openImage(final, error)) return false;
        if (phase_ == Phase::Lines && !decodeLines(final, error)) return false;
        return true;
    }

    // Waits for the header and colour map, then opens the stream and
    // prepares the pixbuf.
    bool openImage(bool final, GError **error) {
        uint64_t have = file_.end();
        if (have < kHeaderBytes) {
            if (have >= 4 && be32(file_.at(0)) != kSunMagic)
                return fail(error, GDK_PIXBUF_ERROR_UNKNOWN_TYPE,
                            "not a Sun raster file (no magic number 59 a6 6a 95)");
            if (!final) return true;
            return fail(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                        "the header is cut short: " + std::to_string(have) + " of 32 bytes");
        }
        const uint8_t *p = file_.at(0);
        Header &h = header_;
        h.magic = be32(p);
        int32_t *words[7] = {&h.width, &h.height, &h.depth, &h.length,
                             &h.type, &h.mapType, &h.mapLength};
        for (int i = 0; i < 7; i++) *words[i] = int32_t(be32(p + 4 + 4 * i));
        if (h.magic != kSunMagic)
            return fail(error, GDK_PIXBUF_ERROR_UNKNOWN_TYPE,
                        "not a Sun raster file (no magic number 59 a6 6a 95)");
        // The filter reads three colour arrays of mapLength / 3 bytes (the
        // low 16 bits of it).
        uint64_t mapBytes = h.mapLength > 0 ? 3u * uint16_t(h.mapLength / 3) : 0;
        if (have < kHeaderBytes + mapBytes) {
            if (!final) return true;
            return fail(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                        "the colour map is cut short: " + std::to_string(have - kHeaderBytes) +
                            " of " + std::to_string(mapBytes) + " bytes");
        }
        if (h.width > int32_t(kMaxSide) || h.height > int32_t(kMaxSide))
            return fail(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                        "the image is " + std::to_string(h.width) + " x " +
                            std::to_string(h.height) +
                            " pixels; the filter describes at most 65535 in each direction");
        if (!startStream(error)) return false;
        if (!imageInfoSeen_)
            return fail(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                        h.mapLength > 0 && h.mapLength < 3
                            ? "the colour map of " + std::to_string(h.mapLength) +
                                  " bytes holds no entry"
                            : "the filter refused the header (" + std::to_string(h.width) +
                                  " x " + std::to_string(h.height) + " pixels, depth " +
                                  std::to_string(h.depth) + ")");
        layout_.width = uint32_t(imageInfo_.imageWidth);
        layout_.height = uint32_t(imageInfo_.imageHeight);
        layout_.depth = imageInfo_.bitsPerPixel;
        layout_.type = h.type;
        if (layout_.width == 0 || layout_.height == 0)
            return fail(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                        "the image is empty (" + std::to_string(layout_.width) + " x " +
                            std::to_string(layout_.height) + " pixels)");
        if (!ras::LineConverter::depthSupported(layout_.depth))
            return fail(error, GDK_PIXBUF_ERROR_UNKNOWN_TYPE,
                        ras::LineConverter::depthError(layout_.depth));
        lineSize_ = proc_->lineSize;
        encoded_ = h.type == 2;
        if (!encoded_ &&
            kHeaderBytes + mapBytes + uint64_t(lineSize_) * layout_.height > uint64_t(INT32_MAX))
            return fail(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                        "the image data reaches beyond 2 GiB, which the filter cannot address");

        int w = int(layout_.width), hgt = int(layout_.height);
        if (sizeFunc_) {
            sizeFunc_(&w, &hgt, user_);
            if (w == 0 || hgt == 0) {
                // Only the size was wanted (gdk_pixbuf_get_file_info).
                closeStream();
                phase_ = Phase::Done;
                return true;
            }
        }
        return preparePixbuf(w, hgt, error);
    }

    // Makes the pixbuf for the size the application asked for: a smaller
    // one is made at that size and each line scaled into it as it comes
    // (gdk-pixbuf would otherwise scale a full-size picture afterwards and
    // hold back the updates); any other size gets the full picture, which
    // gdk-pixbuf then scales itself.  Either way no picture beyond the
    // limit is made.
    bool preparePixbuf(int askedWidth, int askedHeight, GError **error) {
        const uint32_t width = layout_.width, height = layout_.height;
        // A side not given (negative) is the image's own.
        uint32_t aw = askedWidth > 0 ? uint32_t(askedWidth) : width;
        uint32_t ah = askedHeight > 0 ? uint32_t(askedHeight) : height;
        scaled_ = aw <= width && ah <= height && (aw < width || ah < height);
        outWidth_ = scaled_ ? aw : width;
        outHeight_ = scaled_ ? ah : height;
        // What gdk-pixbuf makes from it, when the size differs, counts too.
        if (!withinLimit(outWidth_, outHeight_, error) || !withinLimit(aw, ah, error))
            return false;

        std::string why;
        if (!converter_.init(layout_, ras::PixelKind::Rgb, &why))
            return fail(error, GDK_PIXBUF_ERROR_UNKNOWN_TYPE, why);
        if (scaled_) {
            if (!scaler_.init(width, height, outWidth_, outHeight_, ras::PixelKind::Rgb, &why))
                return fail(error, GDK_PIXBUF_ERROR_FAILED, why);
            row_.assign(scaler_.sourceRowBytes(), 0);
        }
        pixbuf_ = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, int(outWidth_), int(outHeight_));
        if (!pixbuf_)
            return fail(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                        "not enough memory for an image of " + std::to_string(outWidth_) +
                            " x " + std::to_string(outHeight_) + " pixels");
        pixels_ = gdk_pixbuf_get_pixels(pixbuf_);
        rowstride_ = size_t(gdk_pixbuf_get_rowstride(pixbuf_));
        if (layout_.depth == 32) {
            // Where the pad byte lies is known only at the end.  A full
            // picture keeps each pixel's first byte to repaint from; a
            // scaled one is made with the pad last as well, beside.
            if (!scaled_) {
                firstBytes_.assign(size_t(width) * height, 0);
            } else {
                ras::PixelOptions last;
                last.pad = ras::PadLayout::Last;
                if (!converterLast_.init(layout_, ras::PixelKind::Rgb, last, &why) ||
                    !scalerLast_.init(width, height, outWidth_, outHeight_, ras::PixelKind::Rgb,
                                      &why))
                    return fail(error, GDK_PIXBUF_ERROR_FAILED, why);
                pictureLast_.assign(size_t(outHeight_) * scalerLast_.rowBytes(), 0);
            }
        }
        if (preparedFunc_) preparedFunc_(pixbuf_, nullptr, user_);
        phase_ = Phase::Lines;
        return true;
    }

    // Refuses a picture of more than the limit: RAS_PIXBUF_LIMIT_MIB MiB if
    // set to a whole number, else kPictureLimitMiB.
    bool withinLimit(uint32_t width, uint32_t height, GError **error) {
        uint64_t limit = kPictureLimitMiB;
        if (const char *env = getenv("RAS_PIXBUF_LIMIT_MIB")) {
            char *end = nullptr;
            unsigned long long v = strtoull(env, &end, 10);
            if (*env >= '0' && *env <= '9' && *end == '\0' && v > 0 && v < (1ull << 40))
                limit = v;
        }
        int stride = gdk_pixbuf_calculate_rowstride(GDK_COLORSPACE_RGB, FALSE, 8, int(width),
                                                    int(height));
        uint64_t bytes = stride > 0 ? uint64_t(stride) * height : UINT64_MAX;
        if (bytes <= limit << 20) return true;
        return fail(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    pictureLimitMessage(width, height, bytes, limit));
    }

    // Target rows finished so far.
    uint32_t rowsMade() const { return scaled_ ? scaler_.rowsOut() : rows_; }
    // Reports the rows finished since row `from`.
    void reportRows(uint32_t from) {
        if (rowsMade() > from && updatedFunc_)
            updatedFunc_(pixbuf_, 0, int(from), int(outWidth_), int(rowsMade() - from), user_);
    }

    // Lets the filter deliver the lines whose bytes are in; with `final`,
    // every line up to the end of the data.
    bool decodeLines(bool final, GError **error) {
        const uint64_t need = encoded_ ? 2 * uint64_t(lineSize_) + 3 : lineSize_;
        while (phase_ == Phase::Lines && rows_ < layout_.height && !fileEnded_) {
            Mode mode = final ? Mode::Final : Mode::Safe;
            if (!final && available() < need) {
                if (!encoded_) break;
                mode = Mode::Trial;
                keepState();
            }
            mode_ = mode;
            uint32_t before = rows_, made = rowsMade();
            file_.clearOverrun();
            filter_.rtns().StreamRead(file_.handle(), proc_);
            if (file_.readBehind())
                return fail(error, GDK_PIXBUF_ERROR_FAILED,
                            "the filter read data it had already passed");
            if (mode == Mode::Trial && file_.overran()) {
                restoreState();
                break;
            }
            reportRows(made);
            if (!fileEnded_ && proc_->dataPos >= 0) file_.discardBefore(uint64_t(proc_->dataPos));
            if (encoded_ && !fileEnded_ && file_.end() > uint64_t(INT32_MAX) &&
                rows_ < layout_.height)
                return fail(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                            "the image data reaches beyond 2 GiB, which the filter cannot "
                            "address");
            if (rows_ == before && !fileEnded_) {
                if (mode == Mode::Final)
                    return fail(error, GDK_PIXBUF_ERROR_FAILED,
                                "the filter stopped delivering lines");
                break;
            }
        }
        if (rows_ >= layout_.height) finishImage();
        return true;
    }

    // Bytes the filter has not yet consumed: those left in its read buffer
    // and those pushed beyond its resume position.
    uint64_t available() const {
        uint64_t inBuffer = proc_->bufCount > 0 ? uint64_t(proc_->bufCount) : 0;
        uint64_t resume = proc_->dataPos >= 0 ? uint64_t(proc_->dataPos) : file_.end();
        return inBuffer + (file_.end() > resume ? file_.end() - resume : 0);
    }
    // The same in the middle of a call: from the current read position.
    uint64_t availableNow() const {
        uint64_t inBuffer = proc_->bufCount > 0 ? uint64_t(proc_->bufCount) : 0;
        return inBuffer + file_.ahead();
    }

    // The decoder's state and its two buffers, for undoing a try.
    void keepState() {
        filter_.rtns().GetData(&save_, proc_);
        memcpy(readBufCopy_, proc_->readBuf, sizeof readBufCopy_);
        lineBufCopy_.assign(proc_->lineBuf, proc_->lineBuf + proc_->lineBufSize);
    }
    void restoreState() {
        filter_.rtns().SetData(&save_, proc_);
        memcpy(proc_->readBuf, readBufCopy_, sizeof readBufCopy_);
        memcpy(proc_->lineBuf, lineBufCopy_.data(), lineBufCopy_.size());
    }

    // Pads the lines the data did not hold, applies the pad layout the whole
    // image decides and ends the stream.  A scaled picture pads its own rows:
    // every missing line is the same, so the scaler takes it once for all.
    void finishImage() {
        const bool padLast = layout_.depth == 32 && pads_.layout() == ras::PadLayout::Last;
        if (rows_ < layout_.height) {
            std::vector<uint8_t> blank(converter_.lineBytes(), 0);
            uint32_t from = rowsMade();
            if (scaled_) {
                converter_.convert(blank.data(), row_.data());
                scaler_.finish(row_.data(), pixels_ + from * rowstride_, rowstride_);
                if (layout_.depth == 32) {
                    converterLast_.convert(blank.data(), row_.data());
                    size_t bytes = scalerLast_.rowBytes();
                    scalerLast_.finish(row_.data(), &pictureLast_[scalerLast_.rowsOut() * bytes],
                                       bytes);
                }
                rows_ = layout_.height;
            } else {
                for (; rows_ < layout_.height; rows_++)
                    converter_.convert(blank.data(), pixels_ + rows_ * rowstride_);
            }
            if (!padLast) reportRows(from);
        }
        if (padLast) {
            for (uint32_t y = 0; y < outHeight_; y++) {
                uint8_t *row = pixels_ + y * rowstride_;
                if (scaled_)
                    memcpy(row, &pictureLast_[y * scalerLast_.rowBytes()], scalerLast_.rowBytes());
                else
                    ras::repaintPadLast(row, ras::PixelKind::Rgb, layout_.type, false,
                                        firstBytes_.data() + size_t(y) * layout_.width,
                                        layout_.width);
            }
            reportRows(0);
        }
        firstBytes_ = {};
        pictureLast_ = {};
        closeStream();
        phase_ = Phase::Done;
    }

    // ------------------------------------------------------------ filter
    bool startStream(GError **error) {
        const FilterRtns &rtns = filter_.rtns();
        proc_ = rtns.AllocProc();
        if (!proc_)
            return fail(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                        "the filter gave no instance record");
        uint32_t local = 0;
        rtns.LocalUp(0, &local, proc_);
        auto set = [&](int16_t id, auto fn) {
            rtns.SetSoRtn(id, reinterpret_cast<RasRoutine>(fn), proc_);
        };
        set(RtnBreak, &Load::onBreak);
        set(RtnImageInfo, &Load::onImageInfo);
        set(RtnPaletteBegin, &Load::onPaletteBegin);
        set(RtnPaletteEntry, &Load::onPaletteEntry);
        set(RtnScanLine, &Load::onScanLine);
        // user1 and user2 carry this object's address, low half first.
        uintptr_t self = reinterpret_cast<uintptr_t>(this);
        rtns.SetUser(uint32_t(self), uint32_t(uint64_t(self) >> 32), proc_);
        FileInfo info{};
        if (rtns.StreamOpen(file_.handle(), RAS_FILE_ID, 0, &info, proc_) != 0)
            return fail(error, GDK_PIXBUF_ERROR_FAILED, "the filter refused file id 1559");
        opened_ = true;
        rtns.StreamSection(file_.handle(), proc_);
        layout_.hasPalette = paletteSeen_;
        return true;
    }

    void closeStream() {
        if (!proc_) return;
        if (opened_) filter_.rtns().StreamClose(file_.handle(), proc_);
        filter_.rtns().FreeProc(proc_);
        proc_ = nullptr;
        opened_ = false;
    }

    static Load *self(uint32_t user1, uint32_t user2) {
        return reinterpret_cast<Load *>(uintptr_t(uint64_t(user2) << 32 | user1));
    }

    static int32_t onBreak(int32_t kind, int32_t, uint32_t u1, uint32_t u2) {
        Load *l = self(u1, u2);
        if (kind == BreakFileEnd) {
            l->fileEnded_ = true;
            return 0;
        }
        if (kind != BreakScanLine) return 0;
        if (l->rows_ >= l->layout_.height) return 1;
        switch (l->mode_) {
        case Mode::Final: return 0;
        case Mode::Trial: return 1;
        case Mode::Safe: break;
        }
        uint64_t need = l->encoded_ ? 2 * uint64_t(l->lineSize_) + 3 : l->lineSize_;
        return l->availableNow() >= need ? 0 : 1;
    }

    static void onImageInfo(const ImageInfo *info, uint32_t u1, uint32_t u2) {
        Load *l = self(u1, u2);
        l->imageInfoSeen_ = true;
        l->imageInfo_ = *info;
    }

    static void onPaletteBegin(uint32_t u1, uint32_t u2) {
        Load *l = self(u1, u2);
        l->paletteSeen_ = true;
        l->layout_.palette.clear();
    }

    static void onPaletteEntry(int32_t r, int32_t g, int32_t b, uint32_t u1, uint32_t u2) {
        self(u1, u2)->layout_.palette.push_back({uint8_t(r), uint8_t(g), uint8_t(b)});
    }

    static void onScanLine(const uint8_t *line, uint32_t u1, uint32_t u2) {
        Load *l = self(u1, u2);
        // A line made from filler bytes is undone with the try.
        if (l->phase_ != Phase::Lines || l->file_.overran() || l->rows_ >= l->layout_.height)
            return;
        uint32_t y = l->rows_++;
        if (l->layout_.depth == 32) l->pads_.add(line, l->layout_.width);
        if (!l->scaled_) {
            l->converter_.convert(line, l->pixels_ + y * l->rowstride_);
            if (l->layout_.depth == 32)
                ras::keepFirstBytes(line, l->layout_.width,
                                    l->firstBytes_.data() + size_t(y) * l->layout_.width);
            return;
        }
        l->converter_.convert(line, l->row_.data());
        l->scaler_.add(l->row_.data(), l->pixels_ + l->scaler_.rowsOut() * l->rowstride_);
        if (l->layout_.depth == 32) {
            l->converterLast_.convert(line, l->row_.data());
            size_t bytes = l->scalerLast_.rowBytes();
            l->scalerLast_.add(l->row_.data(), &l->pictureLast_[l->scalerLast_.rowsOut() * bytes]);
        }
    }

    bool fail(GError **error, int code, const std::string &message) {
        if (error_.empty()) {
            error_ = message;
            errorCode_ = code;
        }
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GdkPixbufError(code), error_.c_str());
        return false;
    }

    GdkPixbufModuleSizeFunc sizeFunc_;
    GdkPixbufModulePreparedFunc preparedFunc_;
    GdkPixbufModuleUpdatedFunc updatedFunc_;
    gpointer user_;

    const ras::Filter &filter_ = sharedFilter();
    PushFile file_;
    RasProc *proc_ = nullptr;
    bool opened_ = false;
    Phase phase_ = Phase::Header;
    Mode mode_ = Mode::Safe;
    Header header_;
    bool imageInfoSeen_ = false;
    ImageInfo imageInfo_{};
    bool paletteSeen_ = false;
    bool fileEnded_ = false;
    ras::ImageLayout layout_;
    ras::LineConverter converter_;
    ras::PadDetector pads_;
    std::vector<uint8_t> firstBytes_;  // depth 32, full size: each pixel's first byte
    bool scaled_ = false;              // the pixbuf is smaller than the image
    uint32_t outWidth_ = 0, outHeight_ = 0;  // the pixbuf's size
    ras::RowScaler scaler_;
    std::vector<uint8_t> row_;         // scaled: one line as pixels
    // Depth 32, scaled: the picture as the pad-last layout gives it.
    ras::LineConverter converterLast_;
    ras::RowScaler scalerLast_;
    std::vector<uint8_t> pictureLast_;
    uint32_t lineSize_ = 0;
    bool encoded_ = false;
    GdkPixbuf *pixbuf_ = nullptr;
    guchar *pixels_ = nullptr;
    size_t rowstride_ = 0;
    uint32_t rows_ = 0;
    RasSave save_{};
    uint8_t readBufCopy_[128] = {};
    std::vector<uint8_t> lineBufCopy_;
    std::string error_;
    int errorCode_ = GDK_PIXBUF_ERROR_FAILED;
};

gpointer beginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                   GdkPixbufModuleUpdatedFunc updatedFunc, gpointer user, GError **error) {
    Load *load = new Load(sizeFunc, preparedFunc, updatedFunc, user);
    if (!load->loadFilter(error)) {
        delete load;
        return nullptr;
    }
    return load;
}

gboolean loadIncrement(gpointer context, const guchar *buf, guint size, GError **error) {
    return static_cast<Load *>(context)->increment(buf, size, error);
}

gboolean stopLoad(gpointer context, GError **error) {
    Load *load = static_cast<Load *>(context);
    bool ok = load->stop(error);
    delete load;
    return ok;
}

}  // namespace

}  // namespace raspixbuf

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule *module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat *info);

void fill_vtable(GdkPixbufModule *module) {
    module->begin_load = raspixbuf::beginLoad;
    module->stop_load = raspixbuf::stopLoad;
    module->load_increment = raspixbuf::loadIncrement;
    module->save = raspixbuf::save;
    module->save_to_callback = raspixbuf::saveToCallback;
    module->is_save_option_supported = raspixbuf::isSaveOptionSupported;
}

void fill_info(GdkPixbufFormat *info) {
    static GdkPixbufModulePattern signature[] = {
        {const_cast<gchar *>("\x59\xa6\x6a\x95"), nullptr, 100},
        {nullptr, nullptr, 0},
    };
    static const gchar *mimeTypes[] = {"image/x-sun-raster", "image/x-cmu-raster", nullptr};
    static const gchar *extensions[] = {"ras", "sun", "rs", "im1", "im8", "im24", "im32",
                                        nullptr};
    info->name = const_cast<gchar *>("ras");
    info->signature = signature;
    info->description = const_cast<gchar *>("Sun raster");
    info->mime_types = const_cast<gchar **>(mimeTypes);
    info->extensions = const_cast<gchar **>(extensions);
    info->flags = GDK_PIXBUF_FORMAT_THREADSAFE | GDK_PIXBUF_FORMAT_WRITABLE;
}

}  // extern "C"
