// The readable form of transcript events, for people.
#include "core/transcript.h"

#include <sstream>

namespace khost {

namespace {
// Lets the caller stream a field without knowing its type. An absent key gives empty text, a
// string comes back without quotes, and other values come back as their JSON text, so 12 gives 12
// and true gives true.
std::string Str(const nlohmann::json& e, const char* key) {
    if (!e.contains(key)) return {};
    const auto& v = e[key];
    return v.is_string() ? v.get<std::string>() : v.dump();
}
// Each line brings its own leading line break, so the block starts below the heading it is
// appended to. "a\nb" becomes two lines, "    | a" and "    | b"; empty text adds nothing, and a
// final line break adds no blank line.
std::string Indent(const std::string& text) {
    std::string out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out += "\n    | " + line;
    return out;
}
}  // namespace

// Picks a layout by the "event" field and returns the text without a closing line break. An empty
// result means the event has no readable form. Scalar fields go through Str or value() and may be
// absent.
std::string Transcript::ToText(const nlohmann::json& e) {
    const std::string name = e.value("event", "?");
    std::ostringstream s;
    if (name == "entry") {
        s << "entry    action " << Str(e, "action");
        if (e.contains("message")) s << " (message " << Str(e, "message") << ")";
        s << " -> " << Str(e, "answer");
    } else if (name == "console") {
        s << "console  \"" << Str(e, "text") << "\"  [" << Str(e, "file") << ":" << Str(e, "line") << "]";
    } else if (name == "register") {
        s << "register type " << Str(e, "type") << " id " << Str(e, "id") << " \"" << Str(e, "name") << "\" help \""
          << Str(e, "help") << "\" api " << Str(e, "api") << (e.value("icon", false) ? " with icon" : " no icon")
          << " -> " << (e.value("answer", false) ? "accepted" : "refused");
    } else if (name == "destroy") {
        s << "destroy  command " << Str(e, "id");
    } else if (name == "dialog-open") {
        s << "dialog   open " << Str(e, "id") << "/" << Str(e, "sub") << " type " << Str(e, "type") << " at ("
          << Str(e, "x") << "," << Str(e, "y") << ") size " << Str(e, "w") << "x" << Str(e, "h") << " -> "
          << Str(e, "answer");
    } else if (name == "restore-layout") {
        s << "dialog   restore layout " << Str(e, "id") << "/" << Str(e, "sub") << " -> " << Str(e, "answer");
    } else if (name == "message-box") {
        s << "message  box (style " << Str(e, "style") << ")" << Indent(Str(e, "text"));
    } else if (name == "violation") {
        s << "VIOLATION " << Str(e, "what");
        if (e.contains("callback")) s << "  (in " << Str(e, "callback") << ")";
    } else if (name == "error") {
        s << "ERROR    line " << Str(e, "line") << ": " << Str(e, "text");
    } else if (name == "dialog") {
        // A closed dialog returns here, before its lists are read.
        if (!e.value("open", false)) return "dialog   (not open)";
        s << "dialog   \"" << Str(e, "title") << "\"";
        // The event is const, so [] cannot create an absent key: an open dialog's event must carry
        // "gadgets" and "menus".
        for (const auto& g : e["gadgets"]) {
            // The three spaces match the width of "(-)", which marks a disabled gadget, so the
            // labels stay in one column.
            s << "\n    " << g["id"].dump() << " " << (g.value("enabled", true) ? "   " : "(-)") << " ";
            const std::string kind = g.value("kind", "");
            const std::string label = g.value("label", "");
            if (kind == "switch") {
                s << (g.value("value", false) ? "[x] " : "[ ] ") << label;
            } else if (kind == "choice") {
                // Starts as the raw value, so a value that matches no entry still shows. With
                // value 3 and entries [1,"Low"] and [3,"High"] the line ends in <High>; with value
                // 7 it ends in <7>.
                std::string chosen = g["value"].dump();
                for (const auto& entry : g["entries"])
                    if (entry[0] == g["value"]) chosen = entry[1].get<std::string>();
                s << label << ": <" << chosen << ">";
            } else {
                s << "(" << label << ")";
            }
        }
        for (const auto& m : e["menus"]) {
            s << "\n    menu " << m.value("title", "") << ":";
            for (const auto& item : m["items"])
                s << (item.contains("separator") ? std::string(" |") : " \"" + item.value("label", "") + "\"");
        }
    } else if (name == "render-report") {
        s << "render   " << Str(e, "name") << " (host command " << Str(e, "command") << ")";
        s << "\n    render settings the render saw changed (key: scene -> render):";
        // A change is a triple: the key, the scene's value, the render's value.
        if (e["changed"].empty()) s << " none";
        for (const auto& c : e["changed"]) s << "\n      " << c[0].dump() << ": " << c[1].dump() << " -> " << c[2].dump();
        s << "\n    post-effects switched off for the render:";
        if (e["switched_off"].empty()) s << " none";
        for (const auto& t : e["switched_off"]) s << " " << t.dump();
        s << "\n    scene after the run: " << (e.value("restored", false) ? "restored exactly" : "NOT RESTORED");
    } else if (name == "host-command") {
        s << "host     command " << Str(e, "id") << " (" << Str(e, "name") << ")";
    } else if (name == "set-data" || name == "set-bits" || name == "node-message") {
        return {};  // the render report says what they did
    } else if (name == "host") {
        s << "host     " << Str(e, "text");
    } else {
        // Kinds without a branch above, such as the host's "load" and "fault", end up here. The
        // copy is needed because e is const; the name is dropped from it since it is printed in
        // front. An event with nothing else, like "unload", prints as its bare name.
        nlohmann::json rest = e;
        rest.erase("event");
        s << name;
        if (!rest.empty()) s << "  " << rest.dump();
    }
    return s.str();
}

}  // namespace khost
