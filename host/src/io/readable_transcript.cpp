// The readable form of transcript events, for people: one short line per
// event (a tag, then what happened), details indented below it, tables in
// aligned columns, and names for keys, post-effects and ids where the host
// knows them. No JSON: every kind of event has a form of its own.
#include "io/readable_transcript.h"

#include "io/readable_names.h"
#include "io/readable_text.h"
#include "kh_command.h"
#include "kh_module.h"
#include "kh_dialog.h"
#include "kh_general.h"
#include "kh_scene.h"

#include <algorithm>
#include <map>
#include <sstream>
#include <vector>

namespace khost {

using namespace readable;

namespace {

// What an optional list holds, or an empty list, without a copy.
template <class T>
const std::vector<T>& Listed(const std::optional<std::vector<T>>& list) {
    // Static, so the reference returned for an absent list outlives the call. Both arms of the
    // conditional are const lvalues, which is why nothing is copied; for a present list the
    // reference points into the optional, which must outlive its use.
    static const std::vector<T> kNone;
    return list ? *list : kNone;
}

std::string Bool(bool b) { return b ? "true" : "false"; }
std::string Num(int64_t n) { return std::to_string(n); }

// --- The module, its command and the host ----------------------------------------

std::string Form(const event::Load& e) {
    return Tagged("load", e.module + " (built for API " + Num(e.api) + ")") + "\n    from " + e.path;
}

std::string Form(const event::Unload&) { return Tagged("unload", "the module is unloaded"); }

// Action 6 is the one that carries a message number, and a missing number is taken as 0. Numbers
// outside the two maps are printed bare: action 6 with message 1 gives "message 1 (load
// resources)", message 9 just "message 9", and action 7 gives "action 7".
std::string Form(const event::Entry& e) {
    static const std::map<int, std::string> actions = {{1, "initialise"}, {2, "start"}, {3, "end"}, {4, "query"}};
    static const std::map<int, std::string> messages = {{0, "ping"}, {1, "load resources"}};
    std::string what;
    if (e.action == 6) {
        const int m = e.message.value_or(0);
        what = "message " + std::to_string(m) + (messages.count(m) ? " (" + messages.at(m) + ")" : std::string());
    } else if (actions.count(e.action)) {
        what = actions.at(e.action);
    } else {
        what = "action " + std::to_string(e.action);
    }
    return Tagged("entry", what + " -> " + Num(e.answer));
}

std::string Form(const event::Console& e) {
    return Tagged("console", Quoted(e.text) + "  [" + e.file + ":" + Num(e.line) + "]");
}

std::string Form(const event::Register& e) {
    std::string s = Tagged("register", (e.type == KH_PLUGIN_TYPE_COMMAND ? std::string("command ")
                                                                         : "plug-in of type " + Num(e.type) + " ") +
                                           Num(e.id) + " " + Quoted(e.name) + " -> " +
                                           (e.answer ? "accepted" : "refused"));
    s += "\n    help  " + Quoted(e.help);
    std::string icon = "no icon";
    // The size is looked at only when there is an icon, and it may be missing even then, which
    // leaves the plain word "icon".
    if (e.icon) {
        icon = "icon";
        if (e.icon_size) icon += " " + Num(e.icon_size->first) + " x " + Num(e.icon_size->second);
    }
    s += "\n    API   " + Num(e.api) + ", " + icon + ", info " + Num(e.info);
    return s;
}

std::string Form(const event::Destroy& e) {
    // A missing refused mark counts as not refused.
    return Tagged("destroy", "command " + Num(e.id) + (e.refused.value_or(false) ? " (refused)" : ""));
}

std::string Form(const event::Execute& e) {
    return Tagged("execute", "command " + Num(e.id) + " -> " + Bool(e.answer));
}

std::string Form(const event::State& e) {
    const int64_t answer = e.answer;
    std::ostringstream hex;
    // The prefix is written by hand so that zero reads "0x0"; the stream's own base prefix would
    // be left off for zero. A negative answer prints as its 64-bit pattern, so -1 becomes 0x
    // followed by sixteen f's.
    hex << "0x" << std::hex << answer;
    return Tagged("state", "command " + Num(e.id) + " -> " + hex.str() +
                               ((answer & KH_CMD_ENABLED) != 0 ? " (enabled)" : ""));
}

std::string Form(const event::HostNote& e) { return Tagged("host", e.text); }

std::string Form(const event::InjectedFault& e) {
    return Tagged("fault", Quoted(e.what) + " fails, as the session asked  (in " + e.callback + ")");
}

// Built without Tagged, so the word is not padded to the tag column and stands out from the
// ordinary lines.
std::string Form(const event::Violation& e) { return "VIOLATION " + e.what + "  (in " + e.callback + ")"; }

std::string Form(const event::Error& e) {
    return Tagged("ERROR", "line " + Num(e.line) + ": " + e.text) + "\n    > " + e.source;
}

std::string Form(const event::SessionEnd& e) {
    // The outer std::string is needed because two plain character pointers cannot be joined with
    // +.
    return Tagged("session", std::string(e.complete ? "ran to its end" : "stopped at an error") + ", " +
                                 (e.violations == 0 ? std::string("no violations")
                                                    : std::to_string(e.violations) + " violations"));
}

// --- Dialogs, files and preferences -----------------------------------------------

std::string Form(const event::DialogOpen& e) {
    const std::string type = e.type == KH_DIALOG_ASYNC ? "non-modal" : "of type " + Num(e.type);
    return Tagged("dialog", "open " + Num(e.id) + "/" + Num(e.sub) + " " + type + " at (" + Num(e.x) + ", " +
                                Num(e.y) + "), size " + Num(e.w) + " x " + Num(e.h) + " -> " + Bool(e.answer));
}

std::string Form(const event::RestoreLayout& e) {
    return Tagged("dialog", "restore layout " + Num(e.id) + "/" + Num(e.sub) + " -> " + Bool(e.answer));
}

std::string Form(const event::Layout& e) { return Tagged("dialog", "layout -> " + Bool(e.answer)); }
std::string Form(const event::InitValues& e) { return Tagged("dialog", "initial values -> " + Bool(e.answer)); }

std::string Form(const event::CloseQuery& e) {
    // The answer reads as a veto: true means the dialog refuses to close, false lets it go.
    return Tagged("dialog", "close query -> " + Bool(e.answer) +
                                (e.answer ? " (the dialog stays open)" : " (it may close)"));
}

std::string Form(const event::Command& e) {
    return Tagged("dialog", "command " + Num(e.id) + " -> " + Bool(e.answer));
}

std::string Form(const event::WindowClose& e) { return Tagged("dialog", "window of " + Num(e.id) + " closed"); }

std::string Form(const event::MessageBox& e) {
    const std::string style = e.style == KH_MESSAGE_BOX_EXCLAMATION ? "exclamation" : "style " + Num(e.style);
    return Tagged("message", "box (" + style + ")") + Indented(e.text);
}

std::string Form(const event::BitmapLoad& e) {
    // Both slash kinds separate folders, so "maps\wood.png" and "maps/wood.png" give "wood.png". A
    // path without a separator is used whole, and the full path follows on the detail line either
    // way.
    const std::size_t cut = e.path.find_last_of("/\\");
    const std::string file = cut == std::string::npos ? e.path : e.path.substr(cut + 1);
    std::string what;
    switch (e.answer) {
        case KH_IMAGE_LOADED:
            what = "loaded";
            if (e.size) what += ", " + Num(e.size->first) + " x " + Num(e.size->second);
            break;
        case KH_IMAGE_NOT_FOUND: what = "not found"; break;
        case KH_IMAGE_DAMAGED: what = "damaged"; break;
        // An answer without a wording of its own keeps its number, so the transcript still tells
        // such answers apart.
        default: what = "not loaded (" + Num(e.answer) + ")"; break;
    }
    // Independent of the switch above: an error text is appended whatever the answer was.
    if (e.error) what += ": " + *e.error;
    return Tagged("bitmap", file + " " + what) + "\n    from " + e.path;
}

std::string Form(const event::DialogShown& e) {
    // For a dialog that is not open, the title, gadgets and menus are not looked at.
    if (!e.open) return Tagged("dialog", "(not open)");
    std::string s = Tagged("dialog", Quoted(e.title.value_or("")));
    // One row per gadget with three columns: its id, a "(-)" mark if it is disabled, and its
    // appearance. The middle cell stays in the row even when blank, so the appearance keeps its
    // column.
    Table t("    ");
    for (const event::ShownGadget& g : Listed(e.gadgets)) {
        std::string shown;
        if (g.kind == GadgetKind::kSwitch) {
            // A switch without a value shows as off. The comparison is with a Value holding the
            // boolean true, so a value of another type, such as the integer 1, also shows as off.
            shown = (g.value && *g.value == Value(true) ? "[x] " : "[ ] ") + g.label;
        } else if (g.kind == GadgetKind::kChoice) {
            // A drop-down never given a value holds 0, which no entry has: a
            // window shows its first entry, as a fresh drop-down does. Any
            // other value outside the entries shows blank there.
            const int32_t value = g.value ? std::get<int32_t>(*g.value) : 0;
            // Starts as the text for "no entry matches", which the loop below replaces if it finds
            // the value among the entries. With entries 1 "Low" and 2 "High", value 2 shows
            // <High>, value 0 shows that none is chosen, and value 7 shows as blank in a window. A
            // choice's value must hold an int32_t, since std::get throws for another type.
            std::string chosen = value == 0 ? "none chosen: a window shows its first entry"
                                            : Num(value) + ", none of its entries: a window shows it blank";
            std::string entries;
            for (const auto& [id, label] : Listed(g.entries)) {
                // There is no break, because the loop also has to list the remaining entries; if
                // two entries shared an id, the later label would be shown.
                if (id == value) chosen = label;
                // The empty string doubles as the first-pass test: the first entry is led by the
                // word "entries", later ones by a comma. Without entries the text stays empty and
                // the row ends after the chosen value.
                entries += (entries.empty() ? "  entries " : ", ") + Num(id) + " " + Quoted(label);
            }
            shown = g.label + ": <" + chosen + ">" + entries;
        } else {
            shown = "(" + g.label + ")";
        }
        // The id is a cell of its own, so ids of different lengths do not shift the labels.
        t.Row({Num(g.id), g.enabled ? "" : "(-)", shown});
    }
    s += t.Text();
    // Menus follow the gadget table, one line for each, with a bar where the menu has a separator:
    // a menu File with two items around a separator reads as its title, the first label, "|" and
    // the second label.
    for (const Menu& m : Listed(e.menus)) {
        s += "\n    menu " + m.title + ":";
        for (const MenuItem& item : m.items)
            s += item.kind == MenuItem::kSeparator ? std::string(" |") : " " + Quoted(item.label);
    }
    return s;
}

std::string Form(const event::Picture& e) {
    return Tagged("picture", e.path + ", " + Num(e.width) + " x " + Num(e.height));
}

std::string Form(const event::OpenFile& e) {
    std::string s = Tagged("open", e.path + (e.exists ? "" : " (no such file)"));
    // Three outcomes: no launch result recorded adds no line, true reports the start, and false
    // reports the failure with its error text, or with nothing after the colon if there is none.
    if (e.launched)
        s += *e.launched ? "\n    started the default application"
                         : "\n    the default application could not be started: " + e.error.value_or("");
    return s;
}

std::string Form(const event::ResourceError& e) {
    return Tagged("resource", "error: " + e.text) + "\n    in " + e.folder;
}

std::string Form(const event::PrefsStore& e) {
    std::string s = Tagged("prefs", "store for " + Num(e.id) + " -> " + (e.answer ? "stored" : "refused") + ", " +
                                        std::to_string(e.values.Size()) + " keys");
    if (e.error) s += "\n    " + *e.error;
    return s;
}

std::string Form(const event::PrefsShown& e) {
    // An absent container and an empty one read differently: the first says that nothing is
    // stored, the second reports 0 keys.
    if (!e.values) return Tagged("prefs", "nothing is stored for " + Num(e.id));
    return Tagged("prefs", "stored for " + Num(e.id) + ": " + std::to_string(e.values->Size()) + " keys") +
           Entries(*e.values, PreferenceKeyName, "value").Text();
}

std::string Form(const event::PrefsError& e) {
    return Tagged("prefs", "cannot use " + e.path + ": " + e.text) + "\n    kept as " + e.kept;
}

std::string Form(const event::PrefsUnlocked& e) {
    return Tagged("prefs", "read " + e.path + " without its lock") + "\n    " + e.text;
}

// --- The scene and renders ------------------------------------------------------------

std::string Form(const event::SceneShown& e) {
    // Without a document there are no settings or post-effects to read, so this test must come
    // before the dereference below.
    if (!e.document) return Tagged("scene", "no document is open");
    const Scene& scene = *e.document;
    std::string s = Tagged("scene", "render settings (type " + Num(scene.render_settings.type) + "), " +
                                        std::to_string(scene.render_settings.data.Size()) + " keys");
    s += Entries(scene.render_settings.data, RenderKeyName, "value").Text();
    s += "\n    post-effects, in list order:";
    // Returning here keeps the column heads from being printed above an empty list.
    if (scene.post_effects.empty()) return s + " none";
    Table t("    ");
    t.Row({"type", "name", "bits"});
    for (const SceneNode& p : scene.post_effects) {
        const char* name = PostEffectName(p.type);
        // A null name must become an empty cell, since a std::string cannot be built from a null
        // pointer. The number in the first column still identifies the type.
        t.Row({Num(p.type), name ? name : "",
               Num(p.bits) + ((p.bits & KH_POST_EFFECT_BIT_OFF) ? " (switched off)" : "")});
    }
    return s + t.Text();
}

std::string Form(const event::SetData& e) {
    // Only flags exactly equal to the replace value count as a replacement. Other flags are
    // reported as a merge, with their number so that the exact request can be seen.
    const std::string how = e.flags == KH_SET_DATA_REPLACE ? "replaced" : "merged (flags " + Num(e.flags) + ")";
    std::string s = "render settings " + how + " from a container of " + Num(e.keys) + " keys";
    // The count of writes is a separate optional fact: absent adds nothing, while an empty list
    // still prints "0 written since its copy".
    if (e.writes) s += ", " + std::to_string(e.writes->size()) + " written since its copy";
    return Tagged("scene", s);
}

std::string Form(const event::SetBits& e) {
    // The off bit is inverted sense: set means switched off. Comparing it before and after names
    // just a flip; if other bits change and this one does not, the line shows the two numbers
    // without a wording.
    const bool was_off = (e.before & KH_POST_EFFECT_BIT_OFF) != 0, is_off = (e.after & KH_POST_EFFECT_BIT_OFF) != 0;
    const std::string what = !was_off && is_off ? ", switched off" : was_off && !is_off ? ", switched on" : "";
    return Tagged("scene", "post-effect " + NodeName(e.type) + ": bits " + Num(e.before) + " -> " + Num(e.after) +
                               what);
}

std::string Form(const event::NodeMessage& e) {
    static const std::map<int, std::string> names = {{KH_NODE_MESSAGE_CHANGED, "changed"},
                                                     {KH_NODE_MESSAGE_UPDATE, "parameter update"},
                                                     {KH_NODE_MESSAGE_COMMAND, "parameter command"}};
    // The three optional parts below are independent, and each adds its own detail line when
    // present. A message id outside the map is printed as a bare number.
    std::string s = Tagged("scene", "message " + Num(e.id) +
                                        (names.count(e.id) ? " (" + names.at(e.id) + ")" : std::string()) + " to " +
                                        NodeName(e.type) + " -> " + Bool(e.answer));
    // The three numbers are, in order, the parameter, its data type and its creator.
    if (e.descid)
        s += "\n    parameter " + Num((*e.descid)[0]) + " (data type " + Num((*e.descid)[1]) + ", creator " +
             Num((*e.descid)[2]) + ")";
    if (e.command) {
        // In the order the JSON form lists them.
        std::string values;
        // The loop runs over pointers to the container's entries. Keys go through Code, so a
        // four-character key is readable; an empty container leaves the line ending at its colon.
        for (const auto* entry : e.command->values.EntriesInTextOrder())
            values += (values.empty() ? " " : ", ") + Code(entry->first) + " = " + ValueText(entry->second);
        s += "\n    command container " + Code(e.command->id) + ":" + values;
    }
    // Tested twice on purpose: first whether the event recorded a document answer, then whether
    // that answer is true. Flags are printed on this line alone, so they do not show when no
    // document answer was recorded.
    if (e.document)
        s += std::string("\n    ") + (*e.document ? "names the active document" : "names no document") +
             ", flags " + (e.flags ? Num(*e.flags) : std::string());
    return s;
}

std::string Form(const event::EventRequest& e) { return Tagged("host", "event request (flags " + Num(e.flags) + ")"); }

std::string Form(const event::HostCommand& e) {
    return Tagged("host", "command " + Num(e.id) + " " + Quoted(e.name) + " -> " + (e.answer ? "started" : "failed"));
}

std::string Form(const RenderReport& e) {
    std::string s = Tagged("render", e.name + " (host command " + Num(e.command) + ")");
    // A copy, because the event is const and its own order must stay as recorded; the sort below
    // puts the table in key order.
    std::vector<RenderReport::Change> changed = e.changed;
    std::sort(changed.begin(), changed.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    if (changed.empty()) {
        s += "\n    the render saw the render settings unchanged";
    } else {
        s += "\n    the render saw these render settings changed:";
        Table t("      ");
        t.Row({"key", "option", "scene", "render"});
        for (const auto& c : changed) {
            const char* name = RenderKeyName(c.key);
            // ValueText prints "absent" for a side without a value, so a key that the render alone
            // has reads as absent under "scene" and with its value under "render".
            t.Row({Num(c.key), name ? name : "", ValueText(c.scene), ValueText(c.render)});
        }
        s += t.Text();
    }
    // Absent adds no heading at all; a present but empty list prints the heading alone.
    if (e.node_command) {
        s += "\n    node command:";
        for (const auto& m : *e.node_command) {
            // A message that recorded a parameter shows its value before and after; one that did
            // not is reported as an update without values.
            if (m.parameter) {
                s += "\n      message " + Num(m.message) + " set parameter " + Num(m.parameter->key) + ": " +
                     ValueText(m.parameter->before) + " -> " + ValueText(m.parameter->after);
            } else {
                s += "\n      message " + Num(m.message) + " updated the parameter";
            }
        }
    }
    // The empty case is stated in words rather than left out, so a reader can tell "none switched
    // off" from a fact that was not reported.
    if (e.switched_off.empty()) {
        s += "\n    no post-effect was switched off for the render";
    } else {
        s += "\n    post-effects switched off for the render:";
        Table t("      ");
        for (const int32_t type : e.switched_off) {
            const char* name = PostEffectName(type);
            t.Row({Num(type), name ? name : ""});
        }
        s += t.Text();
    }
    // Added to each report whatever came before, so the outcome for the scene is the last line of
    // a render.
    s += std::string("\n    scene after the run: ") + (e.restored ? "restored exactly" : "NOT RESTORED");
    return s;
}

}  // namespace

// The visit picks the Form overload for the type the event holds, so a new event type needs a Form
// of its own. Put it above this function: for types in the event namespace, the generic lambda
// finds the overloads declared before it. There is no Form for event::User, which is why it has a
// separate overload of ReadableText.
std::string ReadableText(const Event& event) {
    return std::visit([](const auto& e) { return Form(e); }, event);
}

std::string ReadableText(const event::User& e) {
    using Action = event::User::Action;
    std::string s;
    // There is no default, so a new action needs a case here; without one its line would be the
    // bare tag.
    switch (e.action) {
        case Action::kSets:
            // An entry text marks a drop-down, shown with the entry's number: entry "High" with
            // value 2 reads "High" (2). Without one the value is taken as a switch, where nonzero
            // is on.
            s = "sets " + Quoted(e.label) + " (" + Num(e.id) + ") to " +
                (e.entry ? Quoted(*e.entry) + " (" + Num(e.value) + ")" : (e.value != 0 ? "on" : "off"));
            break;
        case Action::kPresses: s = "presses " + Quoted(e.label) + " (" + Num(e.id) + ")"; break;
        case Action::kChooses: s = "chooses " + e.menu + " > " + Quoted(e.label) + " (" + Num(e.id) + ")"; break;
        case Action::kInvokes: s = "invokes " + Quoted(e.label) + " (" + Num(e.id) + ")"; break;
        case Action::kCloses: s = "closes the window of " + Num(e.id); break;
    }
    return Tagged("user", s);
}

}  // namespace khost
