// The stand-in host: loads a plug-in module through its exported entry,
// implements every host operation of the contract on an in-memory model,
// checks every handle and record it gets back, and records what the module
// did in a transcript.
#pragma once

#include "dialog_model.h"
#include "handles.h"
#include "kestrel_host_abi.h"
#include "platform/platform.h"
#include "resource_reader.h"
#include "transcript.h"
#include "values.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace khost {

// Reads a stored preference file; nullopt with the reason when it is damaged.
std::optional<ContainerData> ParsePreferences(const std::string& text, int32_t id, std::string& why);

struct HostConfig {
    int32_t api_version = 2025200;
    std::filesystem::path prefs_dir;  // empty: preferences live in memory only
    bool launch_files = false;        // open-file really starts the default application
    bool journal = true;              // containers the module makes keep a journal of writes
};

// Host operations that a session can make fail on purpose, once each.
enum class Fault {
    kAlloc,
    kRegister,
    kResource,
    kBitmap,
    kString,
    kContainer,
    kDialog,
    kDialogResource,
    kStore,
    kHostCommand,
    kNodeMessage,
    kDescId,
};
std::optional<Fault> FaultFromName(const std::string& name);
const char* FaultName(Fault fault);

struct StringObj {
    std::string text;
};

struct BitmapObj {
    platform::Image image;
    bool loaded = false;
    std::map<int32_t, double> properties;
};

struct ResourceObj {
    std::filesystem::path folder;  // the plug-in folder, which holds res/
    Symbols symbols;
    std::map<int32_t, std::string> strings;
};

struct ContainerObj {
    std::unique_ptr<ContainerData> own;  // module-made containers keep their data here
    ContainerData* data = nullptr;       // what the handle reads and writes
    bool module_owned = false;
    uint64_t created_in = 0;  // the top-level call that made it
    std::string created_by;   // its name, for messages
    bool reported = false;    // kept past its call, and said so once
};

struct DescIdObj {
    int32_t level = 0;
    int32_t data_type = 0;
    int32_t creator = 0;
};

// A scene node: render settings or a post-effect.
struct SceneNode {
    int32_t type = 0;
    ContainerData data;
    int32_t bits = 0;
};

// The active document's part that the host models: its active render
// settings with their post-effects, in list order.
struct Scene {
    std::string name = "Untitled";
    SceneNode render_settings;
    std::vector<SceneNode> post_effects;
};

// Where a node handle points: the render settings (index -1) or a
// post-effect of the document it was made for.
struct NodeLoc {
    uint64_t document = 0;
    int index = -1;
    KhContainer* data_handle = nullptr;  // the node's own container, made on first use
};

struct RegisteredCommand {
    KhCommandRegistration reg{};
    std::string name;
    std::string help;
    bool icon = false;
    int icon_width = 0;
    int icon_height = 0;
    bool destroyed = false;
};

class Host {
public:
    Host(HostConfig config, Transcript& transcript);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    Transcript& Log() { return transcript_; }
    const HostConfig& Config() const { return config_; }

    // --- The module ------------------------------------------------------
    // Loads the library and checks its exports; false with a message.
    bool Load(const std::filesystem::path& library, std::string& error);
    bool Loaded() const { return library_ != nullptr; }
    const std::filesystem::path& LibraryPath() const { return library_path_; }
    std::string ModuleIdentity() const;
    int32_t ModuleApiVersion() const;
    // Calls c4d_main and records the call.
    int32_t CallEntry(int32_t action, void* p1, void* p2, void* p3);
    int32_t Initialise();  // action 1 with this host's record and the library path
    int32_t SendMessage(int32_t id);
    int32_t Start();
    int32_t End();
    // Destroys every registered command through its destroy operation.
    void DestroyCommands();
    // Reports whatever the module still holds, then unloads it.
    void Unload();
    const KhHostRecord& Record() const { return record_; }

    // --- Commands --------------------------------------------------------
    const std::vector<RegisteredCommand>& Commands() const { return commands_; }
    RegisteredCommand* FindCommand(int32_t id);
    bool Execute(int32_t id);
    bool RestoreLayout(int32_t id);
    int32_t CommandState(int32_t id);

    // --- Faults ----------------------------------------------------------
    void FailNext(Fault fault) { faults_.insert(fault); }
    bool TakeFault(Fault fault);

    // --- Records for tests ----------------------------------------------
    std::size_t LiveAllocations() const { return blocks_.size(); }
    std::size_t LiveModuleObjects() const;
    std::size_t ViolationCount() const { return transcript_.Count("violation"); }
    int ResourceOpenCount() const { return resource_opens_; }

    // --- Dialogs (the user's side) ----------------------------------------
    // The dialog windows the module made, in creation order.
    std::vector<KhDialog*> Dialogs() const;
    DialogObj* FindDialog(KhDialog* handle);
    // The open window of a plug-in id, if any.
    KhDialog* OpenDialogOf(int32_t plugin_id);
    // The user changes a gadget (then the command callback runs); false when
    // the gadget does not exist or is disabled and force is off.
    // force sets a disabled gadget too (a validator probing the module).
    bool UserSetGadget(KhDialog* handle, int32_t gadget, int32_t value, std::string& error, bool force = false);
    // The user presses a button or picks a menu item.
    bool UserCommand(KhDialog* handle, int32_t id, std::string& error);
    // The user closes the window with the host's window control.
    bool UserClose(KhDialog* handle);
    nlohmann::json DescribeDialog(KhDialog* handle);
    static std::string HostCommandName(int32_t id);

    // --- Documents ---------------------------------------------------------
    // Replaces the active document (nullopt: no document open).
    void SetDocument(std::optional<Scene> scene);
    const std::optional<Scene>& Document() const { return scene_; }
    // Changes the scene between callbacks; node handles the module may still
    // hold become stale (they are borrowed for one callback only).
    template <class F>
    void EditDocument(F&& edit) {
        DropNodeHandles();
        if (scene_) edit(*scene_);
    }
    void DropNodeHandles();
    static Scene DefaultScene();
    static nlohmann::json SceneToJson(const Scene& scene);
    // Runs while a render command is being started, after the snapshot: a
    // stand-in for whatever the host's render does to the scene.
    void SetRenderHook(std::function<void(Scene&)> hook) { render_hook_ = std::move(hook); }
    // Answers the module's message boxes (after they are recorded) in place
    // of the host's own answer 1 (OK): a desktop window shows them to a person.
    void SetMessageBoxHook(std::function<int32_t(const std::string& text, int32_t style)> hook) {
        message_box_hook_ = std::move(hook);
    }

    // --- Preferences -------------------------------------------------------
    const std::map<int32_t, ContainerData>& Preferences() const { return prefs_; }
    void SetPreferences(int32_t id, std::optional<ContainerData> data);

    // Direct use of the tables by the host's own tools (benchmarks) is not a
    // module calling out of turn.
    void SetStrictCalls(bool strict) { strict_calls_ = strict; }

    // Reports a break of the contract.
    void Violation(const std::string& what);

    // --- Implementation of the tables (host.cpp) -------------------------
    struct Impl;

private:
    friend struct Impl;

    // One call into the module; the outermost one checks that containers
    // the module made in it were freed in it.
    class CallScope {
    public:
        CallScope(Host& host, std::string name);
        ~CallScope();
        CallScope(const CallScope&) = delete;
        CallScope& operator=(const CallScope&) = delete;

    private:
        Host& host_;
    };
    std::string CurrentCall() const { return calls_.empty() ? std::string("no call") : calls_.back(); }

    HostConfig config_;
    Transcript& transcript_;

    std::unique_ptr<platform::Library> library_;
    std::filesystem::path library_path_;
    std::string library_path_text_;
    KhEntryFunction entry_ = nullptr;
    const KhModuleRecord* module_record_ = nullptr;

    KhHostRecord record_{};
    KhMemoryTable memory_table_{};
    KhModuleTable module_table_{};
    KhDialogTable dialog_table_{};
    KhGeneralTable general_table_{};
    KhContainerTable container_table_{};
    KhSceneTable scene_table_{};

    std::vector<std::string> calls_;
    bool strict_calls_ = true;
    uint64_t call_serial_ = 0;
    uint64_t current_top_call_ = 0;

    std::multiset<Fault> faults_;
    std::map<void*, std::size_t> blocks_;
    HandleTable<StringObj> strings_{Kind::kString};
    HandleTable<BitmapObj> bitmaps_{Kind::kBitmap};
    HandleTable<ResourceObj> resources_{Kind::kResource};
    HandleTable<ContainerObj> containers_{Kind::kContainer};
    HandleTable<DescIdObj> descids_{Kind::kDescId};
    HandleTable<std::unique_ptr<DialogObj>> dialogs_{Kind::kDialog};
    int resource_opens_ = 0;

    std::vector<RegisteredCommand> commands_;
    int layout_token_ = 0;  // what restore layout hands over as layout data

    // Dialog windows (host_dialog.cpp).
    int32_t Dispatch(KhDialog* handle, int32_t message, int32_t arg);
    bool BuildWindow(KhDialog* handle);
    void DestroyWindow(KhDialog* handle, bool notify);
    bool CloseWindow(KhDialog* handle, bool ask);
    void RunPendingCloses();
    void ReportRender();
    std::vector<KhDialog*> pending_closes_;
    // The scene as it was when a dialog command began, for the render report:
    // taken at the command's first change to the scene (or at its render), so
    // commands that change nothing copy nothing.
    std::optional<Scene> scene_before_command_;
    bool scene_snapshot_pending_ = false;
    void BeforeSceneChange() {
        if (!scene_snapshot_pending_) return;
        scene_snapshot_pending_ = false;
        scene_before_command_ = scene_;
    }
    nlohmann::json render_seen_;                 // what the last render command saw, for the report
    int dispatch_depth_ = 0;

    // Scene and preferences (host_scene.cpp, host_prefs.cpp).
    void InitScene();
    SceneNode* NodeOf(KhNode* node, const char* op);
    KhNode* NodeHandle(int index);
    void DropDocumentHandles();
    std::optional<Scene> scene_;
    std::function<void(Scene&)> render_hook_;
    std::function<int32_t(const std::string&, int32_t)> message_box_hook_;
    KhDescId last_command_id_{};
    KhDocument* document_handle_ = nullptr;
    HandleTable<int> documents_{Kind::kDocument};
    HandleTable<NodeLoc> nodes_{Kind::kNode};
    std::vector<KhNode*> node_handles_;  // index + 1 -> handle (0: render settings), current document

    void LoadPreferences();
    bool SavePreferences(std::string& error);
    std::map<int32_t, ContainerData> prefs_;
    std::map<int32_t, KhContainer*> prefs_handles_;

    bool LoadDialogInto(DialogObj& dialog, const ResourceObj& resource, int32_t id);
};

}  // namespace khost
