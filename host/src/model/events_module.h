// Transcript events of the module, its command, the host and the session
// (see events.h).
#pragma once

#include "model/event_fields.h"
#include "model/values.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace khost::event {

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

}  // namespace khost::event
