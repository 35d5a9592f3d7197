/*
 * Finds the filter library on disk and loads it. For a plug-in, moduleFilter asks
 * filterBesideModule for a path, which comes from the environment or from a list resolved against
 * the module's folder, and hands it to Filter::load. A load keeps its handle and tables only when
 * every name was found, so a Filter is either complete or empty with a status that says why.
 */
#include "host/system/loader.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <type_traits>
#include <utility>

namespace ras {

std::string filterPath(const std::string &fallback) {
    const char *env = std::getenv("RAS_FILTER");
    if (env && *env) return env;
    return fallback;
}

namespace {

// "/usr/lib/a.so" gives "/usr/lib", "/a.so" gives "/", and a bare "a.so" gives ".".
std::string folderOf(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string binaryFolder(const void *address) {
    Dl_info info{};
    link_map *map = nullptr;
    if (dladdr1(address, &info, reinterpret_cast<void **>(&map), RTLD_DL_LINKMAP) && map &&
        map->l_name && map->l_name[0])
        return folderOf(map->l_name);  // a shared object
    // The program itself, whose link map names no file.
    char buf[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the length it returns.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    return folderOf(std::string(buf, size_t(n)));
}

std::string firstReadable(const std::string &folder, const std::vector<std::string> &paths) {
    for (const std::string &p : paths) {
        if (p.empty()) continue;
        std::string path = p[0] == '/' ? p : folder + "/" + p;
        if (access(path.c_str(), R_OK) == 0) return path;
    }
    return "";
}

std::string filterBesideModule(const void *inModule, const char *relativeList) {
    std::string env = filterPath("");
    if (!env.empty()) return env;
    std::vector<std::string> paths;
    std::string list = relativeList;
    // Empty entries are skipped: "a::b" gives "a" and "b". When no ':' is left, to becomes the
    // list's size and the next from lies past it, which ends the loop.
    for (size_t from = 0; from <= list.size();) {
        size_t to = std::min(list.find(':', from), list.size());
        if (to > from) paths.push_back(list.substr(from, to - from));
        from = to + 1;
    }
    std::string dir = binaryFolder(inModule);
    std::string found = firstReadable(dir, paths);
    if (!found.empty() || paths.empty()) return found;
    // Nothing was readable, yet a path is still returned so that the failed load can name a file
    // in its status.
    return paths[0][0] == '/' ? paths[0] : dir + "/" + paths[0];
}

const Filter &moduleFilter(const void *inModule, const char *relativeList) {
    // The arguments count only at the first call; later calls get the same object, even if its
    // load failed. The object is never deleted, so its destructor cannot close the library while
    // the program exits.
    static const Filter *filter = [&] {
        auto *f = new Filter;
        f->load(filterBesideModule(inModule, relativeList));
        return f;
    }();
    return *filter;
}

Filter::~Filter() { unload(); }

// The member initialisers have already set handle_ to null, so the unload inside the assignment
// closes nothing.
Filter::Filter(Filter &&other) noexcept { *this = std::move(other); }

Filter &Filter::operator=(Filter &&other) noexcept {
    // Without this test, moving an object to itself would close its own library.
    if (this != &other) {
        unload();
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = std::move(other.path_);
        status_ = std::move(other.status_);
        rtns_ = other.rtns_;
        exports_ = other.exports_;
        // These pointers lead into the library that now belongs to this object, so the source must
        // not keep them.
        other.rtns_ = FilterRtns{};
        other.exports_ = Exports{};
    }
    return *this;
}

// Can be called again without effect, as handle_ is null after the first time. The tables are
// cleared because their pointers would lead into a closed library; path_ and status_ stay.
void Filter::unload() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
    rtns_ = FilterRtns{};
    exports_ = Exports{};
}

void *Filter::symbol(const char *name) const {
    // The null test matters: glibc takes a null handle as RTLD_DEFAULT and would search the whole
    // program.
    return handle_ ? dlsym(handle_, name) : nullptr;
}

bool Filter::load(const std::string &path, uint16_t version) {
    unload();
    path_ = path;
    status_ = Status();
    if (path.empty()) {
        status_ = Message(Code::FilterNotLoaded, {}, {"no filter library given (set RAS_FILTER)"});
        return false;
    }
    // Clears any earlier error, so that the text read after dlopen belongs to this call.
    dlerror();
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char *why = dlerror();
        status_ = Message(Code::FilterNotLoaded, {}, {path + ": " + (why ? why : "cannot load")});
        return false;
    }

    // Names are collected in a local table, and members are set only after the last check. Only
    // the first missing name is kept for the message.
    Exports e;
    std::string missing;
    auto get = [&](auto &field, const char *name) {
        dlerror();
        void *p = dlsym(h, name);
        if (!p && missing.empty()) {
            const char *why = dlerror();
            missing = why ? why : std::string("undefined symbol: ") + name;
        }
        // The cast takes its type from the field, so one lambda serves function and data pointers
        // alike.
        field = reinterpret_cast<std::remove_reference_t<decltype(field)>>(p);
    };
    get(e.VwGetRtns, "VwGetRtns");
    get(e.VwStreamOpen, "VwStreamOpen");
    get(e.VwStreamSection, "VwStreamSection");
    get(e.VwStreamRead, "VwStreamRead");
    get(e.VwStreamClose, "VwStreamClose");
    get(e.VwStreamTell, "VwStreamTell");
    get(e.VwStreamSeek, "VwStreamSeek");
    get(e.VwStreamReadRecord, "VwStreamReadRecord");
    get(e.VwDoSpecial, "VwDoSpecial");
    get(e.VwGetSectionDataFunc, "VwGetSectionDataFunc");
    get(e.VwSetSectionDataFunc, "VwSetSectionDataFunc");
    get(e.VwGetInfo, "VwGetInfo");
    get(e.VwAllocProc, "VwAllocProc");
    get(e.VwFreeProc, "VwFreeProc");
    get(e.VwGetData, "VwGetData");
    get(e.VwSetData, "VwSetData");
    get(e.VwLocalUp, "VwLocalUp");
    get(e.VwLocalDown, "VwLocalDown");
    get(e.VwSetSoRtn, "VwSetSoRtn");
    get(e.VwSetUser, "VwSetUser");
    get(e.SODummy, "SODummy");
    get(e.RasOverlayId, "RasOverlayId");
    get(e.RasInit, "RasInit");
    if (!missing.empty()) {
        status_ = Message(Code::FilterNotLoaded, {}, {path + ": " + missing});
        dlclose(h);
        return false;
    }

    // Past the check above, VwGetRtns is known to be non-null and can be called to fill rtns_.
    handle_ = h;
    exports_ = e;
    e.VwGetRtns(&rtns_, version);
    return true;
}

}  // namespace ras
