// What the transcript records: one typed record per kind of event. Each
// names its kind (kName, the "event" of its JSON form) and lists its fields
// once, in Fields, by the names its written forms give them; the services
// make the records, io/ writes them as JSON and as readable text, and every
// reader (the window, the validator, the tests) reads these fields.
//
// A field that is a std::optional is left out while empty; a Nullable one
// is written as null.
#pragma once

#include "model/dialog.h"
#include "model/render_report.h"
#include "model/scene.h"
#include "model/values.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace khost {

template <class T>
struct Nullable : std::optional<T> {
    using std::optional<T>::optional;
    using std::optional<T>::operator=;
};

namespace event {

using Size = std::pair<int32_t, int32_t>;  // width, height

// --- The module ------------------------------------------------------------------

struct Load {
    static constexpr const char* kName = "load";
    std::string path;
    std::string module;  // the identity its record declares
    int32_t api = 0;
    template <class E, class F>
    static void Fields(E& e, F&& f) {
        f("path", e.path);
        f("module", e.module);
        f("api", e.api);
    }
};

struct Unload {
    static constexpr const char* kName = "unload";
    template <class E, class F>
    static void Fields(E&, F&&) {}
};

struct Entry {
    static constexpr const char* kName = "entry";
    int32_t action = 0;
    int32_t answer = 0;
    std::optional<int32_t> message;  // for action 6
    template <class E, class F>
    static void Fields(E& e, F&& f) {
        f("action", e.action);
        f("answer", e.answer);
        f("message", e.message);
    }
};

struct Console {
    static constexpr const char* kName = "console";
    std::string text;
    std::string logger;
    int32_t audience = 0;
    int32_t flags = 0;
    std::string file;  // the base name of the statement's source
    int32_t line = 0;
    template <class E, class F>
    static void Fields(E& e, F&& f) {
        f("text", e.text);
        f("logger", e.logger);
        f("audience", e.audience);
        f("flags", e.flags);
        f("file", e.file);
        f("line", e.line);
    }
};

struct Register {
    static constexpr const char* kName = "register";
    int32_t type = 0;
    int32_t id = 0;
    int32_t api = 0;
    std::string name;
    std::string help;
    int32_t info = 0;
    bool icon = false;
    std::optional<Size> icon_size;
    bool answer = false;
    template <class E, class F>
    static void Fields(E& e, F&& f) {
        f("type", e.type);
        f("id", e.id);
        f("api", e.api);
        f("name", e.name);
        f("help", e.help);
        f("info", e.info);
        f("icon", e.icon);
        f("icon_size", e.icon_size);
        f("answer", e.answer);
    }
};

struct Destroy {
    static constexpr const char* kName = "destroy";
    int32_t id = 0;
    std::optional<bool> refused;  // true when the registration was refused
    template <class E, class F>
    static void Fields(E& e, F&& f) {
        f("id", e.id);
        f("refused", e.refused);
    }
};

struct Execute {
    static constexpr const char* kName = "execute";
    int32_t id = 0;
    bool answer = false;
    template <class E, class F>
    static void Fields(E& e, F&& f) {
        f("id", e.id);
        f("answer", e.answer);
    }
};

struct State {
    static constexpr const char* kName = "state";
    int32_t id = 0;
    int32_t answer = 0;
    template <class E, class F>
    static void Fields(E& e, F&& f) {
        f("id", e.id);
        f("answer", e.answer);
    }
};

// --- Dialogs ---------------------------------------------------------------------

struct DialogOpen {
    static constexpr const char* kName = "dialog-open";
    int32_t id = 0;
    int32_t sub = 0;
    int32_t type = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
    bool answer = false;
    template <class E, class F>
    static void Fields(E& e, F&& f) {
        f("id", e.id);
        f("sub", e.sub);
        f("type", e.type);
        f("x", e.x);
        f("y", e.y);
        f("w", e.w);
        f("h", e.h);
        f("answer", e.answer);
    }
};

struct RestoreLayout {
    static constexpr const char* kName = "restore-layout";
    int32_t id = 0;
    int32_t sub = 0;
    bool answer = false;
    template <class E, class F>
    static void Fields(E& e, F&& f) {
        f("id", e.id);
        f("sub", e.sub);
        f("answer", e.answer);
    }
};

// The dialog's answers to the layout, initial-values and close-query
// messages.
struct Layout {
    static constexpr const char* kName = "layout";
    bool answer = false;
    template <class E, class F>
    static void Fields(E& e, F&& f) {
        f("answer", e.answer);
    }
};

struct InitValues {
    static constexpr const char* kName = "init-values";
    bool answer = false;
    template <class E, class F>
    static void Fields(E& e, F&& f) {
        f("answer", e.answer);
    }
};

struct CloseQuery {
    static constexpr const char* kName = "close-query";
    bool answer = false;
    template <class E, class F>
    static void Fields(E& e, F&& f) {
        f("answer", e.answer);
    }
};

struct Command {
    static constexpr const char* kName = "command";
    int32_t id = 0;
    bool answer = false;
    template <class E, class F>
    static void Fields(E& e, F&& f) {
        f("id", e.id);
        f("answer", e.answer);
    }
};

struct WindowClose {
    static constexpr const char* kName = "window-close";
    int32_t id = 0;
    template <class E, class F>
    static void Fields(E& e, F&& f) {
        f("id", e.id);
    }
};

// One gadget of a shown dialog: choices, switches and buttons.
struct ShownGadget {
    int32_t id = 0;
    GadgetKind kind = GadgetKind::kButton;
    std::string label;
    bool enabled = true;
    std::optional<Value> value;  // a switch's boolean, a choice's entry id
    std::optional<std::vector<std::pair<int32_t, std::string>>> entries;  // a choice's
    std::optional<bool> tristate;                                         // true when shown as undecided
    template <class E, class F>
    static void Fields(E& e, F&& f) {
        f("id", e.id);
        f("kind", e.kind);
        f("label", e.label);
        f("enabled", e.enabled);
        f("value", e.value);
        f("entries", e.entries);
        f("tristate", e.tristate);
    }
};

// From show dialog: the dialog's gadgets and menus; only open (false) when
// there is no dialog.
struct DialogShown {
    static constexpr const char* kName = "dialog";
    bool open = false;
    std::optional<int32_t> id;
    std::optional<std::string> title;
    std::optional<std::vector<ShownGadget>> gadgets;
    std::optional<std::vector<Menu>> menus;
    template <class E, class F>
    static void Fields(E& e, F&& f) {
        f("open", e.open);
        f("id", e.id);
        f("title", e.title);
        f("gadgets", e.gadgets);
        f("menus", e.menus);
    }
    // What show dialog records of a dialog (null: none).
    static DialogShown Of(const DialogObj* dialog);
};

// --- The desktop -----------------------------------------------------------------

struct MessageBox {
    static constexpr const char* kName = "message-box";
    std::string text;
    int32_t style = 0;
    template <class E, class F>
    static void Fields(E& e, F&& f) {
        f("text", e.text);
        f("style", e.style);
    }
};

struct OpenFile {
    static constexpr const char* kName = "open-file";
    std::string path;
    bool exists = false;
    std::optional<bool> launched;     // with --launch
    std::optional<std::string> error;  // why it could not be launched
    template <class E, class F>
    static void Fields(E& e, F&& f) {
        f("path", e.path);
        f("exists", e.exists);
        f("launched", e.launched);
        f("error", e.error);
    }
};

// --- Resources and preferences -----------------------------------------------------

struct BitmapLoad {
    static constexpr const char* kName = "bitmap-load";
    std::string path;
    int32_t answer = 0;
    std::optional<std::string> error;
    std::optional<Size> size;  // when it loaded
    template <class E, class F>
    static void Fields(E& e, F&& f) {
        f("path", e.path);
        f("answer", e.answer);
        f("error", e.error);
        f("size", e.size);
    }
};

struct ResourceError {
    static constexpr const char* kName = "resource-error";
    std::string folder;
    std::string text;  // with file and line for a file the reader cannot parse
    template <class E, class F>
    static void Fields(E& e, F&& f) {
        f("folder", e.folder);
        f("text", e.text);
    }
};

struct PrefsStore {
    static constexpr const char* kName = "prefs-store";
    int32_t id = 0;
    ContainerData values;
    bool answer = false;
    std::optional<std::string> error;
    template <class E, class F>
    static void Fields(E& e, F&& f) {
        f("id", e.id);
        f("values", e.values);
        f("answer", e.answer);
        f("error", e.error);
    }
};

// From show prefs: the container stored for an id, or null.
struct PrefsShown {
    static constexpr const char* kName = "prefs";
    int32_t id = 0;
    Nullable<ContainerData> values;
    template <class E, class F>
    static void Fields(E& e, F&& f) {
        f("id", e.id);
        f("values", e.values);
    }
};

struct PrefsError {
    static constexpr const char* kName = "prefs-error";
    std::string path;
    std::string text;
    std::string kept;  // where the damaged file is now
    template <class E, class F>
    static void Fields(E& e, F&& f) {
        f("path", e.path);
        f("text", e.text);
        f("kept", e.kept);
    }
};

// A preference file read without the folder's lock, which another program
// held.
struct PrefsUnlocked {
    static constexpr const char* kName = "prefs-unlocked";
    std::string path;
    std::string text;
    template <class E, class F>
    static void Fields(E& e, F&& f) {
        f("path", e.path);
        f("text", e.text);
    }
};

// --- The scene ---------------------------------------------------------------------

// From show scene: the active document's render settings and post-effects,
// or none.
struct SceneShown {
    static constexpr const char* kName = "scene";
    std::optional<Scene> document;
    template <class E, class F>
    static void Fields(E& e, F&& f) {
        f("document", e.document);
    }
};

// The writes the module made to a container since it was last copied, when
// it became the render settings.
struct SetData {
    static constexpr const char* kName = "set-data";
    int32_t flags = 0;
    int64_t keys = 0;
    std::optional<std::vector<WriteRecord>> writes;  // while the journal is on
    template <class E, class F>
    static void Fields(E& e, F&& f) {
        f("flags", e.flags);
        f("keys", e.keys);
        f("writes", e.writes);
    }
};

struct SetBits {
    static constexpr const char* kName = "set-bits";
    int32_t type = 0;
    int32_t before = 0;
    int32_t after = 0;
    template <class E, class F>
    static void Fields(E& e, F&& f) {
        f("type", e.type);
        f("before", e.before);
        f("after", e.after);
    }
};

// Message 18's command container.
struct CommandContainer {
    int32_t id = 0;
    ContainerData values;
    template <class E, class F>
    static void Fields(E& e, F&& f) {
        f("id", e.id);
        f("values", e.values);
    }
};

struct NodeMessage {
    static constexpr const char* kName = "node-message";
    int32_t id = 0;
    int32_t type = 0;                               // the node's
    std::optional<std::array<int32_t, 3>> descid;    // message 18: level, data type, creator
    std::optional<CommandContainer> command;        // message 18
    std::optional<bool> document;                   // message 17: whether it names the active document
    std::optional<int32_t> flags;                   // message 17
    bool answer = false;
    template <class E, class F>
    static void Fields(E& e, F&& f) {
        f("id", e.id);
        f("type", e.type);
        f("descid", e.descid);
        f("command", e.command);
        f("document", e.document);
        f("flags", e.flags);
        f("answer", e.answer);
    }
};

struct EventRequest {
    static constexpr const char* kName = "event-request";
    int32_t flags = 0;
    template <class E, class F>
    static void Fields(E& e, F&& f) {
        f("flags", e.flags);
    }
};

// A host command; for a render command, what the render would use.
struct HostCommand {
    static constexpr const char* kName = "host-command";
    int32_t id = 0;
    int32_t sub = 0;
    std::string name;
    std::optional<Scene> render;
    bool answer = false;
    template <class E, class F>
    static void Fields(E& e, F&& f) {
        f("id", e.id);
        f("sub", e.sub);
        f("name", e.name);
        f("render", e.render);
        f("answer", e.answer);
    }
};

// --- The host and the session -------------------------------------------------------

// An injected failure took effect.
struct InjectedFault {
    static constexpr const char* kName = "fault";
    std::string what;
    std::string callback;
    template <class E, class F>
    static void Fields(E& e, F&& f) {
        f("what", e.what);
        f("callback", e.callback);
    }
};

// The module broke the contract.
struct Violation {
    static constexpr const char* kName = "violation";
    std::string what;
    std::string callback;
    template <class E, class F>
    static void Fields(E& e, F&& f) {
        f("what", e.what);
        f("callback", e.callback);
    }
};

// A script line failed.
struct Error {
    static constexpr const char* kName = "error";
    std::string text;
    int32_t line = 0;
    std::string source;
    template <class E, class F>
    static void Fields(E& e, F&& f) {
        f("text", e.text);
        f("line", e.line);
        f("source", e.source);
    }
};

struct Picture {
    static constexpr const char* kName = "picture";
    std::string path;
    int32_t width = 0;
    int32_t height = 0;
    template <class E, class F>
    static void Fields(E& e, F&& f) {
        f("path", e.path);
        f("width", e.width);
        f("height", e.height);
    }
};

struct SessionEnd {
    static constexpr const char* kName = "session-end";
    bool complete = false;
    uint64_t violations = 0;
    template <class E, class F>
    static void Fields(E& e, F&& f) {
        f("complete", e.complete);
        f("violations", e.violations);
    }
};

// What the host itself has to say.
struct HostNote {
    static constexpr const char* kName = "host";
    std::string text;
    template <class E, class F>
    static void Fields(E& e, F&& f) {
        f("text", e.text);
    }
};

// What the user did, for the readable form only (the JSON form keeps its
// events as they are).
struct User {
    enum class Action { kInvokes, kSets, kPresses, kChooses, kCloses } action = Action::kInvokes;
    int32_t id = 0;                    // the command, gadget, button, menu item or dialog
    std::string label;                 // the gadget's, button's or item's; the command's name
    int32_t value = 0;                 // what a gadget is set to
    std::optional<std::string> entry;  // the chosen entry's label
    std::string menu;                  // the item's menu

    static User Invokes(int32_t command, std::string name) {
        return {Action::kInvokes, command, std::move(name), 0, {}, {}};
    }
    static User Sets(int32_t gadget, std::string label, int32_t value, std::optional<std::string> entry) {
        return {Action::kSets, gadget, std::move(label), value, std::move(entry), {}};
    }
    static User Presses(int32_t button, std::string label) {
        return {Action::kPresses, button, std::move(label), 0, {}, {}};
    }
    static User Chooses(int32_t item, std::string label, std::string menu) {
        return {Action::kChooses, item, std::move(label), 0, {}, std::move(menu)};
    }
    static User Closes(int32_t dialog) { return {Action::kCloses, dialog, {}, 0, {}, {}}; }
};

}  // namespace event

using Event = std::variant<event::Load, event::Unload, event::Entry, event::Console, event::Register, event::Destroy,
                           event::Execute, event::State, event::DialogOpen, event::RestoreLayout, event::Layout,
                           event::InitValues, event::CloseQuery, event::Command, event::WindowClose,
                           event::DialogShown, event::MessageBox, event::OpenFile, event::BitmapLoad,
                           event::ResourceError, event::PrefsStore, event::PrefsShown, event::PrefsError, event::PrefsUnlocked,
                           event::SceneShown, event::SetData, event::SetBits, event::NodeMessage, event::EventRequest,
                           event::HostCommand, RenderReport, event::InjectedFault, event::Violation, event::Error,
                           event::Picture, event::SessionEnd, event::HostNote>;

// The kind's name, as the JSON form's "event" says it.
inline const char* EventName(const Event& e) {
    return std::visit([](const auto& record) { return std::decay_t<decltype(record)>::kName; }, e);
}

// --- Walking the fields -----------------------------------------------------------

template <class T>
concept Record = requires(T& t) { T::Fields(t, [](const char*, auto&) {}); };
template <class T>
concept OptionalField = requires(T& t) {
    t.has_value();
    *t;
};
template <class T>
concept ListField = requires(T& t) {
    t.begin();
    t.end();
};
template <class T>
concept PairField = requires(T& t) {
    t.first;
    t.second;
};

// Calls f on every text a field holds, nested ones too.
template <class T, class F>
void TextsOf(T& field, F& f) {
    if constexpr (std::is_same_v<T, std::string>) {
        f(field);
    } else if constexpr (OptionalField<T>) {
        if (field) TextsOf(*field, f);
    } else if constexpr (ListField<T>) {
        for (auto& element : field) TextsOf(element, f);
    } else if constexpr (PairField<T>) {
        TextsOf(field.first, f);
        TextsOf(field.second, f);
    } else if constexpr (std::is_same_v<T, Scene>) {
        f(field.name);
    } else if constexpr (std::is_same_v<T, Menu>) {
        f(field.title);
        for (MenuItem& item : field.items) f(item.label);
    } else if constexpr (Record<T>) {
        T::Fields(field, [&](const char*, auto& member) { TextsOf(member, f); });
    }
    // Numbers, values, containers and journals hold no text.
}

// The same for every text of an event, so the transcript can see that each
// is UTF-8.
template <class F>
void ForEachText(Event& e, F&& f) {
    std::visit([&](auto& record) { TextsOf(record, f); }, e);
}

}  // namespace khost
