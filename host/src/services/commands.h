// Command plug-ins: registration (register_command of KhModuleTable) and the
// host's side of a registered command: execute, state, restore layout and
// destroy.
#pragma once

#include "core/core.h"
#include "core/links.h"
#include "services/ports.h"
#include "kh_command.h"

#include <string>
#include <vector>

// Contract types named here only by pointer; the unit that uses one
// includes its header.
struct KhModuleTable;

namespace khost {

struct RegisteredCommand {
    KhCommandRegistration reg{};
    std::string name;
    std::string help;
    bool icon = false;
    int icon_width = 0;
    int icon_height = 0;
    bool destroyed = false;
};

class CommandService : public Ledger {
public:
    static constexpr Slot kSlot = Slot::kCommands;
    CommandService(Core& core, ResourceLookup& resources, DocumentSource& documents)
        : core_(core), resources_(resources), documents_(documents) {}

    void Fill(KhModuleTable& table) const;

    const std::vector<RegisteredCommand>& Commands() const { return commands_; }
    RegisteredCommand* Find(int32_t id);
    // The user invokes a command; the host rebuilds a layout holding its
    // dialog; the host asks its state.
    bool Execute(int32_t id);
    bool RestoreLayout(int32_t id);
    int32_t State(int32_t id);
    // Destroys every registered command through its destroy operation.
    void DestroyAll();

    std::size_t Held() const override { return 0; }
    void ReclaimAtUnload() override { commands_.clear(); }

private:
    static KhBool Register(const KhModuleTable* self, const KhCommandRegistration* reg);

    Core& core_;
    ResourceLookup& resources_;
    DocumentSource& documents_;
    std::vector<RegisteredCommand> commands_;
};

}  // namespace khost
