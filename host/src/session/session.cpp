/*
 * Runs a text script against a Host. Run reads a line, RunLine splits it into words and finds the
 * first word in the command table, and that entry's handler calls the host's services as a user or
 * the host application would. RunLine checks the number of arguments before the call, so a handler
 * may index the words its entry requires. A handler that returns false ends the script: Run
 * records the message, quits a module still loaded and logs the closing event. Dialog commands
 * look up their target again on each line, because any earlier line may have closed or rebuilt the
 * window.
 */
#include "session/session.h"

#include "io/json_values.h"
#include "core/nearest.h"
#include "io/scene_codec.h"
#include "model/events_dialog.h"
#include "model/events_module.h"
#include "model/events_scene.h"
#include "model/vocabulary.h"
#include "picture/dialog_picture.h"
#include "kh_scene.h"
#include "kh_entry.h"

#include <sstream>

namespace khost {

namespace fs = std::filesystem;
using nlohmann::json;

// One command of the session language.
struct Session::Command {
    const char* name;
    const char* args;  // what follows the name in its usage, "" for nothing
    // Must not be null: Usage reads its first character to decide whether a blank and the
    // arguments follow the name.
    std::size_t min_args;
    std::size_t max_args;
    // Gets all the words of the line, with the command name at index 0 and the first argument at
    // index 1.
    bool (Session::*run)(const Words& words, std::string& error);
    // For a command that takes labels: a line that quotes one with blanks,
    // shown when a label was given unquoted (too many words).
    const char* quoted_example = nullptr;

    std::string Usage() const { return std::string(name) + (*args ? std::string(" ") + args : std::string()); }
};

namespace {

// The words of a line: separated by blanks; a word in double quotes may hold
// blanks and '#', with \" and \\ inside; '#' elsewhere starts a comment.
bool Split(const std::string& line, std::vector<std::string>& words, std::string& error) {
    std::size_t i = 0;
    const std::size_t n = line.size();
    // Each round takes one word. '\r' counts as a blank, so a script with CRLF line ends reads the
    // same as one with LF.
    while (i < n) {
        while (i < n && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        // Tested only where a word would begin: in a#b the '#' is part of the word, while in a #b
        // it ends the line.
        if (i == n || line[i] == '#') break;
        std::string word;
        if (line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < n) {
                const char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                // A backslash before any other character is kept as it is, so "C:\scenes" needs no
                // doubling, but a backslash just before the closing quote must be written twice.
                if (c == '\\' && i < n && (line[i] == '"' || line[i] == '\\')) {
                    word += line[i++];
                } else {
                    word += c;
                }
            }
            if (!closed) {
                error = "a quoted argument is not closed (quote it as \"like this\")";
                return false;
            }
            // "a"b is refused rather than joined or split, since either reading could hide a
            // misplaced quote.
            if (i < n && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
                error = "put a blank after a quoted argument";
                return false;
            }
        } else {
            while (i < n && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') word += line[i++];
        }
        // A pair of quotes with nothing between them arrives here as an empty word, and counts as
        // an argument.
        words.push_back(std::move(word));
    }
    return true;
}

// Numbers as the host's files write them: decimal only (io/json_values.h).
std::optional<int32_t> ParseInt32(const std::string& text) {
    auto v = ParseDecimal(text, INT32_MIN, INT32_MAX);
    if (!v) return std::nullopt;
    // The range given to ParseDecimal makes this cast lossless: 2147483648 comes back as no value
    // instead of wrapping to a negative number.
    return static_cast<int32_t>(*v);
}

// Folds only A to Z and leaves every other byte alone, so the result does not depend on the locale
// and UTF-8 sequences stay whole. Accented letters that differ in case therefore count as
// different.
std::string Lower(const std::string& text) {
    std::string lower = text;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// Takes an empty suggestion and returns an empty string, so callers can append the result without
// a test.
std::string DidYouMean(const std::string& near) {
    return near.empty() ? std::string() : "; did you mean \"" + near + "\"?";
}

// Which of labels a word names: the one equal to it, or else the one equal
// to it without regard to case, when only one is. Otherwise npos, with what
// the error adds in hint: every label that equals it but for case when
// there are several (none is taken for it), else the label nearest to it
// (case aside), else nothing.
constexpr std::size_t kNoLabel = std::string::npos;
// The index returned is a position in labels, so callers keep their ids in a list of the same
// order. With labels "Save" and "SAVE", the word "Save" takes the first, while "save" equals
// neither exactly and folds to both, so it is refused with both named.
std::size_t MatchLabel(const std::string& word, const std::vector<std::string>& labels, std::string& hint) {
    std::vector<std::size_t> exact, folded;
    const std::string lower = Lower(word);
    std::vector<std::string> lowered;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (labels[i] == word) exact.push_back(i);
        if (Lower(labels[i]) == lower) folded.push_back(i);
        lowered.push_back(Lower(labels[i]));
    }
    // Two labels spelled exactly like the word leave two entries here, and neither is chosen:
    // picking the first would act on a control the script did not single out.
    if (exact.size() == 1) return exact[0];
    if (exact.empty() && folded.size() == 1) return folded[0];
    hint.clear();
    if (!folded.empty()) {
        // Three candidates are joined as "; "A", "B" and "C"", where the last one takes " and "
        // and those between take a comma.
        for (std::size_t k = 0; k < folded.size(); ++k)
            hint += std::string(k == 0 ? "; " : k + 1 == folded.size() ? " and " : ", ") + "\"" + labels[folded[k]] + "\"";
        hint += " are labels that differ from it only in case: give one as it is written, or its id";
        return kNoLabel;
    }
    // The search runs on folded text, so a difference in case does not count as distance. The loop
    // below then finds the label behind the folded result, to show it in its own spelling, and
    // stops at the first one.
    const std::string nearest = Nearest(lower, lowered);
    for (std::size_t i = 0; i < labels.size() && hint.empty() && !nearest.empty(); ++i)
        if (lowered[i] == nearest) hint = DidYouMean(labels[i]);
    return kNoLabel;
}

}  // namespace

// The order here is the order in which an unknown command's message lists the names. Ranges are
// only a first check: "fail" and "show" accept counts that their handlers narrow further, such as
// "fail WHAT at" without a number.
std::span<const Session::Command> Session::Commands() {
    static const Command kCommands[] = {
        {"start", "", 0, 0, &Session::Start},
        {"end", "", 0, 0, &Session::End},
        {"restart", "", 0, 0, &Session::Restart},
        {"entry", "ACTION [P1]", 1, 2, &Session::Entry},
        {"invoke", "", 0, 0, &Session::Invoke},
        {"rebuild", "", 0, 0, &Session::Rebuild},
        {"state", "", 0, 0, &Session::State},
        {"fail", "WHAT [at N]", 1, 3, &Session::Fail},
        {"document", "none|default|FILE", 1, 1, &Session::Document},
        {"render-key", "KEY VALUE", 2, 2, &Session::RenderKey},
        {"post-effect", "TYPE on|off", 2, 2, &Session::PostEffect},
        {"set", "GADGET VALUE", 2, 2, &Session::Set, "set \"Render into\" \"Picture Viewer\""},
        {"press", "ID", 1, 1, &Session::Press, "press \"Save Settings\""},
        {"close", "", 0, 0, &Session::Close},
        {"show", "dialog [--png FILE|--pdf FILE]|prefs|scene|report", 1, 3, &Session::Show},
    };
    return kCommands;
}

// The spelling picks the type that is stored: 1.0 gives a float, 1 an integer, and only lower-case
// true and false give a boolean.
std::optional<Value> ParseValue(const std::string& text) {
    if (text == "true") return Value(true);
    if (text == "false") return Value(false);
    if (auto d = ParseDecimalFloat(text)) return Value(*d);
    if (auto i = ParseInt32(text)) return Value(*i);
    return std::nullopt;
}

bool Session::RunLine(const std::string& raw, std::string& error) {
    // A NUL is no text: named here, since a word holding one prints as the
    // word without it.
    if (const std::size_t nul = raw.find('\0'); nul != std::string::npos) {
        // The position is reported counting from 1, so a NUL at index 0 is byte 1.
        error = "the line holds a NUL byte (byte " + std::to_string(nul + 1) + "); a session line is text";
        return false;
    }
    std::vector<std::string> words;
    if (!Split(raw, words, error)) return false;
    // A blank line or one with only a comment succeeds without doing anything.
    if (words.empty()) return true;
    for (const Command& c : Commands()) {
        // Names are compared exactly, case included, so "Start" is unknown and gets a suggestion
        // at most.
        if (words[0] != c.name) continue;
        if (words.size() - 1 < c.min_args || words.size() - 1 > c.max_args) {
            error = "usage: " + c.Usage();
            // "set Render into Picture Viewer" has four arguments where two are allowed, so the
            // usage is followed by the quoted form. Too few arguments cannot come from missing
            // quotes and get the usage alone.
            if (c.quoted_example != nullptr && words.size() - 1 > c.max_args)
                error += "; a label with blanks goes in double quotes: " + std::string(c.quoted_example);
            return false;
        }
        return (this->*c.run)(words, error);
    }
    std::vector<std::string> names;
    std::string list;
    for (const Command& c : Commands()) {
        names.push_back(c.name);
        list += (list.empty() ? "" : ", ") + std::string(c.name);
    }
    const std::string near = Nearest(words[0], names);
    error = "unknown command '" + words[0] + "'" + (near.empty() ? "" : "; did you mean '" + near + "'?") +
            " (the commands: " + list + ")";
    return false;
}

namespace {
// The longest session line: far beyond any real one, and a bound on what
// endless input without a line break (a device, a stream of zeros) costs.
constexpr std::size_t kMaxLineBytes = 64 * 1024;

// Reads one line of at most kMaxLineBytes; false at the end of input.
bool ReadLine(std::istream& in, std::string& line, bool& too_long) {
    line.clear();
    too_long = false;
    // Reads the buffer directly, byte by byte, so the length limit applies while the line is still
    // arriving. The stream's own state flags are not updated; the return value alone tells the end
    // of input.
    std::streambuf* buffer = in.rdbuf();
    for (;;) {
        const int c = buffer->sbumpc();
        // A last line without a line break is still returned; the call after it finds nothing and
        // answers false.
        if (c == std::char_traits<char>::eof()) return !line.empty();
        if (c == '\n') return true;
        // A line of exactly 65536 bytes passes, because its line break is tested first. The byte
        // after that is consumed and the rest stays unread, so the caller must not go on reading:
        // the next call would start in the middle of this line.
        if (line.size() == kMaxLineBytes) {
            too_long = true;
            return true;
        }
        line.push_back(static_cast<char>(c));
    }
}
}  // namespace

bool Session::Run(std::istream& in) {
    std::string line;
    int number = 0;
    bool ok = true;
    bool too_long = false;
    while (ReadLine(in, line, too_long)) {
        // Blank and comment lines count too, so the number matches the script as an editor shows
        // it.
        ++number;
        std::string error;
        if (too_long) {
            error = "the line is longer than " + std::to_string(kMaxLineBytes) + " bytes";
            // Only the first 80 bytes go into the event, which keeps an oversized line from
            // filling the transcript.
            host_.Log().Add(event::Error{error, number, line.substr(0, 80)});
            ok = false;
        } else if (!RunLine(line, error)) {
            host_.Log().Add(event::Error{error, number, line});
            ok = false;
        }
        if (!ok) {
            if (errors_) *errors_ << source_name_ << ":" << number << ": " << error << std::endl;
            break;
        }
    }
    // Runs after a failure as well as after the last line. It must come before the closing event,
    // so that violations the module commits while shutting down are in the count. That count does
    // not change ok, which speaks only for the script's lines.
    Finish();
    host_.Log().Add(event::SessionEnd{ok, host_.core().ViolationCount()});
    return ok;
}

void Session::Finish() {
    if (host_.core().Loaded()) host_.QuitModule();
}

// The id that commands, the dialog and the preferences are looked up by: the first registered
// command's, or the plug-in's default while none is registered. The fallback lets "show prefs"
// work before the module is started.
int32_t Session::TargetId() {
    const auto& commands = host_.commands().Commands();
    return commands.empty() ? PluginWords().DefaultCommand() : commands.front().reg.id;
}

KhDialog* Session::TargetDialog(std::string& error) {
    KhDialog* d = host_.dialogs().OpenDialogOf(TargetId());
    if (d == nullptr) error = "the options dialog is not open";
    return d;
}

// With no command registered, TargetId falls back to the default id and Find has nothing for it;
// the message then tells a module that registered nothing from one that was never loaded.
bool Session::NeedCommand(std::string& error) {
    if (host_.commands().Find(TargetId()) != nullptr) return true;
    error = host_.core().Loaded() ? "no command is registered under " + std::to_string(TargetId())
                                  : std::string("the module is not started yet: 'start' loads and starts it");
    return false;
}

// A relative path is taken from the source folder when there is one, so a script finds its files
// whatever the working directory. Absolute paths pass unchanged.
fs::path Session::ScriptPath(const std::string& text) const {
    const fs::path path = platform::PathFromUtf8(text);
    return source_folder_.empty() || path.is_absolute() ? path : source_folder_ / path;
}

bool Session::NeedDocument(std::string& error) {
    if (host_.scene().Document()) return true;
    error = "no document is open";
    return false;
}

// --- The module ----------------------------------------------------------------

bool Session::Start(const Words&, std::string& error) {
    if (host_.core().Loaded()) {
        error = "the module is already started";
        return false;
    }
    if (!host_.core().Load(plugin_, error)) return false;
    // A refusal is an outcome to record, not a script error: the module is unloaded, the line
    // succeeds and the session goes on without it.
    if (!host_.StartModule()) {
        host_.Log().Add(event::HostNote{"the module refused to initialise; unloading it"});
        host_.core().Unload();
    }
    return true;
}

bool Session::End(const Words&, std::string& error) {
    if (!host_.core().Loaded()) {
        error = "the module is not started";
        return false;
    }
    host_.QuitModule();
    return true;
}

// When nothing is loaded, End fails first and its message is the one reported; Start is then not
// tried.
bool Session::Restart(const Words& w, std::string& error) { return End(w, error) && Start(w, error); }

bool Session::Entry(const Words& w, std::string& error) {
    auto action = ParseInt32(w[1]);
    if (!action) {
        error = "entry takes integers";
        return false;
    }
    // A message's P1 is its id, a signed 32-bit integer; the other actions
    // take any 64-bit value in its place.
    const bool message = *action == KH_ACTION_MESSAGE;
    const int64_t lowest = message ? INT32_MIN : INT64_MIN;
    const int64_t highest = message ? INT32_MAX : INT64_MAX;
    // P1 is 0 when left out. It is checked before the module is loaded, so a mistyped line has no
    // effect on the host.
    std::optional<int64_t> p1 = w.size() > 2 ? ParseDecimal(w[2], lowest, highest) : std::optional<int64_t>(0);
    if (!p1) {
        error = message ? "entry " + std::to_string(KH_ACTION_MESSAGE) + " takes a message id from " +
                              std::to_string(lowest) + " to " + std::to_string(highest) + " as P1"
                        : std::string("entry takes integers");
        return false;
    }
    // Loads without starting, so a script can send actions outside the usual order. The module
    // then counts as loaded, and "start" is refused until it has been unloaded.
    if (!host_.core().Loaded() && !host_.core().Load(plugin_, error)) return false;
    // Initialising goes through the core's own call, which is given no P1; a value on the line is
    // parsed and then unused.
    if (*action == KH_ACTION_INITIALISE) {
        host_.core().Initialise();
    } else {
        // The integer travels in a pointer argument and is not an address. Going through unsigned
        // types keeps the bit pattern, so -1 arrives with every bit set.
        host_.core().CallEntry(*action, reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<uint64_t>(*p1))),
                               nullptr, nullptr);
    }
    return true;
}

// --- The command ---------------------------------------------------------------

bool Session::Invoke(const Words&, std::string& error) {
    if (!NeedCommand(error)) return false;
    host_.commands().Execute(TargetId());
    return true;
}

bool Session::Rebuild(const Words&, std::string& error) {
    if (!NeedCommand(error)) return false;
    host_.commands().RestoreLayout(TargetId());
    return true;
}

bool Session::State(const Words&, std::string& error) {
    if (!NeedCommand(error)) return false;
    const int32_t id = TargetId();
    host_.Log().Add(event::State{id, host_.commands().State(id)});
    return true;
}

bool Session::Fail(const Words& w, std::string& error) {
    auto fault = FaultFromName(w[1]);
    if (!fault) {
        error = "unknown fault '" + w[1] + "' (" + FaultNameList() + ")";
        return false;
    }
    if (w.size() == 2) {
        host_.core().FailNext(*fault);
        return true;
    }
    // fail WHAT at N: the N-th call of that kind from now.
    const auto n = w.size() == 4 && w[2] == "at" ? ParseDecimal(w[3], 1, INT32_MAX) : std::nullopt;
    if (!n) {
        error = "usage: fail WHAT [at N]: the next call of that kind fails, or with 'at N' the N-th from now "
                "(N from 1)";
        return false;
    }
    host_.core().FailAt(*fault, static_cast<uint64_t>(*n));
    return true;
}

// --- The document --------------------------------------------------------------

bool Session::Document(const Words& w, std::string& error) {
    if (w[1] == "none") {
        host_.scene().SetDocument(std::nullopt);
    } else if (w[1] == "default") {
        host_.scene().SetDocument(SceneService::DefaultScene());
    } else {
        // The scene is read completely before anything is replaced, so a file that cannot be read
        // leaves the current document in place.
        auto scene = LoadSceneFile(ScriptPath(w[1]), error);
        if (!scene) return false;
        host_.scene().SetDocument(std::move(*scene));
    }
    return true;
}

bool Session::RenderKey(const Words& w, std::string& error) {
    auto key = ParseInt32(w[1]);
    auto value = ParseValue(w[2]);
    if (!key || !value) {
        error = "render-key takes a 32-bit key and a value (true, false, an integer or a float like 1.0)";
        return false;
    }
    if (!NeedDocument(error)) return false;
    // EditDocument drops the module's node handles before the change, so a handle kept from an
    // earlier callback is stale afterwards.
    host_.scene().EditDocument([&](Scene& s) { s.render_settings.data.Set(*key, *value); });
    return true;
}

bool Session::PostEffect(const Words& w, std::string& error) {
    auto type = ParseInt32(w[1]);
    if (!type || (w[2] != "on" && w[2] != "off")) {
        error = "post-effect takes a 32-bit type and on or off";
        return false;
    }
    if (!NeedDocument(error)) return false;
    // The bit marks an effect as off, so "on" is the absence of it.
    const int32_t bits = w[2] == "off" ? KH_POST_EFFECT_BIT_OFF : 0;
    // Adds an effect on every call and does not look for one of the same type: "on" followed by
    // "off" for one type leaves two entries.
    host_.scene().EditDocument([&](Scene& s) { s.post_effects.push_back({*type, {}, bits}); });
    return true;
}

// --- The user at the dialog ----------------------------------------------------

// A gadget, or with menus a button or menu item, by its id or its label.
std::optional<int32_t> Session::ControlId(const DialogObj& d, const std::string& word, bool menus, std::string& error) {
    // A number is always taken as an id and is not checked here; the dialog service judges it
    // later. A control whose label is itself a number can therefore be reached only by its id.
    if (auto id = ParseInt32(word)) return id;
    std::vector<std::string> labels;
    std::vector<int32_t> ids;
    for (const Gadget& g : d.gadgets) {
        // Gadgets without a label cannot be named. For "press" only buttons are offered, so a
        // check box with the same label does not make the word ambiguous.
        if (g.label.empty() || (menus && g.kind != GadgetKind::kButton)) continue;
        labels.push_back(g.label);
        ids.push_back(g.id);
    }
    if (menus)
        for (const Menu& m : d.menus)
            for (const MenuItem& item : m.items)
                if (item.kind != MenuItem::kSeparator && !item.label.empty()) {
                    labels.push_back(item.label);
                    ids.push_back(item.id);
                }
    std::string hint;
    const std::size_t i = MatchLabel(word, labels, hint);
    if (i != kNoLabel) return ids[i];
    error = std::string("the dialog has no ") + (menus ? "button or menu item" : "gadget") + " labelled \"" + word + "\"" +
            hint + " ('show dialog' lists them with their ids)";
    return std::nullopt;
}

// What a disabled control needs: the plug-in's rule for it, with the states
// of the gadgets it reads.
std::string Session::WhatEnables(const DialogObj& d, int32_t id) {
    // The plug-in's rules describe its own default command, so for any other target nothing is
    // added.
    if (TargetId() != PluginWords().DefaultCommand()) return {};
    GadgetValues values;
    for (const Gadget& g : d.gadgets)
        if (g.HoldsValue()) values[g.id] = g.value;
    const std::string rule = PluginWords().WhatEnables(d, id, values);
    return rule.empty() ? rule : ": it is " + rule;
}

bool Session::Set(const Words& w, std::string& error) {
    KhDialog* d = TargetDialog(error);
    if (d == nullptr) return false;
    // TargetDialog has just returned the handle of an open window, so Find is dereferenced without
    // a test.
    const DialogObj& dialog = *host_.dialogs().Find(d);
    const std::optional<int32_t> gadget = ControlId(dialog, w[1], false, error);
    if (!gadget) return false;
    std::optional<int32_t> value;
    // These two words and any integer are taken before labels, for a drop-down as well: "on" means
    // entry 1, and an entry labelled "8" must be given by its id.
    if (w[2] == "on") value = 1;
    if (w[2] == "off") value = 0;
    if (!value) value = ParseInt32(w[2]);
    if (!value) {
        // A drop-down's entry by its label, as the window shows it.
        const Gadget* g = dialog.FindGadget(*gadget);
        if (g != nullptr && g->kind == GadgetKind::kChoice) {
            std::vector<std::string> labels;
            for (const auto& [id, label] : g->entries) labels.push_back(label);
            std::string hint;
            const std::size_t i = MatchLabel(w[2], labels, hint);
            if (i == kNoLabel) {
                error = "gadget " + std::to_string(*gadget) + " has no entry \"" + w[2] + "\"; its entries: " +
                        EntryList(*g) + hint;
                return false;
            }
            // labels was filled in the order of entries, so the matched position leads straight to
            // the entry's id.
            value = g->entries[i].first;
        } else if (g != nullptr && g->kind == GadgetKind::kButton) {
            // Most often the first word of an unquoted label (`set Render into ...`).
            error = GadgetName(dialog, *gadget) + " is a button, which 'press' works; set takes a check box or a " +
                    "drop-down, and a label with blanks goes in double quotes: set \"Render into\" \"Picture Viewer\"";
            return false;
        } else {
            error = "set takes on or off for a check box, and an entry's id or label for a drop-down";
            return false;
        }
    }
    // On success dialog is not read again: the command callback has run by then and may have
    // closed or freed it. A refusal comes before the callback, so the lines below may still use
    // it.
    if (host_.dialogs().UserSetGadget(d, *gadget, *value, error)) return true;
    if (const Gadget* g = dialog.FindGadget(*gadget); g != nullptr && !g->enabled) error += WhatEnables(dialog, *gadget);
    return false;
}

bool Session::Press(const Words& w, std::string& error) {
    KhDialog* d = TargetDialog(error);
    if (d == nullptr) return false;
    const DialogObj& dialog = *host_.dialogs().Find(d);
    const std::optional<int32_t> id = ControlId(dialog, w[1], true, error);
    if (!id) return false;
    if (host_.dialogs().UserCommand(d, *id, error)) return true;
    // FindGadget knows nothing of menu items, so a refused menu item keeps the service's message
    // alone.
    if (const Gadget* g = dialog.FindGadget(*id); g != nullptr && !g->enabled) error += WhatEnables(dialog, *id);
    return false;
}

bool Session::Close(const Words&, std::string& error) {
    KhDialog* d = TargetDialog(error);
    // The result is not used: the module may turn down the close query and the line still
    // succeeds. Only a missing window fails it.
    if (d) host_.dialogs().UserClose(d);
    return d != nullptr;
}

// --- What the host shows -------------------------------------------------------

bool Session::Show(const Words& w, std::string& error) {
    if (w[1] == "dialog") {
        // May be null: a plain "show dialog" then records that no window is open, while the
        // picture options below need one.
        KhDialog* d = host_.dialogs().OpenDialogOf(TargetId());
        if (w.size() > 2) {
            if (w.size() != 4 || (w[2] != "--png" && w[2] != "--pdf")) {
                error = "usage: show dialog [--png FILE|--pdf FILE]";
                return false;
            }
            if (!picture::Available(error)) return false;
            if (d == nullptr) {
                error = "the options dialog is not open";
                return false;
            }
            picture::Layout layout;
            const auto draw = w[2] == "--pdf" ? picture::DrawPdf : picture::DrawPng;
            if (!draw(*host_.dialogs().Find(d), ScriptPath(w[3]), layout, error)) return false;
            // Records the path as the script wrote it, not the resolved one, so the transcript
            // does not vary with the folder it runs from.
            host_.Log().Add(event::Picture{w[3], layout.width, layout.height});
        }
        host_.Log().Add(event::DialogShown::Of(d ? host_.dialogs().Find(d) : nullptr));
        return true;
    }
    // The table allows three arguments for the sake of the picture options; the other subjects
    // take none.
    if (w.size() > 2) {
        error = "usage: show dialog [--png FILE|--pdf FILE]|prefs|scene|report";
        return false;
    }
    if (w[1] == "report") {
        const auto& report = host_.scene().LastReport();
        if (!report) {
            error = "no render has been reported yet: a render from the dialog (its Render button) makes one";
            return false;
        }
        host_.Log().Add(RenderReport(*report));
        return true;
    }
    if (w[1] == "prefs") {
        const int32_t id = TargetId();
        const auto& stored = host_.prefs().Stored();
        auto it = stored.find(id);
        event::PrefsShown shown{id, std::nullopt};
        // An id with nothing stored is shown as such and is not an error.
        if (it != stored.end()) shown.values = it->second;
        host_.Log().Add(std::move(shown));
        return true;
    }
    if (w[1] == "scene") {
        host_.Log().Add(event::SceneShown{host_.scene().Document()});
        return true;
    }
    error = "show takes dialog, prefs, scene or report";
    return false;
}

// The reverse of Split: for a word without a line break or NUL, the result reads back as that same
// word. The empty word becomes a pair of quotes, and a "b becomes "a \"b".
std::string Session::Quote(const std::string& word) {
    if (!word.empty() && word.find_first_of(" \t\r#\"\\") == std::string::npos) return word;
    std::string quoted = "\"";
    for (const char c : word) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace khost
