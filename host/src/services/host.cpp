/*
 * Wires the core and its services into one host and drives the module from start to quit. The
 * constructor files each service in links_ under its slot, stamps every function table with that
 * same links_ as host_data, lets the services add their functions, then gives the core the record
 * that points at the tables. StartModule and QuitModule run the module's life in a fixed order.
 */
#include "services/host.h"

#include "kh_container.h"
#include "kh_dialog.h"
#include "kh_entry.h"
#include "kh_general.h"
#include "kh_memory.h"
#include "kh_module.h"
#include "kh_scene.h"

namespace khost {

struct Host::Tables {
    KhMemoryTable memory{};
    KhModuleTable module{};
    KhDialogTable dialog{};
    KhGeneralTable general{};
    KhContainerTable container{};
    KhSceneTable scene{};
    KhHostRecord record{};
};

namespace {

template <class Table>
void Head(Table& table, Links& links) {
    table.version = KH_ABI_VERSION;
    table.size = sizeof(Table);
    table.host_data = &links;
}

}  // namespace

// Members are built in the order host.h declares them. core_ has to come first, because the
// constructor of prefs_ already reads its configuration and writes to its log.
Host::Host(HostConfig config, Transcript& transcript)
    : core_(std::move(config), transcript),
      memory_(core_),
      resources_(core_),
      containers_(core_),
      scene_(core_, containers_),
      commands_(core_, resources_, scene_),
      dialogs_(core_, resources_, scene_),
      prefs_(core_, containers_),
      desktop_(core_),
      tables_(std::make_unique<Tables>()) {
    links_.core = &core_;
    // The address is kept as a void pointer, so it must be that of the concrete service class, not
    // of one of its bases, for a cast back to that class to hold.
    auto link = [&](Slot slot, void* service) { links_.services[static_cast<std::size_t>(slot)] = service; };
    link(Slot::kMemory, &memory_);
    link(Slot::kResources, &resources_);
    link(Slot::kContainers, &containers_);
    link(Slot::kCommands, &commands_);
    link(Slot::kDialogs, &dialogs_);
    link(Slot::kScene, &scene_);
    link(Slot::kPreferences, &prefs_);
    link(Slot::kDesktop, &desktop_);

    Tables& t = *tables_;
    Head(t.memory, links_);
    memory_.Fill(t.memory);
    Head(t.module, links_);
    commands_.Fill(t.module);
    resources_.Fill(t.module);
    desktop_.Fill(t.module);
    Head(t.dialog, links_);
    dialogs_.Fill(t.dialog);
    Head(t.general, links_);
    scene_.Fill(t.general);
    desktop_.Fill(t.general);
    prefs_.Fill(t.general);
    Head(t.container, links_);
    containers_.Fill(t.container);
    Head(t.scene, links_);
    scene_.Fill(t.scene);
    containers_.Fill(t.scene);
    t.record = {core_.Config().api_version, sizeof(KhHostRecord), &t.memory,    &t.module,
                &t.dialog,                  &t.general,           &t.container, &t.scene};
    core_.SetRecord(&t.record);

    // What the module holds is reported at unload in this order.
    core_.AddLedger(memory_);
    core_.AddLedger(resources_);
    core_.AddLedger(dialogs_);
    core_.AddLedger(containers_);
    core_.AddLedger(commands_);
    core_.AddCallObserver(containers_);
}

Host::~Host() {
    // This body runs before any member is destroyed, so the services and tables still exist while
    // the module shuts down.
    if (core_.Loaded()) QuitModule();
}

bool Host::StartModule() {
    if (core_.Initialise() != KH_ANSWER_OK) return false;
    core_.SendMessage(KH_PLUGIN_MESSAGE_LOAD_RESOURCES);
    core_.Start();
    return true;
}

void Host::QuitModule() {
    // Commands are destroyed before the unload, while function pointers into the module's code are
    // still valid.
    core_.End();
    commands_.DestroyAll();
    core_.Unload();
}

}  // namespace khost
