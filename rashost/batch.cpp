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
#include "convert_file.h"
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

// What a batch needs before its first file: the format, the output
// folder, the list, the report and the working folder.
struct Setup {
    Format format = Format::Png;
    std::unique_ptr<NameList> list;
    ReportFile report;
    std::string run;  // with --report: the run the file lines refer to
    std::string cwd;  // with --tree
};

// 0 when everything is ready, else the exit status (the reason printed).
int setUp(const Options &o, Setup *s) {
    s->format = o.haveFormat ? o.format : Format::Png;
    if (!formatAvailable(s->format)) {
        fprintf(stderr, "rashost: %s\n", notBuiltIn(s->format).c_str());
        return kExitOutput;
    }
    if (mkdir(o.outDir.c_str(), 0777) != 0 && errno != EEXIST) {
        fprintf(stderr, "rashost: %s: %s\n", o.outDir.c_str(), strerror(errno));
        return kExitOutput;
    }
    struct stat st;
    if (stat(o.outDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        fprintf(stderr, "rashost: %s: %s\n", o.outDir.c_str(),
                ras::text(ras::Message(ras::Code::NotAFolder)).c_str());
        return kExitOutput;
    }
    Error error;
    if (o.haveFilesFrom) {
        s->list = NameList::open(o.filesFrom, o.nulSeparated ? '\0' : '\n', &error);
        if (!s->list) {
            fprintf(stderr, "rashost: %s: %s\n", o.filesFrom.c_str(), error.message.c_str());
            return error.code;
        }
    }
    if (!o.report.empty() && !s->report.open(o.report, &error)) {
        fprintf(stderr, "rashost: %s: %s\n", o.report.c_str(), error.message.c_str());
        return error.code;
    }
    const std::string runStarted = utcNow();
    s->run = runId(runStarted);
    if (s->report.isOpen() && !s->report.append(reportRunLine(s->run, o.argv, runStarted), &error)) {
        fprintf(stderr, "rashost: %s: %s\n", o.report.c_str(), error.message.c_str());
        return error.code;
    }
    if (!o.tree.empty()) {
        char buf[4096];
        if (!getcwd(buf, sizeof buf)) {
            fprintf(stderr, "rashost: the working folder: %s\n", strerror(errno));
            return kExitInput;
        }
        s->cwd = buf;
    }
    return 0;
}

// Whether the tree (--tree) and DIR, `realDir`, lie one in the other.
bool treeOverlaps(const Options &o, const std::string &realDir) {
    if (o.tree.empty()) return false;
    std::string realRoot = realFolder(o.tree);
    auto within = [](const std::string &a, const std::string &b) {
        return !a.empty() && !b.empty() &&
               (a == b || b == "/" ||
                (a.size() > b.size() && a.compare(0, b.size(), b) == 0 && a[b.size()] == '/'));
    };
    return within(realRoot, realDir) || within(realDir, realRoot);
}

// The command line's inputs whose outputs coincide with an earlier one's:
// for each, the earlier input (empty: none).  Names from a list are not
// held, so that a list costs no memory per name; their outputs are told
// apart only by --tree.
std::vector<std::string> clashes(const std::vector<std::string> &files, const OutputNames &names) {
    std::vector<std::string> clash(files.size());
    std::map<std::string, size_t> seen;
    for (size_t i = 0; i < files.size(); i++) {
        std::string out;
        Error outside;
        if (!names.name(files[i], &out, &outside)) continue;
        auto [it, fresh] = seen.emplace(out, i);
        if (!fresh) clash[i] = files[it->second];
    }
    return clash;
}

// One batch at work: its threads, its counts and its lines on stderr.
class Batch {
public:
    Batch(const Options &o, const ras::Filter &filter, Setup &setup, unsigned jobs)
        : o_(o), filter_(filter), setup_(setup),
          names_(o.outDir, formatName(setup.format), o.tree, setup.cwd),
          beneath_(o.outDir.back() == '/' ? o.outDir : o.outDir + "/"),
          realDir_(realFolder(o.outDir)), overlap_(treeOverlaps(o, realDir_)),
          argFiles_(argInputs(o.files)), clash_(clashes(o.files, names_)), jobs_(jobs),
          console_(isatty(STDERR_FILENO) != 0), inputs_(o.files, setup.list.get()),
          running_(jobs), pool_(jobs) {}

    // Converts every input; the exit status.
    int run();

private:
    Verdict judgeInput(const std::string &path, const struct stat &st, const std::string &output);
    void convert(const std::string &in, size_t arg, bool tooLong);
    void work();
    std::string status() const;

    const Options &o_;
    const ras::Filter &filter_;
    Setup &setup_;
    OutputNames names_;
    const std::string beneath_;
    // Where inputs lie in DIR, an existing file there is replaced only when
    // it is an earlier output of the same input: so from the start when the
    // tree and DIR overlap, and from the first input found under DIR.
    const std::string realDir_;
    std::atomic<bool> overlap_;
    const ArgInputs argFiles_;
    std::vector<std::string> clash_;
    unsigned jobs_;
    Console console_;
    Inputs inputs_;
    std::atomic<size_t> done_{0}, failed_{0}, partial_{0}, skipped_{0};
    std::atomic<uint64_t> bytesIn_{0}, bytesOut_{0};
    std::atomic<bool> reportFailed_{false};
    std::mutex waitMutex_;
    std::condition_variable finished_;
    std::atomic<unsigned> running_;
    // One pool for the files and the strips of their PNGs: each of its
    // threads converts files one after another, and compresses its own
    // file's strips while it waits for them; a thread that runs out of
    // files helps with the strips of those still converting.  So there are
    // never more than -j threads at work.
    ras::TaskPool pool_;
};

// What an input's existing output allows (judge).
Verdict Batch::judgeInput(const std::string &path, const struct stat &st,
                          const std::string &output) {
    if (!overlap_.load() && liesUnder(path, realDir_)) overlap_ = true;
    ExistingOutput there;
    lookAtOutput(output, beneath_, &there);
    return judge(inputId(st), there, argFiles_.holds(there.file), overlap_.load(), o_.update,
                 o_.force);
}

// One input, start to end: its output's name, the check of --update, the
// conversion, the lines on stderr and in the report.
void Batch::convert(const std::string &in, size_t arg, bool tooLong) {
    auto start = std::chrono::steady_clock::now();
    ReportEntry e;
    e.input = in;
    if (setup_.report.isOpen()) {
        e.run = setup_.run;
        e.started = utcNow();
    }
    // A name from a list is a file's name: "-" there is no stream.
    const std::string path = arg == std::string::npos && in == "-" ? "./-" : in;
    auto fail = [&](const std::string &name, const std::string &message) {
        console_.line(printableName("rashost: " + name + ": " + message));
        e.status = "failed";
        e.message = message;
        failed_++;
    };
    Error named;
    struct stat st;
    if (tooLong) {
        // Its first bytes name it, in the message and the report.
        e.input = in.substr(0, 200) + "...";
        fail(e.input, ras::text(ras::Message{ras::Code::NameTooLong, {PATH_MAX - 1}}));
    } else if (!names_.name(in, &e.output, &named)) {
        e.output.clear();
        fail(in, named.message);
    } else if (arg != std::string::npos && !clash_[arg].empty()) {
        fail(in, ras::text(ras::Message(ras::Code::OutputOfTwo, {}, {e.output, clash_[arg]})));
    } else if (Verdict v = stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)
                               ? Verdict::Convert  // the conversion says why not
                               : judgeInput(path, st, e.output);
               v == Verdict::TheInput) {
        fail(in, ras::text(ras::Message(ras::Code::OutputIsItsInput, {}, {e.output})));
    } else if (v == Verdict::AnInput) {
        fail(in, ras::text(ras::Message{ras::Code::OutputIsAnInput, {}}));
    } else if (v == Verdict::NotOurs) {
        fail(in, ras::text(ras::Message{ras::Code::OutputNotOurs, {}}));
    } else if (v == Verdict::Skip) {
        e.status = "skipped";
        skipped_++;
    } else if (v == Verdict::SkipPartial) {
        // Done as far as the input allows: a rerun says so again.
        e.status = "partial";
        e.notes.push_back(ras::text(ras::Message{ras::Code::SkippedPartial, {}}));
        skipped_++;
        partial_++;
    } else {
        auto warn = [&](const std::string &w) {
            console_.line("rashost: " + printableName(in) + ": " + w);
            e.notes.push_back(w);
        };
        ConvertOptions c = convertOptions(o_);
        c.makeFolders = names_.tree();
        c.beneath = beneath_;
        c.mark = true;
        c.pool = &pool_;
        c.inFlight = kStripsInFlight;
        c.fixity = setup_.report.isOpen();
        ConvertResult r = convertFile(filter_, path, e.output, setup_.format, c, warn);
        e.bytesRead = r.bytesIn;
        e.portability = r.portability;
        e.inputFormat = r.inputPronom;
        e.inputSha256 = r.inputSha256;
        bytesIn_ += r.bytesIn;
        if (r.error.set()) {
            e.notes.clear();
            fail(r.error.code == kExitOutput ? e.output : in, r.error.message);
        } else {
            e.bytesWritten = r.bytesOut;
            e.outputFormat = r.outputPronom;
            e.outputSha256 = r.outputSha256;
            e.pixelsSha256 = r.pixelsSha256;
            e.verified = r.verified;
            bytesOut_ += r.bytesOut;
            e.status = r.partial ? "partial" : "converted";
            if (r.partial) partial_++;
        }
    }
    e.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
               .count();
    Error appended;
    if (setup_.report.isOpen() && !setup_.report.append(reportLine(e), &appended) &&
        !reportFailed_.exchange(true)) {
        console_.line("rashost: " + o_.report + ": " + appended.message + "; stopping");
        inputs_.stop();
    }
    done_++;
}

void Batch::work() {
    std::string in;
    size_t arg;
    bool tooLong = false;
    while (inputs_.next(&in, &arg, &tooLong)) {
        convert(in, arg, tooLong);
        std::lock_guard<std::mutex> lock(waitMutex_);
        finished_.notify_all();
    }
    running_--;
    std::lock_guard<std::mutex> lock(waitMutex_);
    finished_.notify_all();
}

std::string Batch::status() const {
    return std::to_string(done_.load()) +
           (setup_.list ? "" : "/" + std::to_string(o_.files.size())) + " files, " +
           megabytes(bytesIn_.load()) + " read, " + std::to_string(failed_.load()) + " failed" +
           (partial_.load() ? ", " + std::to_string(partial_.load()) + " partial" : "") +
           (skipped_.load() ? ", " + std::to_string(skipped_.load()) + " skipped" : "");
}

int Batch::run() {
    for (unsigned t = 0; t < jobs_; t++) pool_.submitJob([this] { work(); });
    {
        std::unique_lock<std::mutex> lock(waitMutex_);
        while (running_.load() > 0) {
            finished_.wait_for(lock, std::chrono::milliseconds(100));
            lock.unlock();
            console_.progress("rashost: " + status());
            lock.lock();
        }
    }
    console_.endProgress();
    NameList *list = setup_.list.get();
    if (list && list->error().set()) {
        fprintf(stderr, "rashost: %s: %s\n", list->label().c_str(),
                ras::text(ras::Message(ras::Code::ListCut, {}, {list->error().message})).c_str());
    }
    bool listFailed = list && list->error().set();
    size_t count = done_.load(), bad = failed_.load(), cut = partial_.load(), same = skipped_.load();
    std::string partials = cut ? ", " + std::to_string(cut) + " partial" : "";
    std::string skips = same ? ", " + std::to_string(same) + " skipped" : "";
    fprintf(stderr,
            "rashost: converted %zu of %zu files (%s read, %s written) into %s; %zu failed%s%s\n",
            count - std::min(count, bad + same), count, megabytes(bytesIn_.load()).c_str(),
            megabytes(bytesOut_.load()).c_str(), o_.outDir.c_str(), bad, partials.c_str(),
            skips.c_str());
    if (reportFailed_.load()) return kExitOutput;
    return bad || listFailed ? kExitSomeFailed : cut ? kExitPartial : kExitOk;
}

}  // namespace

int convertMany(const Options &o, const ras::Filter &filter) {
    Setup setup;
    if (int status = setUp(o, &setup)) return status;
    unsigned jobs = o.jobs ? o.jobs : ras::usableCores();
    if (!setup.list) jobs = unsigned(std::min<size_t>(jobs, o.files.size()));
    Batch batch(o, filter, setup, jobs);
    return batch.run();
}

}  // namespace rashost
