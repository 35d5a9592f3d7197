// Saving Sun raster from GTK programs: the module's save and
// save_to_callback, through the host layer's encoder, so that a pixbuf gives
// the bytes `rashost convert` writes from the same pixels as PPM (or PAM
// with alpha).  Options: "encoding" (portable, the default; rle; raw) and
// "alpha" ("keep": depth 32 with alpha first; "drop", the default: the
// alpha is left out).  The pixbuf is in memory, so where the file may be
// byte-encoded its rows are simply encoded twice: once to count the bytes
// for the length field, which comes first, once to write them.
#include "io-ras-save.h"

#include <errno.h>
#include <stdio.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/core/account.h"
#include "host/core/encoder.h"

namespace raspixbuf {
namespace {

constexpr size_t kChunk = size_t(1) << 16;

// The options; false with the GError for an unknown key or value.
bool parseOptions(gchar **keys, gchar **values, ras::EncodeOptions *options, GError **error) {
    for (size_t i = 0; keys && keys[i]; i++) {
        const ras::Status taken =
            ras::saveOption(keys[i], values && values[i] ? values[i] : "", options);
        if (!taken.ok()) {
            g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION,
                                ras::text(taken).c_str());
            return false;
        }
    }
    return true;
}

// Writes the file in chunks to `sink`, which sets the GError when it fails.
template <class Sink>
bool encode(GdkPixbuf *pixbuf, gchar **keys, gchar **values, GError **error, Sink sink) {
    ras::EncodeOptions options;
    if (!parseOptions(keys, values, &options, error)) return false;
    if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
        gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNSUPPORTED_OPERATION,
                            ras::text(ras::Message(ras::Code::SaveNotRgb8)).c_str());
        return false;
    }
    const bool hasAlpha = gdk_pixbuf_get_has_alpha(pixbuf);
    ras::SourceImage image;
    image.width = uint32_t(gdk_pixbuf_get_width(pixbuf));
    image.height = uint32_t(gdk_pixbuf_get_height(pixbuf));
    image.kind = hasAlpha ? ras::SourceKind::Rgba : ras::SourceKind::Rgb;
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8 *pixels = gdk_pixbuf_read_pixels(pixbuf);
    auto row = [&](uint32_t y) { return pixels + size_t(y) * size_t(stride); };

    ras::SunEncoder encoder;
    ras::Status planned = encoder.init(image, options);
    if (planned.ok() && encoder.needsCount())
        for (uint32_t y = 0; y < image.height; y++) encoder.count(row(y));
    if (planned.ok()) planned = encoder.choose();
    if (!planned.ok()) {
        g_set_error_literal(
            error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
            ras::text(ras::Message(ras::Code::SaveFailed, {}, {ras::text(planned)})).c_str());
        return false;
    }
    std::vector<uint8_t> buf(std::max(kChunk, encoder.headerBytes()) + encoder.maxRowBytes() +
                             ras::SunEncoder::kTailBytes);
    size_t used = encoder.headerBytes();
    encoder.header(buf.data());
    for (uint32_t y = 0; y < image.height; y++) {
        used += encoder.putRow(row(y), buf.data() + used);
        if (used >= kChunk) {
            if (!sink(buf.data(), used)) return false;
            used = 0;
        }
    }
    used += encoder.finish(buf.data() + used);
    return sink(buf.data(), used);
}

}  // namespace

gboolean save(FILE *file, GdkPixbuf *pixbuf, gchar **keys, gchar **values, GError **error) {
    return encode(pixbuf, keys, values, error, [&](const uint8_t *data, size_t size) {
        if (fwrite(data, 1, size, file) == size) return true;
        int err = errno;
        g_set_error_literal(
            error, G_FILE_ERROR, g_file_error_from_errno(err),
            ras::text(ras::Message(ras::Code::SaveWriteError, {}, {g_strerror(err)})).c_str());
        return false;
    });
}

gboolean saveToCallback(GdkPixbufSaveFunc callback, gpointer user, GdkPixbuf *pixbuf,
                        gchar **keys, gchar **values, GError **error) {
    return encode(pixbuf, keys, values, error, [&](const uint8_t *data, size_t size) {
        if (callback(reinterpret_cast<const gchar *>(data), size, error, user)) return true;
        if (error && !*error)
            g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                                ras::text(ras::Message(ras::Code::SaveNotPassedOn)).c_str());
        return false;
    });
}

gboolean isSaveOptionSupported(const gchar *key) {
    return g_strcmp0(key, "encoding") == 0 || g_strcmp0(key, "alpha") == 0;
}

}  // namespace raspixbuf
