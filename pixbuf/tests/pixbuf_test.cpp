// The loader module through gdk-pixbuf's own API (the loaders cache of the
// build tree, GDK_PIXBUF_MODULE_FILE), every picture compared pixel for pixel
// with `rashost convert IN OUT.ppm`, the reference host.
#include "pixbuf/harness.h"  // first: it asks for the module interface

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "host/core/decode_context.h"
#include "host/core/driver.h"
#include "host/core/live_recorder.h"
#include "host/core/tests/box_reference.h"
#include "host/system/files.h"
#include "host/system/loader.h"

namespace fs = std::filesystem;

// GLib locks with futexes of its own, which ThreadSanitizer does not see, so
// the memory GLib itself allocates, moves and frees for objects shared
// between threads (its type system, signal tables) would be reported.  Only
// the calls GLib and gdk-pixbuf make directly are left out; every access
// made by the loader's code is still checked, whoever called it.
extern "C" const char *__tsan_default_suppressions() {
    return "called_from_lib:libglib-2.0.so.0\n"
           "called_from_lib:libgobject-2.0.so.0\n"
           "called_from_lib:libgmodule-2.0.so.0\n"
           "called_from_lib:libgdk_pixbuf-2.0.so.0\n";
}

namespace {

using Bytes = std::vector<uint8_t>;

struct Picture {
    bool ok = false;
    std::string error;
    int width = 0, height = 0;
    Bytes rgb;  // rows of 3 * width bytes

    bool operator==(const Picture &o) const {
        return ok == o.ok && (!ok || (width == o.width && height == o.height && rgb == o.rgb));
    }
};

std::string describe(const Picture &p) {
    if (!p.ok) return "error: " + p.error;
    return std::to_string(p.width) + " x " + std::to_string(p.height);
}

// Where two pictures first differ, for the failure message.
std::string difference(const Picture &a, const Picture &b) {
    if (a.ok != b.ok || a.width != b.width || a.height != b.height)
        return describe(a) + " against " + describe(b);
    for (size_t i = 0; i < a.rgb.size(); i++)
        if (a.rgb[i] != b.rgb[i]) {
            size_t px = i / 3;
            return "pixel (" + std::to_string(px % size_t(a.width)) + ", " +
                   std::to_string(px / size_t(a.width)) + ") differs";
        }
    return "same";
}

Picture fromPixbuf(GdkPixbuf *pixbuf) {
    Picture p;
    p.ok = true;
    p.width = gdk_pixbuf_get_width(pixbuf);
    p.height = gdk_pixbuf_get_height(pixbuf);
    EXPECT_EQ(gdk_pixbuf_get_n_channels(pixbuf), 3);
    const guchar *px = gdk_pixbuf_read_pixels(pixbuf);
    size_t stride = size_t(gdk_pixbuf_get_rowstride(pixbuf));
    for (int y = 0; y < p.height; y++)
        p.rgb.insert(p.rgb.end(), px + size_t(y) * stride, px + size_t(y) * stride + 3 * size_t(p.width));
    return p;
}

Bytes readBytes(const std::string &path) {
    Bytes b;
    ras::Status read = ras::readFileBytes(path, b);
    EXPECT_TRUE(read.ok()) << read.message().detail[0];
    return b;
}

void writeBytes(const std::string &path, const Bytes &b) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

std::string workDir() {
    std::string dir = std::string(RAS_PIXBUF_WORK) + "/" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir);
    return dir;
}

// rashost convert IN OUT.ppm; a picture for status 0, and for 6 (written,
// but the data ended early).
Picture rashostPicture(const std::string &in, const std::string &dir) {
    std::string out = dir + "/ref.ppm";
    std::string cmd = std::string("'") + RASHOST_PATH + "' convert '" + in + "' '" + out +
                      "' 2>/dev/null";
    int status = system(cmd.c_str());
    Picture p;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code != 0 && code != 6) {
        p.error = "rashost exit status " + std::to_string(code);
        return p;
    }
    Bytes b = readBytes(out);
    fs::remove(out);
    int maxval = 0, n = 0;
    if (sscanf(reinterpret_cast<const char *>(b.data()), "P6 %d %d %d%n", &p.width, &p.height,
               &maxval, &n) != 3 || maxval != 255) {
        p.error = "rashost wrote no PPM";
        return p;
    }
    size_t at = size_t(n) + 1;
    p.rgb.assign(b.begin() + ptrdiff_t(at), b.end());
    p.ok = p.rgb.size() == size_t(p.width) * size_t(p.height) * 3;
    return p;
}

Picture newFromFile(const std::string &path) {
    GError *error = nullptr;
    GdkPixbuf *pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
    Picture p;
    if (pixbuf) {
        p = fromPixbuf(pixbuf);
        g_object_unref(pixbuf);
    } else {
        p.error = error ? error->message : "no error";
    }
    g_clear_error(&error);
    return p;
}

// For each complete line of the image (up to its height), the number of
// file bytes the filter needs before it delivers the line: the position of a
// file that places one byte per read when the line arrives.
std::vector<uint64_t> lineEnds(const Bytes &file) {
    static ras::Filter filter;
    if (!filter.loaded()) {
        EXPECT_TRUE(filter.load(RAS_FILTER_PATH)) << filter.status().message().detail[0];
    }
    ras::MemFile mf(file);
    // The header and each colour array whole (the filter does not repeat a
    // short read of those), then the image data one byte per read.
    int32_t mapLength = file.size() >= 32 ? int32_t(uint32_t(file[28]) << 24 | uint32_t(file[29]) << 16 |
                                                    uint32_t(file[30]) << 8 | file[31])
                                          : 0;
    mf.readCaps.assign(file.size() + 8, 1);
    for (int i = 0; i < (mapLength > 0 ? 4 : 1); i++) mf.readCaps[size_t(i)] = 65535;
    mf.logReads = false;
    ras::LiveRecorder rec;
    std::vector<uint64_t> ends;
    uint64_t pending = 0;
    uint32_t height = 0;
    rec.onEvent = [&](const ras::Event &e) {
        if (e.id == RtnImageInfo) height = reinterpret_cast<const ImageInfo *>(e.bytes.data())->imageHeight;
        if (e.id == RtnScanLine) pending = mf.pos;
        if (e.isBreak(BreakScanLine) && ends.size() < height) ends.push_back(pending);
    };
    ras::Stream s(filter.rtns(), mf.handle(), rec);
    EXPECT_TRUE(s.alloc());
    rec.registerLive(filter.rtns(), s.proc());
    s.open();
    s.section();
    if (!s.fileEnded()) s.readToEnd(size_t(1) << 30);
    return ends;
}

struct Progress {
    std::vector<uint8_t> rows;  // rows reported by area-updated
    size_t covered = 0;         // rows 0 .. covered-1 all reported
    int prepared = 0;
    bool outside = false;
};

void onPrepared(GdkPixbufLoader *, gpointer user) { static_cast<Progress *>(user)->prepared++; }

void onUpdated(GdkPixbufLoader *loader, gint x, gint y, gint w, gint h, gpointer user) {
    auto *p = static_cast<Progress *>(user);
    GdkPixbuf *pb = gdk_pixbuf_loader_get_pixbuf(loader);
    if (!pb || x != 0 || w != gdk_pixbuf_get_width(pb) || y < 0 ||
        y + h > gdk_pixbuf_get_height(pb)) {
        p->outside = true;
        return;
    }
    if (p->rows.empty()) p->rows.assign(size_t(gdk_pixbuf_get_height(pb)), 0);
    for (int r = y; r < y + h; r++) p->rows[size_t(r)] = 1;
    while (p->covered < p->rows.size() && p->rows[p->covered]) p->covered++;
}

// Feeds the file to a GdkPixbufLoader in writes of `chunk` bytes.  With
// `ends`, checks after each write that the rows reported cover every line
// whose bytes are in; *late names the first write where they do not.
// With `askWidth` and `askHeight`, asks for that size once the image's is
// known (gdk_pixbuf_loader_set_size).
Picture loadInWrites(const Bytes &file, size_t chunk, const std::vector<uint64_t> *ends,
                     std::string *late, int askWidth = 0, int askHeight = 0) {
    GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_type("ras", nullptr);
    EXPECT_NE(loader, nullptr);
    Progress progress;
    int ask[2] = {askWidth, askHeight};
    if (askWidth > 0)
        g_signal_connect(loader, "size-prepared",
                         G_CALLBACK(+[](GdkPixbufLoader *l, gint, gint, gpointer user) {
                             auto *a = static_cast<int *>(user);
                             gdk_pixbuf_loader_set_size(l, a[0], a[1]);
                         }),
                         ask);
    g_signal_connect(loader, "area-prepared", G_CALLBACK(onPrepared), &progress);
    g_signal_connect(loader, "area-updated", G_CALLBACK(onUpdated), &progress);
    GError *error = nullptr;
    bool ok = true;
    size_t linesIn = 0;
    for (size_t pos = 0; pos < file.size() && ok; pos += chunk) {
        size_t n = std::min(chunk, file.size() - pos);
        ok = gdk_pixbuf_loader_write(loader, file.data() + pos, n, &error);
        if (!ends || !ok) continue;
        while (linesIn < ends->size() && (*ends)[linesIn] <= pos + n) linesIn++;
        // Scaled, the target rows those lines complete.
        size_t due = linesIn;
        if (askHeight > 0) {
            uint32_t height = uint32_t(file[8]) << 24 | uint32_t(file[9]) << 16 |
                              uint32_t(file[10]) << 8 | file[11];
            due = size_t(uint64_t(linesIn) * uint64_t(askHeight) / height);
        }
        if (progress.covered < due && late && late->empty())
            *late = "after " + std::to_string(pos + n) + " bytes " +
                    std::to_string(progress.covered) + " rows shown of " +
                    std::to_string(due) + " due";
    }
    Picture p;
    if (!gdk_pixbuf_loader_close(loader, ok ? &error : nullptr)) ok = false;
    GdkPixbuf *pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (ok && pixbuf) {
        p = fromPixbuf(pixbuf);
        EXPECT_EQ(progress.prepared, 1);
        EXPECT_FALSE(progress.outside);
        EXPECT_EQ(progress.covered, size_t(p.height)) << "not every row was reported";
    } else {
        p.error = error ? error->message : "no pixbuf";
    }
    g_clear_error(&error);
    g_object_unref(loader);
    return p;
}

Bytes header(int32_t w, int32_t h, int32_t depth, int32_t type, int32_t mapLength) {
    Bytes b;
    for (int32_t v : {int32_t(0x59a66a95), w, h, depth, 0, type, mapLength > 0 ? 1 : 0, mapLength})
        for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(uint32_t(v) >> s));
    return b;
}

// Byte-encoded data dense in escapes: each line mixes a literal 0x80 (80
// 00), short and long runs, and runs that cross into the next line.
Bytes escapeDense(int32_t w, int32_t h, int32_t depth) {
    int32_t bytes = (w * depth + 7) / 8;
    int32_t line = (bytes + 1) / 2 * 2;
    Bytes b = header(w, h, depth, 2, depth == 8 ? 768 : 0);
    if (depth == 8)
        for (int c = 0; c < 3; c++)
            for (int i = 0; i < 256; i++) b.push_back(uint8_t(i * (c + 1) * 37));
    size_t total = size_t(line) * size_t(h), made = 0;
    uint32_t seed = 7;
    while (made < total) {
        seed = seed * 1103515245u + 12345u;
        switch ((seed >> 16) % 4) {
        case 0: b.insert(b.end(), {0x80, 0x00}); made += 1; break;
        case 1: b.push_back(uint8_t(seed >> 8) & 0x7f); made += 1; break;
        case 2: b.insert(b.end(), {0x80, 0x01, uint8_t(seed >> 24)}); made += 2; break;
        default: {
            uint8_t n = uint8_t((seed >> 20) % 200);
            b.insert(b.end(), {0x80, n, 0x80});
            made += size_t(n) + 1;
        }
        }
    }
    return b;
}

// Every file the comparisons run on: the samples, the differential corpus,
// escape-dense byte-encoded files, and samples cut short or with bytes after
// their data.
std::vector<std::string> testFiles() {
    std::vector<std::string> files;
    auto addDir = [&](const std::string &dir) {
        std::vector<std::string> found;
        for (const auto &e : fs::directory_iterator(dir))
            if (e.path().extension() == ".ras") found.push_back(e.path().string());
        std::sort(found.begin(), found.end());
        EXPECT_FALSE(found.empty()) << "no .ras files in " << dir;
        files.insert(files.end(), found.begin(), found.end());
    };
    addDir(RAS_SAMPLES_DIR);
    EXPECT_TRUE(fs::is_directory(RAS_PIXBUF_CORPUS)) << "no differential corpus";
    if (fs::is_directory(RAS_PIXBUF_CORPUS)) addDir(RAS_PIXBUF_CORPUS);

    // In the test's own directory: ctest runs each test in a process of
    // its own, in parallel, and a file rewritten while another process reads
    // it would be seen cut short.
    std::string dir = workDir() + "/files";
    fs::create_directories(dir);
    auto add = [&](const std::string &name, const Bytes &b) {
        writeBytes(dir + "/" + name, b);
        files.push_back(dir + "/" + name);
    };
    add("escapes-8.ras", escapeDense(301, 17, 8));
    add("escapes-24.ras", escapeDense(45, 9, 24));
    add("escapes-1.ras", escapeDense(1025, 6, 1));
    std::vector<std::string> samples;
    for (const auto &e : fs::directory_iterator(RAS_SAMPLES_DIR))
        if (e.path().extension() == ".ras") samples.push_back(e.path().string());
    std::sort(samples.begin(), samples.end());
    for (const std::string &s : samples) {
        Bytes b = readBytes(s);
        std::string stem = fs::path(s).stem().string();
        size_t mapBytes = size_t(b[28]) << 24 | size_t(b[29]) << 16 | size_t(b[30]) << 8 | b[31];
        size_t data = 32 + mapBytes;
        add(stem + "-cut-half.ras", Bytes(b.begin(), b.begin() + ptrdiff_t(data + (b.size() - data) / 2)));
        add(stem + "-cut-last.ras", Bytes(b.begin(), b.end() - 1));
        add(stem + "-cut-data.ras", Bytes(b.begin(), b.begin() + ptrdiff_t(data)));
        add(stem + "-cut-header.ras", Bytes(b.begin(), b.begin() + 20));
        if (mapBytes > 0)
            add(stem + "-cut-map.ras", Bytes(b.begin(), b.begin() + ptrdiff_t(32 + mapBytes / 2)));
        Bytes longer = b;
        longer.insert(longer.end(), 300, 0xAB);
        add(stem + "-trailing.ras", longer);
    }
    return files;
}

const std::vector<std::string> &allFiles() {
    static std::vector<std::string> files = testFiles();
    return files;
}

TEST(PixbufLoader, NewFromFileMatchesRashost) {
    std::string dir = workDir();
    size_t compared = 0;
    for (const std::string &f : allFiles()) {
        // Where rashost refuses a file (a header or colour map cut short),
        // the loader gives no picture either.
        Picture ref = rashostPicture(f, dir);
        bool refused = f.find("-cut-header") != std::string::npos ||
                       f.find("-cut-map") != std::string::npos;
        EXPECT_EQ(ref.ok, !refused) << f << ": " << ref.error;
        Picture got = newFromFile(f);
        EXPECT_TRUE(got == ref) << f << ": " << difference(got, ref);
        compared++;
    }
    EXPECT_GT(compared, 150u);
}

// Writes of 1, 7, 128, 129 and 65536 bytes: after each write every line
// whose bytes are in has been shown, and the picture is rashost's.
TEST(PixbufLoader, WritesShowEachLineOnceItsBytesAreIn) {
    std::string dir = workDir();
    for (const std::string &f : allFiles()) {
        Bytes file = readBytes(f);
        Picture ref = rashostPicture(f, dir);
        std::vector<uint64_t> ends = lineEnds(file);
        if (ref.ok && f.find("-cut-") == std::string::npos) {
            EXPECT_EQ(ends.size(), size_t(ref.height)) << f << ": lines of the whole file";
        }
        for (size_t chunk : {1, 7, 128, 129, 65536}) {
            if (chunk == 1 && file.size() > 40000) continue;
            std::string late;
            Picture got = loadInWrites(file, chunk, &ends, &late);
            EXPECT_TRUE(got == ref) << f << " in writes of " << chunk << ": " << difference(got, ref);
            EXPECT_EQ(late, "") << f << " in writes of " << chunk;
        }
    }
}

TEST(PixbufLoader, FileInfoGivesTheSizeWithoutDecoding) {
    std::string dir = workDir();
    for (const auto &e : fs::directory_iterator(RAS_SAMPLES_DIR)) {
        if (e.path().extension() != ".ras") continue;
        std::string f = e.path().string();
        Picture ref = rashostPicture(f, dir);
        int w = 0, h = 0;
        GdkPixbufFormat *format = gdk_pixbuf_get_file_info(f.c_str(), &w, &h);
        ASSERT_NE(format, nullptr) << f;
        gchar *name = gdk_pixbuf_format_get_name(format);
        EXPECT_STREQ(name, "ras");
        g_free(name);
        EXPECT_EQ(w, ref.width) << f;
        EXPECT_EQ(h, ref.height) << f;
    }
    // Asked for 0 x 0 once the size is known, the loader prepares no pixbuf.
    Bytes file = readBytes(std::string(RAS_SAMPLES_DIR) + "/colour-std.ras");
    GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_type("ras", nullptr);
    Progress progress;
    g_signal_connect(loader, "size-prepared",
                     G_CALLBACK(+[](GdkPixbufLoader *l, gint, gint, gpointer) {
                         gdk_pixbuf_loader_set_size(l, 0, 0);
                     }),
                     nullptr);
    g_signal_connect(loader, "area-prepared", G_CALLBACK(onPrepared), &progress);
    g_signal_connect(loader, "area-updated", G_CALLBACK(onUpdated), &progress);
    for (size_t pos = 0; pos < file.size(); pos += 100)
        EXPECT_TRUE(gdk_pixbuf_loader_write(loader, file.data() + pos,
                                            std::min<size_t>(100, file.size() - pos), nullptr));
    gdk_pixbuf_loader_close(loader, nullptr);
    EXPECT_EQ(progress.prepared, 0);
    EXPECT_TRUE(progress.rows.empty());
    g_object_unref(loader);

    // The format as gdk-pixbuf lists it.
    GSList *formats = gdk_pixbuf_get_formats();
    bool found = false;
    for (GSList *l = formats; l; l = l->next) {
        auto *fmt = static_cast<GdkPixbufFormat *>(l->data);
        gchar *n = gdk_pixbuf_format_get_name(fmt);
        if (strcmp(n, "ras") == 0) {
            found = true;
            gchar **mimes = gdk_pixbuf_format_get_mime_types(fmt);
            gchar **exts = gdk_pixbuf_format_get_extensions(fmt);
            gchar *m = g_strjoinv(" ", mimes), *x = g_strjoinv(" ", exts);
            EXPECT_STREQ(m, "image/x-sun-raster image/x-cmu-raster");
            EXPECT_STREQ(x, "ras sun rs im1 im8 im24 im32");
            EXPECT_TRUE(gdk_pixbuf_format_is_writable(fmt));  // io-ras-save.cpp
            g_free(m);
            g_free(x);
            g_strfreev(mimes);
            g_strfreev(exts);
        }
        g_free(n);
    }
    g_slist_free(formats);
    EXPECT_TRUE(found);
}

// A load's outcome as the edge-case manifest states it: the GError message,
// or the picture's size and its notes (the ras::notes option).
struct Outcome {
    Picture picture;
    std::string notes;  // "-" for none
};

Outcome outcomeOf(GdkPixbuf *pixbuf, const std::string &error) {
    Outcome o;
    if (!pixbuf) {
        o.picture.error = error;
        o.notes = "-";
        return o;
    }
    o.picture = fromPixbuf(pixbuf);
    const gchar *notes = gdk_pixbuf_get_option(pixbuf, "ras::notes");
    o.notes = notes ? notes : "-";
    return o;
}

// Through a GdkPixbufLoader in writes of `chunk` bytes.
Outcome loadOutcome(const Bytes &file, size_t chunk) {
    GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_type("ras", nullptr);
    GError *error = nullptr;
    bool ok = true;
    for (size_t pos = 0; pos < file.size() && ok; pos += chunk)
        ok = gdk_pixbuf_loader_write(loader, file.data() + pos, std::min(chunk, file.size() - pos),
                                     &error);
    if (!gdk_pixbuf_loader_close(loader, ok ? &error : nullptr)) ok = false;
    Outcome o = outcomeOf(ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr,
                          error ? error->message : "no error");
    g_clear_error(&error);
    g_object_unref(loader);
    return o;
}

// Every case of the shared edge-case manifest (tests/edge/manifest.tsv),
// through gdk_pixbuf_new_from_file and in writes of 1 and 7 bytes: refused
// with rashost's sentence word for word (gdk_pixbuf_new_from_file puts the
// file's name before it), or the picture of the size stated with the notes
// stated, joined by newlines, and rashost's pixels.
TEST(PixbufLoader, EdgeCasesOfTheManifest) {
    std::string dir = workDir();
    std::string cmd = std::string("'") + RAS_EDGE_PATH + "' '" + RAS_EDGE_MANIFEST + "' '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    std::ifstream manifest(RAS_EDGE_MANIFEST);
    std::string line;
    size_t cases = 0;
    while (std::getline(manifest, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> col;
        for (size_t from = 0;;) {
            size_t tab = line.find('\t', from);
            col.push_back(line.substr(from, tab == std::string::npos ? tab : tab - from));
            if (tab == std::string::npos) break;
            from = tab + 1;
        }
        ASSERT_EQ(col.size(), 5u) << line;
        const std::string &name = col[0], &outcome = col[2], &size = col[3];
        std::string message = col[4];
        for (size_t at; (at = message.find(" | ")) != std::string::npos;) message.replace(at, 3, "\n");
        std::string path = dir + "/" + name + ".ras";
        Bytes file = readBytes(path);
        Picture ref = rashostPicture(path, dir);
        cases++;

        GError *error = nullptr;
        GdkPixbuf *pb = gdk_pixbuf_new_from_file(path.c_str(), &error);
        Outcome fromFile = outcomeOf(pb, error ? error->message : "");
        if (pb) g_object_unref(pb);
        g_clear_error(&error);
        // gdk_pixbuf_new_from_file picks the loader itself: a file without
        // the magic number goes to ours by its name only when no other
        // format claims its bytes (an empty file, a PNG renamed .ras).
        const bool ours = file.size() >= 4 && file[0] == 0x59 && file[1] == 0xa6;
        for (size_t chunk : {size_t(0), size_t(1), size_t(7)}) {
            if (chunk == 1 && file.size() > 40000) continue;
            if (chunk == 0 && !ours) continue;
            std::string what = name + (chunk ? " in writes of " + std::to_string(chunk) : " from the file");
            Outcome got = chunk ? loadOutcome(file, chunk) : fromFile;
            if (outcome == "refused") {
                EXPECT_FALSE(got.picture.ok) << what;
                std::string want = chunk ? message : "“" + path + "”: " + message;
                EXPECT_TRUE(got.picture.error.size() >= want.size() &&
                            got.picture.error.compare(got.picture.error.size() - want.size(),
                                                      want.size(), want) == 0)
                    << what << ": " << got.picture.error;
                continue;
            }
            ASSERT_TRUE(got.picture.ok) << what << ": " << got.picture.error;
            EXPECT_EQ(std::to_string(got.picture.width) + "x" + std::to_string(got.picture.height), size) << what;
            EXPECT_EQ(got.notes, message) << what;
            EXPECT_TRUE(got.picture == ref) << what << ": " << difference(got.picture, ref);
        }
    }
    EXPECT_GE(cases, 34u);
}

// What the loader refuses beyond the manifest's cases: a header the filter
// refuses for its line length, and plain image data beyond 2 GiB.
TEST(PixbufLoader, LoaderRefusals) {
    auto withData = [](Bytes b, size_t n) {
        b.resize(b.size() + n, 0x11);
        return b;
    };
    struct Case {
        const char *name;
        Bytes file;
        const char *reason;
    } cases[] = {
        {"line-too-long", withData(header(30000, 2, 24, 1, 0), 8),
         "a line of 90,000 bytes, more than the 65,532 a line may hold"},
        {"beyond-2-GiB", withData(header(21844, 40000, 24, 1, 0), 1000),
         "the image data reaches beyond 2 GiB, which the filter cannot address"},
    };
    for (const Case &c : cases)
        for (size_t chunk : {size_t(1), size_t(7), size_t(4096)}) {
            Outcome got = loadOutcome(c.file, chunk);
            EXPECT_FALSE(got.picture.ok) << c.name;
            EXPECT_EQ(got.picture.error, c.reason) << c.name << " in writes of " << chunk;
        }
}

// 32-bit files with the pad byte first or last, type 1 (blue, green, red)
// and type 3 (red, green, blue), the pad constant or varying: the loader
// paints with the pad first while it decodes and repaints when the whole
// image puts it last.  Expected: the true colours, except for a varying
// byte in the last place, which the rule takes for colour (pad first).
TEST(PixbufLoader, PadByteOfThirtyTwoBitImages) {
    const int32_t w = 13, h = 6;
    for (bool padLast : {false, true})
        for (int32_t type : {1, 3})
            for (bool padVaries : {false, true}) {
                Bytes file = header(w, h, 32, type, 0);
                Picture want;
                want.ok = true;
                want.width = w;
                want.height = h;
                for (int32_t y = 0; y < h; y++)
                    for (int32_t x = 0; x < w; x++) {
                        uint8_t r = uint8_t(x * 19 + y), g = uint8_t(y * 41 + x * 3), b = uint8_t(x * y * 7 + 5);
                        uint8_t pad = padVaries ? uint8_t(x * 29 + y * 11) : 0;
                        uint8_t c[3] = {type == 3 ? r : b, g, type == 3 ? b : r};
                        if (padLast)
                            file.insert(file.end(), {c[0], c[1], c[2], pad});
                        else
                            file.insert(file.end(), {pad, c[0], c[1], c[2]});
                        if (padLast && padVaries) {
                            // Read as pad first: the colour bytes are 1 to 3.
                            uint8_t q[3] = {c[1], c[2], pad};
                            want.rgb.insert(want.rgb.end(), {type == 3 ? q[0] : q[2], q[1], type == 3 ? q[2] : q[0]});
                        } else {
                            want.rgb.insert(want.rgb.end(), {r, g, b});
                        }
                    }
                std::string name = std::string(padLast ? "last" : "first") + "-type" +
                                   std::to_string(type) + (padVaries ? "-varying" : "-constant");
                for (size_t chunk : {size_t(5), size_t(65536)}) {
                    Picture got = loadInWrites(file, chunk, nullptr, nullptr);
                    EXPECT_TRUE(got == want) << name << " in writes of " << chunk << ": " << difference(got, want);
                }
                std::string path = workDir() + "/" + name + ".ras";
                writeBytes(path, file);
                Picture ref = rashostPicture(path, workDir());
                EXPECT_TRUE(ref == want) << name << ": rashost gives " << difference(ref, want);
            }
}

// Loads in several threads at once (the module says it is thread-safe),
// each giving the picture of a load alone.
TEST(PixbufLoader, ConcurrentLoadsGiveTheSamePictures) {
    std::vector<std::string> files;
    for (const std::string &f : allFiles())
        if (files.size() < 60) files.push_back(f);
    std::vector<Bytes> data;
    std::vector<Picture> alone;
    for (const std::string &f : files) {
        data.push_back(readBytes(f));
        alone.push_back(loadInWrites(data.back(), 129, nullptr, nullptr));
    }
    std::vector<std::thread> threads;
    std::vector<int> mismatches(6, 0);
    for (int t = 0; t < 6; t++)
        threads.emplace_back([&, t] {
            for (size_t i = 0; i < data.size(); i++) {
                size_t k = (i + size_t(t) * 7) % data.size();
                if (!(loadInWrites(data[k], size_t(7 + 61 * t), nullptr, nullptr) == alone[k]))
                    mismatches[size_t(t)]++;
            }
        });
    for (auto &th : threads) th.join();
    for (int m : mismatches) EXPECT_EQ(m, 0);
}

// ---- Scaling while decoding ------------------------------------------------

// The full picture reduced by the box reference (the scaler's definition).
Picture boxReduced(const Picture &full, int w, int h) {
    Picture p;
    p.ok = true;
    p.width = w;
    p.height = h;
    p.rgb = rastest::boxReduce(full.rgb.data(), uint32_t(full.width), uint32_t(full.height), 3,
                               uint32_t(w), uint32_t(h));
    return p;
}

// The mean difference per channel between `got` and gdk-pixbuf's own
// bilinear scaling of the full picture to got's size.
double meanFromBilinear(const Picture &full, const Picture &got) {
    GdkPixbuf *src = gdk_pixbuf_new_from_data(full.rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8,
                                              full.width, full.height, 3 * full.width, nullptr,
                                              nullptr);
    GdkPixbuf *scaled = gdk_pixbuf_scale_simple(src, got.width, got.height, GDK_INTERP_BILINEAR);
    Picture want = fromPixbuf(scaled);
    g_object_unref(scaled);
    g_object_unref(src);
    double sum = 0;
    for (size_t i = 0; i < got.rgb.size(); i++) sum += std::abs(int(got.rgb[i]) - int(want.rgb[i]));
    return got.rgb.empty() ? 0 : sum / double(got.rgb.size());
}

// How close a scaled picture must come to gdk-pixbuf's bilinear scaling of
// the full picture, as a mean per channel: thumbnails look the same whoever
// scaled them.  It holds where gdk-pixbuf's own result is an average:
// beyond about 1024 source pixels to a target pixel, the rounding of its
// many filter weights leaves it far from one (a gray 1023 x 2 picture of
// mean 63.9 becomes 91), and the box reduction alone is checked.
constexpr double kBilinearTolerance = 2.0;
constexpr uint64_t kBilinearMostPixels = 1024;

// Checks a picture made at a smaller size against the full one: exactly the
// box reduction, and within the tolerance of gdk-pixbuf's bilinear one.  A
// size that is not smaller on both sides is scaled by gdk-pixbuf itself:
// only the tolerance then.  Returns the mean difference.
double expectScaled(const Picture &full, const Picture &got, const std::string &what) {
    EXPECT_TRUE(got.ok) << what << ": " << got.error;
    if (!got.ok || !full.ok) return 0;
    if (got.width <= full.width && got.height <= full.height) {
        Picture want = boxReduced(full, got.width, got.height);
        EXPECT_TRUE(got == want) << what << ": " << difference(got, want);
    }
    if (uint64_t(full.width) * uint64_t(full.height) >
        kBilinearMostPixels * uint64_t(got.width) * uint64_t(got.height))
        return 0;
    double mean = meanFromBilinear(full, got);
    EXPECT_LE(mean, kBilinearTolerance) << what << " against gdk-pixbuf's bilinear scaling";
    return mean;
}

// The size gdk-pixbuf gives a w x h image fitted into box x box: aspect kept,
// the long side box, the other within a pixel of the exact ratio.
void expectFitted(const Picture &got, const Picture &full, int box, const std::string &what) {
    double exact = full.width >= full.height ? double(box) * full.height / full.width
                                             : double(box) * full.width / full.height;
    int longSide = std::max(got.width, got.height), shortSide = std::min(got.width, got.height);
    EXPECT_EQ(longSide, box) << what;
    EXPECT_LE(std::abs(shortSide - exact), 1.0) << what << ": " << describe(got);
}

// gdk_pixbuf_new_from_file_at_size and a loader asked for a smaller size in
// small writes (set_size, as the thumbnailers do): the pixbuf has the size
// asked for, every row is shown as it comes (gdk-pixbuf holds back the
// updates of a pixbuf it must scale again), and the picture is the full one
// reduced.
TEST(PixbufLoader, SmallerSizesAreScaledWhileDecoding) {
    std::string dir = workDir();
    double worst = 0;
    size_t scaled = 0;
    for (const std::string &f : allFiles()) {
        Picture full = rashostPicture(f, dir);
        if (!full.ok) continue;
        for (int box : {16, 5, 1}) {
            GError *error = nullptr;
            GdkPixbuf *pb = gdk_pixbuf_new_from_file_at_size(f.c_str(), box, box, &error);
            ASSERT_NE(pb, nullptr) << f << ": " << (error ? error->message : "");
            Picture got = fromPixbuf(pb);
            g_object_unref(pb);
            std::string what = f + " at size " + std::to_string(box);
            expectFitted(got, full, box, what);
            worst = std::max(worst, expectScaled(full, got, what));
        }
        Bytes file = readBytes(f);
        std::vector<uint64_t> ends = lineEnds(file);
        int w = std::max(1, full.width * 2 / 3), h = std::max(1, full.height / 3);
        for (size_t chunk : {size_t(7), size_t(65536)}) {
            std::string late;
            Picture got = loadInWrites(file, chunk, &ends, &late, w, h);
            std::string what = f + " set to " + std::to_string(w) + " x " + std::to_string(h) +
                               " in writes of " + std::to_string(chunk);
            EXPECT_EQ(late, "") << what;
            EXPECT_EQ(got.width, w) << what;
            EXPECT_EQ(got.height, h) << what;
            expectScaled(full, got, what);
            scaled++;
        }
    }
    EXPECT_GT(scaled, 300u);
    printf("largest mean difference from gdk-pixbuf's bilinear scaling: %.2f\n", worst);
}

// gdk-pixbuf-thumbnailer, the file manager's thumbnailer, on every sample
// and corpus file and on a larger picture: a thumbnail of the right size,
// the full picture reduced.  The thumbnailer is a program of the system,
// which cannot load a module built with a sanitizer.
TEST(PixbufLoader, ThumbnailerScalesWhileDecoding) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "gdk-pixbuf-thumbnailer cannot load a sanitized module";
#endif
    std::string dir = workDir();
    std::vector<std::string> files;
    for (const std::string &f : allFiles())
        if (f.find("/files/") == std::string::npos) files.push_back(f);
    // A photograph-like 1500 x 1000 picture: smooth gradients and a sharp edge.
    Bytes big = header(1500, 1000, 24, 1, 0);
    for (int y = 0; y < 1000; y++)
        for (int x = 0; x < 1500; x++)
            big.insert(big.end(), {uint8_t(x * 255 / 1499), uint8_t(y * 255 / 999),
                                   uint8_t(x < 700 ? 30 : 220)});
    writeBytes(dir + "/big.ras", big);
    files.push_back(dir + "/big.ras");
    double worst = 0;
    for (const std::string &f : files) {
        Picture full = rashostPicture(f, dir);
        ASSERT_TRUE(full.ok) << f;
        int box = f.find("/big.ras") != std::string::npos ? 256 : 16;
        std::string out = dir + "/thumb.png";
        std::string cmd = "gdk-pixbuf-thumbnailer -s " + std::to_string(box) + " '" + f + "' '" +
                          out + "'";
        ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
        Picture got = newFromFile(out);
        fs::remove(out);
        expectFitted(got, full, box, f + " thumbnail");
        worst = std::max(worst, expectScaled(full, got, f + " thumbnail"));
    }
    printf("largest mean difference from gdk-pixbuf's bilinear scaling: %.2f\n", worst);
}

// A picture over the limit is refused with its size and the limit in MiB,
// through gdk_pixbuf_new_from_file and small writes; asked for smaller, the
// same file gives the small picture (the limit applies to the picture
// made); RAS_PIXBUF_LIMIT_MIB sets the limit.
TEST(PixbufLoader, PicturesOverTheLimitAreRefused) {
    std::string dir = workDir();
    struct Case {
        const char *name;
        Bytes file;
        const char *limit;  // RAS_PIXBUF_LIMIT_MIB, or null
        int askWidth, askHeight;  // 0: the full size
        const char *reason;       // null: a picture
    } cases[] = {
        // 36-byte files declaring huge pictures.
        {"60000-depth-1", header(60000, 60000, 1, 1, 0), nullptr, 0, 0,
         "a picture of 60000 × 60000 pixels needs 10,300 MiB, more than the 1,024 MiB a picture "
         "may take here (RAS_PIXBUF_LIMIT_MIB raises it)"},
        {"20000-depth-24", header(20000, 20000, 24, 1, 0), nullptr, 0, 0,
         "a picture of 20000 × 20000 pixels needs 1,145 MiB, more than the 1,024 MiB"},
        {"60000-depth-1-small", header(60000, 60000, 1, 1, 0), nullptr, 256, 256, nullptr},
        {"20000-depth-24-small", header(20000, 20000, 24, 1, 0), nullptr, 256, 200, nullptr},
        // A large size asked for is refused too.
        {"20000-depth-24-asked-large", header(20000, 20000, 24, 1, 0), nullptr, 19000, 19000,
         "a picture of 19000 × 19000 pixels needs 1,033 MiB"},
        // The variable raises the limit, or sets a lower one; a value that
        // is no whole number in range fails the load, saying so.
        {"raised", header(60000, 60000, 1, 1, 0), "2000", 0, 0,
         "needs 10,300 MiB, more than the 2,000 MiB a picture may take here"},
        {"lowered", header(1000, 1000, 24, 1, 0), "1", 0, 0,
         "a picture of 1000 × 1000 pixels needs 3 MiB, more than the 1 MiB"},
        {"lowered-small", header(1000, 1000, 24, 1, 0), "1", 300, 300, nullptr},
        {"lowered-enlarged", header(300, 300, 24, 1, 0), "1", 600, 600,
         "a picture of 600 × 600 pixels needs 2 MiB"},
        {"not-a-number", header(20, 20, 24, 1, 0), "lots", 0, 0,
         "RAS_PIXBUF_LIMIT_MIB is \"lots\"; it takes a whole number from 1 to"},
        {"zero", header(20, 20, 24, 1, 0), "0", 0, 0, "RAS_PIXBUF_LIMIT_MIB is \"0\""},
        {"negative", header(20, 20, 24, 1, 0), "-1", 0, 0, "RAS_PIXBUF_LIMIT_MIB is \"-1\""},
        {"trailing", header(20, 20, 24, 1, 0), "1024x", 0, 0,
         "RAS_PIXBUF_LIMIT_MIB is \"1024x\""},
    };
    for (Case &c : cases) {
        c.file.resize(c.file.size() + 4, 0);
        std::string path = dir + "/" + c.name + ".ras";
        writeBytes(path, c.file);
        if (c.limit)
            setenv("RAS_PIXBUF_LIMIT_MIB", c.limit, 1);
        else
            unsetenv("RAS_PIXBUF_LIMIT_MIB");
        for (size_t chunk : {size_t(0), size_t(1), size_t(7)}) {
            std::string what = std::string(c.name) + " in writes of " + std::to_string(chunk);
            Picture p;
            if (chunk) {
                p = loadInWrites(c.file, chunk, nullptr, nullptr, c.askWidth, c.askHeight);
            } else if (c.askWidth) {
                GError *error = nullptr;
                GdkPixbuf *pb = gdk_pixbuf_new_from_file_at_scale(path.c_str(), c.askWidth,
                                                                  c.askHeight, FALSE, &error);
                if (pb) {
                    p = fromPixbuf(pb);
                    g_object_unref(pb);
                } else {
                    p.error = error ? error->message : "no error";
                }
                g_clear_error(&error);
            } else {
                p = newFromFile(path);
            }
            if (c.reason) {
                EXPECT_FALSE(p.ok) << what;
                EXPECT_NE(p.error.find(c.reason), std::string::npos) << what << ": " << p.error;
                continue;
            }
            ASSERT_TRUE(p.ok) << what << ": " << p.error;
            EXPECT_EQ(p.width, c.askWidth) << what;
            EXPECT_EQ(p.height, c.askHeight) << what;
            // The missing lines are zero bytes: white at depth 1, black at 24.
            uint8_t level = c.file[15] == 1 ? 255 : 0;
            EXPECT_TRUE(std::all_of(p.rgb.begin(), p.rgb.end(), [&](uint8_t v) { return v == level; }))
                << what;
        }
    }
    unsetenv("RAS_PIXBUF_LIMIT_MIB");
}

// The fuzz target's regressions and the filter's fuzz corpora (their file
// part) through the loader's own entry points in small writes.
TEST(PixbufLoader, FuzzInputsReplay) {
    setenv("RAS_FILTER", RAS_FILTER_PATH, 1);
    setenv("RAS_PIXBUF_LIMIT_MIB", raspixbuf::kHarnessLimitMiB, 1);
    size_t replayed = 0;
    if (fs::is_directory(RAS_REGRESSIONS_DIR))
        for (const auto &e : fs::directory_iterator(RAS_REGRESSIONS_DIR)) {
            if (e.path().extension() == ".md") continue;
            Bytes b = readBytes(e.path().string());
            raspixbuf::harnessRun(b.data(), b.size());
            replayed++;
        }
    for (const char *sub : {"stream", "save"}) {
        std::string dir = std::string(RAS_SAMPLES_DIR) + "/../fuzz/corpus/" + sub;
        for (const auto &e : fs::directory_iterator(dir)) {
            Bytes b = readBytes(e.path().string());
            if (b.empty()) continue;
            size_t skip = 1 + (b[0] & 15);
            if (std::string(sub) == "save" && b.size() > skip) skip += 1 + 22 * (b[skip] & 15);
            if (skip >= b.size()) continue;
            Bytes file(b.begin() + ptrdiff_t(skip), b.end());
            for (uint8_t c : {uint8_t(0x03), uint8_t(0x08), uint8_t(0x10), uint8_t(0x22),
                              uint8_t(0x31)}) {
                Bytes input = {c, 0, 6, 128};
                input.resize(1 + (c & 7));
                if (c & 0x20) input.push_back(uint8_t(0x5a + replayed));
                input.insert(input.end(), file.begin(), file.end());
                raspixbuf::harnessRun(input.data(), input.size());
                replayed++;
            }
        }
    }
    EXPECT_GT(replayed, 300u);
}

// The window's own rules: filler beyond the pushed bytes, noted; the end of
// the data only once it has ended; positions past 2 GiB not told.
TEST(PushFile, ReadsTheWindowAndNeverEndsEarly) {
    ras::DecodeContext::WindowFile f;
    HostFile *h = f.handle();
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    f.push(data, 5);
    uint8_t buf[8] = {};
    int32_t got = -1;
    EXPECT_EQ(h->ops->read(h, buf, 3, &got), 0);
    EXPECT_EQ(got, 3);
    EXPECT_FALSE(f.overran);
    EXPECT_EQ(h->ops->read(h, buf, 8, &got), 0);
    EXPECT_EQ(got, 2);
    EXPECT_EQ(buf[1], 5);
    EXPECT_EQ(h->ops->read(h, buf, 8, &got), 0);
    EXPECT_EQ(got, 8) << "no 0-byte read before the end of the data";
    EXPECT_TRUE(f.overran);
    f.overran = false;
    EXPECT_EQ(h->ops->seek(h, 0, 4), 0);
    f.discardBefore(4);
    EXPECT_EQ(h->ops->read(h, buf, 8, &got), 0);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(buf[0], 5);
    f.ended = true;
    EXPECT_EQ(h->ops->read(h, buf, 8, &got), 0);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(h->ops->seek(h, 0, 2), 0);
    EXPECT_EQ(h->ops->read(h, buf, 1, &got), 0);
    EXPECT_TRUE(f.readBehind);
    int32_t pos = 0;
    EXPECT_EQ(h->ops->seek(h, 0, INT32_MAX), 0);
    EXPECT_EQ(h->ops->tell(h, &pos), 0);
    EXPECT_EQ(pos, INT32_MAX);
    EXPECT_EQ(h->ops->seek(h, 1, 1), 0);
    EXPECT_NE(h->ops->tell(h, &pos), 0);
}

}  // namespace
