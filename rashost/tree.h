// Where a batch puts each output: flat into the output folder under the
// input's own name (-o DIR), or, with --tree ROOT, under the folder at the
// input's path relative to ROOT (ROOT/a/b/x.ras -> DIR/a/b/x.png), so that
// inputs of the same name in different folders keep apart.
//
// Paths are compared by name, not through the file system: both are made
// absolute against the working folder, "." and repeated slashes dropped and
// ".." taken back a folder, as a shell user reads them.  No link is
// followed, so a tree that holds links is mirrored as it is named; and an
// input such as ROOT/../x.ras lies outside ROOT, so that no output is ever
// written outside DIR.
#pragma once

#include <string>

#include "error.h"

namespace rashost {

// `path` made absolute against `cwd` (an absolute path) and lexically
// normal: no ".", "..", empty components or trailing slash ("/" alone for
// the root).
std::string normalPath(const std::string &path, const std::string &cwd);

// `name`'s last component without its extension ("a/b/x.ras" -> "x"); a
// name whose only dot leads it (".hidden") keeps it.
std::string stem(const std::string &name);

class OutputNames {
public:
    // Outputs go into `dir` with the extension `ext` (no dot).  With a
    // non-empty `root`, under dir at the input's path relative to root;
    // `cwd` is the working folder, absolute.
    OutputNames(std::string dir, std::string ext, const std::string &root, std::string cwd);

    // The output of `input`; false with *error set (an input error) for an
    // input outside the tree (or the tree's root itself).
    bool name(const std::string &input, std::string *output, Error *error) const;
    bool tree() const { return !root_.empty(); }

private:
    std::string dir_;  // as given, with a trailing slash
    std::string ext_;
    std::string root_;  // normal, empty when flat
    std::string rootLabel_;
    std::string cwd_;
};

}  // namespace rashost
