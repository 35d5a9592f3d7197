#include "tree.h"

#include <filesystem>

namespace rashost {

namespace fs = std::filesystem;

std::string normalPath(const std::string &path, const std::string &cwd) {
    // Absolute first: lexically_normal keeps the ".." of a relative path,
    // and drops those that would climb above the root.
    fs::path full = fs::path(cwd) / path;  // an absolute path replaces cwd
    std::string out = full.lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

std::string stem(const std::string &name) {
    return fs::path(name).filename().stem().string();
}

OutputNames::OutputNames(std::string dir, std::string ext, const std::string &root,
                         std::string cwd)
    : dir_(std::move(dir)), ext_(std::move(ext)), rootLabel_(root), cwd_(std::move(cwd)) {
    if (!dir_.empty() && dir_.back() != '/') dir_ += '/';
    // Done in the body because root_ is declared before cwd_ and would be initialised before it.
    if (!root.empty()) root_ = normalPath(root, cwd_);
}

bool OutputNames::name(const std::string &input, std::string *output, Error *error) const {
    if (root_.empty()) {
        *output = dir_ + stem(input) + "." + ext_;
        return true;
    }
    fs::path rel = fs::path(normalPath(input, cwd_)).lexically_relative(root_);
    // Empty or "." is the root itself; a first part ".." lies outside it.
    if (rel.empty() || rel == "." || *rel.begin() == "..")
        return error->fail(kExitInput, ras::Message(ras::Code::OutsideTree, {}, {rootLabel_}));
    std::string folder = rel.parent_path().string();
    if (!folder.empty()) folder += '/';
    *output = dir_ + folder + stem(rel.string()) + "." + ext_;
    return true;
}

}  // namespace rashost
