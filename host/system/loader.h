// Loading the filter library the way a viewing host does: dlopen with
// RTLD_NOW | RTLD_LOCAL, the entry table from VwGetRtns, and every exported
// name looked up with dlsym.
#ifndef RAS_HOST_LOADER_H
#define RAS_HOST_LOADER_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/core/status.h"
#include "zavov_ras.h"

namespace ras {

// The entry-table version the host layer asks for: every slot written.
constexpr uint16_t kRtnsVersion = RAS_RTNS_VERSION;

// Every name the library exports, as dlsym found it.
struct Exports {
    FilterRtns *(*VwGetRtns)(FilterRtns *, uint16_t) = nullptr;
    VwStreamOpenFn VwStreamOpen = nullptr;
    VwStreamSectionFn VwStreamSection = nullptr;
    VwStreamReadFn VwStreamRead = nullptr;
    VwStreamCloseFn VwStreamClose = nullptr;
    VwStreamTellFn VwStreamTell = nullptr;
    VwStreamSeekFn VwStreamSeek = nullptr;
    VwNoEffectFn VwStreamReadRecord = nullptr;
    VwNoEffectFn VwDoSpecial = nullptr;
    VwNoEffectFn VwGetSectionDataFunc = nullptr;
    VwNoEffectFn VwSetSectionDataFunc = nullptr;
    VwGetInfoFn VwGetInfo = nullptr;
    VwAllocProcFn VwAllocProc = nullptr;
    VwFreeProcFn VwFreeProc = nullptr;
    VwGetDataFn VwGetData = nullptr;
    VwSetDataFn VwSetData = nullptr;
    VwLocalUpFn VwLocalUp = nullptr;
    VwLocalDownFn VwLocalDown = nullptr;
    VwSetSoRtnFn VwSetSoRtn = nullptr;
    VwSetUserFn VwSetUser = nullptr;
    RasRoutine SODummy = nullptr;
    const OverlayInfo *RasOverlayId = nullptr;
    const uint32_t *RasInit = nullptr;
};

// The path of the filter library: $RAS_FILTER when set and not empty,
// otherwise fallback (which may be empty: then there is no default).
std::string filterPath(const std::string &fallback);

// The folder of the binary that holds `address`: the program's own file
// (/proc/self/exe) for an address in the program, the shared object's for
// one in a module (inside an image viewer, the module's, not the viewer's);
// "." when it is unknown.
std::string binaryFolder(const void *address);
// The first of `paths` (absolute, or relative to `folder`) that names a
// readable file, as it is joined; empty when none does.
std::string firstReadable(const std::string &folder, const std::vector<std::string> &paths);
// The filter of a plug-in loaded into someone else's program (an image
// viewer): $RAS_FILTER, else the first path of `relativeList` (paths
// separated by ':', relative to the directory of the module holding
// `inModule`, the address of any of its functions) that names a readable
// file, else the first of them.
std::string filterBesideModule(const void *inModule, const char *relativeList);

// One loaded copy of the library.  Move-only; the destructor dlcloses it.
class Filter {
public:
    Filter() = default;
    ~Filter();
    Filter(Filter &&other) noexcept;
    Filter &operator=(Filter &&other) noexcept;
    Filter(const Filter &) = delete;
    Filter &operator=(const Filter &) = delete;

    // Loads the library at path, fills rtns() with VwGetRtns(version) and
    // looks up every exported name.  False on failure, with status() saying
    // why (FilterNotLoaded, its text the path and dlerror's words, or the
    // missing name).  A Filter that was loaded is unloaded first.
    bool load(const std::string &path, uint16_t version = kRtnsVersion);
    void unload();

    bool loaded() const { return handle_ != nullptr; }
    const std::string &path() const { return path_; }
    // Ok, or why the last load failed.
    const Status &status() const { return status_; }
    void *handle() const { return handle_; }

    // The entry table as VwGetRtns filled it.
    const FilterRtns &rtns() const { return rtns_; }
    // The exported names.
    const Exports &exports() const { return exports_; }
    // Any other name, or null (dlsym).
    void *symbol(const char *name) const;

private:
    void *handle_ = nullptr;
    std::string path_;
    Status status_;
    FilterRtns rtns_{};
    Exports exports_{};
};

// The filter of a plug-in (the GTK loader module, the Qt plugin), found by
// filterBesideModule: loaded at the first call and never unloaded, as the
// programs keep their plug-ins loaded too; after that only read, from any
// thread.  Each plug-in holds a copy of this library, so each has its own.
const Filter &moduleFilter(const void *inModule, const char *relativeList);

}  // namespace ras

#endif
