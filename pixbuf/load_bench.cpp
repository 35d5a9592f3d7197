// The loader's benchmark program (bench/pixbuf runs it):
//
//   pixbuf_load_bench time ROUNDS FILE... [-- COMMAND...]
//       loads each FILE with gdk_pixbuf_new_from_file, one after the other
//       in each round (interleaved), and runs COMMAND (e.g. rashost convert)
//       once per round beside them; prints the best and the median time of
//       each in milliseconds.
//   pixbuf_load_bench memory FILE
//       feeds FILE to a GdkPixbufLoader in writes of 64 KiB and prints the
//       most heap the load held beyond the pixbuf itself (sampled after
//       every write and every reported area), and the pixbuf's size.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// posix_spawn takes the environment as an argument; passing this one gives COMMAND the same
// variables as the benchmark itself.
extern char **environ;

namespace {

// Milliseconds on the monotonic clock, so setting the system time cannot distort a measurement.
// Only differences between two calls mean anything.
double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Adds the bytes malloc has handed out from its arenas to those in blocks it mapped separately.
// Large blocks such as pixel buffers usually fall in the second group.
size_t heapInUse() {
    struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

// Both fields are absolute heap figures; sample() can only raise peak, and a spike between two
// samples goes unseen.
struct Peak {
    size_t base = 0;
    size_t peak = 0;
    void sample() { peak = std::max(peak, heapInUse()); }
};

// Runs inside gdk_pixbuf_loader_write, so it also sees buffers that are freed again before the
// write returns.
void onUpdated(GdkPixbufLoader *, gint, gint, gint, gint, gpointer user) {
    static_cast<Peak *>(user)->sample();
}

int memory(const char *path) {
    gchar *data = nullptr;
    gsize size = 0;
    if (!g_file_get_contents(path, &data, &size, nullptr)) {
        fprintf(stderr, "pixbuf_load_bench: cannot read %s\n", path);
        return 1;
    }
    Peak peak;
    // Taken after the file is read and before the loader exists: the file's buffer cancels out,
    // the loader's own memory counts.
    peak.base = heapInUse();
    GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_type("ras", nullptr);
    g_signal_connect(loader, "area-updated", G_CALLBACK(onUpdated), &peak);
    const gsize chunk = 65536;
    // The last write is cut to what remains: 150000 bytes go in as 65536, 65536 and 18928.
    for (gsize pos = 0; pos < size; pos += chunk) {
        if (!gdk_pixbuf_loader_write(loader, reinterpret_cast<guchar *>(data) + pos,
                                     std::min(chunk, size - pos), nullptr)) {
            fprintf(stderr, "pixbuf_load_bench: %s does not load\n", path);
            return 1;
        }
        peak.sample();
    }
    gdk_pixbuf_loader_close(loader, nullptr);
    peak.sample();
    // Borrowed from the loader, so it has no unref of its own and must not be used after the
    // loader is released.
    GdkPixbuf *pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    size_t pixbufBytes = gdk_pixbuf_get_byte_length(pixbuf);
    // With base 1000000, peak 4100000 and a pixbuf of 3000000 bytes this gives 100000. Growth no
    // larger than the pixbuf gives 0, where the unsigned subtraction would wrap.
    size_t beyond = peak.peak - peak.base > pixbufBytes ? peak.peak - peak.base - pixbufBytes : 0;
    printf("memory: %s in writes of 64 KiB: pixbuf %zu bytes (%d x %d), peak heap beyond it "
           "%zu bytes (%.1f KiB)\n",
           path, pixbufBytes, gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), beyond,
           double(beyond) / 1024.0);
    g_object_unref(loader);
    g_free(data);
    return 0;
}

int timing(int rounds, std::vector<std::string> files, std::vector<char *> command) {
    // One list per file, and a last one, at index files.size(), for the command.
    std::vector<std::vector<double>> times(files.size() + 1);
    for (int r = 0; r < rounds; r++) {
        for (size_t i = 0; i < files.size(); i++) {
            double t0 = now();
            GError *error = nullptr;
            GdkPixbuf *p = gdk_pixbuf_new_from_file(files[i].c_str(), &error);
            // Read before the unref, so freeing the pixbuf is not timed.
            double t1 = now();
            if (!p) {
                fprintf(stderr, "pixbuf_load_bench: %s: %s\n", files[i].c_str(),
                        error ? error->message : "no picture");
                return 1;
            }
            g_object_unref(p);
            times[i].push_back(t1 - t0);
        }
        if (!command.empty()) {
            // posix_spawn needs a null-terminated argument list. The null is popped again after
            // the wait, since the next round and the report expect only real arguments.
            command.push_back(nullptr);
            pid_t pid;
            double t0 = now();
            // No PATH search is made, so COMMAND must start with a path to the program. Its time
            // includes process start and exit.
            if (posix_spawn(&pid, command[0], nullptr, nullptr, command.data(), environ) != 0)
                return 1;
            int status = 0;
            waitpid(pid, &status, 0);
            times[files.size()].push_back(now() - t0);
            command.pop_back();
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                fprintf(stderr, "pixbuf_load_bench: %s failed\n", command[0]);
                return 1;
            }
        }
    }
    // Takes the times by value because it sorts them. With an even number of rounds the median is
    // the upper middle value: of 4, the third smallest.
    auto report = [&](const std::string &name, std::vector<double> t) {
        if (t.empty()) return;
        std::sort(t.begin(), t.end());
        printf("%-60s best %8.2f ms  median %8.2f ms\n", name.c_str(), t.front(), t[t.size() / 2]);
    };
    for (size_t i = 0; i < files.size(); i++)
        report("gdk_pixbuf_new_from_file " + files[i], times[i]);
    if (!command.empty()) {
        std::string c;
        for (char *a : command) c += std::string(c.empty() ? "" : " ") + a;
        report(c, times[files.size()]);
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 3 && strcmp(argv[1], "memory") == 0) return memory(argv[2]);
    if (argc >= 4 && strcmp(argv[1], "time") == 0) {
        std::vector<std::string> files;
        std::vector<char *> command;
        int i = 3;
        for (; i < argc && strcmp(argv[i], "--") != 0; i++) files.push_back(argv[i]);
        // The first i++ steps over the "--"; without one, i is already argc and the command stays
        // empty.
        for (i++; i < argc; i++) command.push_back(argv[i]);
        return timing(atoi(argv[2]), files, command);
    }
    fputs("usage: pixbuf_load_bench time ROUNDS FILE... [-- COMMAND...] | memory FILE\n", stderr);
    return 2;
}
