// Where an output is put on disk, and the mark it carries.
//
// A batch writes beneath its output folder DIR only: the folders below DIR
// are opened (and made) one at a time from DIR with openat and O_NOFOLLOW,
// so that a symbolic link among them is refused rather than followed; DIR
// itself, as the user named it, may be a link.  A single convert opens the
// output's folder as named.  The output is then made as a temporary file in
// that folder and renamed over the output's name there, so that an output
// that is a symbolic link is replaced, never written through.
//
// Each output carries a mark naming the input it was made from: an
// extended attribute (kMarkAttribute) holding the input's device, inode,
// size and modification time, and whether the picture was written in part.
// It tells an earlier output of the same input from any other file (an
// input of the run, say, where the input and output trees overlap), and
// lets --update skip an output only while its input is as it was.  Where
// the file system has no extended attributes, the output takes the input's
// modification time instead (a whole picture only).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace rashost {

constexpr const char *kMarkAttribute = "user.rashost.input";

// The temporary files of outputs in flight are named
// ".rashost-XXXXXXXX.tmp": short enough for any folder that holds the
// output, and ending in ".tmp", which no output's name does (each ends in
// the extension of its format).
constexpr const char *kTemporaryPrefix = ".rashost-";
constexpr const char *kTemporarySuffix = ".tmp";

// Who an input is: what its mark records.
struct InputId {
    uint64_t dev = 0, ino = 0, size = 0;
    int64_t sec = 0;
    int64_t nsec = 0;
    bool sameFile(const InputId &o) const { return dev == o.dev && ino == o.ino; }
    bool operator==(const InputId &o) const {
        return sameFile(o) && size == o.size && sec == o.sec && nsec == o.nsec;
    }
};
InputId inputId(const struct stat &st);

struct Mark {
    InputId input;
    bool partial = false;  // the picture was written, but the data ended early
};
std::string markText(const Mark &mark);
bool parseMark(const std::string &text, Mark *mark);

// Puts the mark on the open output `fd`: the attribute, or where the file
// system has none the input's modification time (a partial output keeps
// its own, so that --update converts it again).
void putMark(int fd, const Mark &mark);

// Opens the folder of `path` for making a file in it: with `beneath` (DIR
// with a trailing slash, which path starts with) each folder below DIR
// without following a link, made first when `make` is set.  Returns the
// folder's descriptor and sets *base to the file's own name; -1 with errno
// set (ELOOP for a link on the way) on failure.
int openFolder(const std::string &path, const std::string &beneath, bool make,
               std::string *base);

// What lies at an output's path now.
struct ExistingOutput {
    bool exists = false;   // a regular file (a link or anything else: false)
    InputId file;          // the file itself
    bool marked = false;
    Mark mark;
    int64_t sec = 0, nsec = 0;  // its modification time
};
// Looks at the output `path` (beneath DIR as openFolder does) without
// following a link; a missing folder or file leaves *out empty.
void lookAtOutput(const std::string &path, const std::string &beneath, ExistingOutput *out);

// Whether `path`'s folder lies in (or is) the folder whose real path is
// `realDir`.
bool liesUnder(const std::string &path, const std::string &realDir);
// The real path of a folder, empty when it cannot be resolved.
std::string realFolder(const std::string &dir);

}  // namespace rashost
