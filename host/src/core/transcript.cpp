// The transcript: events written as they happen, kept when asked.
#include "core/transcript.h"

#include "io/event_json.h"
#include "io/readable_transcript.h"

#include <algorithm>
#include <tuple>

namespace khost {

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

// The line an event is written as; never throws (the readable form of an
// event it cannot make is its JSON form).
std::string LineOf(const Event& event, Transcript::Format format) {
    try {
        if (format == Transcript::Format::kText) return ReadableText(event);
    } catch (const std::exception&) {
    }
    try {
        return EventToJson(event).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception&) {
        return std::string("{\"event\":\"") + EventName(event) + "\"}";
    }
}

}  // namespace

Transcript::Transcript() = default;
Transcript::~Transcript() = default;

void Transcript::Clear() { events_.clear(); }

template <class E>
void Transcript::Add(E event) {
    Put(Event(std::move(event)));
}

template <class E>
std::vector<E> Transcript::All() const {
    std::vector<E> out;
    for (const Event& e : events_)
        if (const E* record = std::get_if<E>(&e)) out.push_back(*record);
    return out;
}

template <class E>
std::size_t Transcript::Count() const {
    return static_cast<std::size_t>(
        std::count_if(events_.begin(), events_.end(), [](const Event& e) { return std::holds_alternative<E>(e); }));
}

namespace {

// Add, All and Count for every kind of event, and Add for an Event: their
// callers see only the kinds they use, so the definitions are made here,
// once for each kind the variant lists.
template <class... E>
constexpr auto EveryKind(std::variant<E...>*) {
    return std::tuple{&Transcript::Add<Event>, std::tuple{&Transcript::Add<E>, &Transcript::All<E>,
                                                          &Transcript::Count<E>}...};
}

}  // namespace

// External, so that the compiler keeps it and with it every definition.
extern const decltype(EveryKind(static_cast<Event::Kinds*>(nullptr))) kTranscriptKinds;
const decltype(EveryKind(static_cast<Event::Kinds*>(nullptr))) kTranscriptKinds =
    EveryKind(static_cast<Event::Kinds*>(nullptr));

void Transcript::Put(Event event) {
    ForEachText(event, [](std::string& text) {
        if (!IsUtf8(text)) text = ToUtf8(text);
    });
    std::lock_guard<std::mutex> lock(mutex_);
    if (out_ != nullptr && format_ != Format::kNone) {
        const std::string line = LineOf(event, format_);
        if (!line.empty()) *out_ << line << '\n' << std::flush;
    }
    if (keep_) events_.push_back(std::move(event));
}

void Transcript::Note(const event::User& action) {
    if (!Readable()) return;
    std::string text;
    try {
        text = ReadableText(action);
    } catch (const std::exception&) {
        return;
    }
    Note(text);
}

void Transcript::Note(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (out_ != nullptr && format_ == Format::kText) *out_ << ToUtf8(text) << '\n' << std::flush;
}

}  // namespace khost
