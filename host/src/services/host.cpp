#include "services/host.h"

namespace khost {

namespace {

template <class Table>
void Head(Table& table, Links& links) {
    table.version = KH_ABI_VERSION;
    table.size = sizeof(Table);
    table.host_data = &links;
}

}  // namespace

Host::Host(HostConfig config, Transcript& transcript)
    : core_(std::move(config), transcript),
      memory_(core_),
      resources_(core_),
      containers_(core_),
      scene_(core_, containers_),
      commands_(core_, resources_, scene_),
      dialogs_(core_, resources_, scene_),
      prefs_(core_, containers_),
      desktop_(core_) {
    links_.core = &core_;
    auto link = [&](Slot slot, void* service) { links_.services[static_cast<std::size_t>(slot)] = service; };
    link(Slot::kMemory, &memory_);
    link(Slot::kResources, &resources_);
    link(Slot::kContainers, &containers_);
    link(Slot::kCommands, &commands_);
    link(Slot::kDialogs, &dialogs_);
    link(Slot::kScene, &scene_);
    link(Slot::kPreferences, &prefs_);
    link(Slot::kDesktop, &desktop_);

    Head(memory_table_, links_);
    memory_.Fill(memory_table_);
    Head(module_table_, links_);
    commands_.Fill(module_table_);
    resources_.Fill(module_table_);
    desktop_.Fill(module_table_);
    Head(dialog_table_, links_);
    dialogs_.Fill(dialog_table_);
    Head(general_table_, links_);
    scene_.Fill(general_table_);
    desktop_.Fill(general_table_);
    prefs_.Fill(general_table_);
    Head(container_table_, links_);
    containers_.Fill(container_table_);
    Head(scene_table_, links_);
    scene_.Fill(scene_table_);
    containers_.Fill(scene_table_);
    record_ = {core_.Config().api_version, sizeof(KhHostRecord), &memory_table_,    &module_table_,
               &dialog_table_,             &general_table_,      &container_table_, &scene_table_};
    core_.SetRecord(&record_);

    // What the module holds is reported at unload in this order.
    core_.AddLedger(memory_);
    core_.AddLedger(resources_);
    core_.AddLedger(dialogs_);
    core_.AddLedger(containers_);
    core_.AddLedger(commands_);
    core_.AddCallObserver(containers_);
}

Host::~Host() {
    if (core_.Loaded()) QuitModule();
}

bool Host::StartModule() {
    if (core_.Initialise() != KH_ANSWER_OK) return false;
    core_.SendMessage(KH_PLUGIN_MESSAGE_LOAD_RESOURCES);
    core_.Start();
    return true;
}

void Host::QuitModule() {
    core_.End();
    commands_.DestroyAll();
    core_.Unload();
}

}  // namespace khost
