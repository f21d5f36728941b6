// What the transcript records: one typed record per kind of event. Each
// names its kind (kName, the "event" of its JSON form) and lists its fields
// once, in Fields, by the names its written forms give them; the services
// make the records, io/ writes them as JSON and as readable text, and every
// reader (the window, the validator, the tests) reads these fields.
//
// A field that is a std::optional is left out while empty; a Nullable one
// is written as null.
#pragma once

#include "model/events_dialog.h"
#include "model/events_module.h"
#include "model/events_scene.h"
#include "model/render_report.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace khost {

// Every kind of event. A struct rather than an alias so that the transcript
// can name it without seeing every kind.
using EventKinds = std::variant<
    // The module, its command, the host and the session.
    event::Load, event::Unload, event::Entry, event::Console, event::Register, event::Destroy, event::Execute,
    event::State, event::InjectedFault, event::Violation, event::Error, event::Picture, event::SessionEnd,
    event::HostNote,
    // Dialogs and the desktop.
    event::DialogOpen, event::RestoreLayout, event::Layout, event::InitValues, event::CloseQuery, event::Command,
    event::WindowClose, event::DialogShown, event::MessageBox, event::OpenFile,
    // Resources, preferences and the scene.
    event::BitmapLoad, event::ResourceError, event::PrefsStore, event::PrefsShown, event::PrefsError,
    event::PrefsUnlocked, event::SceneShown, event::SetData, event::SetBits, event::NodeMessage, event::EventRequest,
    event::HostCommand, RenderReport>;
struct Event : EventKinds {
    using Kinds = EventKinds;
    using Kinds::Kinds;
};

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
