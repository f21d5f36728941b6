// The dialog resource reader.
#include "io/dialog_resource.h"

#include <set>

namespace khost {

namespace {

// GROUP is absent here because Body tests for it separately: it is the one nested element that may
// hold others.
const std::set<std::string> kGadgetTypes = {"STATICTEXT", "CHECKBOX", "COMBOBOX", "BUTTON", "SEPARATOR"};
// These words stand alone as properties: they take no value, just the closing semicolon.
const std::set<std::string> kFlags = {"ALIGN_LEFT", "ALIGN_RIGHT", "ALIGN_TOP", "ALIGN_BOTTOM", "CENTER_H",
                                      "CENTER_V",   "FIT_H",       "FIT_V",     "SCALE_H",      "SCALE_V"};
const std::set<std::string> kBorderStyles = {"BORDER_NONE", "BORDER_GROUP_IN", "BORDER_GROUP_OUT", "BORDER_THIN_IN",
                                             "BORDER_THIN_OUT"};

// A recursive descent parser that looks one token ahead. Its bool methods return false on failure,
// and callers pass that straight up without trying another reading, so the error describes the
// first problem met. It keeps references to the tokens, file name, symbols and error, which must
// all outlive it.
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
        // The file holds exactly one dialog: anything after its closing brace is an error.
        if (Peek().kind != Token::kEnd) return Fail("expected end of file");
        return d;
    }

private:
    const Token& Peek() const { return t_[pos_]; }
    // Returns the current token and moves on, except at the last one, where it stays. That keeps
    // pos_ a valid index for Peek however often Next is called.
    const Token& Next() { return t_[pos_ < t_.size() - 1 ? pos_++ : pos_]; }
    // Reports at the current token without consuming it, so callers must still stand on the
    // offending one. A missing brace before ROWS reads "expected '{', found 'ROWS'".
    std::nullopt_t Fail(const std::string& what) {
        const Token& t = Peek();
        const std::string found =
            t.kind == Token::kEnd ? "end of file" : (t.kind == Token::kString ? "a string" : "'" + t.text + "'");
        e_ = {file_, t.line, what + ", found " + found};
        return std::nullopt;
    }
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
        // The range is checked in 64 bits before the cast. Cast first, 4294967297 would typically
        // become 1 and pass as a column count. The output is written only on success.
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
        // When the id is optional, a token that is not an identifier, such as the opening brace,
        // counts as success and leaves item.id as it was. An identifier that is present must still
        // be a known symbol.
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
    bool Body(ResItem& item) {
        if (!Punct("{")) return false;
        const bool container = item.type == "DIALOG" || item.type == "GROUP";
        while (!IsPunct("}")) {
            // This also ends the loop when the closing brace is missing, since the end token is
            // not an identifier.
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
                // Kept so that later errors, such as a missing string in ResolveLabels, can point
                // at the element.
                child.line = Peek().line;
                // Every reader of the tree walks it by recursion: the depth
                // is bounded here, once, so none of them can run out of stack.
                if (depth_ == kMaxDialogNesting) {
                    // The error is set directly because Fail would add a "found" part. The dialog
                    // itself is not counted: its direct children are met at depth 0, the 64th
                    // level at depth 63, and a 65th is refused here.
                    e_ = {file_, child.line,
                          "elements nested more than " + std::to_string(kMaxDialogNesting) + " deep"};
                    return false;
                }
                Next();
                ++depth_;
                const bool read = Id(child, false) && Body(child);
                // Lowered before the result is tested, so the count stays balanced on both paths.
                --depth_;
                if (!read) return false;
                item.children.push_back(std::move(child));
                continue;
            }
            if (!Property(item)) return false;
        }
        Next();
        return true;
    }
    // Consumes the property word, then its values, then the semicolon that every property needs. A
    // repeated property with a value overwrites the earlier one.
    bool Property(ResItem& item) {
        const std::string word = Next().text;
        if (word == "NAME") {
            if (Peek().kind != Token::kIdent || !symbols_.by_name.count(Peek().text)) {
                Fail("expected a string symbol");
                return false;
            }
            // Only the symbol's name is stored; the text comes later from ResolveLabels. The check
            // above means its lookup by name succeeds when it is given the same symbols.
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
            // Four numbers with a comma before each but the first, as in BORDERSIZE 4, 4, 8, 8;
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
            // Steps back onto the word, so the message quotes the unknown property and not the
            // token after it.
            --pos_;
            Fail("unknown property");
            return false;
        }
        return Punct(";");
    }

    const std::vector<Token>& t_;
    std::size_t pos_ = 0;
    int depth_ = 0;  // elements open around the one being read
    const std::string& file_;
    const Symbols& symbols_;
    ResourceError& e_;
};

}  // namespace

std::optional<ResItem> ParseDialogResource(const std::string& text, const std::string& file, const Symbols& symbols,
                                           ResourceError& error) {
    auto tokens = Tokenize(text, file, error);
    if (!tokens) return std::nullopt;
    Parser p(*tokens, file, symbols, error);
    return p.Dialog();
}

// Walks the tree depth first, each element before its children, and stops at the first missing
// string. Labels set before that point stay set, so a tree that failed may be partly resolved.
bool ResolveLabels(ResItem& item, const std::map<int32_t, std::string>& dialog_strings,
                   const std::map<int32_t, std::string>& strings, const Symbols& symbols, const std::string& file,
                   ResourceError& error) {
    if (!item.name_symbol.empty()) {
        // at() throws for a symbol that is not in the table, so pass the symbols the tree was
        // parsed with.
        const int32_t id = symbols.by_name.at(item.name_symbol);
        // The dialog's own table wins: if both tables hold id 12, its text is used and the global
        // one is ignored.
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

}  // namespace khost
