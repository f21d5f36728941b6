// The transcript: events kept for tests and printed as they happen.
#include "core/transcript.h"

namespace khost {

void Transcript::Add(nlohmann::json event) {
    if (out_ != nullptr) {
        if (format_ == Format::kJson) {
            *out_ << event.dump() << '\n' << std::flush;
        } else if (format_ == Format::kText) {
            const std::string text = ToText(event);
            if (!text.empty()) *out_ << text << '\n' << std::flush;
        }
    }
    if (keep_) events_.push_back(std::move(event));
}

void Transcript::Note(const std::string& text) {
    if (out_ != nullptr && format_ == Format::kText) *out_ << text << '\n' << std::flush;
}

std::vector<nlohmann::json> Transcript::Named(const std::string& name) const {
    std::vector<nlohmann::json> out;
    for (const auto& e : events_) {
        if (e.value("event", "") == name) out.push_back(e);
    }
    return out;
}

}  // namespace khost
