// HostServices: thin calls through the host's function tables.
#include "kestrel_sdk/host_services.h"

#include "bridge.h"
#include "kestrel_sdk/command_data.h"
#include "kestrel_sdk/module.h"
#include "kh_memory.h"
#include "kh_command.h"
#include "kh_module.h"
#include "kh_general.h"
#include "kh_scene.h"
#include "kh_entry.h"

#include <string>

namespace kestrel::sdk {

// Turns SDK calls into calls through the host's tables, and host callbacks on a registered command
// back into CommandData calls. Bind checks the tables and fills g_tables, which the services read
// through Bridge at each call; while it is null they answer false, zero, null or empty.
// RegisterCommand gives the host the object together with the Cmd functions. Guard turns a
// throwing command into a fixed answer, while CmdDestroy relies on Delete, which is noexcept.
detail::HostTables detail::g_tables;

namespace {

int32_t g_host_api_version = 0;
bool g_bound = false;
std::string g_library_path;

template <class Table>
bool TableOk(const Table* table) {
    // The size the host states must cover the layout this build knows. If that is 64 bytes, a
    // table of 72 passes and one of 56 fails, because its last members would be read past its end.
    return table != nullptr && table->size >= sizeof(Table);
}

using detail::Bridge;

// Trampolines of the registration record: host calls land here, and no
// exception gets past them.
CommandData* AsCommand(void* object) { return static_cast<CommandData*>(object); }

// R is deduced from on_throw alone and the body's result converts to it. A bare nullptr would make
// R nullptr_t, so a caller that returns a handle has to pass a typed null.
template <class F, class R>
R Guard(F&& body, R on_throw) noexcept {
    try {
        return body();
    } catch (...) {
        return on_throw;
    }
}

// Ends in Free, so the object must have been made with HostServices::New and not with plain new.
void CmdDestroy(void* object) { HostServices::Delete(AsCommand(object)); }

KhBool CmdExecute(void* object, KhDocument* doc, void* parent) {
    return Guard([&] { return AsCommand(object)->Execute(Bridge::Document(doc), parent) ? KH_TRUE : KH_FALSE; },
                 KH_FALSE);
}
KhBool CmdExecuteSubId(void* object, KhDocument* doc, int32_t sub) {
    return Guard([&] { return AsCommand(object)->ExecuteSubId(Bridge::Document(doc), sub) ? KH_TRUE : KH_FALSE; },
                 KH_FALSE);
}
KhBool CmdExecuteOptionId(void* object, KhDocument* doc, int32_t sub) {
    return Guard(
        [&] { return AsCommand(object)->ExecuteOptionId(Bridge::Document(doc), sub) ? KH_TRUE : KH_FALSE; },
        KH_FALSE);
}
int32_t CmdGetState(void* object, KhDocument* doc) {
    // A throw answers plain 0, a state with no bits set.
    return Guard([&] { return AsCommand(object)->GetState(Bridge::Document(doc)); }, int32_t{0});
}
KhBool CmdGetSubContainer(void* object, KhDocument* doc, KhContainer* submenu) {
    return Guard(
        [&] {
            // The container stays the host's: the view lets the command fill it but does not free
            // it.
            return AsCommand(object)->GetSubContainer(Bridge::Document(doc), Bridge::View(submenu)) ? KH_TRUE
                                                                                                   : KH_FALSE;
        },
        KH_FALSE);
}
KhBool CmdRestoreLayout(void* object, void* data) {
    return Guard([&] { return AsCommand(object)->RestoreLayout(data) ? KH_TRUE : KH_FALSE; }, KH_FALSE);
}
KhString* CmdGetScriptName(void* object) {
    return Guard(
        [&]() -> KhString* {
            const std::string name = AsCommand(object)->GetScriptName();
            if (name.empty() || Bridge::Module() == nullptr) return nullptr;
            // The handle is returned bare, with no String around it, since an owner would free it
            // before the host could read it.
            return Bridge::Module()->string_create(Bridge::Module(), name.c_str());
        },
        static_cast<KhString*>(nullptr));
}
KhBool CmdMessage(void* object, int32_t type, void* data) {
    return Guard([&] { return AsCommand(object)->Message(type, data) ? KH_TRUE : KH_FALSE; }, KH_FALSE);
}

}  // namespace

bool HostServices::Bind(const KhHostRecord* record) {
    if (record == nullptr || record->size < sizeof(KhHostRecord)) return false;
    // All tables are checked before one is stored, so a refusal leaves the earlier binding whole.
    if (!TableOk(record->memory) || !TableOk(record->module) || !TableOk(record->dialog) ||
        !TableOk(record->general) || !TableOk(record->container) || !TableOk(record->scene)) {
        return false;
    }
    // Only the table pointers are kept, not the record, so the tables must stay valid for as long
    // as wrappers are in use.
    detail::g_tables = {record->memory, record->module,    record->dialog,
                        record->general, record->container, record->scene};
    g_host_api_version = record->api_version;
    g_bound = true;
    return true;
}

bool HostServices::Bound() { return g_bound; }

int32_t HostServices::HostApiVersion() { return g_host_api_version; }

void HostServices::SetLibraryPath(std::string_view path) {
    if (path.empty()) {
        // The swap hands the old buffer to a temporary that frees it at once; assigning an empty
        // path could keep the memory.
        std::string().swap(g_library_path);
    } else {
        g_library_path.assign(path);
    }
}

// A library path of /a/b/plug.so gives /a/b. With no path set the result is empty.
Filename HostServices::LibraryFolder() { return Filename(g_library_path).Directory(); }

void* HostServices::Alloc(std::size_t size) {
    const KhMemoryTable* m = Bridge::Memory();
    return m ? m->alloc(m, size) : nullptr;
}

void HostServices::Free(void* block) {
    const KhMemoryTable* m = Bridge::Memory();
    // The block goes back to the allocator Alloc took it from, so it must not come from anywhere
    // else.
    if (m && block) m->free_block(m, block);
}

bool HostServices::RegisterCommand(int32_t id, const String& name, int32_t info, const Bitmap* icon,
                                   const String& help, CommandData* object) {
    const KhModuleTable* m = Bridge::Module();
    // Delete accepts null, so a missing table and a missing object can share this branch.
    if (m == nullptr || object == nullptr) {
        // Nobody to hand the object to: it is ours to destroy.
        Delete(object);
        return false;
    }
    // Zeroed first, so a field not set below reads as zero or null. The record is a local, and the
    // address passed to the host is good only during the call.
    KhCommandRegistration reg{};
    reg.version = KH_ABI_VERSION;
    reg.size = sizeof(reg);
    reg.api_version = BuildApiVersion();
    reg.type = KH_PLUGIN_TYPE_COMMAND;
    reg.id = id;
    reg.info = info;
    // Name, help and icon are only lent: the caller's wrappers still own these handles and will
    // free them.
    reg.name = Bridge::Handle(name);
    reg.help = Bridge::Handle(help);
    reg.icon = icon ? Bridge::Handle(*icon) : nullptr;
    reg.object = object;
    reg.destroy = CmdDestroy;
    reg.execute = CmdExecute;
    reg.execute_sub_id = CmdExecuteSubId;
    reg.execute_option_id = CmdExecuteOptionId;
    reg.get_state = CmdGetState;
    reg.get_sub_container = CmdGetSubContainer;
    reg.restore_layout = CmdRestoreLayout;
    reg.get_script_name = CmdGetScriptName;
    reg.message = CmdMessage;
    // A refusal does not delete the object here. Ownership passed with the call, and a second
    // delete would destroy it twice.
    return m->register_command(m, &reg) == KH_TRUE;
}

void HostServices::Console(std::string_view text, SourceLocation where) {
    const KhModuleTable* m = Bridge::Module();
    if (m == nullptr) return;
    try {
        // Making the zero-terminated copy can run out of memory, so it has to sit inside the try.
        const std::string line(text);
        (void)m->console_write(m, KH_LOGGER_DEFAULT, kAudienceAll, kWriteMetaDefault, line.c_str(), where.file,
                               where.line);
    } catch (...) {
        // A console line that cannot be made is dropped, like a failed write.
    }
}

DocumentRef HostServices::ActiveDocument() {
    const KhGeneralTable* g = Bridge::General();
    return Bridge::Document(g ? g->active_document(g) : nullptr);
}

int32_t HostServices::MessageBox(std::string_view text, int32_t style) {
    const KhGeneralTable* g = Bridge::General();
    if (g == nullptr) return 0;
    try {
        const std::string s(text);
        // Zero is also the answer when there is no table or the text could not be copied.
        return g->message_box(g, s.c_str(), style);
    } catch (...) {
        return 0;
    }
}

bool HostServices::OpenFile(const Filename& file) {
    const KhGeneralTable* g = Bridge::General();
    // Filename already holds a std::string, so its text goes out without a copy that could throw.
    return g && g->open_file(g, file.Text().c_str()) == KH_TRUE;
}

void HostServices::EventRequest(int32_t flags) {
    const KhGeneralTable* g = Bridge::General();
    if (g) g->event_request(g, flags);
}

bool HostServices::HostCommand(int32_t id, int32_t sub_id) {
    const KhGeneralTable* g = Bridge::General();
    return g && g->host_command(g, id, sub_id) == KH_TRUE;
}

ContainerView HostServices::PreferenceContainer(int32_t plugin_id) {
    const KhGeneralTable* g = Bridge::General();
    // The view is borrowed, so nothing is freed when it goes. When it is null, reads give their
    // fallbacks and writes do nothing.
    return Bridge::View(g ? g->prefs_get(g, plugin_id) : nullptr);
}

bool HostServices::StorePreferences(int32_t plugin_id, const ContainerView& container, int32_t flags) {
    const KhGeneralTable* g = Bridge::General();
    return g && g->prefs_store(g, plugin_id, Bridge::Handle(container), flags) == KH_TRUE;
}

NodeRef HostServices::ActiveRenderSettings(const DocumentRef& document) {
    const KhSceneTable* s = Bridge::Scene();
    // An empty document stops here, so the host is not asked about a null handle.
    if (s == nullptr || !document) return {};
    return Bridge::Node(s->active_render_settings(s, Bridge::Handle(document)));
}

}  // namespace kestrel::sdk
