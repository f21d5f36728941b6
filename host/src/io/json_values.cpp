/*
 * Converts typed values and containers to JSON and back, refusing whatever would lose or blur a
 * type. ParseJson feeds the text through StrictBuilder, which builds the document from parser
 * callbacks and stops at a repeated key. EntriesFromJson then takes such an object, reads each key
 * with ParseDecimal and each value with FromJson, and hands the collected entries to the
 * container. ParseDecimal and ParseDecimalFloat check the written form first, sharing IntegerPart,
 * and leave the conversion to from_chars.
 */
#include "io/json_values.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

namespace khost {

using nlohmann::json;

json ToJson(const Value& v) {
    if (const bool* b = std::get_if<bool>(&v)) return *b;
    if (const int32_t* i = std::get_if<int32_t>(&v)) return *i;
    return std::get<double>(v);
}

std::optional<Value> FromJson(const json& j) {
    if (j.is_boolean()) return Value(j.get<bool>());
    // Must come before the signed read below: 18446744073709551615 read as int64_t would wrap to
    // -1 and pass the range check.
    if (j.is_number_unsigned() && j.get<uint64_t>() > static_cast<uint64_t>(INT32_MAX)) return std::nullopt;
    if (j.is_number_integer()) {
        const auto n = j.get<int64_t>();
        if (n < INT32_MIN || n > INT32_MAX) return std::nullopt;
        return Value(static_cast<int32_t>(n));
    }
    // The JSON type decides, not the number's size: 5.0 was parsed as a float and stays a double,
    // while 5 became an int32_t above.
    if (j.is_number_float()) return Value(j.get<double>());
    return std::nullopt;
}

namespace {

// Builds the document as nlohmann's own parser does, and refuses a key that
// its object already holds (the stock parser keeps the last one silently).
// The check is the insertion itself, so it costs nothing extra.
class StrictBuilder {
public:
    // Only a reference is kept, so root must outlive the builder.
    explicit StrictBuilder(json& root) : root_(root) {}

    // The parser goes on while a callback returns true; Put answers with the address of the placed
    // value, so these report success.
    bool null() { return Put(nullptr) != nullptr; }
    bool boolean(bool v) { return Put(v) != nullptr; }
    bool number_integer(json::number_integer_t v) { return Put(v) != nullptr; }
    bool number_unsigned(json::number_unsigned_t v) { return Put(v) != nullptr; }
    bool number_float(json::number_float_t v, const std::string&) { return Put(v) != nullptr; }
    bool string(std::string& v) { return Put(v) != nullptr; }
    bool binary(json::binary_t& v) { return Put(json::binary(v)) != nullptr; }
    bool start_object(std::size_t) {
        // The container is placed in its parent first and filled there, so closing it only pops
        // the pointer.
        open_.push_back(Put(json::object()));
        return true;
    }
    bool key(std::string& k) {
        // The member is inserted as null before its value is parsed. In {"a":1,"a":2} the second
        // "a" finds the first one, nothing is inserted, and returning false ends the parse.
        auto [at, inserted] = open_.back()->get_ref<json::object_t&>().emplace(k, nullptr);
        if (!inserted) {
            repeated_ = k;
            return false;
        }
        // The next Put writes here. A nested object may change slot_ freely, since by then its own
        // place is filled and the outer object's next key sets slot_ again.
        slot_ = &at->second;
        return true;
    }
    bool end_object() {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        open_.push_back(Put(json::array()));
        return true;
    }
    bool end_array() {
        open_.pop_back();
        return true;
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
        error_ = "not valid JSON (at byte " + std::to_string(position) + ")";
        // Replaces the general message for a number too large for a double, such as 1e400.
        if (e.id == 406) error_ = "not valid JSON (a number out of range at byte " + std::to_string(position) + ")";
        return false;
    }

    const std::string& Repeated() const { return repeated_; }
    const std::string& Error() const { return error_; }

private:
    // Places a value where the document is being built; answers where it
    // went. Objects keep their members in place (map nodes), and an array
    // only grows while none of its elements is open, so the open pointers
    // stay valid.
    json* Put(json v) {
        // No container is open, so this is the outermost value.
        if (open_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        json& top = *open_.back();
        if (top.is_array()) {
            auto& elements = top.get_ref<json::array_t&>();
            elements.push_back(std::move(v));
            return &elements.back();
        }
        *slot_ = std::move(v);
        return slot_;
    }

    json& root_;
    // The containers still being filled, innermost last; the pointers lead into root_ and own
    // nothing.
    std::vector<json*> open_;
    json* slot_ = nullptr;
    std::string repeated_;
    std::string error_;
};

}  // namespace

std::optional<json> ParseJson(const std::string& text, std::string& error) {
    json root;
    StrictBuilder builder(root);
    // The final true makes the parser refuse anything but whitespace after the document.
    if (json::sax_parse(text, &builder, json::input_format_t::json, true)) return root;
    // A repeated key stops the parse without a call to parse_error, so the key itself has to
    // supply the message.
    error = builder.Repeated().empty() ? builder.Error() : "key '" + builder.Repeated() + "' is given twice";
    if (error.empty()) error = "not valid JSON";
    return std::nullopt;
}

json EntriesToJson(const ContainerData& data) {
    json j = json::object();
    // JSON keys are strings, so the object sorts them as text: "10" comes before "9".
    for (const auto& [k, v] : data.Entries()) j[std::to_string(k)] = ToJson(v);
    return j;
}

bool EntriesFromJson(const json& object, ContainerData& data, std::string& error) {
    // Entries are collected first, so a bad key or value returns before data is touched.
    std::vector<std::pair<int32_t, Value>> entries;
    entries.reserve(object.size());
    for (const auto& [key, value] : object.items()) {
        const auto k = ParseDecimal(key, INT32_MIN, INT32_MAX);
        if (!k) {
            error = "key '" + key + "' is not a 32-bit integer (decimal, as JSON writes numbers)";
            return false;
        }
        const auto v = FromJson(value);
        if (!v) {
            error = "key " + key + ": a value is a boolean, a 32-bit integer or a float";
            return false;
        }
        entries.emplace_back(static_cast<int32_t>(*k), *v);
    }
    int32_t repeated = 0;
    if (!data.AssignEntries(std::move(entries), &repeated)) {
        error = "key " + std::to_string(repeated) + " is given twice";
        return false;
    }
    return true;
}

json JournalToJson(const ContainerData& data) {
    json j = json::array();
    // The braces make a two-element array, for example [5002,true], because the first element is a
    // number and not a string.
    for (const auto& w : data.Journal()) j.push_back({w.key, ToJson(w.value)});
    return j;
}

namespace {
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The digits of an integer part as JSON writes it, from i: 0, or a digit
// 1-9 and more digits. Answers the index after it, or npos.
std::size_t IntegerPart(const std::string& text, std::size_t i) {
    if (i >= text.size() || !IsDigit(text[i])) return std::string::npos;
    // A leading zero ends the part at once: "010" answers 1, and the caller refuses it because
    // text is left over.
    if (text[i] == '0') return i + 1;
    while (i < text.size() && IsDigit(text[i])) ++i;
    return i;
}
}  // namespace

std::optional<int64_t> ParseDecimal(const std::string& text, int64_t min, int64_t max) {
    const std::size_t sign = (!text.empty() && text[0] == '-') ? 1 : 0;
    // The digits must reach the end of the text; npos never equals the size, so a malformed start
    // such as "+5" fails here too.
    if (IntegerPart(text, sign) != text.size()) return std::nullopt;
    // Otherwise "0" and "-0" would be two different JSON keys for the same integer key.
    if (sign == 1 && text == "-0") return std::nullopt;  // one spelling per number
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The form is already checked, so what can still fail here is a number beyond 64 bits.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (v < min || v > max) return std::nullopt;
    return v;
}

// Walks the text once by index. For "-2e3" the integer part ends at 2, the exponent digits run
// from 3 to 4, the end of the text, and the result is -2000.
std::optional<double> ParseDecimalFloat(const std::string& text) {
    std::size_t i = (!text.empty() && text[0] == '-') ? 1 : 0;
    i = IntegerPart(text, i);
    if (i == std::string::npos) return std::nullopt;
    bool fraction_or_exponent = false;
    if (i < text.size() && text[i] == '.') {
        const std::size_t digits = ++i;
        while (i < text.size() && IsDigit(text[i])) ++i;
        // A point needs at least one digit after it, so "1." is refused.
        if (i == digits) return std::nullopt;
        fraction_or_exponent = true;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        const std::size_t digits = i;
        while (i < text.size() && IsDigit(text[i])) ++i;
        if (i == digits) return std::nullopt;
        fraction_or_exponent = true;
    }
    // A plain "5" stops here, which keeps integers and floats apart by their spelling.
    if (i != text.size() || !fraction_or_exponent) return std::nullopt;
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace khost
