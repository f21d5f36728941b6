// Dialog resources: read from the plug-in's res/dialogs folder into a
// host-side dialog.
#include "dialog_resource.h"

#include "host.h"
#include "host_impl.h"

#include <cctype>

namespace khost {

namespace fs = std::filesystem;

namespace {

// The element words besides GROUP, which Body tests by itself because it may hold children. DIALOG
// is in neither test, so a dialog inside a dialog is refused as an unknown property.
const std::set<std::string> kGadgetTypes = {"STATICTEXT", "CHECKBOX", "COMBOBOX", "BUTTON", "SEPARATOR"};
// Properties that take no value: the word is followed directly by its semicolon.
const std::set<std::string> kFlags = {"ALIGN_LEFT", "ALIGN_RIGHT", "ALIGN_TOP", "ALIGN_BOTTOM", "CENTER_H",
                                      "CENTER_V",   "FIT_H",       "FIT_V",     "SCALE_H",      "SCALE_V"};
const std::set<std::string> kBorderStyles = {"BORDER_NONE", "BORDER_GROUP_IN", "BORDER_GROUP_OUT", "BORDER_THIN_IN",
                                             "BORDER_THIN_OUT"};

// A recursive descent parser that looks one token ahead. A method that returns false or nullopt
// has already described the problem through Fail, so its callers just return. The parser keeps
// references, so the tokens, file name, symbols and error must outlive it.
class Parser {
public:
    Parser(const std::vector<Token>& t, const std::string& file, const Symbols& s, ResourceError& e)
        : t_(t), file_(file), symbols_(s), e_(e) {}

    std::optional<ResItem> Dialog() {
        ResItem d;
        d.type = "DIALOG";
        d.line = Peek().line;
        if (!Word("DIALOG")) return std::nullopt;
        if (!Id(d, /*required=*/true)) return std::nullopt;
        if (!Body(d)) return std::nullopt;
        // One file holds one dialog: a token after its closing brace is an error.
        if (Peek().kind != Token::kEnd) return Fail("expected end of file");
        return d;
    }

private:
    const Token& Peek() const { return t_[pos_]; }
    // Returns the current token and moves on, but stays on the last one, so Peek cannot run past
    // the end. The list must hold at least one token, since size() - 1 would wrap on an empty one.
    const Token& Next() { return t_[pos_ < t_.size() - 1 ? pos_++ : pos_]; }
    // Reports the current token and its line, so call it before consuming the offending token. A
    // closing brace where a semicolon belongs gives "expected ';', found '}'". The returned
    // nullopt serves Dialog; the bool methods ignore it.
    std::nullopt_t Fail(const std::string& what) {
        const Token& t = Peek();
        const std::string found =
            t.kind == Token::kEnd ? "end of file" : (t.kind == Token::kString ? "a string" : "'" + t.text + "'");
        e_ = {file_, t.line, what + ", found " + found};
        return std::nullopt;
    }
    // Consumes the token on a match; otherwise it stays current and is the one the error names.
    bool Word(const char* w) {
        if (Peek().kind == Token::kIdent && Peek().text == w) {
            Next();
            return true;
        }
        Fail(std::string("expected ") + w);
        return false;
    }
    bool Punct(const char* p) {
        if (Peek().kind == Token::kPunct && Peek().text == p) {
            Next();
            return true;
        }
        Fail(std::string("expected '") + p + "'");
        return false;
    }
    bool IsPunct(const char* p) const { return Peek().kind == Token::kPunct && Peek().text == p; }
    bool Number(int& out, int min, int max) {
        if (Peek().kind != Token::kNumber) {
            Fail("expected a number");
            return false;
        }
        // The range is checked on the 64-bit value before it is narrowed, so a huge number cannot
        // wrap into range. On failure out keeps its old value and the number stays current for the
        // error.
        const int64_t v = Peek().number;
        if (v < min || v > max) {
            Fail("number out of range " + std::to_string(min) + " to " + std::to_string(max));
            return false;
        }
        Next();
        out = static_cast<int>(v);
        return true;
    }
    // An optional id after the element's type: a symbol of the symbols header.
    bool Id(ResItem& item, bool required) {
        // Without an identifier an optional id is simply left out and item.id keeps its value. An
        // identifier that is there must be a known symbol, even where the id is optional.
        if (Peek().kind != Token::kIdent) {
            if (required) Fail("expected a symbol");
            return !required;
        }
        auto it = symbols_.by_name.find(Peek().text);
        if (it == symbols_.by_name.end()) {
            Fail("unknown symbol");
            return false;
        }
        item.id = it->second;
        Next();
        return true;
    }
    // Reads a braced block. An element word starts a child, whose own body is read by recursion;
    // another identifier is handed to Property. If the closing brace is absent, the end token is
    // no identifier, so the loop ends with an error.
    bool Body(ResItem& item) {
        if (!Punct("{")) return false;
        const bool container = item.type == "DIALOG" || item.type == "GROUP";
        while (!IsPunct("}")) {
            if (Peek().kind != Token::kIdent) {
                Fail("expected a property or an element");
                return false;
            }
            const std::string word = Peek().text;
            if (word == "GROUP" || kGadgetTypes.count(word)) {
                if (!container) {
                    Fail(item.type + " cannot hold elements");
                    return false;
                }
                ResItem child;
                child.type = word;
                // Taken before the type word is consumed, so later errors about this element point
                // at the line where it starts.
                child.line = Peek().line;
                Next();
                if (!Id(child, false) || !Body(child)) return false;
                item.children.push_back(std::move(child));
                continue;
            }
            if (!Property(item)) return false;
        }
        Next();
        return true;
    }
    // Body has checked that the current token is an identifier. The word is consumed first, then
    // its values, and the semicolon is demanded once at the end for all properties. A repeated
    // property overwrites the earlier value, while flags add up in a set.
    bool Property(ResItem& item) {
        const std::string word = Next().text;
        if (word == "NAME") {
            // Just the symbol is stored; ResolveLabels looks up its text later. Refusing unknown
            // symbols here is what lets that step use at() without a throw.
            if (Peek().kind != Token::kIdent || !symbols_.by_name.count(Peek().text)) {
                Fail("expected a string symbol");
                return false;
            }
            item.name_symbol = Next().text;
        } else if (word == "COLUMNS") {
            if (!Number(item.columns, 1, 64)) return false;
        } else if (word == "ROWS") {
            if (!Number(item.rows, 1, 64)) return false;
        } else if (word == "SPACE") {
            if (!Number(item.space[0], 0, 200) || !Punct(",") || !Number(item.space[1], 0, 200)) return false;
        } else if (word == "SIZE") {
            if (!Number(item.size[0], 0, 4000) || !Punct(",") || !Number(item.size[1], 0, 4000)) return false;
        } else if (word == "BORDERSIZE") {
            // Four numbers with commas between them, as in "BORDERSIZE 4, 4, 4, 4;". No comma is
            // expected before the first.
            for (int i = 0; i < 4; ++i) {
                if (i > 0 && !Punct(",")) return false;
                if (!Number(item.border[static_cast<std::size_t>(i)], 0, 200)) return false;
            }
        } else if (word == "BORDERSTYLE") {
            if (Peek().kind != Token::kIdent || !kBorderStyles.count(Peek().text)) {
                Fail("expected a border style");
                return false;
            }
            item.border_style = Next().text;
        } else if (kFlags.count(word)) {
            item.flags.insert(word);
        } else {
            // The word was already consumed, so step back to make Fail name it and not the token
            // after it.
            --pos_;
            Fail("unknown property");
            return false;
        }
        return Punct(";");
    }

    const std::vector<Token>& t_;
    std::size_t pos_ = 0;
    const std::string& file_;
    const Symbols& symbols_;
    ResourceError& e_;
};

// Flattens the tree into dialog.gadgets, depth first, a parent before its children. An element
// with id 0 yields no gadget, but its children are still visited. The same seen set runs through
// the whole recursion, so an id may occur once in the dialog, whatever its group. The item passed
// in is not added itself, so the dialog's own id plays no part in the check.
bool CollectGadgets(const ResItem& item, DialogObj& dialog, std::set<int32_t>& seen, const std::string& file,
                    ResourceError& error) {
    const std::string* caption = nullptr;  // a static text names the drop-down after it
    for (const ResItem& child : item.children) {
        if (child.type == "STATICTEXT") caption = &child.label;
        if (child.id != 0) {
            if (!seen.insert(child.id).second) {
                error = {file, child.line, "gadget id " + std::to_string(child.id) + " is used twice"};
                return false;
            }
            Gadget g;
            g.id = child.id;
            g.label = child.label;
            // A label of its own wins. A STATICTEXT "Size" directly followed by a COMBOBOX without
            // a name gives the drop-down the label "Size".
            if (g.label.empty() && child.type == "COMBOBOX" && caption) g.label = *caption;
            if (child.type == "CHECKBOX") {
                g.kind = "switch";
            } else if (child.type == "COMBOBOX") {
                g.kind = "choice";
            } else if (child.type == "BUTTON") {
                g.kind = "button";
            } else if (child.type == "GROUP") {
                g.kind = "group";
            } else {
                // STATICTEXT and SEPARATOR elements that have an id.
                g.kind = "text";
            }
            dialog.gadgets.push_back(std::move(g));
        }
        // Other elements end the caption's reach: with a CHECKBOX between the text and the
        // drop-down, the drop-down stays without a label.
        if (child.type != "STATICTEXT") caption = nullptr;
        if (!CollectGadgets(child, dialog, seen, file, error)) return false;
    }
    return true;
}

std::string Lower(std::string s) {
    // tolower is undefined for negative values other than EOF, so a char above 127 has to pass
    // through unsigned char.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::optional<ResItem> ParseDialogResource(const std::string& text, const std::string& file, const Symbols& symbols,
                                           ResourceError& error) {
    auto tokens = Tokenize(text, file, error);
    if (!tokens) return std::nullopt;
    Parser p(*tokens, file, symbols, error);
    return p.Dialog();
}

// Fills in label for the item and its descendants, the dialog's own strings taking precedence over
// the shared ones. It has to run before CollectGadgets, which copies the labels. An item without a
// NAME keeps the label it has.
bool ResolveLabels(ResItem& item, const std::map<int32_t, std::string>& dialog_strings,
                   const std::map<int32_t, std::string>& strings, const Symbols& symbols, const std::string& file,
                   ResourceError& error) {
    if (!item.name_symbol.empty()) {
        // at() throws for an unknown name, so symbols must be the table the tree was parsed with.
        const int32_t id = symbols.by_name.at(item.name_symbol);
        if (auto d = dialog_strings.find(id); d != dialog_strings.end()) {
            item.label = d->second;
        } else if (auto g = strings.find(id); g != strings.end()) {
            item.label = g->second;
        } else {
            error = {file, item.line, "no string for " + item.name_symbol};
            return false;
        }
    }
    for (ResItem& child : item.children)
        if (!ResolveLabels(child, dialog_strings, strings, symbols, file, error)) return false;
    return true;
}

// Goes from the id to its symbol, from the symbol to the file name, then parses, resolves labels
// and collects gadgets. The target dialog is written after the last step that can fail, so a
// failed load leaves it as it was and adds a "resource-error" event.
bool Host::LoadDialogInto(DialogObj& dialog, const ResourceObj& resource, int32_t id) {
    auto fail = [&](const std::string& text) {
        transcript_.Add({{"event", "resource-error"}, {"folder", platform::Utf8(resource.folder)}, {"text", text}});
        return false;
    };
    auto symbol = resource.symbols.by_id.find(id);
    if (symbol == resource.symbols.by_id.end()) return fail("no symbol for dialog " + std::to_string(id));
    const fs::path res = resource.folder / "res";
    // The symbol names the files in lower case: DLG_MAIN leads to res/dialogs/dlg_main.res and,
    // for the strings, dlg_main.str.
    const std::string base = Lower(symbol->second);
    const fs::path file = res / "dialogs" / (base + ".res");
    auto text = ReadFile(file);
    if (!text) return fail("cannot read " + platform::Utf8(file));
    ResourceError error;
    auto tree = ParseDialogResource(*text, platform::Utf8(file), resource.symbols, error);
    if (!tree) return fail(error.Describe());
    // The file was found by name, so the id inside it must be compared with the one asked for.
    if (tree->id != id) return fail(platform::Utf8(file) + " describes another dialog");

    std::map<int32_t, std::string> dialog_strings;
    const fs::path strings_file = res / "strings_en-US" / "dialogs" / (base + ".str");
    // The string file is optional: if it cannot be read, labels come from the shared strings. One
    // that can be read but does not parse fails the load.
    if (auto st = ReadFile(strings_file)) {
        auto table = ParseStringTable(*st, platform::Utf8(strings_file), resource.symbols, error);
        if (!table) return fail(error.Describe());
        dialog_strings = std::move(*table);
    }
    if (!ResolveLabels(*tree, dialog_strings, resource.strings, resource.symbols, platform::Utf8(file), error))
        return fail(error.Describe());

    DialogObj built;
    std::set<int32_t> seen;
    if (!CollectGadgets(*tree, built, seen, platform::Utf8(file), error)) return fail(error.Describe());
    dialog.gadgets = std::move(built.gadgets);
    // Copy the title before the tree is moved on the next line, which leaves tree->label
    // unspecified.
    dialog.title = tree->label;
    dialog.layout = std::move(*tree);
    return true;
}

}  // namespace khost
