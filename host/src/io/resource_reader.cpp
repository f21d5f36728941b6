// The reader of symbols headers and string tables.
#include "io/resource_reader.h"

#include <cctype>
#include <fstream>
#include <sstream>

namespace khost {

std::string ResourceError::Describe() const { return file + ":" + std::to_string(line) + ": " + text; }

namespace {

// Returns false in every case, so a check can fill the error and fail in one statement, as
// Cursor::Expect does through Error. The whole error is replaced, so the latest failure is the one
// kept.
bool Fail(ResourceError& e, const std::string& file, int line, std::string text) {
    e = {file, line, std::move(text)};
    return false;
}

// The cast matters because isalpha and isalnum are undefined for a negative char, which bytes
// above 127 are where char is signed.
bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

// Makes one pass over the bytes, in which each branch must consume its own characters or the loop
// would not end. A successful result closes with a kEnd token, even for empty text, and Cursor
// relies on that to stop. The first error ends the pass, and no tokens are returned.
std::optional<std::vector<Token>> Tokenize(const std::string& text, const std::string& file, ResourceError& error) {
    std::vector<Token> out;
    int line = 1;
    std::size_t i = 0;
    const std::size_t n = text.size();
    // A UTF-8 byte-order mark is allowed at the start.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
    while (i < n) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            ++i;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '/' && i + 1 < n && text[i + 1] == '/') {
            while (i < n && text[i] != '\n') ++i;
        } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
            // Kept because an unclosed comment is reported where it starts, not where the text
            // ends.
            const int start = line;
            i += 2;
            // Newlines inside the comment are counted here, since the outer loop does not see them
            // and later tokens would otherwise carry too small a line number.
            while (i + 1 < n && !(text[i] == '*' && text[i + 1] == '/')) {
                if (text[i] == '\n') ++line;
                ++i;
            }
            if (i + 1 >= n) {
                Fail(error, file, start, "comment is not closed");
                return std::nullopt;
            }
            i += 2;
        } else if (IsIdentStart(c)) {
            Token t{Token::kIdent, {}, 0, line};
            while (i < n && IsIdentChar(text[i])) t.text += text[i++];
            out.push_back(std::move(t));
        } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                   (c == '-' && i + 1 < n && std::isdigit(static_cast<unsigned char>(text[i + 1])))) {
            Token t{Token::kNumber, {}, 0, line};
            // A minus sign gets here only when a digit follows directly; alone it ends up as an
            // unexpected character.
            const bool negative = c == '-';
            if (negative) ++i;
            int64_t v = 0;
            while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) {
                v = v * 10 + (text[i++] - '0');
                // Checked after each digit so that v cannot overflow, however long the number is.
                // The bound is wider than int32_t because 2147483648 must get through here: with a
                // minus sign it is INT32_MIN. The exact range is tested once the sign is applied.
                if (v > (int64_t{1} << 32)) {
                    Fail(error, file, line, "number out of range");
                    return std::nullopt;
                }
            }
            // Without this, 12ab would split into the number 12 and the identifier ab.
            if (i < n && IsIdentChar(text[i])) {
                Fail(error, file, line, "malformed number");
                return std::nullopt;
            }
            t.number = negative ? -v : v;
            if (t.number < INT32_MIN || t.number > INT32_MAX) {
                Fail(error, file, line, "number out of range");
                return std::nullopt;
            }
            // The text is rebuilt from the value, so 007 appears as '7' in Cursor's messages.
            t.text = std::to_string(t.number);
            out.push_back(std::move(t));
        } else if (c == '"') {
            Token t{Token::kString, {}, 0, line};
            ++i;
            bool closed = false;
            while (i < n) {
                const char d = text[i++];
                if (d == '"') {
                    closed = true;
                    break;
                }
                // A string cannot run over a line end. Leaving with closed unset gives the error
                // below, and line still names the line the string began on.
                if (d == '\n') break;
                if (d == '\\') {
                    if (i >= n) break;
                    const char e = text[i++];
                    switch (e) {
                        case 'n': t.text += '\n'; break;
                        case 't': t.text += '\t'; break;
                        case '"': t.text += '"'; break;
                        case '\\': t.text += '\\'; break;
                        default:
                            Fail(error, file, line, std::string("unknown escape \\") + e);
                            return std::nullopt;
                    }
                } else {
                    t.text += d;
                }
            }
            if (!closed) {
                Fail(error, file, line, "string is not closed");
                return std::nullopt;
            }
            out.push_back(std::move(t));
        } else if (c == '{' || c == '}' || c == ';' || c == '=' || c == ',' || c == '(' || c == ')') {
            out.push_back({Token::kPunct, std::string(1, c), 0, line});
            ++i;
        } else {
            Fail(error, file, line, std::string("unexpected character '") +
                                        (std::isprint(static_cast<unsigned char>(c)) ? std::string(1, c) : "?") +
                                        "'");
            return std::nullopt;
        }
    }
    // The end token carries the last line, so errors about missing text point there.
    out.push_back({Token::kEnd, {}, 0, line});
    return out;
}

namespace {

// A cursor over tokens with expectation helpers that fill the error.
class Cursor {
public:
    // The cursor keeps references only, so the tokens, the file name and the error must outlive
    // it.
    Cursor(const std::vector<Token>& t, const std::string& file, ResourceError& e) : t_(t), file_(file), e_(e) {}
    const Token& Peek() const { return t_[pos_]; }
    // Returns the current token and then moves on, but stays on the closing kEnd token, so Peek
    // has a valid index after any number of calls.
    const Token& Next() { return t_[pos_ < t_.size() - 1 ? pos_++ : pos_]; }
    bool AtEnd() const { return Peek().kind == Token::kEnd; }
    bool IsPunct(const char* p) const { return Peek().kind == Token::kPunct && Peek().text == p; }
    bool IsIdent(const char* w) const { return Peek().kind == Token::kIdent && Peek().text == w; }
    bool Expect(const char* p) {
        if (IsPunct(p)) {
            Next();
            return true;
        }
        return Error(std::string("expected '") + p + "'");
    }
    bool ExpectWord(const char* w) {
        if (IsIdent(w)) {
            Next();
            return true;
        }
        return Error(std::string("expected ") + w);
    }
    // Reports at the current token's line without consuming it, and returns false. The contents of
    // a string are left out of the message.
    bool Error(const std::string& what) {
        const Token& t = Peek();
        std::string found = t.kind == Token::kEnd ? "end of file" : "'" + t.text + "'";
        if (t.kind == Token::kString) found = "a string";
        return Fail(e_, file_, t.line, what + ", found " + found);
    }
    const std::string& File() const { return file_; }
    ResourceError& Err() { return e_; }

private:
    const std::vector<Token>& t_;
    std::size_t pos_ = 0;
    const std::string& file_;
    ResourceError& e_;
};

}  // namespace

// Symbols are returned only when the whole text parses. An empty list and a comma before the
// closing brace are both accepted.
std::optional<Symbols> ParseSymbols(const std::string& text, const std::string& file, ResourceError& error) {
    auto tokens = Tokenize(text, file, error);
    if (!tokens) return std::nullopt;
    Cursor c(*tokens, file, error);
    Symbols s;
    if (!c.ExpectWord("enum") || !c.Expect("{")) return std::nullopt;
    while (!c.IsPunct("}")) {
        if (c.Peek().kind != Token::kIdent) {
            c.Error("expected a symbol name");
            return std::nullopt;
        }
        const Token name = c.Next();
        // An entry without a number is accepted anywhere in the list and enters neither map, so a
        // string table cannot refer to it.
        if (c.IsPunct("=")) {
            c.Next();
            if (c.Peek().kind != Token::kNumber) {
                c.Error("expected a number");
                return std::nullopt;
            }
            const auto id = static_cast<int32_t>(c.Next().number);
            if (s.by_name.count(name.text)) {
                Fail(error, file, name.line, "symbol " + name.text + " is defined twice");
                return std::nullopt;
            }
            s.by_name[name.text] = id;
            // emplace keeps the first name when two share a number: after A = 5, B = 5 both are in
            // by_name, but by_id[5] is A.
            s.by_id.emplace(id, name.text);
        }
        if (c.IsPunct(",")) {
            c.Next();
        } else if (!c.IsPunct("}")) {
            c.Error("expected ',' or '}'");
            return std::nullopt;
        }
    }
    c.Next();
    if (!c.Expect(";")) return std::nullopt;
    if (!c.AtEnd()) {
        c.Error("expected end of file");
        return std::nullopt;
    }
    return s;
}

std::optional<std::map<int32_t, std::string>> ParseStringTable(const std::string& text, const std::string& file,
                                                               const Symbols& symbols, ResourceError& error) {
    auto tokens = Tokenize(text, file, error);
    if (!tokens) return std::nullopt;
    Cursor c(*tokens, file, error);
    if (c.IsIdent("STRINGTABLE")) {
        c.Next();
    } else if (c.IsIdent("DIALOGSTRINGS")) {
        c.Next();
        // The dialog's symbol must be known, but it is only checked and does not become part of
        // the result.
        if (c.Peek().kind != Token::kIdent || !symbols.by_name.count(c.Peek().text)) {
            c.Error("expected a dialog symbol");
            return std::nullopt;
        }
        c.Next();
    } else {
        c.Error("expected STRINGTABLE or DIALOGSTRINGS");
        return std::nullopt;
    }
    if (!c.Expect("{")) return std::nullopt;
    std::map<int32_t, std::string> table;
    while (!c.IsPunct("}")) {
        if (c.Peek().kind != Token::kIdent) {
            c.Error("expected a string name");
            return std::nullopt;
        }
        const Token name = c.Next();
        const auto it = symbols.by_name.find(name.text);
        if (it == symbols.by_name.end()) {
            Fail(error, file, name.line, "unknown symbol " + name.text);
            return std::nullopt;
        }
        if (c.Peek().kind != Token::kString) {
            c.Error("expected a string");
            return std::nullopt;
        }
        std::string value = c.Next().text;
        if (!c.Expect(";")) return std::nullopt;
        // The table is keyed by number, so two different names with the same number also count as
        // defined twice.
        if (!table.emplace(it->second, std::move(value)).second) {
            Fail(error, file, name.line, "string " + name.text + " is defined twice");
            return std::nullopt;
        }
    }
    // Unlike in the symbols header, no semicolon follows the closing brace.
    c.Next();
    if (!c.AtEnd()) {
        c.Error("expected end of file");
        return std::nullopt;
    }
    return table;
}

}  // namespace khost
