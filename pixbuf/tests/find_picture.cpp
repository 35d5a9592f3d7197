// find_picture SCREEN PICTURE: prints "X Y" where PICTURE appears pixel for
// pixel (RGB) inside SCREEN, both loaded through gdk-pixbuf; exit status 1
// when it appears nowhere, 2 when either cannot be loaded.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstring>

namespace {

// Returns a pixbuf the caller owns, or null once the reason is on stderr; stdout is kept for the
// coordinates.
GdkPixbuf *load(const char *path) {
    GError *error = nullptr;
    GdkPixbuf *p = gdk_pixbuf_new_from_file(path, &error);
    if (!p) {
        fprintf(stderr, "find_picture: %s: %s\n", path, error ? error->message : "no picture");
        g_clear_error(&error);
    }
    return p;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        fputs("usage: find_picture SCREEN PICTURE\n", stderr);
        return 2;
    }
    // Both are loaded before either is checked, so two bad files give two messages.
    GdkPixbuf *screen = load(argv[1]), *pic = load(argv[2]);
    if (!screen || !pic) return 2;
    int sw = gdk_pixbuf_get_width(screen), sh = gdk_pixbuf_get_height(screen);
    int pw = gdk_pixbuf_get_width(pic), ph = gdk_pixbuf_get_height(pic);
    int sn = gdk_pixbuf_get_n_channels(screen), pn = gdk_pixbuf_get_n_channels(pic);
    // Rows may be padded, so the stride, not width times channels, leads from one row to the next.
    int ss = gdk_pixbuf_get_rowstride(screen), ps = gdk_pixbuf_get_rowstride(pic);
    const guchar *s = gdk_pixbuf_read_pixels(screen), *p = gdk_pixbuf_read_pixels(pic);
    // Compares one row of the picture with the screen at offset (x, y). It goes pixel by pixel
    // because the channel counts may differ, and looks at three bytes, so alpha is ignored.
    auto rowMatches = [&](int x, int y, int row) {
        const guchar *a = s + size_t(y + row) * size_t(ss) + size_t(x) * size_t(sn);
        const guchar *b = p + size_t(row) * size_t(ps);
        for (int i = 0; i < pw; i++)
            if (memcmp(a + i * sn, b + i * pn, 3) != 0) return false;
        return true;
    };
    // A picture 30 high in a screen 100 high is tried at y 0 to 70; a larger one is never tried.
    // The topmost match wins, then the leftmost.
    for (int y = 0; y + ph <= sh; y++)
        for (int x = 0; x + pw <= sw; x++) {
            int row = 0;
            while (row < ph && rowMatches(x, y, row)) row++;
            if (row == ph) {
                printf("%d %d\n", x, y);
                return 0;
            }
        }
    fprintf(stderr, "find_picture: %s does not appear in %s\n", argv[2], argv[1]);
    return 1;
}
