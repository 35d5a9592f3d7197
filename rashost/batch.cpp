// convert -o DIR: many inputs, from the command line and from a list
// (--files-from), converted on several threads into DIR, flat or mirroring
// a tree (--tree), skipping those whose output is up to date (--update),
// with a line of JSON for each in a report (--report).

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "console.h"
#include "convert.h"
#include "decode.h"
#include "names.h"
#include "output.h"
#include "place.h"
#include "report.h"
#include "host/core/account.h"
#include "host/system/pool.h"
#include "tree.h"

namespace rashost {
namespace {

// The strips of one file's PNG in flight at once: with every thread on a
// file of its own, a few strips each keep memory bounded.
constexpr size_t kStripsInFlight = 4;

std::string megabytes(uint64_t bytes) {
    char buf[32];
    if (bytes < 1000000) snprintf(buf, sizeof buf, "%.1f kB", double(bytes) / 1e3);
    else snprintf(buf, sizeof buf, "%.1f MB", double(bytes) / 1e6);
    return buf;
}

// What is to be done with one input, from what lies at its output's path.
enum class Verdict {
    Convert,
    Skip,         // --update: the output is that of the input as it is now
    SkipPartial,  // the same, but the output holds the picture in part
    TheInput,     // the output's path is the input itself
    AnInput,      // the output's path holds another input of the command line
    NotOurs,      // it holds a file that is no earlier output of the input
};

// The rule that no input is ever replaced, and --update's: an existing
// regular file at the output's path is replaced only when it is an earlier
// output of this input (its mark names the input's device and inode), or
// when it is no input of the run: not one of the command line's inputs and,
// unless --force, not in a folder where inputs lie (`overlap`).  --update
// skips an output whose mark matches the input as it is now (or, unmarked,
// whose modification time is the input's).
Verdict judge(const InputId &in, const ExistingOutput &out, bool isArgInput, bool overlap,
              bool update, bool force) {
    if (!out.exists) return Verdict::Convert;
    if (out.file.sameFile(in)) return Verdict::TheInput;
    if (isArgInput) return Verdict::AnInput;
    bool ours = out.marked && out.mark.input.sameFile(in);
    if (!out.marked && overlap && !force) return Verdict::NotOurs;
    if (!update) return Verdict::Convert;
    if (ours && out.mark.input == in) return out.mark.partial ? Verdict::SkipPartial : Verdict::Skip;
    if (!out.marked && out.sec == in.sec && out.nsec == in.nsec) return Verdict::Skip;
    return Verdict::Convert;
}

// The files of the command line's inputs, to tell one at another's output
// path.
struct ArgInputs {
    std::vector<std::pair<uint64_t, uint64_t>> files;  // sorted device, inode
    bool holds(const InputId &id) const {
        return std::binary_search(files.begin(), files.end(), std::make_pair(id.dev, id.ino));
    }
};

ArgInputs argInputs(const std::vector<std::string> &args) {
    ArgInputs a;
    for (const std::string &name : args) {
        struct stat st;
        if (name != "-" && stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            a.files.emplace_back(uint64_t(st.st_dev), uint64_t(st.st_ino));
    }
    std::sort(a.files.begin(), a.files.end());
    return a;
}

// The inputs in order: the command line's, then the list's.  Safe to call
// from several threads.
class Inputs {
public:
    Inputs(const std::vector<std::string> &args, NameList *list) : args_(args), list_(list) {}

    // The next input, and its place among the command line's (or npos);
    // false at the end.
    // *tooLong is set for a name of the list longer than a path may be,
    // given cut short.
    bool next(std::string *name, size_t *arg, bool *tooLong) {
        std::lock_guard<std::mutex> lock(mutex_);
        *tooLong = false;
        if (stopped_) return false;
        if (next_ < args_.size()) {
            *arg = next_;
            *name = args_[next_++];
            return true;
        }
        *arg = std::string::npos;
        return list_ && list_->next(name, tooLong);
    }
    // Takes no more inputs.
    void stop() {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }

private:
    const std::vector<std::string> &args_;
    NameList *list_;
    std::mutex mutex_;
    size_t next_ = 0;
    bool stopped_ = false;
};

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
    std::string why;
    std::unique_ptr<NameList> list;
    if (o.haveFilesFrom) {
        list = NameList::open(o.filesFrom, o.nulSeparated ? '\0' : '\n', &why);
        if (!list) {
            fprintf(stderr, "rashost: %s: %s\n", o.filesFrom.c_str(), why.c_str());
            return kExitInput;
        }
    }
    ReportFile report;
    if (!o.report.empty() && !report.open(o.report, &why)) {
        fprintf(stderr, "rashost: %s: %s\n", o.report.c_str(), why.c_str());
        return kExitOutput;
    }
    const std::string runStarted = utcNow(), run = runId(runStarted);
    if (report.isOpen() && !report.append(reportRunLine(run, o.argv, runStarted), &why)) {
        fprintf(stderr, "rashost: %s: %s\n", o.report.c_str(), why.c_str());
        return kExitOutput;
    }
    std::string cwd;
    if (!o.tree.empty()) {
        char buf[4096];
        if (!getcwd(buf, sizeof buf)) {
            fprintf(stderr, "rashost: the working folder: %s\n", strerror(errno));
            return kExitInput;
        }
        cwd = buf;
    }
    OutputNames names(o.outDir, formatName(format), o.tree, cwd);
    std::string beneath = o.outDir.back() == '/' ? o.outDir : o.outDir + "/";
    // Where inputs lie in DIR, an existing file there is replaced only when
    // it is an earlier output of the same input: so from the start when the
    // tree and DIR overlap, and from the first input found under DIR.
    const std::string realDir = realFolder(o.outDir);
    std::atomic<bool> overlap{false};
    if (!o.tree.empty()) {
        std::string realRoot = realFolder(o.tree);
        auto within = [](const std::string &a, const std::string &b) {
            return !a.empty() && !b.empty() &&
                   (a == b || b == "/" ||
                    (a.size() > b.size() && a.compare(0, b.size(), b) == 0 && a[b.size()] == '/'));
        };
        if (within(realRoot, realDir) || within(realDir, realRoot)) overlap = true;
    }
    const ArgInputs argFiles = argInputs(o.files);

    // The command line's inputs whose outputs coincide with an earlier one's.
    // Names from a list are not held, so that a list costs no memory per
    // name; their outputs are told apart only by --tree.
    const size_t argCount = o.files.size();
    std::vector<std::string> clash(argCount);
    {
        std::map<std::string, size_t> seen;
        for (size_t i = 0; i < argCount; i++) {
            std::string out, ignored;
            if (!names.name(o.files[i], &out, &ignored)) continue;
            auto [it, fresh] = seen.emplace(out, i);
            if (!fresh) clash[i] = o.files[it->second];
        }
    }

    unsigned jobs = o.jobs ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
    if (!list) jobs = unsigned(std::min<size_t>(jobs, argCount));
    Console console(isatty(STDERR_FILENO) != 0);
    Inputs inputs(o.files, list.get());
    std::atomic<size_t> done{0}, failed{0}, partial{0}, skipped{0};
    std::atomic<uint64_t> bytesIn{0}, bytesOut{0};
    std::atomic<bool> reportFailed{false};
    std::mutex waitMutex;
    std::condition_variable finished;
    std::atomic<unsigned> running{jobs};
    // One pool for the files and the strips of their PNGs: each of its
    // threads converts files one after another, and compresses its own
    // file's strips while it waits for them; a thread that runs out of
    // files helps with the strips of those still converting.  So there are
    // never more than -j threads at work.
    ras::TaskPool pool(jobs);

    // What an input's existing output allows (judge).
    auto judgeInput = [&](const std::string &path, const struct stat &st,
                          const std::string &output) {
        if (!overlap.load() && liesUnder(path, realDir)) overlap = true;
        ExistingOutput there;
        lookAtOutput(output, beneath, &there);
        return judge(inputId(st), there, argFiles.holds(there.file), overlap.load(), o.update,
                     o.force);
    };

    // One input, start to end: its output's name, the check of --update,
    // the conversion, the lines on stderr and in the report.
    auto one = [&](const std::string &in, size_t arg, bool tooLong) {
        auto start = std::chrono::steady_clock::now();
        ReportEntry e;
        e.input = in;
        if (report.isOpen()) {
            e.run = run;
            e.started = utcNow();
        }
        // A name from a list is a file's name: "-" there is no stream.
        const std::string path = arg == std::string::npos && in == "-" ? "./-" : in;
        auto fail = [&](const std::string &name, const std::string &message) {
            console.line(printableName("rashost: " + name + ": " + message));
            e.status = "failed";
            e.message = message;
            failed++;
        };
        std::string reason;
        struct stat st;
        if (tooLong) {
            // Its first bytes name it, in the message and the report.
            e.input = in.substr(0, 200) + "...";
            fail(e.input, ras::text(ras::Message{ras::Code::NameTooLong, {PATH_MAX - 1}}));
        } else if (!names.name(in, &e.output, &reason)) {
            e.output.clear();
            fail(in, reason);
        } else if (arg != std::string::npos && !clash[arg].empty()) {
            fail(in, "its output " + e.output + " is that of " + clash[arg] +
                         " as well; not converted");
        } else if (Verdict v = stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)
                                   ? Verdict::Convert  // the conversion says why not
                                   : judgeInput(path, st, e.output);
                   v == Verdict::TheInput) {
            fail(in, "its output " + e.output + " is the input itself; not converted");
        } else if (v == Verdict::AnInput) {
            fail(in, ras::text(ras::Message{ras::Code::OutputIsAnInput, {}}));
        } else if (v == Verdict::NotOurs) {
            fail(in, ras::text(ras::Message{ras::Code::OutputNotOurs, {}}));
        } else if (v == Verdict::Skip) {
            e.status = "skipped";
            skipped++;
        } else if (v == Verdict::SkipPartial) {
            // Done as far as the input allows: a rerun says so again.
            e.status = "partial";
            e.notes.push_back(ras::text(ras::Message{ras::Code::SkippedPartial, {}}));
            skipped++;
            partial++;
        } else {
            auto warn = [&](const std::string &w) {
                console.line("rashost: " + printableName(in) + ": " + w);
                e.notes.push_back(w);
            };
            ConvertOptions c = convertOptions(o);
            c.makeFolders = names.tree();
            c.beneath = beneath;
            c.mark = true;
            c.pool = &pool;
            c.inFlight = kStripsInFlight;
            c.fixity = report.isOpen();
            ConvertResult r = convertFile(filter, path, e.output, format, c, warn);
            e.bytesRead = r.bytesIn;
            e.portability = r.portability;
            e.inputFormat = r.inputPronom;
            e.inputSha256 = r.inputSha256;
            bytesIn += r.bytesIn;
            if (r.error.set()) {
                e.notes.clear();
                fail(r.error.code == kExitOutput ? e.output : in, r.error.message);
            } else {
                e.bytesWritten = r.bytesOut;
                e.outputFormat = r.outputPronom;
                e.outputSha256 = r.outputSha256;
                e.pixelsSha256 = r.pixelsSha256;
                e.verified = r.verified;
                bytesOut += r.bytesOut;
                e.status = r.partial ? "partial" : "converted";
                if (r.partial) partial++;
            }
        }
        e.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                   .count();
        if (report.isOpen() && !report.append(reportLine(e), &reason) &&
            !reportFailed.exchange(true)) {
            console.line("rashost: " + o.report + ": " + reason + "; stopping");
            inputs.stop();
        }
        done++;
    };

    auto worker = [&]() {
        std::string in;
        size_t arg;
        bool tooLong = false;
        while (inputs.next(&in, &arg, &tooLong)) {
            one(in, arg, tooLong);
            std::lock_guard<std::mutex> lock(waitMutex);
            finished.notify_all();
        }
        running--;
        std::lock_guard<std::mutex> lock(waitMutex);
        finished.notify_all();
    };

    auto status = [&]() {
        return std::to_string(done.load()) + (list ? "" : "/" + std::to_string(argCount)) +
               " files, " + megabytes(bytesIn.load()) + " read, " +
               std::to_string(failed.load()) + " failed" +
               (partial.load() ? ", " + std::to_string(partial.load()) + " partial" : "") +
               (skipped.load() ? ", " + std::to_string(skipped.load()) + " skipped" : "");
    };
    for (unsigned t = 0; t < jobs; t++) pool.submitJob(worker);
    {
        std::unique_lock<std::mutex> lock(waitMutex);
        while (running.load() > 0) {
            finished.wait_for(lock, std::chrono::milliseconds(100));
            lock.unlock();
            console.progress("rashost: " + status());
            lock.lock();
        }
    }
    console.endProgress();
    if (list && !list->error().empty()) {
        fprintf(stderr, "rashost: %s: %s; the names after it are not converted\n",
                list->label().c_str(), list->error().c_str());
    }
    bool listFailed = list && !list->error().empty();
    size_t count = done.load(), bad = failed.load(), cut = partial.load(), same = skipped.load();
    std::string partials = cut ? ", " + std::to_string(cut) + " partial" : "";
    std::string skips = same ? ", " + std::to_string(same) + " skipped" : "";
    fprintf(stderr,
            "rashost: converted %zu of %zu files (%s read, %s written) into %s; %zu failed%s%s\n",
            count - std::min(count, bad + same), count, megabytes(bytesIn.load()).c_str(),
            megabytes(bytesOut.load()).c_str(), o.outDir.c_str(), bad, partials.c_str(),
            skips.c_str());
    if (reportFailed.load()) return kExitOutput;
    return bad || listFailed ? kExitSomeFailed : cut ? kExitPartial : kExitOk;
}

}  // namespace rashost
