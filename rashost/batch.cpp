#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "console.h"
#include "convert.h"
#include "decode.h"
#include "output.h"

namespace rashost {
namespace {

std::string megabytes(uint64_t bytes) {
    char buf[32];
    if (bytes < 1000000) snprintf(buf, sizeof buf, "%.1f kB", double(bytes) / 1e3);
    else snprintf(buf, sizeof buf, "%.1f MB", double(bytes) / 1e6);
    return buf;
}

std::string stem(const std::string &path) {
    size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    return base;
}

}  // namespace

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

}  // namespace rashost
