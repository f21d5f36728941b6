// The stand-in host: module lifecycle and the function tables.
#include "host.h"

#include "dialog_model.h"
#include "host_impl.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace khost {

namespace fs = std::filesystem;
using nlohmann::json;

const char* KindName(Kind kind) {
    switch (kind) {
        case Kind::kString: return "string";
        case Kind::kContainer: return "container";
        case Kind::kBitmap: return "bitmap";
        case Kind::kResource: return "resource set";
        case Kind::kDialog: return "dialog";
        case Kind::kDocument: return "document";
        case Kind::kNode: return "node";
        case Kind::kDescId: return "description identifier";
        case Kind::kLayout: return "layout data";
    }
    // Reached for a value outside the enum. The switch has no default, so compilers can warn when
    // a new kind has no case.
    return "object";
}

namespace {
struct FaultNameEntry {
    Fault fault;
    const char* name;
};
// Serves both directions, name to fault and fault to name. A new fault needs a row here, or
// FaultFromName cannot find it and FaultName answers "?".
constexpr FaultNameEntry kFaultNames[] = {
    {Fault::kAlloc, "alloc"},         {Fault::kRegister, "register"},
    {Fault::kResource, "resource"},   {Fault::kBitmap, "bitmap"},
    {Fault::kString, "string"},       {Fault::kContainer, "container"},
    {Fault::kDialog, "dialog"},       {Fault::kDialogResource, "dialog-resource"},
    {Fault::kStore, "store"},         {Fault::kHostCommand, "host-command"},
    {Fault::kNodeMessage, "node-message"}, {Fault::kDescId, "descid"},
    {Fault::kCopy, "copy"},           {Fault::kSetData, "set-data"},
};
}  // namespace

// The match is exact and case-sensitive; an unknown name gives nullopt.
std::optional<Fault> FaultFromName(const std::string& name) {
    for (const auto& f : kFaultNames)
        if (name == f.name) return f.fault;
    return std::nullopt;
}

const char* FaultName(Fault fault) {
    for (const auto& f : kFaultNames)
        if (f.fault == fault) return f.name;
    return "?";
}

// --- Call scopes -------------------------------------------------------------

Host::CallScope::CallScope(Host& host, std::string name) : host_(host) {
    // The outermost scope draws a new serial and nested ones keep it. If a call with serial 7
    // leads to another call into the module, containers made in the inner one still count as made
    // in call 7 and may live until the outer call returns.
    if (host_.calls_.empty()) host_.current_top_call_ = ++host_.call_serial_;
    host_.calls_.push_back(std::move(name));
}

Host::CallScope::~CallScope() {
    // Pop first: the check below must run when the outermost call ends, since an inner call may
    // hand its containers to the outer one.
    host_.calls_.pop_back();
    if (!host_.calls_.empty()) return;
    // Containers the module makes are freed in the call that made them.
    for (auto& [serial, c] : host_.containers_.Live()) {
        // Containers the host owns are skipped. One reported here stays live, so Unload counts it
        // again if the module still has not freed it.
        if (c.module_owned && c.created_in == host_.current_top_call_ && !c.reported) {
            host_.Violation("container #" + std::to_string(serial) + " made in " + c.created_by +
                            " was not freed before that call returned");
            c.reported = true;
        }
    }
}

// --- Construction --------------------------------------------------------------

Host::Host(HostConfig config, Transcript& transcript) : config_(std::move(config)), transcript_(transcript) {
    // The initialisers are positional, so their order must follow the fields of the table structs.
    // Each table carries this, from which the static Impl functions get back to the host. As
    // record_ in turn holds the tables' addresses, the Host must stay at one address while a
    // module uses them.
    memory_table_ = {KH_ABI_VERSION, sizeof(KhMemoryTable), this, Impl::Alloc, Impl::FreeBlock};
    module_table_ = {KH_ABI_VERSION,      sizeof(KhModuleTable), this,
                     Impl::RegisterCommand, Impl::ResourceOpen,  Impl::ResourceFree,
                     Impl::ResourceString,  Impl::StringCreate,  Impl::StringText,
                     Impl::StringFree,      Impl::BitmapCreate,  Impl::BitmapLoad,
                     Impl::BitmapSetFloat,  Impl::BitmapFree,    Impl::ConsoleWrite};
    dialog_table_ = {KH_ABI_VERSION,         sizeof(KhDialogTable), this,
                     Impl::DialogCreate,     Impl::DialogFree,      Impl::DialogBind,
                     Impl::DialogOpen,       Impl::DialogRestore,   Impl::DialogClose,
                     Impl::LoadDialogResource, Impl::ChoiceClear,   Impl::ChoiceAdd,
                     Impl::MenuClear,        Impl::MenuBegin,       Impl::MenuItem,
                     Impl::MenuSeparator,    Impl::MenuCommand,     Impl::MenuEnd,
                     Impl::MenuFinish,       Impl::GadgetGetInt32,  Impl::GadgetSetInt32,
                     Impl::GadgetSetBool,    Impl::GadgetEnable};
    general_table_ = {KH_ABI_VERSION,      sizeof(KhGeneralTable), this,           Impl::ActiveDocument,
                      Impl::MessageBox,    Impl::OpenFile,         Impl::EventRequest, Impl::HostCommand,
                      Impl::PrefsGet,      Impl::PrefsStore};
    container_table_ = {KH_ABI_VERSION,    sizeof(KhContainerTable), this,          Impl::ContainerCreate,
                        Impl::ContainerFree, Impl::ContainerCopy,    Impl::ContainerOwnId, Impl::GetInt32,
                        Impl::GetBool,     Impl::GetFloat,           Impl::SetInt32,     Impl::SetBool,
                        Impl::SetFloat};
    scene_table_ = {KH_ABI_VERSION,         sizeof(KhSceneTable), this,
                    Impl::ActiveRenderSettings, Impl::NodeData,   Impl::NodeSetData,
                    Impl::NodeType,         Impl::NodeMessage,    Impl::FirstPostEffect,
                    Impl::NextNode,         Impl::NodeBits,       Impl::SetNodeBits,
                    Impl::DescIdCreate,     Impl::DescIdFree};
    // The first field is the configured API version, not KH_ABI_VERSION. RegisterCommand compares
    // registrations with the same setting.
    record_ = {config_.api_version, sizeof(KhHostRecord), &memory_table_,    &module_table_,
               &dialog_table_,      &general_table_,      &container_table_, &scene_table_};
    InitScene();
    LoadPreferences();
}

// Shuts a loaded module down in order: the end action, then the commands' destroy functions, then
// the library. The first two run code inside the library, so Unload has to come last. After an
// explicit Unload there is nothing left to do.
Host::~Host() {
    if (Loaded()) {
        End();
        DestroyCommands();
        Unload();
    }
}

// Records a breach of the contract together with the call it happened in. It does not stop
// anything: the caller decides what to answer the module.
void Host::Violation(const std::string& what) {
    transcript_.Add({{"event", "violation"}, {"what", what}, {"callback", CurrentCall()}});
}

// Answers whether this operation should fail now and uses up the entry it found, so a planned
// fault strikes once and a retry can succeed. Calling it has a side effect, so ask at the point
// where the operation would otherwise go on.
bool Host::TakeFault(Fault fault) {
    auto it = faults_.find(fault);
    if (it == faults_.end()) return false;
    faults_.erase(it);
    transcript_.Add({{"event", "fault"}, {"what", FaultName(fault)}, {"callback", CurrentCall()}});
    return true;
}

// --- The module --------------------------------------------------------------

bool Host::Load(const fs::path& library, std::string& error) {
    if (Loaded()) {
        error = "a module is already loaded";
        return false;
    }
    std::error_code ec;
    fs::path absolute = fs::absolute(library, ec);
    // If the absolute path cannot be worked out, the path is tried as given.
    if (ec) absolute = library;
    auto lib = platform::OpenLibrary(absolute, error);
    if (!lib) return false;
    auto* entry = reinterpret_cast<KhEntryFunction>(lib->Symbol(KH_ENTRY_SYMBOL));
    auto* module = static_cast<const KhModuleRecord*>(lib->Symbol(KH_MODULE_SYMBOL));
    void* yield = lib->Symbol(KH_YIELD_SYMBOL);
    // Collects the absent exports before failing, so one message names them together, separated by
    // commas.
    std::string missing;
    if (entry == nullptr) missing += std::string(missing.empty() ? "" : ", ") + KH_ENTRY_SYMBOL;
    if (module == nullptr) missing += std::string(missing.empty() ? "" : ", ") + KH_MODULE_SYMBOL;
    if (yield == nullptr) missing += std::string(missing.empty() ? "" : ", ") + KH_YIELD_SYMBOL;
    if (!missing.empty()) {
        error = platform::Utf8(absolute) + " is not a plug-in module: it does not export " + missing;
        return false;
    }
    // The version must match exactly, but the record may be larger than the host's struct: fields
    // added at its end do no harm. A smaller one would be read past its end.
    if (module->version != KH_ABI_VERSION || module->size < sizeof(KhModuleRecord)) {
        error = platform::Utf8(absolute) + ": module record of an unknown version";
        return false;
    }
    library_ = std::move(lib);
    entry_ = entry;
    module_record_ = module;
    library_path_ = absolute;
    // Kept as a member because Initialise passes the module a pointer to these characters; a
    // temporary would be gone once that call returned.
    library_path_text_ = platform::Utf8(absolute);
    transcript_.Add({{"event", "load"},
                     {"path", library_path_text_},
                     {"module", ModuleIdentity()},
                     {"api", module->api_version}});
    return true;
}

// Empty both when no module is loaded and when its record has no id.
std::string Host::ModuleIdentity() const {
    return (module_record_ && module_record_->module_id) ? module_record_->module_id : "";
}

int32_t Host::ModuleApiVersion() const { return module_record_ ? module_record_->api_version : 0; }

// The single way into the module's entry function. Without a module it answers KH_ANSWER_UNKNOWN
// and adds no event.
int32_t Host::CallEntry(int32_t action, void* p1, void* p2, void* p3) {
    if (entry_ == nullptr) return KH_ANSWER_UNKNOWN;
    int32_t answer = 0;
    {
        // The inner block ends the scope before the event is added, so violations found at the end
        // of the call stand in the transcript ahead of its "entry" line.
        CallScope scope(*this, "entry action " + std::to_string(action));
        answer = entry_(action, p1, p2, p3);
    }
    json e = {{"event", "entry"}, {"action", action}, {"answer", answer}};
    // For a message, p1 is the number itself packed into a pointer, so it is unpacked and not
    // followed.
    if (action == KH_ACTION_MESSAGE) e["message"] = static_cast<int32_t>(reinterpret_cast<uintptr_t>(p1));
    transcript_.Add(std::move(e));
    return answer;
}

int32_t Host::Initialise() {
    // The cast fits the path into a void* parameter; a write through it would change
    // library_path_text_ itself.
    return CallEntry(KH_ACTION_INITIALISE, &record_, nullptr, const_cast<char*>(library_path_text_.c_str()));
}

int32_t Host::SendMessage(int32_t id) {
    // Going through uint32_t keeps a negative id from being sign-extended: on a 64-bit system -1
    // travels as 0xFFFFFFFF, and CallEntry turns it back into -1.
    return CallEntry(KH_ACTION_MESSAGE, reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<uint32_t>(id))),
                     nullptr, nullptr);
}

int32_t Host::Start() { return CallEntry(KH_ACTION_START, nullptr, nullptr, nullptr); }

int32_t Host::End() { return CallEntry(KH_ACTION_END, nullptr, nullptr, nullptr); }

// Runs the modules' destroy functions, so the library must still be loaded.
void Host::DestroyCommands() {
    for (auto& c : commands_) {
        if (c.destroyed) continue;
        // Set before the call, so FindCommand no longer returns this command if the module calls
        // back while destroying it.
        c.destroyed = true;
        {
            CallScope scope(*this, "command destroy");
            c.reg.destroy(c.reg.object);
        }
        transcript_.Add({{"event", "destroy"}, {"id", c.reg.id}});
    }
    commands_.clear();
}

// Counts what the module still holds: memory blocks and handles of the various kinds. The
// container store also has entries that belong to the host, so there only module_owned ones count.
std::size_t Host::LiveModuleObjects() const {
    std::size_t n = blocks_.size() + strings_.Live().size() + bitmaps_.Live().size() + resources_.Live().size() +
                    descids_.Live().size() + dialogs_.Live().size();
    for (const auto& [serial, c] : containers_.Live())
        if (c.module_owned) ++n;
    return n;
}

// Reports leaks first, then reclaims them, then lets the library go. It calls neither End nor
// DestroyCommands: commands still registered are dropped without their destroy function running,
// so call those two first.
void Host::Unload() {
    if (!Loaded()) return;
    auto report = [&](std::size_t count, const char* what) {
        if (count > 0) Violation(std::to_string(count) + " " + what + " never freed by the module");
    };
    // Blocks get one message with their total size: 16 and 48 bytes left over read "2 memory
    // blocks (64 bytes) never freed by the module".
    std::size_t bytes = 0;
    for (const auto& [p, n] : blocks_) bytes += n;
    if (!blocks_.empty())
        Violation(std::to_string(blocks_.size()) + " memory blocks (" + std::to_string(bytes) +
                  " bytes) never freed by the module");
    report(strings_.Live().size(), "strings");
    report(bitmaps_.Live().size(), "bitmaps");
    report(resources_.Live().size(), "resource sets");
    report(descids_.Live().size(), "description identifiers");
    report(dialogs_.Live().size(), "dialogs");
    std::size_t containers = 0;
    for (const auto& [serial, c] : containers_.Live())
        if (c.module_owned) ++containers;
    report(containers, "containers");
    // What the module leaked is the host's to reclaim once it is gone.
    for (auto& [p, n] : blocks_) std::free(p);
    blocks_.clear();
    strings_.Live().clear();
    bitmaps_.Live().clear();
    resources_.Live().clear();
    descids_.Live().clear();
    dialogs_.Live().clear();
    // The host's own containers stay, so they are still there if another module is loaded.
    std::erase_if(containers_.Live(), [](const auto& kv) { return kv.second.module_owned; });
    // The registrations hold function pointers into the library, so they go before it does.
    commands_.clear();
    library_.reset();
    // Both pointers led into the library and must not outlive it. Cleared, they make CallEntry and
    // ModuleIdentity fall back to their answers for no module.
    entry_ = nullptr;
    module_record_ = nullptr;
    transcript_.Add({{"event", "unload"}});
}

// --- Commands ----------------------------------------------------------------

RegisteredCommand* Host::FindCommand(int32_t id) {
    // The pointer returned leads into commands_, so it is good until a command is added or the
    // list is cleared. Callers that go on to run module code copy what they need first.
    for (auto& c : commands_)
        if (c.reg.id == id && !c.destroyed) return &c;
    return nullptr;
}

// False means either an unknown id or a command that did not answer KH_TRUE; the "execute" event
// is added in the second case alone.
bool Host::Execute(int32_t id) {
    RegisteredCommand* c = FindCommand(id);
    if (c == nullptr) return false;
    // A copy, because the module may register another command during the call. That can move the
    // vector's elements and leave c dangling.
    const KhCommandRegistration reg = c->reg;
    KhBool answer = KH_FALSE;
    {
        CallScope scope(*this, "command execute");
        answer = reg.execute(reg.object, Impl::ActiveDocument(&general_table_), nullptr);
    }
    transcript_.Add({{"event", "execute"}, {"id", id}, {"answer", answer == KH_TRUE}});
    return answer == KH_TRUE;
}

bool Host::RestoreLayout(int32_t id) {
    RegisteredCommand* c = FindCommand(id);
    if (c == nullptr) return false;
    const KhCommandRegistration reg = c->reg;
    KhBool answer = KH_FALSE;
    {
        CallScope scope(*this, "command restore layout");
        answer = reg.restore_layout(reg.object, &layout_token_);
    }
    return answer == KH_TRUE;
}

// An unknown id answers 0, which cannot be told from a command that reports 0 itself. No event is
// added, and the scope lasts until the module's answer has been taken.
int32_t Host::CommandState(int32_t id) {
    RegisteredCommand* c = FindCommand(id);
    if (c == nullptr) return 0;
    const KhCommandRegistration reg = c->reg;
    CallScope scope(*this, "command state");
    return reg.get_state(reg.object, Impl::ActiveDocument(&general_table_));
}

// Takes over reg->object once the record is well formed: an accepted one is kept until
// DestroyCommands, a refused one is destroyed before this returns. The answer tells the module
// which it was.
KhBool Host::Impl::RegisterCommand(const KhModuleTable* self, const KhCommandRegistration* reg) {
    Host& h = Of(self);
    // Version and size come first, since the fields after them can be read only if the record is
    // as large as expected. A malformed record's object is left alone because its destroy pointer
    // cannot be relied on.
    if (reg == nullptr || reg->version != KH_ABI_VERSION || reg->size < sizeof(KhCommandRegistration)) {
        h.Violation("register_command with a malformed registration record");
        return KH_FALSE;
    }
    if (reg->object == nullptr || reg->destroy == nullptr || reg->execute == nullptr || reg->get_state == nullptr ||
        reg->restore_layout == nullptr || reg->execute_sub_id == nullptr || reg->execute_option_id == nullptr ||
        reg->get_sub_container == nullptr || reg->get_script_name == nullptr || reg->message == nullptr) {
        h.Violation("register_command without an object or one of its operations");
        // The object can be disposed of only if both it and its destroy function were given; no
        // "register" or "destroy" event is added on this path.
        if (reg->object && reg->destroy) reg->destroy(reg->object);
        return KH_FALSE;
    }
    // Texts and icon facts are copied out of the module's handles, so the command does not depend
    // on how long those live. A handle that Check turns down leaves its field at the default and
    // does not by itself refuse the command.
    RegisteredCommand c;
    c.reg = *reg;
    if (reg->name) {
        if (StringObj* s = Check(h, h.strings_, reg->name, "register_command (name)")) c.name = s->text;
    }
    if (reg->help) {
        if (StringObj* s = Check(h, h.strings_, reg->help, "register_command (help)")) c.help = s->text;
    }
    if (reg->icon) {
        if (BitmapObj* b = Check(h, h.bitmaps_, reg->icon, "register_command (icon)")) {
            // A bitmap without a loaded image counts as no icon.
            c.icon = b->loaded;
            c.icon_width = b->image.width;
            c.icon_height = b->image.height;
        }
    }
    // With a host set to API version 20, a registration for 20 or 19 passes and one for 21 is
    // refused.
    bool accepted = reg->type == KH_PLUGIN_TYPE_COMMAND && reg->api_version <= h.config_.api_version;
    if (accepted && h.FindCommand(reg->id) != nullptr) accepted = false;  // one plug-in per id
    // Asked last, so the planned fault is not spent on a registration that would be refused
    // anyway.
    if (accepted && h.TakeFault(Fault::kRegister)) accepted = false;
    json e = {{"event", "register"}, {"type", reg->type}, {"id", reg->id},   {"api", reg->api_version},
              {"name", c.name},      {"help", c.help},    {"info", reg->info}, {"icon", c.icon},
              {"answer", accepted}};
    if (c.icon) e["icon_size"] = {c.icon_width, c.icon_height};
    // Added before a refused object is destroyed, so the transcript shows the refusal first and
    // the destruction after it.
    h.transcript_.Add(std::move(e));
    if (!accepted) {
        // The object is the host's now; a refused one goes at once.
        reg->destroy(reg->object);
        h.transcript_.Add({{"event", "destroy"}, {"id", reg->id}, {"refused", true}});
        return KH_FALSE;
    }
    h.commands_.push_back(std::move(c));
    return KH_TRUE;
}

// Opens a resource set: the symbols first, because both string and dialog files are parsed against
// them, then the shared strings. The set is stored, and a handle given out, only when both have
// parsed; otherwise the answer is null. Dialog files are read later, by LoadDialogInto.
KhResource* Host::Impl::ResourceOpen(const KhModuleTable* self, const char* folder) {
    Host& h = Of(self);
    // Counts attempts, including those that fail below.
    ++h.resource_opens_;
    if (folder == nullptr) {
        h.Violation("resource_open without a folder");
        return nullptr;
    }
    // No "resource-error" event here, as TakeFault adds its own.
    if (h.TakeFault(Fault::kResource)) return nullptr;
    ResourceObj res;
    res.folder = platform::PathFromUtf8(folder);
    const fs::path dir = res.folder / "res";
    auto fail = [&](const std::string& why) -> KhResource* {
        h.transcript_.Add({{"event", "resource-error"}, {"folder", platform::Utf8(res.folder)}, {"text", why}});
        return nullptr;
    };
    // With an error code the test does not throw on a file system error; a folder that cannot be
    // examined counts as absent.
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return fail("no resource folder " + platform::Utf8(dir));
    const fs::path symbols_file = dir / "c4d_symbols.h";
    auto symbols_text = ReadFile(symbols_file);
    if (!symbols_text) return fail("cannot read " + platform::Utf8(symbols_file));
    ResourceError error;
    auto symbols = ParseSymbols(*symbols_text, platform::Utf8(symbols_file), error);
    if (!symbols) return fail(error.Describe());
    res.symbols = std::move(*symbols);
    const fs::path strings_file = dir / "strings_en-US" / "c4d_strings.str";
    auto strings_text = ReadFile(strings_file);
    if (!strings_text) return fail("cannot read " + platform::Utf8(strings_file));
    auto strings = ParseStringTable(*strings_text, platform::Utf8(strings_file), res.symbols, error);
    if (!strings) return fail(error.Describe());
    res.strings = std::move(*strings);
    return h.resources_.Insert<KhResource>(std::move(res));
}

int32_t Host::Impl::BitmapLoad(const KhModuleTable* self, KhBitmap* b, const char* path, int32_t frame,
                               int32_t flags) {
    Host& h = Of(self);
    BitmapObj* bmp = Check(h, h.bitmaps_, b, "bitmap_load");
    if (bmp == nullptr) return KH_IMAGE_DAMAGED;
    if (path == nullptr) {
        h.Violation("bitmap_load without a path");
        return KH_IMAGE_NOT_FOUND;
    }
    (void)frame;
    (void)flags;
    int32_t answer = KH_IMAGE_LOADED;
    std::string error;
    std::error_code ec;
    // The tests run in order and the first that applies decides the answer. An injected fault
    // comes before the look at the disk, so it shows even for a path that does not exist, and the
    // decoder runs only on a path that does.
    if (h.TakeFault(Fault::kBitmap)) {
        answer = KH_IMAGE_NO_MEMORY;
        error = "injected failure";
    } else if (!fs::exists(platform::PathFromUtf8(path), ec)) {
        answer = KH_IMAGE_NOT_FOUND;
        error = "no such file";
    } else if (!platform::DecodeImage(platform::PathFromUtf8(path), bmp->image, error)) {
        answer = KH_IMAGE_DAMAGED;
    }
    // Set on failure too: a bitmap that held an image and then fails to load another no longer
    // counts as loaded, and RegisterCommand would record no icon for it.
    bmp->loaded = answer == KH_IMAGE_LOADED;
    json e = {{"event", "bitmap-load"}, {"path", std::string(path)}, {"answer", answer}};
    if (!error.empty()) e["error"] = error;
    if (bmp->loaded) e["size"] = {bmp->image.width, bmp->image.height};
    h.transcript_.Add(std::move(e));
    return answer;
}

}  // namespace khost
