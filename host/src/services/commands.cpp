/*
 * Takes commands registered by a module and later calls back into them. Register checks the
 * record, copies its texts, logs the answer and appends accepted commands to commands_. Execute,
 * RestoreLayout and State find a command there by id and call its function inside a
 * Core::CallScope. DestroyAll gives the objects back to the module and empties the list; a refused
 * object never enters it, so it is not destroyed twice.
 */
#include "services/commands.h"

#include "kh_command.h"
#include "kh_module.h"
#include "model/events_module.h"

namespace khost {

void CommandService::Fill(KhModuleTable& t) const { t.register_command = Register; }

// The pointer leads into the vector, so it holds only until a registration adds to commands_ or
// the list is cleared.
RegisteredCommand* CommandService::Find(int32_t id) {
    for (auto& c : commands_)
        if (c.reg.id == id && !c.destroyed) return &c;
    return nullptr;
}

bool CommandService::Execute(int32_t id) {
    RegisteredCommand* c = Find(id);
    if (c == nullptr) return false;
    // Copied because the command may register another one while it runs. That can move the
    // vector's elements and leave c dangling, so c is not used after the call.
    const KhCommandRegistration reg = c->reg;
    if (core_.Log().Readable())
        core_.Log().Note(event::User::Invokes(id, c->name));
    KhBool answer = KH_FALSE;
    {
        Core::CallScope scope(core_, "command execute");
        // The inner block ends the call scope before the result is logged. The answer is a success
        // only if it equals KH_TRUE.
        answer = reg.execute(reg.object, documents_.ActiveDocumentHandle(), nullptr);
    }
    core_.Log().Add(event::Execute{id, answer == KH_TRUE});
    return answer == KH_TRUE;
}

bool CommandService::RestoreLayout(int32_t id) {
    RegisteredCommand* c = Find(id);
    if (c == nullptr) return false;
    const KhCommandRegistration reg = c->reg;
    KhBool answer = KH_FALSE;
    {
        Core::CallScope scope(core_, "command restore layout");
        answer = reg.restore_layout(reg.object, core_.LayoutData());
    }
    return answer == KH_TRUE;
}

// An unknown id gives 0, which the caller cannot tell from a command that answers 0.
int32_t CommandService::State(int32_t id) {
    RegisteredCommand* c = Find(id);
    if (c == nullptr) return 0;
    const KhCommandRegistration reg = c->reg;
    Core::CallScope scope(core_, "command state");
    return reg.get_state(reg.object, documents_.ActiveDocumentHandle());
}

void CommandService::DestroyAll() {
    for (auto& c : commands_) {
        if (c.destroyed) continue;
        // Marked before the call, so Find no longer returns this command while its destroy
        // function runs.
        c.destroyed = true;
        {
            Core::CallScope scope(core_, "command destroy");
            c.reg.destroy(c.reg.object);
        }
        core_.Log().Add(event::Destroy{c.reg.id, std::nullopt});
    }
    commands_.clear();
}

// [in-call] The host copies name, help and icon. One command per id; a
// registration whose API version is above the host's, or a duplicate id, is
// refused, and a refused object is destroyed at once.
KhBool CommandService::Register(const KhModuleTable* self, const KhCommandRegistration* reg) {
    CommandService& s = Enter<CommandService>(self);
    // The version must match exactly, but a longer record is accepted and only the part known here
    // is copied. A malformed one is refused without calling destroy, as its fields cannot be
    // relied on.
    if (reg == nullptr || reg->version != KH_ABI_VERSION || reg->size < sizeof(KhCommandRegistration)) {
        s.core_.Violation("register_command with a malformed registration record");
        return KH_FALSE;
    }
    if (reg->object == nullptr || reg->destroy == nullptr || reg->execute == nullptr || reg->get_state == nullptr ||
        reg->restore_layout == nullptr || reg->execute_sub_id == nullptr || reg->execute_option_id == nullptr ||
        reg->get_sub_container == nullptr || reg->get_script_name == nullptr || reg->message == nullptr) {
        s.core_.Violation("register_command without an object or one of its operations");
        if (reg->object && reg->destroy) reg->destroy(reg->object);
        return KH_FALSE;
    }
    RegisteredCommand c;
    c.reg = *reg;
    // A missing name, or one that does not resolve, leaves the text empty and does not refuse the
    // command.
    if (reg->name) {
        if (const StringObj* str = s.resources_.String(reg->name, "register_command (name)")) c.name = str->text;
    }
    if (reg->help) {
        if (const StringObj* str = s.resources_.String(reg->help, "register_command (help)")) c.help = str->text;
    }
    if (reg->icon) {
        if (const BitmapObj* b = s.resources_.Bitmap(reg->icon, "register_command (icon)")) {
            c.icon = b->loaded;
            c.icon_width = b->image.width;
            c.icon_height = b->image.height;
        }
    }
    // With a host API version of 20, a command asking for 20 is accepted and one asking for 21 is
    // refused. The later checks run only while it is still accepted.
    bool accepted = reg->type == KH_PLUGIN_TYPE_COMMAND && reg->api_version <= s.core_.Config().api_version;
    if (accepted && s.Find(reg->id) != nullptr) accepted = false;
    if (accepted && s.core_.TakeFault(Fault::kRegister)) accepted = false;
    // Refused registrations are logged too, with a false answer, and before the destroy event that
    // follows. The texts are read here, before c is moved into the list.
    s.core_.Log().Add(event::Register{.type = reg->type,
                                      .id = reg->id,
                                      .api = reg->api_version,
                                      .name = c.name,
                                      .help = c.help,
                                      .info = reg->info,
                                      .icon = c.icon,
                                      .icon_size = c.icon ? std::optional(event::Size{c.icon_width, c.icon_height})
                                                          : std::nullopt,
                                      .answer = accepted});
    if (!accepted) {
        reg->destroy(reg->object);
        s.core_.Log().Add(event::Destroy{reg->id, true});
        return KH_FALSE;
    }
    s.commands_.push_back(std::move(c));
    return KH_TRUE;
}

}  // namespace khost
