// The batch report (--report FILE): one JSON object a line for each input,
// for a program to count and check:
//
//   {"input":"a/x.ras","output":"out/a/x.png","status":"converted",
//    "message":null,"notes":[],"portability":["rle"],
//    "bytesRead":1234,"bytesWritten":567,"ms":0.412}
//
// status is converted, partial (written, but the data ended early), skipped
// (--update: the output is up to date) or failed; message is the reason of
// a failure, notes the notes about a picture that was written; output is
// null where no output name could be made.  Each line goes to the file in
// one write() on a descriptor opened with O_APPEND, so several rashost
// processes may append to one report on a local disk without mixing their
// lines.  A report that does not end with a newline (a line cut short by a
// full disk, say) gets one before the first line of the next run, so that
// the cut line stays one invalid line and no entry is glued onto it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "error.h"

namespace rashost {

struct ReportEntry {
    std::string input;
    std::string output;  // empty: none
    const char *status = "failed";
    std::string message;  // empty: none
    std::vector<std::string> notes;
    std::vector<std::string> portability;
    uint64_t bytesRead = 0, bytesWritten = 0;
    double ms = 0;
    // Fixity and provenance: the run's id (its first line), the start in
    // UTC (RFC 3339), the PRONOM identifiers, the SHA-256 of the input, the
    // output and the pixels (empty or null: not known).
    std::string run, started;
    const char *inputFormat = nullptr, *outputFormat = nullptr;
    std::string inputSha256, outputSha256, pixelsSha256;
    bool verified = false;  // --verify: decoded again and found the same
};

// The entry as one line of JSON, with its newline.
std::string reportLine(const ReportEntry &entry);

// The first line of a run, which its entries name by `run`:
//   {"run":"ID","rashost":"1.0.0","command":["rashost","convert",...],
//    "started":"2026-01-02T03:04:05.678Z"}
std::string reportRunLine(const std::string &run, const std::vector<std::string> &command,
                          const std::string &started);
// Now in UTC, RFC 3339 with milliseconds; and a run's id made of the same
// time and the process id.
std::string utcNow();
std::string runId(const std::string &started);

class ReportFile {
public:
    ReportFile() = default;
    ~ReportFile();
    ReportFile(const ReportFile &) = delete;
    ReportFile &operator=(const ReportFile &) = delete;

    // Opens `path` for appending, creating it when missing ("-": standard
    // output).  False with *error set (an output error) on failure.
    bool open(const std::string &path, Error *error);
    bool isOpen() const { return fd_ >= 0; }
    // Appends the line in one write; false with *error set (an output
    // error) when it could not be written whole.  Safe to call from several
    // threads.
    bool append(const std::string &line, Error *error);

private:
    int fd_ = -1;
    bool owned_ = false;
    std::atomic<bool> newlineFirst_{false};  // the file ended inside a line
};

}  // namespace rashost
