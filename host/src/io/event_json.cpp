/*
 * Converts events to JSON objects and back, with the "event" key naming the kind. Most kinds need
 * no code of their own: T::Fields visits a record's fields, and FieldJson or FieldFrom picks the
 * form of each by its type at compile time, recursing through lists, pairs, optionals and nested
 * records. SceneShown and HostCommand have their own overloads, because their scene data goes
 * through the scene codec. The writing and reading halves mirror each other, so a change to one
 * form must be made in both. A reading failure travels up as false and ends as an empty optional,
 * never as a half-filled event.
 */
#include "io/event_json.h"

#include "io/json_values.h"
#include "io/scene_codec.h"

#include <type_traits>

namespace khost {

using nlohmann::json;

namespace {

// Tells the two sorts of optional apart. An empty Nullable is written as null and its key must be
// present when read; any other empty optional is left out altogether.
template <class T>
constexpr bool kNullable = false;
template <class T>
constexpr bool kNullable<Nullable<T>> = true;

// Declared ahead because RecordJson and FieldJson call each other for nested records.
template <class T>
json FieldJson(const T& field);

template <class T>
json RecordJson(const T& record) {
    json j = json::object();
    T::Fields(record, [&](const char* name, const auto& field) {
        using Field = std::decay_t<decltype(field)>;
        // The test is made at compile time, so the emptiness check below is compiled only for
        // optionals.
        if constexpr (OptionalField<Field> && !kNullable<Field>) {
            if (!field) return;
        }
        j[name] = FieldJson(field);
    });
    return j;
}

json OrNull(const std::optional<Value>& v) { return v ? ToJson(*v) : json(nullptr); }

// The key marks the kind of item: separator, command or id. MenuFrom relies on this to restore it,
// so the three must stay distinct.
json MenuJson(const Menu& menu) {
    json items = json::array();
    for (const MenuItem& item : menu.items) {
        if (item.kind == MenuItem::kSeparator) {
            items.push_back({{"separator", true}});
        } else if (item.kind == MenuItem::kCommand) {
            items.push_back({{"command", item.id}, {"label", item.label}});
        } else {
            items.push_back({{"id", item.id}, {"label", item.label}});
        }
    }
    return {{"title", menu.title}, {"items", items}};
}

template <class T>
json FieldJson(const T& field) {
    if constexpr (std::is_same_v<T, std::string> || std::is_arithmetic_v<T>) {
        return field;
    } else if constexpr (std::is_same_v<T, Value>) {
        return ToJson(field);
    } else if constexpr (std::is_same_v<T, ContainerData>) {
        return EntriesToJson(field);
    } else if constexpr (std::is_same_v<T, WriteRecord>) {
        // Written as a pair, [key, value], not as an object.
        return json::array({field.key, ToJson(field.value)});
    } else if constexpr (std::is_same_v<T, GadgetKind>) {
        return GadgetKindName(field);
    } else if constexpr (std::is_same_v<T, Menu>) {
        return MenuJson(field);
    } else if constexpr (std::is_same_v<T, RenderReport::Change>) {
        // Always three elements, with null for a missing side, so that position alone tells scene
        // from render: [key, null, value] has no scene value.
        return json::array({field.key, OrNull(field.scene), OrNull(field.render)});
    } else if constexpr (std::is_same_v<T, RenderReport::NodeMessage>) {
        json j = {{"message", field.message}};
        // The three parameter keys are written together or not at all; the reader takes "key" as
        // the sign that a parameter exists.
        if (field.parameter) {
            j["key"] = field.parameter->key;
            j["before"] = OrNull(field.parameter->before);
            j["after"] = OrNull(field.parameter->after);
        }
        return j;
    } else if constexpr (OptionalField<T>) {
        return field ? FieldJson(*field) : json(nullptr);
    } else if constexpr (ListField<T>) {
        json list = json::array();
        for (const auto& element : field) list.push_back(FieldJson(element));
        return list;
    } else if constexpr (PairField<T>) {
        return json::array({FieldJson(field.first), FieldJson(field.second)});
    } else {
        // A field type with no branch above stops the build here instead of being written in some
        // unintended form.
        static_assert(Record<T>, "a field the JSON form does not know");
        return RecordJson(field);
    }
}

// Events whose scenes are written in the scene's own JSON form.
json EventJson(const event::SceneShown& e) {
    // An event without a document still needs a form that can be read back: {"document": false}.
    return e.document ? SceneToJson(*e.document) : json{{"document", false}};
}

json EventJson(const event::HostCommand& e) {
    json j = {{"id", e.id}, {"sub", e.sub}, {"name", e.name}, {"answer", e.answer}};
    if (e.render) {
        // These go beside id and name in the same object, not in a nested one, and the reader
        // depends on that.
        j["render_settings"] = EntriesToJson(e.render->render_settings.data);
        j["post_effects"] = PostEffectsToJson(*e.render);
    }
    return j;
}

// Serves the kinds without an overload of their own: for an exact match, C++ prefers the plain
// function to the template.
template <class T>
json EventJson(const T& e) {
    return RecordJson(e);
}


// --- Reading events back -------------------------------------------------------------

template <class T>
bool FieldFrom(const json& j, T& field);

template <class T>
bool RecordFrom(const json& j, T& record) {
    // Keys the record does not know are ignored.
    if (!j.is_object()) return false;
    bool ok = true;
    T::Fields(record, [&](const char* name, auto& field) {
        using Field = std::decay_t<decltype(field)>;
        const auto it = j.find(name);
        if (it == j.end()) {
            // A missing key is accepted only for a plain optional, which keeps the value the
            // record came with. For a Nullable or a required field it is a failure.
            ok = ok && OptionalField<Field> && !kNullable<Field>;  // an empty field is left out
            return;
        }
        // Fields cannot be stopped midway, so after one failure the short circuit skips the
        // remaining reads.
        ok = ok && FieldFrom(*it, field);
    });
    return ok;
}

// Null is a successful read of an empty value; the result is false only when something is there
// that FromJson cannot read.
bool OptionalValueFrom(const json& j, std::optional<Value>& v) {
    if (j.is_null()) {
        v.reset();
        return true;
    }
    v = FromJson(j);
    return v.has_value();
}

bool MenuFrom(const json& j, Menu& menu) {
    // A missing title becomes null, which the string reader refuses, so absent and wrongly typed
    // keys fail alike. The object test must come first, because value() throws on other JSON
    // types.
    if (!j.is_object() || !FieldFrom(j.value("title", json()), menu.title) || !j.contains("items") ||
        !j["items"].is_array())
        return false;
    for (const json& item : j["items"]) {
        if (!item.is_object()) return false;
        MenuItem m;
        // The presence of the key decides, whatever its value, and a separator's other keys are
        // not read.
        if (item.contains("separator")) {
            m.kind = MenuItem::kSeparator;
        } else {
            m.kind = item.contains("command") ? MenuItem::kCommand : MenuItem::kItem;
            if (!FieldFrom(item.value(m.kind == MenuItem::kCommand ? "command" : "id", json()), m.id) ||
                !FieldFrom(item.value("label", json()), m.label))
                return false;
        }
        menu.items.push_back(std::move(m));
    }
    return true;
}

template <class T>
bool FieldFrom(const json& j, T& field) {
    if constexpr (std::is_same_v<T, std::string>) {
        if (!j.is_string()) return false;
        field = j.get<std::string>();
        return true;
    } else if constexpr (std::is_same_v<T, bool>) {
        // bool has its own branch ahead of the integral one, since C++ counts it as integral while
        // JSON keeps booleans and numbers apart.
        if (!j.is_boolean()) return false;
        field = j.get<bool>();
        return true;
    } else if constexpr (std::is_integral_v<T>) {
        // Numbers written with a fraction are refused, even 2.0.
        if (!j.is_number_integer()) return false;
        field = j.get<T>();
        return true;
    } else if constexpr (std::is_same_v<T, Value>) {
        const auto v = FromJson(j);
        if (v) field = *v;
        return v.has_value();
    } else if constexpr (std::is_same_v<T, ContainerData>) {
        std::string error;
        return j.is_object() && EntriesFromJson(j, field, error);
    } else if constexpr (std::is_same_v<T, WriteRecord>) {
        const auto v = j.is_array() && j.size() == 2 ? FromJson(j[1]) : std::nullopt;
        if (!v || !FieldFrom(j[0], field.key)) return false;
        field.value = *v;
        return true;
    } else if constexpr (std::is_same_v<T, GadgetKind>) {
        // Names are matched against this list, so a new kind must be added here before it can be
        // read back.
        for (const GadgetKind kind : {GadgetKind::kChoice, GadgetKind::kSwitch, GadgetKind::kButton, GadgetKind::kText,
                                      GadgetKind::kGroup})
            if (j == GadgetKindName(kind)) {
                field = kind;
                return true;
            }
        return false;
    } else if constexpr (std::is_same_v<T, Menu>) {
        return MenuFrom(j, field);
    } else if constexpr (std::is_same_v<T, RenderReport::Change>) {
        return j.is_array() && j.size() == 3 && FieldFrom(j[0], field.key) && OptionalValueFrom(j[1], field.scene) &&
               OptionalValueFrom(j[2], field.render);
    } else if constexpr (std::is_same_v<T, RenderReport::NodeMessage>) {
        if (!j.is_object() || !FieldFrom(j.value("message", json()), field.message)) return false;
        // Without a key the message has no parameter, and that is a valid form.
        if (!j.contains("key")) return true;
        auto& p = field.parameter.emplace();
        return FieldFrom(j["key"], p.key) && OptionalValueFrom(j.value("before", json()), p.before) &&
               OptionalValueFrom(j.value("after", json()), p.after);
    } else if constexpr (OptionalField<T>) {
        // Null means empty only for a Nullable. For a plain optional it goes to the inner type's
        // reader like any other value.
        if (kNullable<T> && j.is_null()) {
            field.reset();
            return true;
        }
        return FieldFrom(j, field.emplace());
    } else if constexpr (PairField<T>) {
        return j.is_array() && j.size() == 2 && FieldFrom(j[0], field.first) && FieldFrom(j[1], field.second);
    } else if constexpr (ListField<T>) {
        if (!j.is_array()) return false;
        // Containers that can grow are cleared and refilled to the length of the JSON list.
        // Fixed-size ones take the other branch, where the length must match: two elements do not
        // fit an array of three.
        if constexpr (requires { field.push_back(field[0]); }) {
            field.clear();
            for (const json& element : j)
                if (!FieldFrom(element, field.emplace_back())) return false;
            return true;
        } else {
            if (j.size() != field.size()) return false;
            for (std::size_t i = 0; i < field.size(); ++i)
                if (!FieldFrom(j[i], field[i])) return false;
            return true;
        }
    } else {
        static_assert(Record<T>, "a field the JSON form does not know");
        return RecordFrom(j, field);
    }
}

bool EventFrom(const json& j, event::SceneShown& e) {
    // Only false is accepted under this key.
    if (j.contains("document")) return j["document"] == false;
    std::string error;
    e.document = SceneFromJson(j, error);
    return e.document.has_value();
}

bool EventFrom(const json& j, event::HostCommand& e) {
    if (!FieldFrom(j.value("id", json()), e.id) || !FieldFrom(j.value("sub", json()), e.sub) ||
        !FieldFrom(j.value("name", json()), e.name) || !FieldFrom(j.value("answer", json()), e.answer))
        return false;
    // A command without render settings is complete as it stands, and e.render stays empty.
    if (!j.contains("render_settings")) return true;
    std::string error;
    // The whole object is passed, since the settings and post effects lie at its top level.
    e.render = SceneFromJson(j, error);
    return e.render.has_value();
}

template <class T>
bool EventFrom(const json& j, T& e) {
    return RecordFrom(j, e);
}

// Turns a name known at run time into a type: the fold tries the variant's kinds in order, each
// with a fresh default record, and reads only the one whose kName matches. An unknown name or a
// failed read both leave the result empty.
template <std::size_t... I>
std::optional<Event> EventNamed(const std::string& name, const json& j, std::index_sequence<I...>) {
    std::optional<Event> found;
    auto one = [&](auto record) {
        if (found || name != decltype(record)::kName) return;
        if (EventFrom(j, record)) found = std::move(record);
    };
    (one(std::variant_alternative_t<I, Event::Kinds>{}), ...);
    return found;
}

}  // namespace

json EventToJson(const Event& event) {
    json j = std::visit([](const auto& e) { return EventJson(e); }, event);
    // Set after the fields, so the kind's name would replace a field that was also called "event".
    j["event"] = EventName(event);
    return j;
}

std::optional<Event> EventFromJson(const json& j) {
    if (!j.is_object() || !j.contains("event") || !j["event"].is_string()) return std::nullopt;
    json fields = j;
    // The name is removed from a copy, so the readers get the event's own fields and the caller's
    // object is unchanged.
    fields.erase("event");
    return EventNamed(j["event"].get<std::string>(), fields, std::make_index_sequence<std::variant_size_v<Event::Kinds>>{});
}

// Text that does not parse gives the same empty result as an unknown event; the parser's message
// is dropped.
std::optional<Event> EventFromJson(const std::string& line) {
    std::string error;
    const auto j = ParseJson(line, error);
    return j ? EventFromJson(*j) : std::nullopt;
}

}  // namespace khost
