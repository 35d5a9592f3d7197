// rashost: the reference host of the Sun raster filter zavov_ras.so.
//
// It loads the filter the way a viewing host does and shows what comes out:
// `convert` writes images, `info` prints the description, `trace` prints
// every call between host and filter.

#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "convert.h"
#include "decode.h"
#include "host/loader.h"
#include "host/pool.h"
#include "output.h"

#ifndef RASHOST_VERSION
#define RASHOST_VERSION "unknown"
#endif
#ifndef RASHOST_LIBDIR
#define RASHOST_LIBDIR "lib"
#endif

namespace rashost {
namespace {

const char kUsage[] =
    "usage: rashost convert [options] IN.ras OUT\n"
    "       rashost convert -o DIR [options] IN.ras...\n"
    "       rashost info [--json] [options] IN.ras...\n"
    "       rashost trace [options] IN.ras\n"
    "       (IN.ras '-' is standard input)\n"
    "       rashost --version | --help\n";

const char kHelp[] =
    "\n"
    "rashost loads the Sun raster filter zavov_ras.so the way a viewing host does\n"
    "(dlopen, VwGetRtns, a HostFile over the open file) and shows what comes out.\n"
    "\n"
    "Commands:\n"
    "  convert IN.ras OUT     write the image as PNG, PBM, PGM, PPM, PNM or PAM, chosen\n"
    "                         by OUT's extension or by --format; OUT '-' is standard\n"
    "                         output (PNG unless --format says otherwise)\n"
    "  convert -o DIR IN...   convert many files into DIR (PNG unless --format), one\n"
    "                         filter instance per file, on several threads\n"
    "  info IN.ras...         print what the filter told the host: FileInfo, the\n"
    "                         section type, ImageInfo, the palette, and the lines\n"
    "                         delivered against imageHeight\n"
    "  trace IN.ras           print every call between host and filter in order: file\n"
    "                         operations, output routines with their arguments and\n"
    "                         user values (scan lines as length and FNV-1a checksum),\n"
    "                         and the entry points the host called with their results\n"
    "\n"
    "Options:\n"
    "  --format F             png, pbm, pgm, ppm, pnm (the image's own kind) or pam\n"
    "  -o, --output-dir DIR   convert into DIR, created when missing\n"
    "  -j, --jobs N           files converted at once (default: the number of cores)\n"
    "  --json                 info: one JSON object per file, one per line\n"
    "  --pad first|last|auto  where the pad byte of a 32-bit pixel lies (default auto:\n"
    "                         decided from the pixels of the whole image, see below)\n"
    "  --alpha                keep a varying pad byte as alpha: RGBA in PNG and PAM\n"
    "                         (the other formats have no alpha and drop it)\n"
    "  --stop-every N         answer 1 to every Nth BreakScanLine and call VwStreamRead\n"
    "                         again; the output does not change\n"
    "  --filter PATH          the filter library to load\n"
    "  --version, --help\n"
    "\n"
    "The filter is, in this order: --filter PATH, $RAS_FILTER, then beside the\n"
    "program: ../" RASHOST_LIBDIR "/zavov_ras.so, ../zavov_ras.so and zavov_ras.so\n"
    "(installed and build trees), else zavov_ras.so on the dynamic loader's path.\n"
    "\n"
    "Pixels: depth 1 (no colour map: 1 black, 0 white; with one: an index), depth 4\n"
    "(two pixels a byte, the high nibble first: an index into the colour map;\n"
    "without one 16 gray levels, 0 black, 15 white), depth 8 (an index into the\n"
    "colour map; without one a gray level), depth 24 (blue, green, red; red, green,\n"
    "blue in type 3 files), depth 32 (the same and a pad byte, first or last).  An\n"
    "index beyond the colour map is black.  The pad byte is last when every pixel's\n"
    "last byte has one value while its first byte and each of its two middle bytes\n"
    "vary; otherwise it is first, the common layout.  --pad forces either; info\n"
    "shows the layout used.  A colour-mapped image of depth 1, 4 or 8 becomes an\n"
    "indexed PNG of that bit depth with the map as its palette (a gray map: a gray\n"
    "PNG).  Width and height come from ImageInfo: missing lines are padded with\n"
    "zero bytes, extra lines dropped, and both noted on stderr.  A lossy target (a\n"
    "colour image as PGM or PBM, a gray one as PBM) is refused.  Standard input is\n"
    "held in memory up to 64 MiB ($RASHOST_STDIN_MEMORY bytes when set), beyond\n"
    "that in a temporary file in $TMPDIR (else /tmp) that has no name, so nothing\n"
    "is left behind.  An interrupted conversion (SIGINT, SIGTERM, SIGHUP) removes\n"
    "its temporary output files and ends by the same signal.\n"
    "\n"
    "Exit status:\n"
    "  0  success\n"
    "  1  convert -o: at least one file failed (each is reported; the rest convert)\n"
    "  2  usage error\n"
    "  3  input error: file missing or unreadable, not Sun raster, too short for its\n"
    "     header or colour map, or refused by the filter (only BreakFileEnd)\n"
    "  4  output error: the output cannot be written (nothing is left behind)\n"
    "  5  the filter cannot be loaded or does not end the stream\n"
    "  6  convert: written, but the data ended early (the rest is padded; noted on\n"
    "     stderr); convert -o: some files so, none failed\n"
    "info and trace are diagnostics: a file whose data ends early is no error there.\n";

void printUsageError(const std::string &message) {
    fprintf(stderr, "rashost: %s (rashost --help shows the usage)\n", message.c_str());
}

// ---------------------------------------------------------------- options

struct Options {
    std::string command;
    std::vector<std::string> files;
    std::string outDir;
    bool haveOutDir = false;
    bool haveFormat = false;
    Format format = Format::Png;
    unsigned jobs = 0;
    bool json = false;
    uint32_t stopEvery = 0;
    PadMode pad = PadMode::Auto;
    bool alpha = false;
    std::string filter;
};

bool parseCount(const std::string &text, uint32_t min, uint32_t *out) {
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    unsigned long v = strtoul(text.c_str(), nullptr, 10);
    if (v < min) return false;
    *out = uint32_t(v);
    return true;
}

// Parses argv into *o.  Returns -1 to go on, else the exit status.
int parseArgs(int argc, char **argv, Options *o) {
    std::vector<std::string> args(argv + 1, argv + argc);
    size_t i = 0;
    bool noMoreOptions = false;
    auto value = [&](const std::string &name, std::string *inlineValue, std::string *out) {
        if (!inlineValue->empty()) {
            *out = *inlineValue;
            return true;
        }
        if (i + 1 >= args.size()) {
            printUsageError(name + " needs a value");
            return false;
        }
        *out = args[++i];
        return true;
    };
    for (; i < args.size(); i++) {
        std::string a = args[i];
        if (noMoreOptions || a == "-" || a.empty() || a[0] != '-') {
            if (o->command.empty()) o->command = a;
            else o->files.push_back(a);
            continue;
        }
        if (a == "--") {
            noMoreOptions = true;
            continue;
        }
        std::string name = a, inl;
        if (a.rfind("--", 0) == 0) {
            size_t eq = a.find('=');
            if (eq != std::string::npos) {
                name = a.substr(0, eq);
                inl = a.substr(eq + 1);
                if (inl.empty()) {
                    printUsageError(name + " needs a value");
                    return kExitUsage;
                }
            }
        } else if (a.size() > 2 && (a[1] == 'j' || a[1] == 'o')) {
            name = a.substr(0, 2);  // -j4, -oDIR
            inl = a.substr(2);
        }
        std::string v;
        if (name == "--help" || name == "-h") {
            fputs(kUsage, stdout);
            fputs(kHelp, stdout);
            return kExitOk;
        } else if (name == "--version") {
            o->command = "--version";
        } else if (name == "--json") {
            o->json = true;
        } else if (name == "--alpha") {
            o->alpha = true;
        } else if (name == "--pad") {
            if (!value(name, &inl, &v)) return kExitUsage;
            if (v == "auto") o->pad = PadMode::Auto;
            else if (v == "first") o->pad = PadMode::First;
            else if (v == "last") o->pad = PadMode::Last;
            else {
                printUsageError("--pad needs first, last or auto, not '" + v + "'");
                return kExitUsage;
            }
        } else if (name == "--format") {
            if (!value(name, &inl, &v)) return kExitUsage;
            if (!parseFormat(v, &o->format)) {
                printUsageError("unknown format '" + v + "' (png, pbm, pgm, ppm, pnm, pam)");
                return kExitUsage;
            }
            o->haveFormat = true;
        } else if (name == "-o" || name == "--output-dir") {
            if (!value(name, &inl, &o->outDir)) return kExitUsage;
            o->haveOutDir = true;
        } else if (name == "-j" || name == "--jobs") {
            uint32_t n;
            if (!value(name, &inl, &v)) return kExitUsage;
            if (!parseCount(v, 1, &n)) {
                printUsageError(name + " needs a number of at least 1, not '" + v + "'");
                return kExitUsage;
            }
            o->jobs = n;
        } else if (name == "--stop-every") {
            if (!value(name, &inl, &v)) return kExitUsage;
            if (!parseCount(v, 1, &o->stopEvery)) {
                printUsageError("--stop-every needs a number of at least 1, not '" + v + "'");
                return kExitUsage;
            }
        } else if (name == "--filter") {
            if (!value(name, &inl, &o->filter)) return kExitUsage;
        } else {
            printUsageError("unknown option '" + a + "'");
            return kExitUsage;
        }
    }
    return -1;
}

// ---------------------------------------------------------------- filter

std::string exeDir() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    buf[n] = '\0';
    std::string p(buf);
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

std::string defaultFilter() {
    std::string dir = exeDir();
    const std::string candidates[] = {
        dir + "/../" RASHOST_LIBDIR "/zavov_ras.so",
        dir + "/../zavov_ras.so",
        dir + "/zavov_ras.so",
    };
    for (const std::string &c : candidates) {
        char real[PATH_MAX];
        if (access(c.c_str(), R_OK) == 0) return realpath(c.c_str(), real) ? real : c;
    }
    return "zavov_ras.so";  // the dynamic loader's search path
}

std::string filterLocation(const Options &o) {
    if (!o.filter.empty()) return o.filter;
    return ras::filterPath(defaultFilter());
}

bool loadFilter(const Options &o, ras::Filter *filter) {
    if (filter->load(filterLocation(o))) return true;
    fprintf(stderr, "rashost: %s\n", filter->error().c_str());
    return false;
}

// ---------------------------------------------------------------- stderr

// Lines on stderr from several threads, with a progress line kept at the
// bottom on a terminal.
class Console {
public:
    explicit Console(bool progress) : progress_(progress) {}
    void line(const std::string &text) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string s = progress_ && shown_ ? "\r\033[K" : "";
        s += text + "\n";
        fputs(s.c_str(), stderr);
        if (progress_ && shown_) fputs(last_.c_str(), stderr);
        fflush(stderr);
    }
    void progress(const std::string &text) {
        if (!progress_) return;
        std::lock_guard<std::mutex> lock(mutex_);
        last_ = text;
        shown_ = true;
        fprintf(stderr, "\r\033[K%s", text.c_str());
        fflush(stderr);
    }
    void endProgress() {
        if (!progress_ || !shown_) return;
        std::lock_guard<std::mutex> lock(mutex_);
        fputs("\r\033[K", stderr);
        shown_ = false;
    }

private:
    bool progress_;
    bool shown_ = false;
    std::string last_;
    std::mutex mutex_;
};

std::string megabytes(uint64_t bytes) {
    char buf[32];
    if (bytes < 1000000) snprintf(buf, sizeof buf, "%.1f kB", double(bytes) / 1e3);
    else snprintf(buf, sizeof buf, "%.1f MB", double(bytes) / 1e6);
    return buf;
}

// ---------------------------------------------------------------- convert

ConvertOptions convertOptions(const Options &o) {
    ConvertOptions c;
    c.stopEvery = o.stopEvery;
    c.pad = o.pad;
    c.alpha = o.alpha;
    return c;
}

// The input's name in messages.
std::string inputName(const std::string &path) { return path == "-" ? "standard input" : path; }

int convertOne(const Options &o, const ras::Filter &filter) {
    const std::string &in = o.files[0], &out = o.files[1];
    Format format = o.format;
    if (!o.haveFormat) {
        if (out == "-") {
            format = formatAvailable(Format::Png) ? Format::Png : Format::Pnm;
        } else if (!formatFromPath(out, &format)) {
            printUsageError("cannot tell the format of '" + out +
                            "' from its extension; use --format");
            return kExitUsage;
        }
    }
    if (!formatAvailable(format)) {
        fprintf(stderr, "rashost: %s: %s output is not built into this rashost\n",
                out.c_str(), formatName(format));
        return kExitOutput;
    }
    auto warn = [&](const std::string &w) {
        fprintf(stderr, "rashost: %s: %s\n", inputName(in).c_str(), w.c_str());
    };
    // This thread decodes and helps; the others compress strips of a PNG.
    unsigned jobs = o.jobs ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
    ras::TaskPool pool(format == Format::Png ? jobs - 1 : 0);
    ConvertOptions c = convertOptions(o);
    c.pool = &pool;
    ConvertResult r = convertFile(filter, in, out, format, c, warn);
    if (r.error.set()) {
        std::string name =
            r.error.code != kExitOutput ? inputName(in) : out == "-" ? "standard output" : out;
        fprintf(stderr, "rashost: %s: %s\n", name.c_str(), r.error.message.c_str());
        return r.error.code;
    }
    return r.partial ? kExitPartial : kExitOk;
}

std::string stem(const std::string &path) {
    size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    return base;
}

int convertMany(const Options &o, const ras::Filter &filter) {
    Format format = o.haveFormat ? o.format : Format::Png;
    if (!formatAvailable(format)) {
        fprintf(stderr, "rashost: %s output is not built into this rashost\n", formatName(format));
        return kExitOutput;
    }
    if (mkdir(o.outDir.c_str(), 0777) != 0 && errno != EEXIST) {
        fprintf(stderr, "rashost: %s: %s\n", o.outDir.c_str(), strerror(errno));
        return kExitOutput;
    }
    struct stat st;
    if (stat(o.outDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        fprintf(stderr, "rashost: %s: not a directory\n", o.outDir.c_str());
        return kExitOutput;
    }

    // Output names, and the inputs whose names collide with an earlier one.
    const size_t count = o.files.size();
    std::vector<std::string> outs(count);
    std::vector<std::string> clash(count);
    std::map<std::string, size_t> seen;
    std::string dir = o.outDir;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    for (size_t i = 0; i < count; i++) {
        outs[i] = dir + stem(o.files[i]) + "." + formatName(format);
        auto [it, fresh] = seen.emplace(outs[i], i);
        if (!fresh) clash[i] = o.files[it->second];
    }

    unsigned jobs = o.jobs ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
    jobs = unsigned(std::min<size_t>(jobs, count));
    Console console(isatty(STDERR_FILENO) != 0);
    std::atomic<size_t> next{0}, done{0}, failed{0}, partial{0};
    std::atomic<uint64_t> bytesIn{0}, bytesOut{0};
    std::mutex waitMutex;
    std::condition_variable finished;

    auto worker = [&]() {
        for (;;) {
            size_t i = next.fetch_add(1);
            if (i >= count) break;
            const std::string &in = o.files[i];
            auto warn = [&](const std::string &w) { console.line("rashost: " + in + ": " + w); };
            if (!clash[i].empty()) {
                console.line("rashost: " + in + ": its output " + outs[i] +
                             " is that of " + clash[i] + " as well; not converted");
                failed++;
            } else {
                ConvertResult r =
                    convertFile(filter, in, outs[i], format, convertOptions(o), warn);
                bytesIn += r.bytesIn;
                if (r.error.set()) {
                    const std::string &name = r.error.code == kExitOutput ? outs[i] : in;
                    console.line("rashost: " + name + ": " + r.error.message);
                    failed++;
                } else {
                    bytesOut += r.bytesOut;
                    if (r.partial) partial++;
                }
            }
            done++;
            std::lock_guard<std::mutex> lock(waitMutex);
            finished.notify_all();
        }
    };

    auto status = [&]() {
        return std::to_string(done.load()) + "/" + std::to_string(count) + " files, " +
               megabytes(bytesIn.load()) + " read, " + std::to_string(failed.load()) +
               " failed" +
               (partial.load() ? ", " + std::to_string(partial.load()) + " partial" : "");
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < jobs; t++) threads.emplace_back(worker);
    {
        std::unique_lock<std::mutex> lock(waitMutex);
        while (done.load() < count) {
            finished.wait_for(lock, std::chrono::milliseconds(100));
            lock.unlock();
            console.progress("rashost: " + status());
            lock.lock();
        }
    }
    for (std::thread &t : threads) t.join();
    console.endProgress();
    size_t bad = failed.load(), cut = partial.load();
    std::string partials = cut ? ", " + std::to_string(cut) + " partial" : "";
    fprintf(stderr, "rashost: converted %zu of %zu files (%s read, %s written) into %s; %zu failed%s\n",
            count - bad, count, megabytes(bytesIn.load()).c_str(),
            megabytes(bytesOut.load()).c_str(), o.outDir.c_str(), bad, partials.c_str());
    return bad ? kExitSomeFailed : cut ? kExitPartial : kExitOk;
}

// ---------------------------------------------------------------- info

std::string jsonString(const std::string &s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

const char *typeName(int32_t type) {
    switch (type) {
    case 2: return "byte-encoded";
    case 3: return "plain, red green blue";
    default: return "plain";
    }
}

constexpr size_t kFirstEntries = 8;

// Whether the data is whole: a token for JSON and a line for the text.
struct DataState {
    const char *token;
    std::string text;
};

DataState dataState(const Report &r) {
    std::string missing = cutShort(r.header, r.fileSize);
    if (!missing.empty())
        return {r.header.bytes < 32 ? "headerCutShort" : "mapCutShort",
                missing + "; convert refuses the file"};
    if (!r.imageInfoSeen) return {"refused", "none: the filter refused the image"};
    size_t height = size_t(r.imageInfo.imageHeight > 0 ? r.imageInfo.imageHeight : 0);
    if (r.linesDelivered < height || (r.lastLineIncomplete && r.linesDelivered <= height))
        return {"endsEarly", "the data ends early; convert pads the image and exits with status 6"};
    return {"complete", "complete"};
}

std::string infoText(const Report &r, const PadChoice &pad) {
    char buf[512];
    std::string s = r.path + "\n";
    auto row = [&](const char *label, const std::string &text) {
        snprintf(buf, sizeof buf, "  %-13s %s\n", label, text.c_str());
        s += buf;
    };
    const SunHeader &h = r.header;
    row("file size", std::to_string(r.fileSize) + " bytes");
    snprintf(buf, sizeof buf,
             "%d x %d, depth %d, length %d, type %d (%s), map type %d, map length %d%s",
             h.width, h.height, h.depth, h.length, h.type, typeName(h.type), h.mapType,
             h.mapLength, h.bytes < 32 ? " (header cut short)" : "");
    row("header", buf);
    const FileInfo &fi = r.fileInfo;
    snprintf(buf, sizeof buf, "fileKind %d, fileFlags 0x%x, formatName \"%s\"", fi.fileKind,
             unsigned(fi.fileFlags), fi.formatName);
    row("FileInfo", buf);
    if (r.sectionTypeSeen) {
        snprintf(buf, sizeof buf, "%d, %d, %d", r.sectionType[0], r.sectionType[1],
                 r.sectionType[2]);
        row("section type", buf);
    } else {
        row("section type", "none");
    }
    if (r.imageInfoSeen) {
        const ImageInfo &ii = r.imageInfo;
        snprintf(buf, sizeof buf,
                 "recordSize %d, imageFlags 0x%x, imageWidth %d, imageHeight %d, "
                 "unitWidth %d, unitHeight %d, bitsPerPixel %d, planeCount %d",
                 ii.recordSize, unsigned(ii.imageFlags), ii.imageWidth, ii.imageHeight,
                 ii.unitWidth, ii.unitHeight, ii.bitsPerPixel, ii.planeCount);
        row("ImageInfo", buf);
    } else {
        row("ImageInfo", "none: the filter refused the image");
    }
    if (r.paletteSeen) {
        std::string p = std::to_string(r.palette.size()) + " entries";
        for (size_t i = 0; i < r.palette.size() && i < kFirstEntries; i++) {
            const Rgb8 &c = r.palette[i];
            snprintf(buf, sizeof buf, "%s(%u, %u, %u)", i ? " " : ": ", c.r, c.g, c.b);
            p += buf;
        }
        if (r.palette.size() > kFirstEntries) p += " ...";
        row("palette", p);
    } else {
        row("palette", "none");
    }
    if (pad.applies)
        row("pad", std::string(ras::padName(pad.layout)) +
                       (pad.detected ? ", detected" : ", forced by --pad") + " (the pad byte " +
                       (pad.varies ? "varies)" : "is constant)"));
    snprintf(buf, sizeof buf, "%zu delivered, imageHeight %d%s; %zu VwStreamRead call%s",
             r.linesDelivered, r.imageInfoSeen ? r.imageInfo.imageHeight : 0,
             r.lastLineIncomplete ? ", the last incomplete" : "", r.readCalls,
             r.readCalls == 1 ? "" : "s");
    row("lines", buf);
    std::string end = r.sectionEnded ? "BreakSectionEnd" : "";
    if (r.fileEnded) end += end.empty() ? "BreakFileEnd" : ", BreakFileEnd";
    row("end", end.empty() ? "none" : end);
    row("data", dataState(r).text);
    return s;
}

std::string infoJson(const Report &r, const PadChoice &pad) {
    std::string s = "{\"file\":" + jsonString(r.path);
    s += ",\"fileSize\":" + std::to_string(r.fileSize);
    const SunHeader &h = r.header;
    s += ",\"header\":{\"magic\":" + std::to_string(h.magic) +
         ",\"width\":" + std::to_string(h.width) + ",\"height\":" + std::to_string(h.height) +
         ",\"depth\":" + std::to_string(h.depth) + ",\"length\":" + std::to_string(h.length) +
         ",\"type\":" + std::to_string(h.type) + ",\"mapType\":" + std::to_string(h.mapType) +
         ",\"mapLength\":" + std::to_string(h.mapLength) + "}";
    const FileInfo &fi = r.fileInfo;
    s += ",\"fileInfo\":{\"fileKind\":" + std::to_string(fi.fileKind) +
         ",\"fileFlags\":" + std::to_string(fi.fileFlags) +
         ",\"formatName\":" + jsonString(fi.formatName) + "}";
    if (r.sectionTypeSeen)
        s += ",\"sectionType\":[" + std::to_string(r.sectionType[0]) + "," +
             std::to_string(r.sectionType[1]) + "," + std::to_string(r.sectionType[2]) + "]";
    else
        s += ",\"sectionType\":null";
    if (r.imageInfoSeen) {
        const ImageInfo &ii = r.imageInfo;
        s += ",\"imageInfo\":{\"recordSize\":" + std::to_string(ii.recordSize) +
             ",\"imageFlags\":" + std::to_string(ii.imageFlags) +
             ",\"imageWidth\":" + std::to_string(ii.imageWidth) +
             ",\"imageHeight\":" + std::to_string(ii.imageHeight) +
             ",\"unitWidth\":" + std::to_string(ii.unitWidth) +
             ",\"unitHeight\":" + std::to_string(ii.unitHeight) +
             ",\"bitsPerPixel\":" + std::to_string(ii.bitsPerPixel) +
             ",\"planeCount\":" + std::to_string(ii.planeCount) + "}";
    } else {
        s += ",\"imageInfo\":null";
    }
    if (r.paletteSeen) {
        s += ",\"palette\":{\"size\":" + std::to_string(r.palette.size()) + ",\"first\":[";
        for (size_t i = 0; i < r.palette.size() && i < kFirstEntries; i++) {
            const Rgb8 &c = r.palette[i];
            s += (i ? ",[" : "[") + std::to_string(c.r) + "," + std::to_string(c.g) + "," +
                 std::to_string(c.b) + "]";
        }
        s += "]}";
    } else {
        s += ",\"palette\":null";
    }
    s += ",\"lines\":{\"delivered\":" + std::to_string(r.linesDelivered) +
         ",\"imageHeight\":" + std::to_string(r.imageInfoSeen ? r.imageInfo.imageHeight : 0) +
         ",\"lastIncomplete\":" + (r.lastLineIncomplete ? "true" : "false") + "}";
    s += ",\"readCalls\":" + std::to_string(r.readCalls);
    s += std::string(",\"sectionEnd\":") + (r.sectionEnded ? "true" : "false");
    s += std::string(",\"fileEnd\":") + (r.fileEnded ? "true" : "false");
    s += std::string(",\"pad\":") +
         (pad.applies ? jsonString(ras::padName(pad.layout)) : std::string("null"));
    s += std::string(",\"padDetected\":") + (pad.applies && pad.detected ? "true" : "false");
    s += std::string(",\"data\":") + jsonString(dataState(r).token) + "}\n";
    return s;
}

int info(const Options &o, const ras::Filter &filter) {
    int status = kExitOk;
    for (size_t i = 0; i < o.files.size(); i++) {
        Report report;
        Error error;
        DecodeOptions options;
        options.stopEvery = o.stopEvery;
        const std::string name = inputName(o.files[i]);
        PadSink pads(o.pad);
        bool ok = decodeFile(filter, o.files[i], options, &pads, &report, &error);
        if (!ok && error.code == kExitInput) {  // unreadable, or not Sun raster
            fprintf(stderr, "rashost: %s: %s\n", name.c_str(), error.message.c_str());
            status = std::max(status, error.code);
            continue;
        }
        PadChoice pad = pads.choice();
        std::string text = o.json ? infoJson(report, pad) : infoText(report, pad);
        if (!o.json && i) text = "\n" + text;
        fputs(text.c_str(), stdout);
        if (!ok) {
            fprintf(stderr, "rashost: %s: %s\n", name.c_str(), error.message.c_str());
            status = std::max(status, error.code);
        } else if (!report.imageInfoSeen) {
            fprintf(stderr, "rashost: %s: the filter refused the image (only BreakFileEnd)\n",
                    name.c_str());
            status = std::max(status, int(kExitInput));
        }
    }
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "rashost: standard output: %s\n", strerror(errno));
        return kExitOutput;
    }
    return status;
}

// ---------------------------------------------------------------- trace

int trace(const Options &o, const ras::Filter &filter) {
    Report report;
    Error error;
    DecodeOptions options;
    options.stopEvery = o.stopEvery;
    options.trace = [](const std::string &line) {
        fputs(line.c_str(), stdout);
        fputc('\n', stdout);
    };
    if (!isatty(STDOUT_FILENO)) setvbuf(stdout, nullptr, _IOFBF, size_t(1) << 16);
    bool ok = decodeFile(filter, o.files[0], options, nullptr, &report, &error);
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "rashost: standard output: %s\n", strerror(errno));
        return kExitOutput;
    }
    if (!ok) {
        fprintf(stderr, "rashost: %s: %s\n", inputName(o.files[0]).c_str(), error.message.c_str());
        return error.code;
    }
    return kExitOk;
}

// ---------------------------------------------------------------- version

int version(const Options &o) {
    printf("rashost %s\n", RASHOST_VERSION);
    printf("output formats: %s\n",
           formatAvailable(Format::Png) ? "png pbm pgm ppm pnm pam" : "pbm pgm ppm pnm pam");
    ras::Filter filter;
    std::string where = filterLocation(o);
    if (!filter.load(where)) {
        printf("filter: not loaded (%s)\n", filter.error().c_str());
        return kExitOk;
    }
    char date[16] = {}, time[16] = {};
    filter.rtns().GetInfo(date, 8);
    filter.rtns().GetInfo(time, 9);
    printf("filter: %s (built %s %s)\n", where.c_str(), date, time);
    return kExitOk;
}

}  // namespace
}  // namespace rashost

int main(int argc, char **argv) {
    using namespace rashost;
    signal(SIGPIPE, SIG_IGN);  // a closed pipe is a write error, reported
    mode_t mask = umask(0);
    umask(mask);
    setCreateMode(0666u & ~unsigned(mask));

    Options o;
    int parsed = parseArgs(argc, argv, &o);
    if (parsed >= 0) return parsed;
    if (o.command == "--version") return version(o);
    if (o.command.empty()) {
        printUsageError("no command given");
        return kExitUsage;
    }
    if (o.command == "convert") {
        if (o.haveOutDir) {
            if (o.files.empty()) {
                printUsageError("convert -o DIR needs at least one input file");
                return kExitUsage;
            }
        } else if (o.files.size() != 2) {
            printUsageError("convert needs IN.ras and OUT (or -o DIR and inputs)");
            return kExitUsage;
        }
    } else if (o.command == "info") {
        if (o.files.empty()) {
            printUsageError("info needs at least one input file");
            return kExitUsage;
        }
    } else if (o.command == "trace") {
        if (o.files.size() != 1) {
            printUsageError("trace needs exactly one input file");
            return kExitUsage;
        }
    } else {
        printUsageError("unknown command '" + o.command + "'");
        return kExitUsage;
    }
    if (o.haveOutDir && o.command != "convert") {
        printUsageError("-o is an option of convert only");
        return kExitUsage;
    }
    if (o.haveOutDir && std::count(o.files.begin(), o.files.end(), std::string("-"))) {
        printUsageError("convert -o reads files, not standard input ('-')");
        return kExitUsage;
    }
    if (o.command == "info" &&
        std::count(o.files.begin(), o.files.end(), std::string("-")) > 1) {
        printUsageError("standard input ('-') can be read once");
        return kExitUsage;
    }
    ras::Filter filter;
    if (o.command == "convert") {
        // Before the filter is loaded or any thread starts.
        TemporariesRemovedOnSignals cleanup;
        if (!loadFilter(o, &filter)) return kExitFilter;
        return o.haveOutDir ? convertMany(o, filter) : convertOne(o, filter);
    }
    if (!loadFilter(o, &filter)) return kExitFilter;
    if (o.command == "info") return info(o, filter);
    return trace(o, filter);
}
