// pixbuf_io: gdk-pixbuf as a reader and a writer of Sun raster for the
// round-trip tests (rashost/tests/roundtrip.py), through the loaders cache
// in GDK_PIXBUF_MODULE_FILE.
//
//   pixbuf_io read FILE
//       FILE loaded by gdk-pixbuf, written to standard output as PAM
//       (RGB_ALPHA where the pixbuf has alpha, else RGB).
//   pixbuf_io save IN OUT PIXELS [KEY VALUE]...
//       IN loaded by gdk-pixbuf; its pixels written to PIXELS as PAM; the
//       pixbuf saved as Sun raster to OUT with gdk_pixbuf_savev, and to
//       OUT.callback with gdk_pixbuf_save_to_callbackv.
// Exit status 1 with the GError's message when gdk-pixbuf fails.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int failed(const char *what, GError *error) {
    fprintf(stderr, "pixbuf_io: %s: %s\n", what, error ? error->message : "failed");
    g_clear_error(&error);
    return 1;
}

bool writePam(FILE *out, GdkPixbuf *p) {
    int w = gdk_pixbuf_get_width(p), h = gdk_pixbuf_get_height(p);
    int n = gdk_pixbuf_get_n_channels(p), stride = gdk_pixbuf_get_rowstride(p);
    bool alpha = gdk_pixbuf_get_has_alpha(p);
    fprintf(out, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n", w, h,
            alpha ? 4 : 3, alpha ? "RGB_ALPHA" : "RGB");
    const guint8 *px = gdk_pixbuf_read_pixels(p);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) fwrite(px + size_t(y) * stride + size_t(x) * n, 1, alpha ? 4 : 3, out);
    return fflush(out) == 0 && !ferror(out);
}

gboolean toFile(const gchar *data, gsize size, GError **, gpointer user) {
    return fwrite(data, 1, size, static_cast<FILE *>(user)) == size;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 3 && strcmp(argv[1], "read") == 0) {
        GError *error = nullptr;
        GdkPixbuf *p = gdk_pixbuf_new_from_file(argv[2], &error);
        if (!p) return failed(argv[2], error);
        return writePam(stdout, p) ? 0 : 1;
    }
    if (argc >= 5 && argc % 2 == 1 && strcmp(argv[1], "save") == 0) {
        GError *error = nullptr;
        GdkPixbuf *p = gdk_pixbuf_new_from_file(argv[2], &error);
        if (!p) return failed(argv[2], error);
        FILE *pixels = fopen(argv[4], "wb");
        if (!pixels || !writePam(pixels, p) || fclose(pixels) != 0) return failed(argv[4], nullptr);
        std::vector<char *> keys, values;
        for (int i = 5; i < argc; i += 2) keys.push_back(argv[i]), values.push_back(argv[i + 1]);
        keys.push_back(nullptr), values.push_back(nullptr);
        if (!gdk_pixbuf_savev(p, argv[3], "ras", keys.data(), values.data(), &error))
            return failed(argv[3], error);
        std::string cb = std::string(argv[3]) + ".callback";
        FILE *out = fopen(cb.c_str(), "wb");
        if (!out) return failed(cb.c_str(), nullptr);
        if (!gdk_pixbuf_save_to_callbackv(p, toFile, out, "ras", keys.data(), values.data(),
                                          &error))
            return failed(cb.c_str(), error);
        if (fclose(out) != 0) return failed(cb.c_str(), nullptr);
        return 0;
    }
    fputs("usage: pixbuf_io read FILE | pixbuf_io save IN OUT PIXELS [KEY VALUE]...\n", stderr);
    return 2;
}
