// Transcript events of resources, preferences and the scene: bitmaps,
// stored containers, render settings, post-effects, node messages and host
// commands (see events.h).
#pragma once

#include "model/scene_data.h"
#include "model/event_fields.h"
#include "model/values.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace khost::event {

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

}  // namespace khost::event
