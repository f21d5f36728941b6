// The transcript: events written as they happen, kept when asked.
#include "core/transcript.h"

#include "io/readable_transcript.h"

namespace khost {

using nlohmann::json;

namespace {

// The length of the well-formed sequence at text[i], or the length of its
// maximal invalid subpart as a negative number (at least one byte).
int SequenceAt(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    int length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // no overlong forms
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return -1;
    }
    for (int k = 1; k < length; ++k) {
        if (i + static_cast<std::size_t>(k) >= text.size()) return -k;
        const unsigned char c = byte(i + static_cast<std::size_t>(k));
        const unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
        if (c < lo || c > hi) return -k;
    }
    return length;
}

// Replaces invalid text everywhere in an event, keys included.
void MakeUtf8(json& j) {
    if (j.is_string()) {
        auto& s = j.get_ref<std::string&>();
        if (!IsUtf8(s)) s = ToUtf8(s);
    } else if (j.is_array()) {
        for (json& element : j) MakeUtf8(element);
    } else if (j.is_object()) {
        bool keys_valid = true;
        for (auto it = j.begin(); it != j.end(); ++it) {
            keys_valid = keys_valid && IsUtf8(it.key());
            MakeUtf8(it.value());
        }
        if (!keys_valid) {
            json fixed = json::object();
            for (auto it = j.begin(); it != j.end(); ++it) fixed[ToUtf8(it.key())] = std::move(it.value());
            j = std::move(fixed);
        }
    }
}

}  // namespace

bool IsUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const int n = SequenceAt(text, i);
        if (n < 0) return false;
        i += static_cast<std::size_t>(n);
    }
    return true;
}

std::string ToUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const int n = SequenceAt(text, i);
        if (n > 0) {
            out.append(text, i, static_cast<std::size_t>(n));
            i += static_cast<std::size_t>(n);
        } else {
            out += "\xEF\xBF\xBD";
            i += static_cast<std::size_t>(-n);
        }
    }
    return out;
}

namespace {
// The readable form of an event whose text is UTF-8; an event the readable
// form does not expect is shown as it is.
std::string TextOf(const json& event) {
    try {
        return ReadableText(event);
    } catch (const std::exception&) {
        return event.dump(-1, ' ', false, json::error_handler_t::replace);
    }
}
}  // namespace

void Transcript::Add(json event) {
    MakeUtf8(event);
    std::lock_guard<std::mutex> lock(mutex_);
    if (out_ != nullptr) {
        if (format_ == Format::kJson) {
            *out_ << event.dump(-1, ' ', false, json::error_handler_t::replace) << '\n' << std::flush;
        } else if (format_ == Format::kText) {
            const std::string text = TextOf(event);
            if (!text.empty()) *out_ << text << '\n' << std::flush;
        }
    }
    if (keep_) events_.push_back(std::move(event));
}

void Transcript::Note(const json& event) {
    if (!Readable()) return;
    json e = event;
    MakeUtf8(e);
    Note(TextOf(e));
}

void Transcript::Note(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (out_ != nullptr && format_ == Format::kText) *out_ << ToUtf8(text) << '\n' << std::flush;
}

std::vector<json> Transcript::Named(const std::string& name) const {
    std::vector<json> out;
    for (const auto& e : events_) {
        if (e.value("event", "") == name) out.push_back(e);
    }
    return out;
}

}  // namespace khost
