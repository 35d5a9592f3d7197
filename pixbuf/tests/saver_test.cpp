// The module's saver through gdk-pixbuf's API (loaders cache of the build
// tree): it is offered as writable, and its failures come back as GErrors.
// That its bytes are rashost's is checked by rashost/tests/roundtrip.py.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// The caller owns the one reference returned and drops it with g_object_unref. The picture is 5 by
// 3, both odd, and 8 bits a sample is the only depth gdk-pixbuf takes.
GdkPixbuf *picture(bool alpha) {
    GdkPixbuf *p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, 5, 3);
    // A new pixbuf's pixels are uninitialised, so they are filled. The value reads as RRGGBBAA:
    // red 0x80, green 0x11, blue 0x22, alpha 0x80. The alpha is ignored when the pixbuf has none.
    // The three colours differ, so swapped channels would show in SavesWhatTheLoaderShows.
    gdk_pixbuf_fill(p, 0x80112280u);
    return p;
}

// Returns null when no format is named "ras". The formats belong to gdk-pixbuf, so the one found
// stays valid after the list's nodes are freed; each name is a copy and must be freed here.
GdkPixbufFormat *rasFormat() {
    GSList *formats = gdk_pixbuf_get_formats();
    GdkPixbufFormat *found = nullptr;
    for (GSList *f = formats; f; f = f->next) {
        gchar *name = gdk_pixbuf_format_get_name(static_cast<GdkPixbufFormat *>(f->data));
        if (std::string(name) == "ras") found = static_cast<GdkPixbufFormat *>(f->data);
        g_free(name);
    }
    g_slist_free(formats);
    return found;
}

TEST(PixbufSaver, OfferedAsWritable) {
    GdkPixbufFormat *f = rasFormat();
    ASSERT_NE(f, nullptr) << "no ras module in GDK_PIXBUF_MODULE_FILE";
    EXPECT_TRUE(gdk_pixbuf_format_is_writable(f));
    EXPECT_TRUE(gdk_pixbuf_format_is_save_option_supported(f, "encoding"));
    EXPECT_TRUE(gdk_pixbuf_format_is_save_option_supported(f, "alpha"));
    EXPECT_FALSE(gdk_pixbuf_format_is_save_option_supported(f, "quality"));
}

TEST(PixbufSaver, BadOptionsAreGErrors) {
    GdkPixbuf *p = picture(true);
    // The first two pairs give a known key a value the saver must refuse, the third a key it does
    // not know. Each message must name its key.
    const char *cases[][2] = {{"encoding", "RLE"}, {"alpha", "yes"}, {"depth", "8"}};
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c[0]) + "=" + c[1]);
        GError *error = nullptr;
        gchar *buffer = nullptr;
        gsize size = 0;
        EXPECT_FALSE(gdk_pixbuf_save_to_buffer(p, &buffer, &size, "ras", &error, c[0], c[1],
                                               nullptr));
        // An assertion that ends the test, since the message is read through this pointer just
        // below.
        ASSERT_NE(error, nullptr);
        EXPECT_TRUE(g_error_matches(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION));
        EXPECT_NE(std::string(error->message).find(c[0]), std::string::npos) << error->message;
        g_clear_error(&error);
    }
    g_object_unref(p);
}

// Refuses the first bytes offered and leaves the GError unset, so the error the test finds has to
// be made by the code that called it. The user data is the test's call counter.
gboolean refuse(const gchar *, gsize, GError **, gpointer calls) {
    ++*static_cast<int *>(calls);
    return FALSE;
}

TEST(PixbufSaver, CallbackFailureIsAGError) {
    GdkPixbuf *p = picture(false);
    for (const char *encoding : {"portable", "rle", "raw"}) {
        GError *error = nullptr;
        int calls = 0;
        EXPECT_FALSE(gdk_pixbuf_save_to_callback(p, refuse, &calls, "ras", &error, "encoding",
                                                 encoding, nullptr));
        // One call exactly: something was offered, and nothing more after the refusal, whichever
        // encoding is used.
        EXPECT_EQ(calls, 1);
        ASSERT_NE(error, nullptr) << encoding;
        EXPECT_TRUE(g_error_matches(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED));
        g_clear_error(&error);
    }
    g_object_unref(p);
}

TEST(PixbufSaver, UnwritableFileIsAGError) {
    GdkPixbuf *p = picture(false);
    GError *error = nullptr;
    EXPECT_FALSE(gdk_pixbuf_save(p, "/nonexistent-folder/x.ras", "ras", &error, nullptr));
    ASSERT_NE(error, nullptr);
    // Only the domain is checked: the failure is that of opening the file, not one of the saver's
    // own.
    EXPECT_EQ(error->domain, G_FILE_ERROR);
    g_clear_error(&error);
    g_object_unref(p);
}

TEST(PixbufSaver, SavesWhatTheLoaderShows) {
    for (bool alpha : {false, true}) {
        GdkPixbuf *p = picture(alpha);
        gchar *buffer = nullptr;
        gsize size = 0;
        GError *error = nullptr;
        ASSERT_TRUE(gdk_pixbuf_save_to_buffer(p, &buffer, &size, "ras", &error, "alpha",
                                              alpha ? "keep" : "drop", nullptr))
            << (error ? error->message : "");
        // The loader is chosen by name, so the test does not rest on recognising the format from
        // its first bytes.
        GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_type("ras", &error);
        ASSERT_NE(loader, nullptr);
        ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<guchar *>(buffer), size,
                                            &error));
        ASSERT_TRUE(gdk_pixbuf_loader_close(loader, &error));
        // Borrowed from the loader, as are the pixels read below, so the loader is released only
        // after the checks.
        GdkPixbuf *back = gdk_pixbuf_loader_get_pixbuf(loader);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(gdk_pixbuf_get_width(back), 5);
        EXPECT_EQ(gdk_pixbuf_get_height(back), 3);
        const guint8 *px = gdk_pixbuf_read_pixels(back);
        // The top left pixel starts with red, green and blue whether or not an alpha byte follows.
        EXPECT_EQ(px[0], 0x80);
        EXPECT_EQ(px[1], 0x11);
        EXPECT_EQ(px[2], 0x22);
        g_object_unref(loader);
        g_free(buffer);
        g_object_unref(p);
    }
}

}  // namespace
