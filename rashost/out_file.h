// Output files: OutFile writes through a large buffer into a temporary file
// beside the target and renames it over the target only when everything
// was written, so a failed conversion leaves no partial or empty file
// behind.  "-" is standard output, written directly.  Its temporary files
// in flight are those that temporaries.h removes when rashost is
// interrupted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "error.h"
#include "place.h"

namespace rashost {

// Sets the permission bits that new output files get (0666 less the umask);
// call once before any thread writes.
void setCreateMode(unsigned mode);

class OutFile {
public:
    OutFile() = default;
    OutFile(const OutFile &) = delete;
    OutFile &operator=(const OutFile &) = delete;
    ~OutFile();  // abandons an uncommitted file

    // Creates the temporary file beside `path` (or takes standard output for
    // "-"), with `makeFolders` the folders above it that are missing first.
    // With `beneath` (a batch's DIR with a trailing slash) the folders below
    // DIR are opened and made without following links (place.h).  False with
    // error() set when that fails.
    bool open(const std::string &path, bool makeFolders = false,
              const std::string &beneath = std::string());
    // The mark the output takes when it is committed (place.h).
    void setMark(const Mark &mark) {
        mark_ = mark;
        haveMark_ = true;
    }
    bool write(const void *data, size_t size);
    // Room for `size` more bytes at the end of the output, to be filled in
    // and then taken with advance(size): the bytes are made where they are
    // buffered, without a copy.  Valid until the next call on the file.
    // Null once the file has failed.
    uint8_t *reserve(size_t size);
    void advance(size_t size);
    // The size the whole output will have, when it is known in advance: the
    // file system may then set its blocks aside at once instead of as the
    // writes arrive.  Only a hint; it changes nothing that is written.
    void expectSize(uint64_t size);
    // Whether bytes already written can be written again (rewrite()): a
    // file can, standard output only when it is a file not opened to append.
    bool canRewrite() const { return fd_ >= 0 && (!isStdout_ || stdoutSeekable_); }
    // Writes `size` bytes over those written from `at` bytes after the start
    // of the output (at + size <= bytesWritten()), for formats that fill in
    // their header last.
    bool rewrite(uint64_t at, const void *data, size_t size);
    // Writes every byte made so far to the file, so that it can be read
    // back before commit(); false once failed.
    bool sync();
    // The path of the temporary file written, beside the target (empty for
    // standard output).
    std::string temporaryPath() const;
    // Flushes, closes and renames the temporary file over the target.
    bool commit();
    // Closes and removes the temporary file; the target is left as it was.
    void abandon();

    bool failed() const { return error_.set(); }
    // The first failure: an output error.
    const Error &error() const { return error_; }
    uint64_t bytesWritten() const { return written_; }

private:
    // Writes the buffered bytes up to an aligned file offset; false once
    // failed.
    bool flush();
    // The first failure: `code` of the file account's table, with the
    // folder (if its sentence names one) and the system's reason for err.
    void fail(ras::Code code, int err, const std::string &folder = {});

    std::string path_, temp_;  // temp_: the name in dir_
    int dir_ = -1;             // the output's folder
    std::string base_;         // the output's name in dir_
    Mark mark_;
    bool haveMark_ = false;
    int fd_ = -1;
    bool isStdout_ = false;
    bool stdoutSeekable_ = false;
    std::unique_ptr<uint8_t[]> buf_;  // not cleared: only written bytes are read
    size_t capacity_ = 0;
    size_t used_ = 0;
    uint64_t offset_ = 0;             // file offset of buf_[0]
    uint64_t start_ = 0;              // file offset of the output's first byte
    uint64_t written_ = 0;
    Error error_;
};

}  // namespace rashost
