// The stand-in host: the core and one service per concern of the contract,
// wired together, with the function tables the module receives. It loads a
// plug-in module through its exported entry, implements every host
// operation on an in-memory model, checks every handle and record it gets
// back, and records what the module did in a transcript.
#pragma once

#include "core/core.h"
#include "core/links.h"
#include "services/commands.h"
#include "services/containers.h"
#include "services/desktop.h"
#include "services/dialogs.h"
#include "services/memory.h"
#include "services/preferences.h"
#include "services/resources.h"
#include "services/scene_service.h"
#include "kh_base.h"

#include <memory>

namespace khost {

class Host {
public:
    Host(HostConfig config, Transcript& transcript);
    // Quits as a real host would if the module is still loaded.
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    Core& core() { return core_; }
    Transcript& Log() { return core_.Log(); }
    MemoryService& memory() { return memory_; }
    ResourceService& resources() { return resources_; }
    ContainerService& containers() { return containers_; }
    CommandService& commands() { return commands_; }
    DialogService& dialogs() { return dialogs_; }
    SceneService& scene() { return scene_; }
    PreferenceService& prefs() { return prefs_; }
    DesktopService& desktop() { return desktop_; }

    // Starts the loaded module as the host application does: initialise,
    // plug-in message 1, start. False when initialise was refused (the
    // module is then unloaded).
    bool StartModule();
    // Ends the module as the host application quits: end, destroy the
    // commands, unload.
    void QuitModule();

private:
    Core core_;
    MemoryService memory_;
    ResourceService resources_;
    ContainerService containers_;
    SceneService scene_;
    CommandService commands_;
    DialogService dialogs_;
    PreferenceService prefs_;
    DesktopService desktop_;

    Links links_;
    // The function tables and the record that points to them, kept apart so
    // that a user of the host does not see every table's header.
    struct Tables;
    std::unique_ptr<Tables> tables_;
};

}  // namespace khost
