// Transcript events of dialogs and the desktop: windows and their
// callbacks, what show dialog records, message boxes and opened files (see
// events.h).
#pragma once

#include "model/dialog.h"
#include "model/event_fields.h"
#include "model/values.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace khost::event {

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

}  // namespace khost::event
