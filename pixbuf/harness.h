// Drives the loader's own entry points (fill_vtable) the way an application
// does, with the write sizes and the answer to the size question drawn from
// the input; shared by the libFuzzer target and the test that replays its
// regressions.
//
// Input: [c] [sizes: c & 7 bytes] [scale byte, when c & 0x20] [file...]
//   each size byte s is a write of s + 1 bytes, cycled (none: one write of
//   the whole file); c & 0x08: the size question is answered 0 x 0 (only
//   the size is wanted); c & 0x10: stop_load after half the file; c & 0x20:
//   the answer is a smaller size, the width scaled by (s >> 4) + 1 and the
//   height by (s & 15) + 1 sixteenths, at least 1.
// Checks, aborting on a breach: prepared at most once and before any
// update; the pixbuf of the size answered when that is no larger; every
// updated area inside the pixbuf; no pixbuf once 0 x 0 was answered; a
// failing call sets a one-line error, a succeeding one none; after a load
// that succeeded with a pixbuf, every row was updated.  Pictures are held
// to kHarnessLimitMiB (RAS_PIXBUF_LIMIT_MIB), which callers set, so that a
// few header bytes cannot make the fuzzer allocate and paint the loader's
// full 1 GiB.  Memory errors and leaks are left to the sanitizers.
#pragma once

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" void fill_vtable(GdkPixbufModule *module);

namespace raspixbuf {

constexpr const char *kHarnessLimitMiB = "64";

struct HarnessState {
    bool zeroSize = false;
    int scale = -1;  // the scale byte, or -1
    int askedWidth = 0, askedHeight = 0, imageWidth = 0, imageHeight = 0;
    int prepared = 0;
    GdkPixbuf *pixbuf = nullptr;
    int width = 0, height = 0;
    std::vector<uint8_t> rowsUpdated;
};

inline void harnessCheck(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "pixbuf harness: %s\n", what);
        abort();
    }
}

inline void harnessError(gboolean result, GError *error) {
    if (result) {
        harnessCheck(error == nullptr, "a call succeeded with an error set");
        return;
    }
    harnessCheck(error != nullptr, "a call failed without an error");
    harnessCheck(error->message && *error->message && !strchr(error->message, '\n'),
                 "the error is not one line");
}

inline int harnessRun(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const uint8_t c = data[0];
    size_t nSizes = c & 7, nScale = (c & 0x20) ? 1 : 0;
    if (size < 1 + nSizes + nScale) return 0;
    const uint8_t *sizes = data + 1;
    const uint8_t *file = data + 1 + nSizes + nScale;
    size_t fileSize = size - 1 - nSizes - nScale;
    size_t stopAt = (c & 0x10) ? fileSize / 2 : fileSize;

    GdkPixbufModule module{};
    fill_vtable(&module);
    HarnessState st;
    st.zeroSize = c & 0x08;
    if (nScale) st.scale = data[1 + nSizes];
    auto sizeFunc = [](gint *w, gint *h, gpointer user) {
        auto *s = static_cast<HarnessState *>(user);
        harnessCheck(*w > 0 && *h > 0, "size question with an empty size");
        s->imageWidth = *w;
        s->imageHeight = *h;
        if (s->scale >= 0) {
            *w = std::max(1, int(int64_t(*w) * ((s->scale >> 4) + 1) / 16));
            *h = std::max(1, int(int64_t(*h) * ((s->scale & 15) + 1) / 16));
        }
        if (s->zeroSize) *w = *h = 0;
        s->askedWidth = *w;
        s->askedHeight = *h;
    };
    auto preparedFunc = [](GdkPixbuf *pixbuf, GdkPixbufAnimation *, gpointer user) {
        auto *s = static_cast<HarnessState *>(user);
        harnessCheck(!s->zeroSize, "a pixbuf after the size 0 x 0");
        harnessCheck(s->prepared++ == 0, "prepared twice");
        s->pixbuf = GDK_PIXBUF(g_object_ref(pixbuf));
        s->width = gdk_pixbuf_get_width(pixbuf);
        s->height = gdk_pixbuf_get_height(pixbuf);
        bool smaller = s->askedWidth <= s->imageWidth && s->askedHeight <= s->imageHeight;
        harnessCheck(s->width == (smaller ? s->askedWidth : s->imageWidth) &&
                         s->height == (smaller ? s->askedHeight : s->imageHeight),
                     "the pixbuf is not of the size answered");
        s->rowsUpdated.assign(size_t(s->height), 0);
    };
    auto updatedFunc = [](GdkPixbuf *pixbuf, int x, int y, int w, int h, gpointer user) {
        auto *s = static_cast<HarnessState *>(user);
        harnessCheck(s->prepared == 1 && pixbuf == s->pixbuf, "update before prepared");
        harnessCheck(x >= 0 && y >= 0 && w > 0 && h > 0 && x + w <= s->width &&
                         y + h <= s->height,
                     "updated area outside the pixbuf");
        for (int r = y; r < y + h; r++) s->rowsUpdated[size_t(r)] = 1;
    };

    GError *error = nullptr;
    gpointer ctx = module.begin_load(sizeFunc, preparedFunc, updatedFunc, &st, &error);
    harnessError(ctx != nullptr, error);
    if (!ctx) {
        g_clear_error(&error);
        return 0;
    }
    size_t pos = 0, k = 0;
    bool ok = true;
    while (pos < stopAt && ok) {
        size_t n = nSizes ? size_t(sizes[k++ % nSizes]) + 1 : stopAt - pos;
        if (n > stopAt - pos) n = stopAt - pos;
        ok = module.load_increment(ctx, file + pos, guint(n), &error);
        harnessError(ok, error);
        pos += n;
    }
    g_clear_error(&error);
    gboolean stopped = module.stop_load(ctx, &error);
    harnessError(stopped, error);
    if (ok && stopped && !st.zeroSize) harnessCheck(st.pixbuf != nullptr, "no pixbuf");
    if (ok && stopped && st.pixbuf)
        for (uint8_t r : st.rowsUpdated) harnessCheck(r, "a row never updated");
    g_clear_error(&error);
    if (st.pixbuf) g_object_unref(st.pixbuf);
    return 0;
}

}  // namespace raspixbuf
