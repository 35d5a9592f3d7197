// The module's saving entry points (io-ras-save.cpp).
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdio.h>

namespace raspixbuf {

// Both savers run the same encoder and differ only in where its chunks go.
gboolean save(FILE *file, GdkPixbuf *pixbuf, gchar **keys, gchar **values, GError **error);
// If the callback fails without setting an error, a general one is set.
gboolean saveToCallback(GdkPixbufSaveFunc callback, gpointer user, GdkPixbuf *pixbuf,
                        gchar **keys, gchar **values, GError **error);
// A null key gives false.
gboolean isSaveOptionSupported(const gchar *key);

}  // namespace raspixbuf
