// The readable form of transcript events, for people: one short line per
// event (a tag, then what happened), details indented below it, tables in
// aligned columns, and names for keys, post-effects and ids where the host
// knows them. No JSON: every event has a form of its own, found in one table.
#include "io/readable_transcript.h"

#include "io/readable_names.h"
#include "kestrel_host_abi.h"

#include <algorithm>
#include <map>
#include <sstream>
#include <vector>

namespace khost {

using nlohmann::json;

namespace {

// A field as text: strings as they are, numbers and booleans as written.
std::string Str(const json& e, const char* key) {
    if (!e.contains(key)) return {};
    const auto& v = e[key];
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "absent";
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    if (v.is_number()) return v.dump();
    return {};
}

// A value of a container: true/false, the integer, the float with its
// fraction, or "absent".
std::string ValueText(const json& v) {
    if (v.is_null()) return "absent";
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    if (v.is_number()) return v.dump();
    if (v.is_string()) return v.get<std::string>();
    return "?";
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// Four-character ids read as their characters ('bACT'), others as numbers.
std::string Code(int64_t id) {
    const auto u = static_cast<uint32_t>(id);
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((u >> shift) & 0xff);
        if (c < 0x20 || c > 0x7e) return std::to_string(id);
        s += c;
    }
    return "'" + s + "'";
}

std::string NodeName(int32_t type) {
    if (type == KH_RENDER_SETTINGS_TYPE) return "render settings";
    const char* name = PostEffectName(type);
    return name ? std::string(name) + " (" + std::to_string(type) + ")" : "node of type " + std::to_string(type);
}

// Lines whose columns line up, indented under their event.
class Table {
public:
    explicit Table(std::string indent) : indent_(std::move(indent)) {}
    void Row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
    bool Empty() const { return rows_.empty(); }
    std::string Text() const {
        std::vector<std::size_t> widths;
        for (const auto& r : rows_)
            for (std::size_t i = 0; i < r.size(); ++i) {
                if (widths.size() <= i) widths.push_back(0);
                widths[i] = std::max(widths[i], r[i].size());
            }
        std::string out;
        for (const auto& r : rows_) {
            std::string line = indent_;
            for (std::size_t i = 0; i < r.size(); ++i) {
                line += r[i];
                if (i + 1 < r.size()) line += std::string(widths[i] - r[i].size() + 2, ' ');
            }
            while (!line.empty() && line.back() == ' ') line.pop_back();
            out += "\n" + line;
        }
        return out;
    }

private:
    std::string indent_;
    std::vector<std::vector<std::string>> rows_;
};

// key, name, value rows of a container's entries, in key order.
Table Entries(const json& values, const char* (*name)(int32_t), const char* value_head) {
    std::vector<std::pair<long long, const json*>> keys;
    for (const auto& [k, v] : values.items()) keys.emplace_back(std::stoll(k), &v);
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Table t("    ");
    t.Row({"key", "name", value_head});
    for (const auto& [k, v] : keys) {
        const char* n = name(static_cast<int32_t>(k));
        t.Row({std::to_string(k), n ? n : "", ValueText(*v)});
    }
    return t;
}

std::string Tagged(const char* tag, const std::string& text) {
    std::string t = tag;
    t.resize(std::max<std::size_t>(t.size() + 1, 9), ' ');
    return t + text;
}

using Form = std::string (*)(const json& e);

std::string Load(const json& e) {
    return Tagged("load", Str(e, "module") + " (built for API " + Str(e, "api") + ")") + "\n    from " +
           Str(e, "path");
}

std::string Unload(const json&) { return Tagged("unload", "the module is unloaded"); }

std::string Entry(const json& e) {
    static const std::map<int, std::string> actions = {{1, "initialise"}, {2, "start"}, {3, "end"}, {4, "query"}};
    static const std::map<int, std::string> messages = {{0, "ping"}, {1, "load resources"}};
    const int action = e.value("action", 0);
    std::string what;
    if (action == 6) {
        const int m = e.value("message", 0);
        what = "message " + std::to_string(m) + (messages.count(m) ? " (" + messages.at(m) + ")" : std::string());
    } else if (actions.count(action)) {
        what = actions.at(action);
    } else {
        what = "action " + std::to_string(action);
    }
    return Tagged("entry", what + " -> " + Str(e, "answer"));
}

std::string Console(const json& e) {
    return Tagged("console", Quoted(Str(e, "text")) + "  [" + Str(e, "file") + ":" + Str(e, "line") + "]");
}

std::string Register(const json& e) {
    std::string s = Tagged("register", (e.value("type", 0) == 4 ? std::string("command ") : "plug-in of type " +
                                                                      Str(e, "type") + " ") +
                                           Str(e, "id") + " " + Quoted(Str(e, "name")) + " -> " +
                                           (e.value("answer", false) ? "accepted" : "refused"));
    s += "\n    help  " + Quoted(Str(e, "help"));
    std::string icon = "no icon";
    if (e.value("icon", false)) {
        icon = "icon";
        if (e.contains("icon_size") && e["icon_size"].is_array() && e["icon_size"].size() == 2)
            icon += " " + e["icon_size"][0].dump() + " x " + e["icon_size"][1].dump();
    }
    s += "\n    API   " + Str(e, "api") + ", " + icon + ", info " + Str(e, "info");
    return s;
}

std::string Destroy(const json& e) {
    return Tagged("destroy", "command " + Str(e, "id") + (e.value("refused", false) ? " (refused)" : ""));
}

std::string Execute(const json& e) { return Tagged("execute", "command " + Str(e, "id") + " -> " + Str(e, "answer")); }

std::string State(const json& e) {
    const auto answer = e.value("answer", int64_t{0});
    std::ostringstream hex;
    hex << "0x" << std::hex << answer;
    return Tagged("state", "command " + Str(e, "id") + " -> " + hex.str() +
                               ((answer & 0x40000000) != 0 ? " (enabled)" : ""));
}

std::string DialogOpen(const json& e) {
    const std::string type = e.value("type", 0) == 20 ? "non-modal" : "of type " + Str(e, "type");
    return Tagged("dialog", "open " + Str(e, "id") + "/" + Str(e, "sub") + " " + type + " at (" + Str(e, "x") + ", " +
                                Str(e, "y") + "), size " + Str(e, "w") + " x " + Str(e, "h") + " -> " +
                                Str(e, "answer"));
}

std::string RestoreLayout(const json& e) {
    return Tagged("dialog", "restore layout " + Str(e, "id") + "/" + Str(e, "sub") + " -> " + Str(e, "answer"));
}

std::string Layout(const json& e) { return Tagged("dialog", "layout -> " + Str(e, "answer")); }
std::string InitValues(const json& e) { return Tagged("dialog", "initial values -> " + Str(e, "answer")); }

std::string CloseQuery(const json& e) {
    return Tagged("dialog", "close query -> " + Str(e, "answer") +
                                (e.value("answer", false) ? " (the dialog stays open)" : " (it may close)"));
}

std::string Command(const json& e) { return Tagged("dialog", "command " + Str(e, "id") + " -> " + Str(e, "answer")); }

std::string WindowClose(const json& e) { return Tagged("dialog", "window of " + Str(e, "id") + " closed"); }

std::string Indented(const std::string& text) {
    std::string out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out += "\n    | " + line;
    return out;
}

std::string MessageBox(const json& e) {
    const std::string style = e.value("style", 0) == 48 ? "exclamation" : "style " + Str(e, "style");
    return Tagged("message", "box (" + style + ")") + Indented(Str(e, "text"));
}

std::string BitmapLoad(const json& e) {
    const std::string path = Str(e, "path");
    const std::size_t cut = path.find_last_of("/\\");
    const std::string file = cut == std::string::npos ? path : path.substr(cut + 1);
    std::string what;
    switch (e.value("answer", 0)) {
        case 1:
            what = "loaded";
            if (e.contains("size") && e["size"].size() == 2)
                what += ", " + e["size"][0].dump() + " x " + e["size"][1].dump();
            break;
        case 2: what = "not found"; break;
        case 3: what = "damaged"; break;
        default: what = "not loaded (" + Str(e, "answer") + ")"; break;
    }
    if (e.contains("error")) what += ": " + Str(e, "error");
    return Tagged("bitmap", file + " " + what) + "\n    from " + path;
}

std::string Fault(const json& e) {
    return Tagged("fault", Quoted(Str(e, "what")) + " fails, as the session asked  (in " + Str(e, "callback") + ")");
}

std::string Violation(const json& e) {
    std::string s = "VIOLATION " + Str(e, "what");
    if (e.contains("callback")) s += "  (in " + Str(e, "callback") + ")";
    return s;
}

std::string Error(const json& e) {
    std::string s = Tagged("ERROR", "line " + Str(e, "line") + ": " + Str(e, "text"));
    if (e.contains("source")) s += "\n    > " + Str(e, "source");
    return s;
}

std::string PrefsStore(const json& e) {
    const bool ok = e.value("answer", false);
    std::string s = Tagged("prefs", "store for " + Str(e, "id") + " -> " + (ok ? "stored" : "refused") + ", " +
                                        std::to_string(e.contains("values") ? e["values"].size() : 0) + " keys");
    if (e.contains("error")) s += "\n    " + Str(e, "error");
    return s;
}

std::string Prefs(const json& e) {
    if (!e.contains("values") || !e["values"].is_object())
        return Tagged("prefs", "nothing is stored for " + Str(e, "id"));
    return Tagged("prefs", "stored for " + Str(e, "id") + ": " + std::to_string(e["values"].size()) + " keys") +
           Entries(e["values"], PreferenceKeyName, "value").Text();
}

std::string PrefsError(const json& e) {
    return Tagged("prefs", "cannot use " + Str(e, "path") + ": " + Str(e, "text")) + "\n    kept as " +
           Str(e, "kept");
}

std::string PrefsUnlocked(const json& e) {
    return Tagged("prefs", "read " + Str(e, "path") + " without its lock") + "\n    " + Str(e, "text");
}

std::string ResourceError(const json& e) {
    return Tagged("resource", "error: " + Str(e, "text")) + "\n    in " + Str(e, "folder");
}

std::string OpenFile(const json& e) {
    std::string s = Tagged("open", Str(e, "path") + (e.value("exists", false) ? "" : " (no such file)"));
    if (e.contains("launched"))
        s += e.value("launched", false) ? "\n    started the default application"
                                        : "\n    the default application could not be started: " + Str(e, "error");
    return s;
}

std::string Dialog(const json& e) {
    if (!e.value("open", false)) return Tagged("dialog", "(not open)");
    std::string s = Tagged("dialog", Quoted(Str(e, "title")));
    Table t("    ");
    for (const auto& g : e["gadgets"]) {
        const std::string kind = g.value("kind", "");
        const std::string label = g.value("label", "");
        std::string shown;
        if (kind == "switch") {
            shown = (g.value("value", false) ? "[x] " : "[ ] ") + label;
        } else if (kind == "choice") {
            // A drop-down never given a value holds 0, which no entry has: a
            // window shows its first entry, as a fresh drop-down does. Any
            // other value outside the entries shows blank there.
            std::string chosen = g["value"] == 0 ? "none chosen: a window shows its first entry"
                                                 : ValueText(g["value"]) + ", none of its entries: a window shows it blank";
            std::string entries;
            for (const auto& entry : g["entries"]) {
                if (entry[0] == g["value"]) chosen = entry[1].get<std::string>();
                entries += (entries.empty() ? "  entries " : ", ") + entry[0].dump() + " " + Quoted(entry[1].get<std::string>());
            }
            shown = label + ": <" + chosen + ">" + entries;
        } else {
            shown = "(" + label + ")";
        }
        t.Row({g["id"].dump(), g.value("enabled", true) ? "" : "(-)", shown});
    }
    s += t.Text();
    for (const auto& m : e["menus"]) {
        s += "\n    menu " + m.value("title", "") + ":";
        for (const auto& item : m["items"])
            s += item.contains("separator") ? std::string(" |") : " " + Quoted(item.value("label", ""));
    }
    return s;
}

std::string Scene(const json& e) {
    if (!e.contains("render_settings")) return Tagged("scene", "no document is open");
    std::string s = Tagged("scene", "render settings (type " + Str(e, "render_settings_type") + "), " +
                                        std::to_string(e["render_settings"].size()) + " keys");
    s += Entries(e["render_settings"], RenderKeyName, "value").Text();
    s += "\n    post-effects, in list order:";
    Table t("    ");
    t.Row({"type", "name", "bits"});
    for (const auto& p : e["post_effects"]) {
        const int32_t type = p.value("type", 0);
        const int32_t bits = p.value("bits", 0);
        const char* name = PostEffectName(type);
        t.Row({std::to_string(type), name ? name : "", std::to_string(bits) + ((bits & 4) ? " (switched off)" : "")});
    }
    if (e["post_effects"].empty()) return s + " none";
    return s + t.Text();
}

std::string SetData(const json& e) {
    const std::string how = e.value("flags", 0) == 1 ? "replaced" : "merged (flags " + Str(e, "flags") + ")";
    std::string s = "render settings " + how + " from a container of " + Str(e, "keys") + " keys";
    if (e.contains("writes")) s += ", " + std::to_string(e["writes"].size()) + " written since its copy";
    return Tagged("scene", s);
}

std::string SetBits(const json& e) {
    const int32_t before = e.value("before", 0);
    const int32_t after = e.value("after", 0);
    std::string what;
    if ((before & 4) == 0 && (after & 4) != 0) what = ", switched off";
    if ((before & 4) != 0 && (after & 4) == 0) what = ", switched on";
    return Tagged("scene", "post-effect " + NodeName(e.value("type", 0)) + ": bits " + std::to_string(before) +
                               " -> " + std::to_string(after) + what);
}

std::string NodeMessage(const json& e) {
    static const std::map<int, std::string> names = {{5, "changed"}, {17, "parameter update"}, {18, "parameter command"}};
    const int id = e.value("id", 0);
    std::string s = Tagged("scene", "message " + std::to_string(id) +
                                        (names.count(id) ? " (" + names.at(id) + ")" : std::string()) + " to " +
                                        NodeName(e.value("type", 0)) + " -> " + Str(e, "answer"));
    if (e.contains("descid") && e["descid"].size() == 3)
        s += "\n    parameter " + e["descid"][0].dump() + " (data type " + e["descid"][1].dump() + ", creator " +
             e["descid"][2].dump() + ")";
    if (e.contains("command") && e["command"].is_object()) {
        std::string values;
        for (const auto& [k, v] : e["command"]["values"].items())
            values += (values.empty() ? " " : ", ") + Code(std::stoll(k)) + " = " + ValueText(v);
        s += "\n    command container " + Code(e["command"].value("id", int64_t{0})) + ":" + values;
    }
    if (e.contains("document"))
        s += std::string("\n    ") + (e.value("document", false) ? "names the active document" : "names no document") +
             ", flags " + Str(e, "flags");
    return s;
}

std::string EventRequest(const json& e) { return Tagged("host", "event request (flags " + Str(e, "flags") + ")"); }

std::string HostCommand(const json& e) {
    return Tagged("host", "command " + Str(e, "id") + " " + Quoted(Str(e, "name")) + " -> " +
                              (e.value("answer", false) ? "started" : "failed"));
}

std::string Picture(const json& e) {
    return Tagged("picture", Str(e, "path") + ", " + Str(e, "width") + " x " + Str(e, "height"));
}

std::string RenderReport(const json& e) {
    std::string s = Tagged("render", Str(e, "name") + " (host command " + Str(e, "command") + ")");
    std::vector<json> changed(e["changed"].begin(), e["changed"].end());
    std::sort(changed.begin(), changed.end(),
              [](const json& a, const json& b) { return a[0].get<int64_t>() < b[0].get<int64_t>(); });
    if (changed.empty()) {
        s += "\n    the render saw the render settings unchanged";
    } else {
        s += "\n    the render saw these render settings changed:";
        Table t("      ");
        t.Row({"key", "option", "scene", "render"});
        for (const auto& c : changed) {
            const char* name = RenderKeyName(c[0].get<int32_t>());
            t.Row({c[0].dump(), name ? name : "", ValueText(c[1]), ValueText(c[2])});
        }
        s += t.Text();
    }
    if (e.contains("node_command")) {
        s += "\n    node command:";
        for (const auto& m : e["node_command"]) {
            if (m.contains("key")) {
                s += "\n      message " + Str(m, "message") + " set parameter " + Str(m, "key") + ": " +
                     ValueText(m["before"]) + " -> " + ValueText(m["after"]);
            } else {
                s += "\n      message " + Str(m, "message") + " updated the parameter";
            }
        }
    }
    if (e["switched_off"].empty()) {
        s += "\n    no post-effect was switched off for the render";
    } else {
        s += "\n    post-effects switched off for the render:";
        Table t("      ");
        for (const auto& type : e["switched_off"]) {
            const char* name = PostEffectName(type.get<int32_t>());
            t.Row({type.dump(), name ? name : ""});
        }
        s += t.Text();
    }
    s += std::string("\n    scene after the run: ") + (e.value("restored", false) ? "restored exactly" : "NOT RESTORED");
    return s;
}

std::string SessionEnd(const json& e) {
    const auto violations = e.value("violations", int64_t{0});
    return Tagged("session", std::string(e.value("complete", false) ? "ran to its end" : "stopped at an error") +
                                 ", " +
                                 (violations == 0 ? std::string("no violations")
                                                  : std::to_string(violations) + " violations"));
}

std::string Host(const json& e) { return Tagged("host", Str(e, "text")); }

std::string User(const json& e) {
    const std::string action = Str(e, "action");
    std::string s = action;
    if (action == "sets") {
        s += " " + Quoted(Str(e, "label")) + " (" + Str(e, "gadget") + ") to ";
        s += e.contains("entry") ? Quoted(Str(e, "entry")) + " (" + Str(e, "value") + ")"
                                 : (e.value("value", 0) != 0 ? "on" : "off");
    } else if (action == "presses") {
        s += " " + Quoted(Str(e, "label")) + " (" + Str(e, "id") + ")";
    } else if (action == "chooses") {
        s += " " + Str(e, "menu") + " > " + Quoted(Str(e, "label")) + " (" + Str(e, "id") + ")";
    } else if (action == "invokes") {
        s += " " + Quoted(Str(e, "name")) + " (" + Str(e, "id") + ")";
    } else if (action == "closes") {
        s += " the window of " + Str(e, "id");
    }
    return Tagged("user", s);
}

// Any other event: its name and its plain fields.
std::string Other(const json& e) {
    std::string s = e.value("event", "?");
    for (const auto& [k, v] : e.items())
        if (k != "event" && (v.is_primitive())) s += "  " + k + " " + ValueText(v);
    return s;
}

const std::map<std::string, Form>& Forms() {
    static const std::map<std::string, Form> forms = {
        // The module, its command and the host.
        {"load", Load}, {"unload", Unload}, {"entry", Entry}, {"console", Console}, {"register", Register},
        {"destroy", Destroy}, {"execute", Execute}, {"state", State}, {"host", Host}, {"user", User},
        {"fault", Fault}, {"violation", Violation}, {"error", Error}, {"session-end", SessionEnd},
        // Dialogs, files and preferences.
        {"dialog-open", DialogOpen}, {"restore-layout", RestoreLayout}, {"layout", Layout},
        {"init-values", InitValues}, {"close-query", CloseQuery}, {"command", Command},
        {"window-close", WindowClose}, {"message-box", MessageBox}, {"bitmap-load", BitmapLoad},
        {"dialog", Dialog}, {"picture", Picture}, {"open-file", OpenFile}, {"resource-error", ResourceError},
        {"prefs-store", PrefsStore}, {"prefs", Prefs}, {"prefs-error", PrefsError},
        {"prefs-unlocked", PrefsUnlocked},
        // The scene and renders.
        {"scene", Scene}, {"set-data", SetData}, {"set-bits", SetBits}, {"node-message", NodeMessage},
        {"event-request", EventRequest}, {"host-command", HostCommand}, {"render-report", RenderReport},
    };
    return forms;
}

}  // namespace

std::string ReadableText(const json& e) {
    const auto& forms = Forms();
    const auto it = forms.find(e.value("event", ""));
    return it == forms.end() ? Other(e) : it->second(e);
}

}  // namespace khost
