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
// What the file is and how it ended is decided by the shared file account
// (host/core/account), in rashost's words: the header and colour map are judged
// once they are in (or once the data has ended, which makes them cut
// short), the image once the filter has described it; the picture builder
// turns the lines into rows, keeps to the height, counts the lines beyond
// it (the filter is run to the end of the data for them), pads the lines
// the data did not hold and repaints a pad-last image.  A refusal is the
// GError message; the notes on a picture shown go on the pixbuf as the
// option ras::notes when the load ends, and stop_load succeeds.  Asked for
// a smaller size, the pixbuf is made at that size and the builder reduces
// each line into it as it comes; no pixbuf over the limit (1 GiB,
// RAS_PIXBUF_LIMIT_MIB) is made.
//
// The module keeps no state of its own outside each load, so loads may run
// in several threads at once (GDK_PIXBUF_FORMAT_THREADSAFE).
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "host/core/account.h"
#include "host/system/loader.h"
#include "host/core/pixels.h"
#include "io-ras-save.h"
#include "pixbuf/push_file.h"
#include "zavov_ras.h"

#ifndef RAS_FILTER_RELATIVE
#define RAS_FILTER_RELATIVE "zavov_ras.so"
#endif

namespace raspixbuf {

namespace {

// The most memory a pixbuf may take, in MiB, unless RAS_PIXBUF_LIMIT_MIB
// says otherwise: a 32-byte header can ask for 65535 x 65535 pixels (12 GiB),
// and gdk-pixbuf sets no limit of its own.
constexpr uint64_t kPictureLimitMiB = 1024;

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

enum class Phase { Header, Lines, Done };
// How a VwStreamRead call answers BreakScanLine: go on while the bytes
// surely hold the next line (Safe), stop after one line (Trial), go on to
// the end of the data (Final).
enum class Mode { Safe, Trial, Final };

// The GError code of each refusal the file account makes.
GdkPixbufError errorCode(ras::Code code) {
    switch (code) {
    case ras::Code::NotSunRaster:
    case ras::Code::DepthWithoutPixels: return GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
    case ras::Code::PictureTooLarge:
    case ras::Code::OutOfMemory: return GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
    case ras::Code::OpenRefused: return GDK_PIXBUF_ERROR_FAILED;
    default: return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
    }
}

// The most a picture may take, in MiB: RAS_PIXBUF_LIMIT_MIB if set to a
// whole number, else kPictureLimitMiB.
uint64_t pictureLimitMiB() {
    if (const char *env = getenv("RAS_PIXBUF_LIMIT_MIB")) {
        char *end = nullptr;
        unsigned long long v = strtoull(env, &end, 10);
        if (*env >= '0' && *env <= '9' && *end == '\0' && v > 0 && v < (1ull << 40)) return v;
    }
    return kPictureLimitMiB;
}

class Load : private ras::RowTarget {
public:
    Load(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
         GdkPixbufModuleUpdatedFunc updatedFunc, gpointer user)
        : sizeFunc_(sizeFunc), preparedFunc_(preparedFunc), updatedFunc_(updatedFunc),
          user_(user) {}

    ~Load() override {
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
        if (phase_ == Phase::Done) return true;  // bytes past what the filter can read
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
    // prepares the pixbuf.  What the header says is decided by the file
    // account, once it and the colour map are in, or once the data has
    // ended (the bytes pushed are then the file).
    bool openImage(bool final, GError **error) {
        const uint64_t have = file_.end();
        const ras::SunHeader h =
            ras::readHeader(file_.at(0), size_t(std::min<uint64_t>(have, ras::kHeaderBytes)));
        if (!final) {
            if (have < 4) return true;
            if (ras::hasMagic(h)) {
                if (have < ras::kHeaderBytes) return true;
                if (ras::mapEntries(h) <= ras::kMaxMapEntries && have < ras::dataOffset(h))
                    return true;
            }
        }
        if (ras::Message m = ras::screen(h, have)) return refuse(error, m);
        if (!startStream(error)) return false;
        ras::Description d{imageInfoSeen_, uint32_t(imageInfo_.imageWidth),
                           uint32_t(imageInfo_.imageHeight), imageInfo_.bitsPerPixel};
        if (ras::Message m = ras::described(h, d)) return refuse(error, m);
        layout_.width = d.width;
        layout_.height = d.height;
        layout_.depth = d.depth;
        layout_.type = h.type;
        lineSize_ = proc_->lineSize;
        encoded_ = h.type == 2;
        if (!encoded_ &&
            ras::dataOffset(h) + uint64_t(lineSize_) * layout_.height > uint64_t(INT32_MAX))
            return refuse(error, ras::Message{ras::Code::DataBeyond2GiB, {}});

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
        const bool scaled = aw <= width && ah <= height && (aw < width || ah < height);
        const uint32_t pw = scaled ? aw : width, ph = scaled ? ah : height;
        // What gdk-pixbuf makes from it, when the size differs, counts too.
        if (!withinLimit(pw, ph, error) || !withinLimit(aw, ah, error)) return false;

        pixbuf_ = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, int(pw), int(ph));
        if (!pixbuf_) return refuse(error, ras::Message{ras::Code::OutOfMemory, {pw, ph}});
        pixels_ = gdk_pixbuf_get_pixels(pixbuf_);
        rowstride_ = size_t(gdk_pixbuf_get_rowstride(pixbuf_));
        std::string why;
        if (!picture_.begin(layout_, ras::PixelKind::Rgb, {}, true, this, &why,
                            scaled ? pw : 0, scaled ? ph : 0)) {
            if (picture_.error()) return refuse(error, picture_.error());
            return fail(error, GDK_PIXBUF_ERROR_FAILED, why);
        }
        if (preparedFunc_) preparedFunc_(pixbuf_, nullptr, user_);
        phase_ = Phase::Lines;
        return true;
    }

    // Refuses a picture of more than the limit.
    bool withinLimit(uint32_t width, uint32_t height, GError **error) {
        const uint64_t limit = pictureLimitMiB();
        int stride = gdk_pixbuf_calculate_rowstride(GDK_COLORSPACE_RGB, FALSE, 8, int(width),
                                                    int(height));
        uint64_t bytes = stride > 0 ? uint64_t(stride) * height : UINT64_MAX;
        if (bytes <= limit << 20) return true;
        // Rounded up, so that it never reads as the limit itself.
        uint64_t mib = bytes / (1u << 20) + (bytes % (1u << 20) != 0);
        return refuse(error, ras::Message{ras::Code::PictureTooLarge,
                                          {width, height, int64_t(mib), int64_t(limit)}});
    }

    // Reports the rows made since row `from`.
    void reportRows(uint32_t from) {
        uint32_t made = picture_.rowsMade();
        if (made > from && updatedFunc_)
            updatedFunc_(pixbuf_, 0, int(from), int(picture_.pictureWidth()), int(made - from),
                         user_);
    }

    // Lets the filter deliver the lines whose bytes are in; with `final`,
    // every line up to the end of the data.  Lines beyond the height are
    // delivered too, for the builder to count.
    bool decodeLines(bool final, GError **error) {
        const uint64_t need = encoded_ ? 2 * uint64_t(lineSize_) + 3 : lineSize_;
        while (phase_ == Phase::Lines && !fileEnded_) {
            Mode mode = final ? Mode::Final : Mode::Safe;
            if (!final && available() < need) {
                if (!encoded_) break;
                mode = Mode::Trial;
                keepState();
            }
            mode_ = mode;
            uint64_t before = delivered_;
            uint32_t made = picture_.rowsMade();
            file_.clearOverrun();
            filter_.rtns().StreamRead(file_.handle(), proc_);
            if (file_.readBehind())
                return fail(error, GDK_PIXBUF_ERROR_FAILED,
                            "the filter read data it had already passed");
            if (picture_.error()) return refuse(error, picture_.error());
            if (mode == Mode::Trial && file_.overran()) {
                restoreState();
                break;
            }
            reportRows(made);
            if (!fileEnded_ && proc_->dataPos >= 0) file_.discardBefore(uint64_t(proc_->dataPos));
            if (encoded_ && !fileEnded_ && file_.end() > uint64_t(INT32_MAX)) {
                if (picture_.rows() < layout_.height)
                    return refuse(error, ras::Message{ras::Code::DataBeyond2GiB, {}});
                // Past the picture, the rest cannot be read: it ends here.
                finishImage();
                break;
            }
            if (delivered_ == before && !fileEnded_) {
                if (mode == Mode::Final)
                    return fail(error, GDK_PIXBUF_ERROR_FAILED,
                                "the filter stopped delivering lines");
                break;
            }
        }
        if (phase_ == Phase::Lines && fileEnded_) finishImage();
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

    // The data is over: the builder pads the missing rows (at the size of
    // the pixbuf) and repaints a pad-last image; its notes go on the pixbuf
    // as the option ras::notes, one a line.  Ends the stream.
    void finishImage() {
        uint32_t from = picture_.rowsMade();
        picture_.finish(lineOpen_);
        if (layout_.depth == 32 && picture_.pad() == ras::PadLayout::Last) from = 0;
        if (updatedFunc_ && from < picture_.pictureHeight())
            updatedFunc_(pixbuf_, 0, int(from), int(picture_.pictureWidth()),
                         int(picture_.pictureHeight() - from), user_);
        std::vector<ras::Message> notes = picture_.notes();
        if (!notes.empty())
            gdk_pixbuf_set_option(pixbuf_, "ras::notes", ras::text(notes, "\n").c_str());
        closeStream();
        phase_ = Phase::Done;
    }

    // ------------------------------------------------------------ rows
    uint8_t *row(uint32_t y) override { return pixels_ + size_t(y) * rowstride_; }
    bool rowDone(uint32_t) override { return true; }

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
        if (int32_t r = rtns.StreamOpen(file_.handle(), RAS_FILE_ID, 0, &info, proc_))
            return refuse(error, ras::Message{ras::Code::OpenRefused, {r}});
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
        l->lineOpen_ = false;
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
        if (l->phase_ != Phase::Lines || l->file_.overran() || l->picture_.error()) return;
        l->delivered_++;
        l->lineOpen_ = true;  // until its BreakScanLine: the last line may be incomplete
        l->picture_.line(line, l->lineSize_);
    }

    // Fails with a refusal of the file account, in its words.
    bool refuse(GError **error, const ras::Message &m) {
        return fail(error, errorCode(m.code), ras::text(m));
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
    bool imageInfoSeen_ = false;
    ImageInfo imageInfo_{};
    bool paletteSeen_ = false;
    bool fileEnded_ = false;
    ras::ImageLayout layout_;
    ras::PictureBuilder picture_;
    uint64_t delivered_ = 0;  // lines taken, beyond the height too
    bool lineOpen_ = false;   // a line delivered without its BreakScanLine yet
    uint32_t lineSize_ = 0;
    bool encoded_ = false;
    GdkPixbuf *pixbuf_ = nullptr;
    guchar *pixels_ = nullptr;
    size_t rowstride_ = 0;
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
    // The file account's lists, each with the null gdk-pixbuf ends it by.
    static const gchar *mimeTypes[std::size(ras::kMimeTypes) + 1] = {};
    static const gchar *extensions[std::size(ras::kExtensions) + 1] = {};
    std::copy(std::begin(ras::kMimeTypes), std::end(ras::kMimeTypes), mimeTypes);
    std::copy(std::begin(ras::kExtensions), std::end(ras::kExtensions), extensions);
    info->name = const_cast<gchar *>("ras");
    info->signature = signature;
    info->description = const_cast<gchar *>("Sun raster");
    info->mime_types = const_cast<gchar **>(mimeTypes);
    info->extensions = const_cast<gchar **>(extensions);
    info->flags = GDK_PIXBUF_FORMAT_THREADSAFE | GDK_PIXBUF_FORMAT_WRITABLE;
}

}  // extern "C"
