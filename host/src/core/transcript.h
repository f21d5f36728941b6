// The record of what the plug-in did: one event per thing that happened,
// kept in memory for tests and printed as it happens, as JSON lines or as
// readable text.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace khost {

class Transcript {
public:
    enum class Format { kText, kJson, kNone };

    void SetOutput(std::ostream* out, Format format) {
        out_ = out;
        format_ = format;
    }
    // Adds one event; event["event"] names it.
    void Add(nlohmann::json event);
    const std::vector<nlohmann::json>& Events() const { return events_; }
    void Clear() { events_.clear(); }
    // Keeping events in memory can be switched off (benchmarks).
    void SetKeep(bool keep) { keep_ = keep; }
    // False when events go nowhere: the host then skips building costly ones.
    bool Enabled() const { return keep_ || (out_ != nullptr && format_ != Format::kNone); }
    // Adds text in the readable form only (reports for people).
    void Note(const std::string& text);
    // An event for the readable form only (what the user did): the JSON form
    // keeps its events as they are.
    void Note(const nlohmann::json& event) {
        if (Readable()) Note(ToText(event));
    }
    bool Readable() const { return out_ != nullptr && format_ == Format::kText; }

    // Events named name, in order.
    std::vector<nlohmann::json> Named(const std::string& name) const;
    std::size_t Count(const std::string& name) const { return Named(name).size(); }

    static std::string ToText(const nlohmann::json& event);

private:
    std::vector<nlohmann::json> events_;
    std::ostream* out_ = nullptr;
    Format format_ = Format::kNone;
    bool keep_ = true;
};

}  // namespace khost
