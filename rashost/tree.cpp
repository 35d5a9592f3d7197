/*
 * Turns input names into output names by text alone. The OutputNames constructor prepares the
 * folder prefix and the normalised root once; name() then either joins prefix and stem, or
 * normalises the input the same way and cuts the root off its front. Both sides must pass through
 * normalPath with the same working folder, or the comparison would fail on mere spelling.
 */
#include "tree.h"

#include <vector>

namespace rashost {

std::string normalPath(const std::string &path, const std::string &cwd) {
    std::string full = !path.empty() && path[0] == '/' ? path : cwd + "/" + path;
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < full.size()) {
        size_t slash = full.find('/', i);
        // The last component has no slash after it; the end of the string stands in, and i then
        // passes it and ends the loop.
        if (slash == std::string::npos) slash = full.size();
        std::string part = full.substr(i, slash - i);
        i = slash + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(std::move(part));
    }
    if (parts.empty()) return "/";
    std::string out;
    for (const std::string &p : parts) out += "/" + p;
    return out;
}

std::string stem(const std::string &name) {
    size_t slash = name.rfind('/');
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    return base;
}

OutputNames::OutputNames(std::string dir, std::string ext, const std::string &root,
                         std::string cwd)
    : dir_(std::move(dir)), ext_(std::move(ext)), rootLabel_(root), cwd_(std::move(cwd)) {
    if (!dir_.empty() && dir_.back() != '/') dir_ += '/';
    // Done in the body because root_ is declared before cwd_ and would be initialised before it.
    if (!root.empty()) root_ = normalPath(root, cwd_);
}

bool OutputNames::name(const std::string &input, std::string *output, std::string *why) const {
    if (root_.empty()) {
        *output = dir_ + stem(input) + "." + ext_;
        return true;
    }
    std::string path = normalPath(input, cwd_);
    // The part below the root: the root "/" holds every path.
    size_t skip = root_ == "/" ? 1 : root_.size() + 1;
    // The length test comes first, so the separator lookup stays in range. With root "/w/tree"
    // skip is 8: "/w/tree/a/x.ras" leaves "a/x.ras", while "/w/treetop/x.ras" has 't' where the
    // slash must be.
    if (path.size() <= skip || path.compare(0, root_.size(), root_) != 0 ||
        (root_ != "/" && path[root_.size()] != '/')) {
        *why = "it lies outside the tree " + rootLabel_ + " (--tree); not converted";
        return false;
    }
    std::string rel = path.substr(skip);
    size_t slash = rel.rfind('/');
    std::string folder = slash == std::string::npos ? "" : rel.substr(0, slash + 1);
    *output = dir_ + folder + stem(rel) + "." + ext_;
    return true;
}

}  // namespace rashost
