// The reader of symbols headers and string tables.
#include "io/resource_reader.h"

#include <cctype>
#include <fstream>
#include <sstream>
#include <string_view>

namespace khost {

// Gives the form "file:line: text", for example "symbols.h:12: expected a number, found ';'".
std::string ResourceError::Describe() const { return file + ":" + std::to_string(line) + ": " + text; }

namespace {

// Replaces the whole error and returns false, so that a caller can report and give up in one
// return statement.
bool Fail(ResourceError& e, const std::string& file, int line, std::string text) {
    e = {file, line, std::move(text)};
    return false;
}

// The cast matters: the character functions are undefined for negative values, which bytes above
// 127 have where char is signed.
bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

namespace {

// Reads the text one token at a time: each method reads one kind from i on,
// false with the error where the text is wrong.
class Lexer {
public:
    // Keeps references to all three arguments, so they must outlive the lexer. Comparing a text
    // shorter than three bytes is simply unequal, so an empty file is fine here.
    Lexer(const std::string& text, const std::string& file, ResourceError& error)
        : text_(text), file_(file), error_(error) {
        // A UTF-8 byte-order mark is allowed at the start.
        if (text_.compare(0, 3, "\xEF\xBB\xBF") == 0) i_ = 3;
    }

    // Next must either move i_ forward or fail, or this loop would not end. The closing kEnd token
    // means that even an empty file yields one token, which Cursor relies on.
    bool Run(std::vector<Token>& out) {
        while (i_ < text_.size()) {
            if (!Next(out)) return false;
        }
        out.push_back({Token::kEnd, {}, 0, line_});
        return true;
    }

private:
    // Past the end it gives a zero character, so looking one ahead from the last character needs
    // no check of its own.
    char At(std::size_t k) const { return k < text_.size() ? text_[k] : '\0'; }
    static bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
    // Hides the free function of the same name, hence the qualified call.
    bool Fail(int line, std::string text) { return khost::Fail(error_, file_, line, std::move(text)); }

    bool Next(std::vector<Token>& out) {
        const char c = text_[i_];
        if (c == '\n') {
            ++line_;
            ++i_;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            ++i_;
        } else if (c == '/' && (At(i_ + 1) == '/' || At(i_ + 1) == '*')) {
            return Comment();
        } else if (IsIdentStart(c)) {
            Token t{Token::kIdent, {}, 0, line_};
            while (i_ < text_.size() && IsIdentChar(text_[i_])) t.text += text_[i_++];
            // A minus sign starts a number only if a digit follows directly; a lone "-" falls
            // through to the error below.
            out.push_back(std::move(t));
        } else if (IsDigit(c) || (c == '-' && IsDigit(At(i_ + 1)))) {
            return Number(out);
        } else if (c == '"') {
            // The view leaves out the literal's terminating zero, so a zero byte in the text is
            // not mistaken for punctuation.
            return String(out);
        } else if (std::string_view("{};=,()").find(c) != std::string_view::npos) {
            out.push_back({Token::kPunct, std::string(1, c), 0, line_});
            ++i_;
        } else {
            return Fail(line_, std::string("unexpected character '") +
                                   (std::isprint(static_cast<unsigned char>(c)) ? std::string(1, c) : "?") + "'");
        }
        return true;
    }

    // A line comment, or a block comment that must be closed.
    bool Comment() {
        // Stops in front of the line break and leaves it to Next, which counts the line.
        if (At(i_ + 1) == '/') {
            while (i_ < text_.size() && text_[i_] != '\n') ++i_;
            return true;
        }
        // The opening line is kept because line_ moves on inside the comment; an unclosed one is
        // reported where it began.
        const int start = line_;
        i_ += 2;
        while (i_ + 1 < text_.size() && !(text_[i_] == '*' && text_[i_ + 1] == '/')) {
            if (text_[i_] == '\n') ++line_;
            ++i_;
        }
        if (i_ + 1 >= text_.size()) return Fail(start, "comment is not closed");
        i_ += 2;
        return true;
    }

    // A decimal 32-bit integer, signed.
    bool Number(std::vector<Token>& out) {
        Token t{Token::kNumber, {}, 0, line_};
        const bool negative = text_[i_] == '-';
        if (negative) ++i_;
        int64_t v = 0;
        while (i_ < text_.size() && IsDigit(text_[i_])) {
            v = v * 10 + (text_[i_++] - '0');
            // Stops long digit runs before v can overflow 64 bits. This limit is wider than the
            // final one: 3000000000 passes here and is refused below.
            if (v > (int64_t{1} << 32)) return Fail(line_, "number out of range");
        }
        // Refuses "12ab" as a whole instead of splitting it into a number and a name.
        if (i_ < text_.size() && IsIdentChar(text_[i_])) return Fail(line_, "malformed number");
        t.number = negative ? -v : v;
        // Checked after the sign is applied, so -2147483648 is accepted while 2147483648 is not.
        if (t.number < INT32_MIN || t.number > INT32_MAX) return Fail(line_, "number out of range");
        // The text is rebuilt from the value, so "007" is quoted as '7' in error messages.
        t.text = std::to_string(t.number);
        out.push_back(std::move(t));
        return true;
    }

    // A string on one line, with the escapes \n \t \" and \\.
    bool String(std::vector<Token>& out) {
        Token t{Token::kString, {}, 0, line_};
        ++i_;
        while (i_ < text_.size()) {
            const char d = text_[i_++];
            if (d == '"') {
                out.push_back(std::move(t));
                return true;
            }
            // A line break or the end of the text leaves the loop for the error below. Since a
            // string cannot span lines, line_ is still the line it opened on.
            if (d == '\n') break;
            if (d != '\\') {
                t.text += d;
                continue;
            }
            if (i_ >= text_.size()) break;
            const char e = text_[i_++];
            switch (e) {
                case 'n': t.text += '\n'; break;
                case 't': t.text += '\t'; break;
                case '"': t.text += '"'; break;
                case '\\': t.text += '\\'; break;
                default: return Fail(line_, std::string("unknown escape \\") + e);
            }
        }
        return Fail(line_, "string is not closed");
    }

    const std::string& text_;
    const std::string& file_;
    ResourceError& error_;
    std::size_t i_ = 0;
    int line_ = 1;
};

}  // namespace

std::optional<std::vector<Token>> Tokenize(const std::string& text, const std::string& file, ResourceError& error) {
    std::vector<Token> out;
    // On failure the tokens read so far are dropped, and error holds the reason.
    if (!Lexer(text, file, error).Run(out)) return std::nullopt;
    return out;
}

namespace {

// A cursor over tokens with expectation helpers that fill the error.
class Cursor {
public:
    // The token list must end with kEnd, as Tokenize leaves it, and must outlive the cursor.
    Cursor(const std::vector<Token>& t, const std::string& file, ResourceError& e) : t_(t), file_(file), e_(e) {}
    const Token& Peek() const { return t_[pos_]; }
    // Stays on the last token once it is reached, so reading on keeps giving kEnd and Peek stays
    // in range.
    const Token& Next() { return t_[pos_ < t_.size() - 1 ? pos_++ : pos_]; }
    bool AtEnd() const { return Peek().kind == Token::kEnd; }
    // The kind is tested as well because a string containing just "}" has the same text as the
    // brace.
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
    // Reports the current token without moving. The contents of a string are left out of the
    // message.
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

std::optional<Symbols> ParseSymbols(const std::string& text, const std::string& file, ResourceError& error) {
    auto tokens = Tokenize(text, file, error);
    if (!tokens) return std::nullopt;
    Cursor c(*tokens, file, error);
    Symbols s;
    // The || stops at the first failure, so the error names the first token that was wrong.
    if (!c.ExpectWord("enum") || !c.Expect("{")) return std::nullopt;
    while (!c.IsPunct("}")) {
        // Also ends the loop when "}" is missing, since kEnd is not a name.
        if (c.Peek().kind != Token::kIdent) {
            c.Error("expected a symbol name");
            return std::nullopt;
        }
        const Token name = c.Next();
        // A name without "=" is accepted wherever it stands and goes into neither map.
        if (c.IsPunct("=")) {
            c.Next();
            if (c.Peek().kind != Token::kNumber) {
                c.Error("expected a number");
                return std::nullopt;
            }
            // The lexer has already checked the 32-bit range, so the cast loses nothing.
            const auto id = static_cast<int32_t>(c.Next().number);
            if (s.by_name.count(name.text)) {
                Fail(error, file, name.line, "symbol " + name.text + " is defined twice");
                return std::nullopt;
            }
            s.by_name[name.text] = id;
            // Two names may share a number, and emplace keeps the first: after A = 5, B = 5,
            // by_name has both and by_id gives A for 5.
            s.by_id.emplace(id, name.text);
        }
        // A comma directly before "}" is accepted, because the loop condition then sees the brace.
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
        // The dialog's symbol must be known, but its number is not part of the result.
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
            // Calls Fail directly, because the cursor has already moved past the name and would
            // report the next token.
            Fail(error, file, name.line, "unknown symbol " + name.text);
            return std::nullopt;
        }
        if (c.Peek().kind != Token::kString) {
            c.Error("expected a string");
            return std::nullopt;
        }
        std::string value = c.Next().text;
        if (!c.Expect(";")) return std::nullopt;
        // Duplicates are judged by number, so two different names with the same number also
        // collide; the error gives the later name and its line.
        if (!table.emplace(it->second, std::move(value)).second) {
            Fail(error, file, name.line, "string " + name.text + " is defined twice");
            return std::nullopt;
        }
    }
    // Unlike the enum, a table has no ";" after its closing brace; one there is an error.
    c.Next();
    if (!c.AtEnd()) {
        c.Error("expected end of file");
        return std::nullopt;
    }
    return table;
}

}  // namespace khost
