#include "host/system/loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <type_traits>
#include <utility>

namespace ras {

std::string filterPath(const std::string &fallback) {
    const char *env = std::getenv("RAS_FILTER");
    if (env && *env) return env;
    return fallback;
}

std::string filterBesideModule(const void *inModule, const char *relativeList) {
    std::string env = filterPath("");
    if (!env.empty()) return env;
    // The directory of the module's own file, not the program's.
    std::string dir = ".";
    Dl_info info{};
    if (dladdr(inModule, &info) && info.dli_fname) {
        std::string path = info.dli_fname;
        size_t slash = path.rfind('/');
        if (slash != std::string::npos) dir = path.substr(0, slash);
    }
    std::string list = relativeList, first;
    size_t from = 0;
    while (from <= list.size()) {
        size_t to = list.find(':', from);
        if (to == std::string::npos) to = list.size();
        std::string rel = list.substr(from, to - from);
        from = to + 1;
        if (rel.empty()) continue;
        std::string path = rel[0] == '/' ? rel : dir + "/" + rel;
        if (first.empty()) first = path;
        if (access(path.c_str(), R_OK) == 0) return path;
    }
    return first;
}

Filter::~Filter() { unload(); }

Filter::Filter(Filter &&other) noexcept { *this = std::move(other); }

Filter &Filter::operator=(Filter &&other) noexcept {
    if (this != &other) {
        unload();
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = std::move(other.path_);
        error_ = std::move(other.error_);
        rtns_ = other.rtns_;
        exports_ = other.exports_;
        other.rtns_ = FilterRtns{};
        other.exports_ = Exports{};
    }
    return *this;
}

void Filter::unload() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
    rtns_ = FilterRtns{};
    exports_ = Exports{};
}

void *Filter::symbol(const char *name) const {
    return handle_ ? dlsym(handle_, name) : nullptr;
}

bool Filter::load(const std::string &path, uint16_t version) {
    unload();
    path_ = path;
    error_.clear();
    if (path.empty()) {
        error_ = "no filter library given (set RAS_FILTER)";
        return false;
    }
    dlerror();
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char *why = dlerror();
        error_ = path + ": " + (why ? why : "cannot load");
        return false;
    }

    Exports e;
    std::string missing;
    auto get = [&](auto &field, const char *name) {
        dlerror();
        void *p = dlsym(h, name);
        if (!p && missing.empty()) {
            const char *why = dlerror();
            missing = why ? why : std::string("undefined symbol: ") + name;
        }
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
        error_ = path + ": " + missing;
        dlclose(h);
        return false;
    }

    handle_ = h;
    exports_ = e;
    e.VwGetRtns(&rtns_, version);
    return true;
}

}  // namespace ras
