// The module entry c4d_main and the exported data symbols. The entry keeps
// the module-wide state: the initialisation count, the library's own path,
// and (through PluginResource) the plug-in resource.
#include "bridge.h"
#include "kh_entry.h"
#include "kestrel_sdk/host_services.h"
#include "kestrel_sdk/module.h"

#include <cstdint>

#if defined(_WIN32)
// Receives the host's actions through c4d_main, which hands them to Entry and turns an exception
// into an answer code suited to the action. A successful first initialise binds the host tables,
// stores the library path and sets g_init_count; start and message are turned away while that
// count is zero. The end that brings the count back to zero runs PluginEnd and then drops the
// module's state.
#define KH_EXPORT __declspec(dllexport)
#else
#define KH_EXPORT __attribute__((visibility("default")))
#endif

// The identity the generated unit `register` declares.
extern "C" const char kestrel_module_identity[];

extern "C" {
KH_EXPORT KhModuleRecord g_maxon = {KH_ABI_VERSION, sizeof(KhModuleRecord), KESTREL_API_VERSION, 0,
                                          kestrel_module_identity};
KH_EXPORT KhCpuYieldDelegate g_CpuYieldDelegate = {KH_ABI_VERSION, sizeof(KhCpuYieldDelegate), nullptr, nullptr};
}

namespace kestrel::sdk {

int32_t BuildApiVersion() { return KESTREL_API_VERSION; }

namespace {

int32_t g_init_count = 0;

int32_t Initialise(const KhHostRecord* record, const char* library_path) {
    // A repeat initialise looks at neither the record nor the path; the first binding stays. Two
    // initialises need two ends before anything is torn down.
    if (g_init_count > 0) {
        ++g_init_count;
        return KH_ANSWER_OK;
    }
    if (record == nullptr || record->api_version < KESTREL_API_VERSION) return KH_ANSWER_REFUSED;
    if (library_path == nullptr || library_path[0] == '\0') return KH_ANSWER_REFUSED;
    if (!HostServices::Bind(record)) return KH_ANSWER_REFUSED;
    try {
        HostServices::SetLibraryPath(library_path);
    } catch (...) {
        return KH_ANSWER_REFUSED;
    }
    g_init_count = 1;
    return KH_ANSWER_OK;
}

int32_t End() {
    // A surplus end is answered OK and must not take the count below zero, or a later initialise
    // would start from the wrong number.
    if (g_init_count == 0) return KH_ANSWER_OK;
    if (--g_init_count == 0) {
        PluginEnd();
        PluginResource::Free();
        HostServices::SetLibraryPath({});
    }
    return KH_ANSWER_OK;
}

int32_t Entry(int32_t action, void* p1, void* p2, void* p3) {
    switch (action) {
        case KH_ACTION_INITIALISE:
            return Initialise(static_cast<const KhHostRecord*>(p1), static_cast<const char*>(p3));
        case KH_ACTION_START:
            if (g_init_count == 0) return KH_ANSWER_FAILED;
            return PluginStart() ? KH_ANSWER_OK : KH_ANSWER_FAILED;
        case KH_ACTION_END:
            return End();
        case KH_ACTION_QUERY:
            return KH_ANSWER_QUERY;
        case KH_ACTION_MESSAGE: {
            if (g_init_count == 0) return KH_ANSWER_UNKNOWN;
            // The id travels in the pointer value itself, not behind it. Only the low 32 bits
            // count, so a p1 of 0xFFFFFFFF gives id -1.
            const auto id = static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p1)));
            return PluginMessage(id, p2) ? KH_ANSWER_OK : KH_ANSWER_UNKNOWN;
        }
        default:
            return KH_ANSWER_UNKNOWN;
    }
}

}  // namespace
}  // namespace kestrel::sdk

extern "C" KH_EXPORT int32_t c4d_main(int32_t action, void* p1, void* p2, void* p3) {
    try {
        return kestrel::sdk::Entry(action, p1, p2, p3);
    } catch (...) {
        switch (action) {
            case KH_ACTION_INITIALISE: return KH_ANSWER_REFUSED;
            case KH_ACTION_START: return KH_ANSWER_FAILED;
            case KH_ACTION_END: return KH_ANSWER_OK;
            default: return KH_ANSWER_UNKNOWN;
        }
    }
}
