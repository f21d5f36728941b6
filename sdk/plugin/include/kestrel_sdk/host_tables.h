// The host's function tables as the SDK holds them. The entry binds them at
// initialise; from then on every wrapper calls straight through them, with
// no lookup per call. Plug-in code uses the wrappers, never these.
#pragma once

// The tables are only pointed to here; a unit that calls through one
// includes its header.
struct KhMemoryTable;
struct KhModuleTable;
struct KhDialogTable;
struct KhGeneralTable;
struct KhContainerTable;
struct KhSceneTable;

namespace kestrel::sdk::detail {

// All null until bound, and for a host that refused us. A handle the host
// handed out implies its table is bound, so a wrapper on a live handle calls
// through without checking the table; wrappers that make something new
// check it.
struct HostTables {
    const KhMemoryTable* memory = nullptr;
    const KhModuleTable* module = nullptr;
    const KhDialogTable* dialog = nullptr;
    const KhGeneralTable* general = nullptr;
    const KhContainerTable* container = nullptr;
    const KhSceneTable* scene = nullptr;
};
extern HostTables g_tables;

}  // namespace kestrel::sdk::detail
