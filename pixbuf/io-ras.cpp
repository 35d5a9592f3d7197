// gdk-pixbuf loader module for Sun raster images, a host of zavov_ras.so.
//
// The application pushes the file's bytes (load_increment); the module
// hands them to the decode context (host/core/decode_context.h), which
// keeps the window the filter reads from, drives the filter and decides
// what the file is in the file account's words, and steps it after each
// push.  Once the image is described the module makes the pixbuf, at the
// size gdk-pixbuf's size_func asks for when that is smaller (the context's
// picture builder reduces each line into it as it comes); after each step
// it reports the rows painted (area_updated).  A refusal is the GError
// message; the notes on a picture shown go on the pixbuf as the option
// ras::notes when the load ends, and stop_load succeeds.  No pixbuf over
// the limit (1 GiB, RAS_PIXBUF_LIMIT_MIB) is made.
//
// The module keeps no state of its own outside each load, so loads may run
// in several threads at once (GDK_PIXBUF_FORMAT_THREADSAFE).
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "host/core/account.h"
#include "host/core/decode_context.h"
#include "host/core/picture_limit.h"
#include "host/core/pixels.h"
#include "host/system/loader.h"
#include "io-ras-save.h"
#include "zavov_ras.h"

#ifndef RAS_FILTER_RELATIVE
#define RAS_FILTER_RELATIVE "zavov_ras.so"
#endif

namespace raspixbuf {

namespace {

// The filter: $RAS_FILTER, else the installed one, else the build tree's,
// loaded once for the process.
const ras::Filter &sharedFilter() {
    return ras::moduleFilter(reinterpret_cast<const void *>(&sharedFilter), RAS_FILTER_RELATIVE);
}

// The GError code of each refusal the file account makes; a picture the
// core cannot make as asked, or a setting out of range, is the loader's
// failure (GDK_PIXBUF_ERROR_FAILED).
GdkPixbufError errorCode(ras::Code code) {
    switch (code) {
    case ras::Code::NotSunRaster:
    case ras::Code::DepthWithoutPixels: return GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
    case ras::Code::PictureTooLarge:
    case ras::Code::NoInstanceRecord:
    case ras::Code::OutOfMemory: return GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
    case ras::Code::OpenRefused:
    case ras::Code::StreamNotEnded:
    case ras::Code::ReadBehind:
    case ras::Code::StoppedDelivering:
    case ras::Code::NoPixelRules:
    case ras::Code::IndicesNeedMap:
    case ras::Code::KindLosesPixels:
    case ras::Code::ScaleKind:
    case ras::Code::ScaleEmptySide:
    case ras::Code::ScaleTooLarge:
    case ras::Code::ScaleUp:
    case ras::Code::PictureUnasked:
    case ras::Code::PictureLimitSetting: return GDK_PIXBUF_ERROR_FAILED;
    default: return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
    }
}

class Load : private ras::RowTarget {
public:
    Load(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
         GdkPixbufModuleUpdatedFunc updatedFunc, gpointer user)
        : sizeFunc_(sizeFunc), preparedFunc_(preparedFunc), updatedFunc_(updatedFunc),
          user_(user), context_(filter_.rtns()) {}

    ~Load() override {
        if (pixbuf_) g_object_unref(pixbuf_);
    }

    bool loadFilter(GError **error) {
        if (filter_.loaded()) return true;
        return fail(error, GDK_PIXBUF_ERROR_FAILED,
                    ras::text(ras::Message(ras::Code::FilterNotLoaded, {}, {filter_.error()})));
    }

    bool increment(const guchar *buf, guint size, GError **error) {
        if (!error_.empty()) return fail(error, errorCode_, error_);
        if (done_) return true;  // bytes past what the filter can read
        context_.push(buf, size);
        return advance(error);
    }

    bool stop(GError **error) {
        if (!error_.empty()) return fail(error, errorCode_, error_);
        if (done_) return true;
        context_.endBytes();
        return advance(error);
    }

private:
    // Steps the context as far as the bytes pushed take it.
    bool advance(GError **error) {
        for (;;) {
            switch (context_.step()) {
            case ras::Progress::NeedBytes: return true;
            case ras::Progress::Described:
                if (!prepare(error)) return false;
                if (done_) return true;
                break;
            case ras::Progress::Paused: reportRows(); break;
            case ras::Progress::Ended: finishImage(); return true;
            case ras::Progress::Failed: return refuse(error, context_.account().refusal);
            case ras::Progress::Stopped: done_ = true; return true;
            }
        }
    }

    // The image is described: asks the application for the size and
    // prepares the pixbuf.
    bool prepare(GError **error) {
        const ras::Description d = context_.facts().description();
        int w = int(d.width), hgt = int(d.height);
        if (sizeFunc_) {
            sizeFunc_(&w, &hgt, user_);
            if (w == 0 || hgt == 0) {
                // Only the size was wanted (gdk_pixbuf_get_file_info).
                context_.abandon();
                done_ = true;
                return true;
            }
        }
        return preparePixbuf(d, w, hgt, error);
    }

    // Makes the pixbuf for the size the application asked for (a side not
    // given, negative, is the image's own): a smaller one is made at that
    // size and each line scaled into it as it comes (gdk-pixbuf would
    // otherwise scale a full-size picture afterwards and hold back the
    // updates); any other size gets the full picture, which gdk-pixbuf then
    // scales itself (ras::viewerPicture).  Either way no picture beyond the
    // limit is made.
    bool preparePixbuf(const ras::Description &d, int askedWidth, int askedHeight,
                       GError **error) {
        const ras::ViewerPicture v = ras::viewerPicture(d, askedWidth, askedHeight);
        const uint32_t pw = v.width, ph = v.height;
        // What gdk-pixbuf makes from it, when the size differs, counts too.
        if (!withinLimit(pw, ph, error) || !withinLimit(v.askedWidth, v.askedHeight, error))
            return false;

        pixbuf_ = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, int(pw), int(ph));
        if (!pixbuf_) return refuse(error, ras::Message{ras::Code::OutOfMemory, {pw, ph}});
        pixels_ = gdk_pixbuf_get_pixels(pixbuf_);
        rowstride_ = size_t(gdk_pixbuf_get_rowstride(pixbuf_));
        const ras::Status begun = context_.beginPicture(v.request, this);
        if (!begun.ok()) return refuse(error, begun.message());
        if (preparedFunc_) preparedFunc_(pixbuf_, nullptr, user_);
        return true;
    }

    // Refuses a picture of more than the limit (host/core/picture_limit.h).
    bool withinLimit(uint32_t width, uint32_t height, GError **error) {
        uint64_t limit = 0;
        const ras::Status set = ras::pictureLimitMiB(&limit);
        if (!set.ok()) return refuse(error, set.message());
        int stride = gdk_pixbuf_calculate_rowstride(GDK_COLORSPACE_RGB, FALSE, 8, int(width),
                                                    int(height));
        ras::Message m = ras::checkPictureSize(width, height,
                                               stride > 0 ? uint64_t(stride) : UINT64_MAX, limit);
        return !m || refuse(error, m);
    }

    // Reports the rows made since those reported.
    void reportRows() {
        uint32_t made = context_.rowsMade();
        if (made > reported_ && updatedFunc_)
            updatedFunc_(pixbuf_, 0, int(reported_), int(context_.picture().pictureWidth()),
                         int(made - reported_), user_);
        if (made > reported_) reported_ = made;
    }

    // The data is over and the context has finished the picture (the
    // missing rows padded at the size of the pixbuf, a pad-last image
    // repainted): reports the rest, and the notes go on the pixbuf as the
    // option ras::notes, one a line.
    void finishImage() {
        const ras::PictureBuilder &picture = context_.picture();
        uint32_t from = reported_;
        if (context_.facts().layout().depth == 32 && picture.pad() == ras::PadLayout::Last)
            from = 0;
        if (updatedFunc_ && from < picture.pictureHeight())
            updatedFunc_(pixbuf_, 0, int(from), int(picture.pictureWidth()),
                         int(picture.pictureHeight() - from), user_);
        std::vector<ras::Message> notes = context_.account().notes;
        if (!notes.empty())
            gdk_pixbuf_set_option(pixbuf_, "ras::notes", ras::text(notes, "\n").c_str());
        done_ = true;
    }

    // ------------------------------------------------------------ rows
    uint8_t *row(uint32_t y) override { return pixels_ + size_t(y) * rowstride_; }
    bool rowDone(uint32_t) override { return true; }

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
    ras::DecodeContext context_;
    bool done_ = false;
    uint32_t reported_ = 0;  // rows reported through area_updated
    GdkPixbuf *pixbuf_ = nullptr;
    guchar *pixels_ = nullptr;
    size_t rowstride_ = 0;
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
