// The names of a batch's inputs read from a list (--files-from): one name a
// line, or names ended by NUL bytes (-0), as find -print0, xargs -0 and
// tar --null write them.
//
// The list is read as it comes, a block at a time, so that a list of
// millions of names holds no more than one block and the name at hand; the
// first names are converted while a slow writer (find over a large tree) is
// still producing the rest.  Empty names are skipped; every other byte is
// part of a name (a carriage return too).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "error.h"

namespace rashost {

class NameList {
public:
    // Reads from descriptor `fd`, named `label` in messages; the descriptor
    // is closed with the list unless it is standard input.
    NameList(int fd, std::string label, char separator);
    ~NameList();
    NameList(const NameList &) = delete;
    NameList &operator=(const NameList &) = delete;

    // Opens `path` ("-": standard input).  Null with *error set (an input
    // error) on failure.
    static std::unique_ptr<NameList> open(const std::string &path, char separator,
                                          Error *error);

    // The next name; false at the end of the list or on a read error
    // (error() then says what failed).  A name longer than a path may be
    // (PATH_MAX) is given cut to that length with *tooLong set, and its
    // remaining bytes are passed over to the next separator, so that a list
    // with no separator at all costs no more memory than any other.  Not
    // thread-safe: callers serialise.
    bool next(std::string *name, bool *tooLong);
    // A read that failed: an input error.
    const Error &error() const { return error_; }
    const std::string &label() const { return label_; }

private:
    bool fill();

    int fd_;
    std::string label_;
    char separator_;
    std::unique_ptr<char[]> buf_;
    size_t begin_ = 0, end_ = 0;
    bool eof_ = false;
    Error error_;
};

}  // namespace rashost
