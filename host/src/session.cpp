/*
 * Drives a Host from a text script. Run reads it line by line and hands the text to RunLine, which
 * cuts off comments, splits the rest into words and picks a branch by the first one; the branch
 * checks its arguments, then acts on host_ or returns false with a message in error. State between
 * lines lives in host_, so order matters: the module has to be loaded and its command registered
 * before 'invoke', and the dialog open before 'set', 'press' or 'close'. The parsing helpers turn
 * words and scene files into typed values and yield nullopt instead of a partial result.
 */
#include "session.h"

#include "dialog_model.h"
#include "picture/dialog_picture.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace khost {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Command, dialog and preference lookups below go by this one id. The error text of the 'invoke'
// branch spells the number out as well, so the two have to change together.
constexpr int32_t kKestrelId = 1027069;

// Cuts at whitespace and knows no quoting, so one argument can't hold a blank. A line of blanks
// gives an empty list, which RunLine takes as nothing to do.
std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string word;
    while (in >> word) out.push_back(word);
    return out;
}

std::optional<int64_t> ParseInteger(const std::string& text) {
    // Without this test an empty text would pass as 0: strtoll converts nothing, and end then
    // points at the terminator.
    if (text.empty()) return std::nullopt;
    // strtoll sets errno on overflow but doesn't clear it on success, so a value left by an
    // earlier call would look like a failure.
    errno = 0;
    char* end = nullptr;
    // Base 0 lets the prefix choose the radix: 16 and 0x10 both give 16, and 010 gives 8.
    const long long v = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || end == nullptr || *end != '\0') return std::nullopt;
    return v;
}

std::optional<int32_t> ParseInt32(const std::string& text) {
    auto v = ParseInteger(text);
    if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(*v);
}

}  // namespace

std::optional<Value> ParseValue(const std::string& text) {
    if (text == "true") return Value(true);
    if (text == "false") return Value(false);
    // The mark of a float is a point or an exponent letter, so 1.0 becomes a float and 1 an
    // integer. The letter e is also a hex digit, hence the prefix test: 0x1E has to reach
    // ParseInt32, where it gives 30.
    if (text.find_first_of(".eE") != std::string::npos && text.rfind("0x", 0) != 0) {
        errno = 0;
        char* end = nullptr;
        const double d = std::strtod(text.c_str(), &end);
        if (errno != 0 || end == nullptr || *end != '\0') return std::nullopt;
        return Value(d);
    }
    if (auto i = ParseInt32(text)) return Value(*i);
    return std::nullopt;
}

std::optional<Scene> ParseScene(const std::string& text, std::string& error) {
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded()) {
        error = "not valid JSON";
        return std::nullopt;
    }
    if (!j.is_object()) {
        error = "a scene is a JSON object";
        return std::nullopt;
    }
    Scene s;
    s.name = "Scene file";
    s.render_settings.type = 110304;
    if (j.contains("render_settings_type")) {
        const auto& t = j["render_settings_type"];
        // Unsigned numbers are compared first because reading the largest ones as int64_t would
        // wrap: 18446744073709551615 would turn into -1 and pass the signed range test.
        if (!t.is_number_integer() || (t.is_number_unsigned() && t.get<uint64_t>() > INT32_MAX) ||
            t.get<int64_t>() < INT32_MIN || t.get<int64_t>() > INT32_MAX) {
            error = "render_settings_type must be a 32-bit integer";
            return std::nullopt;
        }
        s.render_settings.type = static_cast<int32_t>(t.get<int64_t>());
    }
    // This is the one required key, though the object may be empty; render_settings_type and
    // post_effects are optional.
    if (!j.contains("render_settings") || !j["render_settings"].is_object()) {
        error = "render_settings must be an object from key to value";
        return std::nullopt;
    }
    for (const auto& [key, value] : j["render_settings"].items()) {
        auto k = ParseInt32(key);
        // ParseInt32 alone would also take 0x10 or +5. The character test leaves digits and a
        // minus sign, so those spellings are refused as keys.
        if (!k || key.find_first_not_of("-0123456789") != std::string::npos) {
            error = "render_settings key '" + key + "' is not a 32-bit integer";
            return std::nullopt;
        }
        auto v = FromJson(value);
        if (!v) {
            error = "render_settings key " + key + ": a value is a boolean, a 32-bit integer or a float";
            return std::nullopt;
        }
        s.render_settings.data.Set(*k, *v);
    }
    if (j.contains("post_effects")) {
        if (!j["post_effects"].is_array()) {
            error = "post_effects must be a list";
            return std::nullopt;
        }
        std::size_t index = 0;
        for (const auto& p : j["post_effects"]) {
            const std::string where = "post_effects[" + std::to_string(index++) + "]";
            // An unsigned value above UINT32_MAX is refused before it is read as int64_t, where it
            // could wrap into the accepted range.
            auto too_big = [](const json& v) {
                return v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(UINT32_MAX);
            };
            // The order of the tests matters: p is const, so indexing it with a missing key is
            // undefined, and contains has to come before the lookup.
            if (!p.is_object() || !p.contains("type") || !p["type"].is_number_integer() || too_big(p["type"]) ||
                (p.contains("bits") && too_big(p["bits"]))) {
                error = where + " needs an integer type";
                return std::nullopt;
            }
            const auto type = p["type"].get<int64_t>();
            int64_t bits = 0;
            if (p.contains("bits")) {
                if (!p["bits"].is_number_integer()) {
                    error = where + ": bits must be an integer";
                    return std::nullopt;
                }
                bits = p["bits"].get<int64_t>();
            }
            // bits may be written signed or unsigned, hence the mixed limits. The cast through
            // uint32_t keeps the low 32 bits, so 4294967295 and -1 both store -1.
            if (type < INT32_MIN || type > INT32_MAX || bits < INT32_MIN || bits > UINT32_MAX) {
                error = where + ": type and bits are 32-bit";
                return std::nullopt;
            }
            s.post_effects.push_back(
                {static_cast<int32_t>(type), {}, static_cast<int32_t>(static_cast<uint32_t>(bits))});
        }
    }
    return s;
}

std::optional<Scene> LoadSceneFile(const fs::path& file, std::string& error) {
    auto text = ReadFile(file);
    if (!text) {
        error = "cannot read scene file " + platform::Utf8(file);
        return std::nullopt;
    }
    auto scene = ParseScene(*text, error);
    if (!scene) error = platform::Utf8(file) + ": " + error;
    return scene;
}

// A refused initialisation isn't an error of the script: the module is unloaded again, a note goes
// to the log and the result is true. The lines that follow then run with nothing loaded, so a
// later 'end' fails. The resource message is sent between a successful Initialise and Start.
bool Session::Start(std::string& error) {
    if (host_.Loaded()) {
        error = "the module is already started";
        return false;
    }
    if (!host_.Load(plugin_, error)) return false;
    if (host_.Initialise() != KH_ANSWER_OK) {
        host_.Log().Add({{"event", "host"}, {"text", "the module refused to initialise; unloading it"}});
        host_.Unload();
        return true;
    }
    host_.SendMessage(KH_PLUGIN_MESSAGE_LOAD_RESOURCES);
    host_.Start();
    return true;
}

bool Session::End(std::string& error) {
    if (!host_.Loaded()) {
        error = "the module is not started";
        return false;
    }
    // Unload comes last, so the code of the module is still present while End and DestroyCommands
    // run.
    host_.End();
    host_.DestroyCommands();
    host_.Unload();
    return true;
}

void Session::Finish() {
    std::string ignored;
    // The test rules out the one failure End has, so its message can be dropped. After a script
    // that ended the module itself, nothing is left to do here.
    if (host_.Loaded()) End(ignored);
}

KhDialog* Session::KestrelDialog(std::string& error) {
    KhDialog* d = host_.OpenDialogOf(kKestrelId);
    if (d == nullptr) error = "the options dialog is not open";
    return d;
}

bool Session::RunLine(const std::string& raw, std::string& error) {
    std::string line = raw;
    // The hash counts anywhere, even inside a word, so a file name in a script can't contain one.
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    const auto words = Split(line);
    if (words.empty()) return true;
    const std::string& cmd = words[0];
    // Both limits are inclusive and count the words after the command. The subtraction can't wrap
    // because an empty list has returned by now.
    auto want = [&](std::size_t min, std::size_t max, const char* usage) {
        if (words.size() - 1 < min || words.size() - 1 > max) {
            error = std::string("usage: ") + usage;
            return false;
        }
        return true;
    };

    if (cmd == "start") return want(0, 0, "start") && Start(error);
    if (cmd == "end") return want(0, 0, "end") && End(error);
    // End fails when nothing is loaded, and Start then doesn't run, so 'restart' needs a loaded
    // module.
    if (cmd == "restart") return want(0, 0, "restart") && End(error) && Start(error);
    if (cmd == "entry") {
        if (!want(1, 2, "entry ACTION [P1]")) return false;
        auto action = ParseInt32(words[1]);
        std::optional<int64_t> p1 = words.size() > 2 ? ParseInteger(words[2]) : std::optional<int64_t>(0);
        if (!action || !p1) {
            error = "entry takes integers";
            return false;
        }
        if (!host_.Loaded() && !host_.Load(plugin_, error)) return false;
        if (*action == KH_ACTION_INITIALISE) {
            host_.Initialise();
        } else {
            host_.CallEntry(*action, reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<uint64_t>(*p1))),
                            nullptr, nullptr);
        }
        return true;
    }
    if (cmd == "invoke" || cmd == "rebuild" || cmd == "state") {
        if (!want(0, 0, cmd.c_str())) return false;
        if (host_.FindCommand(kKestrelId) == nullptr) {
            error = "no command is registered under 1027069";
            return false;
        }
        if (cmd == "invoke") {
            host_.Execute(kKestrelId);
        } else if (cmd == "rebuild") {
            host_.RestoreLayout(kKestrelId);
        } else {
            host_.Log().Add({{"event", "state"}, {"id", kKestrelId}, {"answer", host_.CommandState(kKestrelId)}});
        }
        return true;
    }
    if (cmd == "fail") {
        if (!want(1, 1, "fail WHAT")) return false;
        auto fault = FaultFromName(words[1]);
        if (!fault) {
            error = "unknown fault '" + words[1] +
                    "' (alloc, register, resource, bitmap, string, container, dialog, dialog-resource, store, "
                    "host-command, node-message, descid)";
            return false;
        }
        host_.FailNext(*fault);
        return true;
    }
    if (cmd == "document") {
        if (!want(1, 1, "document none|default|FILE")) return false;
        if (words[1] == "none") {
            host_.SetDocument(std::nullopt);
        } else if (words[1] == "default") {
            host_.SetDocument(Host::DefaultScene());
        } else {
            // The file is parsed in full before SetDocument, so a bad one leaves the open document
            // in place.
            auto scene = LoadSceneFile(platform::PathFromUtf8(words[1]), error);
            if (!scene) return false;
            host_.SetDocument(std::move(*scene));
        }
        return true;
    }
    if (cmd == "render-key") {
        if (!want(2, 2, "render-key KEY VALUE")) return false;
        auto key = ParseInt32(words[1]);
        auto value = ParseValue(words[2]);
        // Arguments are judged before the document, so a malformed line reports its syntax even
        // when no document is open.
        if (!key || !value) {
            error = "render-key takes a 32-bit key and a value (true, false, an integer or a float like 1.0)";
            return false;
        }
        if (!host_.Document()) {
            error = "no document is open";
            return false;
        }
        host_.EditDocument([&](Scene& s) { s.render_settings.data.Set(*key, *value); });
        return true;
    }
    if (cmd == "post-effect") {
        if (!want(2, 2, "post-effect TYPE on|off")) return false;
        auto type = ParseInt32(words[1]);
        if (!type || (words[2] != "on" && words[2] != "off")) {
            error = "post-effect takes a 32-bit type and on or off";
            return false;
        }
        if (!host_.Document()) {
            error = "no document is open";
            return false;
        }
        const int32_t bits = words[2] == "off" ? 4 : 0;
        // This appends an entry and doesn't look for one of the same type: 'off' after 'on' leaves
        // both in the list, the first with bits 0 and the second with 4.
        host_.EditDocument([&](Scene& s) { s.post_effects.push_back({*type, {}, bits}); });
        return true;
    }
    if (cmd == "set") {
        if (!want(2, 2, "set GADGET VALUE")) return false;
        auto gadget = ParseInt32(words[1]);
        std::optional<int32_t> value;
        if (words[2] == "on") value = 1;
        if (words[2] == "off") value = 0;
        if (!value) value = ParseInt32(words[2]);
        if (!gadget || !value) {
            error = "set takes a gadget id and an integer, on or off";
            return false;
        }
        KhDialog* d = KestrelDialog(error);
        return d && host_.UserSetGadget(d, *gadget, *value, error);
    }
    if (cmd == "press") {
        if (!want(1, 1, "press ID")) return false;
        auto id = ParseInt32(words[1]);
        if (!id) {
            error = "press takes a button or menu item id";
            return false;
        }
        KhDialog* d = KestrelDialog(error);
        return d && host_.UserCommand(d, *id, error);
    }
    if (cmd == "close") {
        if (!want(0, 0, "close")) return false;
        KhDialog* d = KestrelDialog(error);
        if (d) host_.UserClose(d);
        return d != nullptr;
    }
    if (cmd == "show") {
        if (!want(1, 3, "show dialog [--png FILE|--pdf FILE]|prefs|scene")) return false;
        if (words[1] == "dialog") {
            KhDialog* d = host_.OpenDialogOf(kKestrelId);
            if (words.size() > 2) {
                // The count check at the top lets three words through, but an option needs its
                // file: 'show dialog --png' ends here.
                if (words.size() != 4 || (words[2] != "--png" && words[2] != "--pdf")) {
                    error = "usage: show dialog [--png FILE|--pdf FILE]";
                    return false;
                }
                if (!picture::Available(error)) return false;
                if (d == nullptr) {
                    error = "the options dialog is not open";
                    return false;
                }
                picture::Layout layout;
                const auto draw = words[2] == "--pdf" ? picture::DrawPdf : picture::DrawPng;
                // A failed drawing ends the line before either event is logged. On success the
                // picture event comes first, then the description of the dialog.
                if (!draw(*host_.FindDialog(d), platform::PathFromUtf8(words[3]), layout, error))
                    return false;
                host_.Log().Add(
                    {{"event", "picture"}, {"path", words[3]}, {"width", layout.width}, {"height", layout.height}});
            }
            json j = d ? host_.DescribeDialog(d) : json{{"event", "dialog"}, {"open", false}};
            host_.Log().Add(std::move(j));
            return true;
        }
        if (words.size() > 2) {
            error = "usage: show dialog [--png FILE|--pdf FILE]|prefs|scene";
            return false;
        }
        if (words[1] == "prefs") {
            const auto& prefs = host_.Preferences();
            auto it = prefs.find(kKestrelId);
            host_.Log().Add({{"event", "prefs"},
                             {"id", kKestrelId},
                             {"values", it == prefs.end() ? json(nullptr) : it->second.ToJson()}});
            return true;
        }
        if (words[1] == "scene") {
            if (!host_.Document()) {
                host_.Log().Add({{"event", "scene"}, {"document", false}});
            } else {
                json j = Host::SceneToJson(*host_.Document());
                j["event"] = "scene";
                host_.Log().Add(std::move(j));
            }
            return true;
        }
        error = "show takes dialog, prefs or scene";
        return false;
    }
    error = "unknown command '" + cmd + "'";
    return false;
}

bool Session::Run(std::istream& in) {
    std::string line;
    int number = 0;
    bool ok = true;
    while (std::getline(in, line)) {
        ++number;
        std::string error;
        if (!RunLine(line, error)) {
            host_.Log().Add({{"event", "error"}, {"text", error}, {"line", number}, {"source", line}});
            ok = false;
            break;
        }
    }
    // The module is ended before session-end is written, so violations counted while it shuts down
    // are in the total, after a failed line as well.
    Finish();
    host_.Log().Add({{"event", "session-end"}, {"complete", ok}, {"violations", host_.ViolationCount()}});
    return ok;
}

const char* Session::DemoScript() {
    return "# Kestrel demo: load the plug-in, open its options dialog, render twice\n"
           "# with overrides, and check that the scene comes back as it was.\n"
           "start\n"
           "invoke\n"
           "show dialog\n"
           "press 10032\n"
           "set 10003 6031\n"
           "set 10004 6043\n"
           "press 10032\n"
           "end\n";
}

}  // namespace khost
