// Test harness: runs the real plug-in library in the stand-in host, once per
// deliverable variant.
#pragma once

#include "model/events_module.h"
#include "services/host.h"
#include "io/event_json.h"
#include "io/json_values.h"
#include "io/scene_codec.h"
#include "session/session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ktest {

namespace event = khost::event;

struct Variant {
    std::string name;               // "kestrel" or "KestrelR2025"
    std::filesystem::path library;  // the built library beside its res/
    int32_t api = 0;                // the host API version it is built for
};

std::vector<Variant> Variants();

// The product's totals, as the host's statement of Kestrel (its facts) has
// them: the gadgets that take input, the switches, and the options stored.
std::size_t InputGadgetCount();
std::size_t SwitchCount();
std::size_t StoredKeyCount();
// The preference keys of the choices.
std::vector<int32_t> ChoiceKeys();

// A container's value under key, if it holds one.
inline std::optional<khost::Value> At(const khost::ContainerData& data, int32_t key) {
    const khost::Value* v = data.Find(key);
    return v ? std::optional<khost::Value>(*v) : std::nullopt;
}
inline void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }
std::string VariantName(const testing::TestParamInfo<Variant>& info);

// A folder of its own for one test, removed afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The library's folder as the host passes it to the module: absolute, UTF-8,
// in the platform's own separators.
std::string FolderText(const std::filesystem::path& library);

// A copy of a variant's plug-in folder (library, res/, Kestrel.pdf) that a
// test may damage; returns the copied library.
std::filesystem::path CopyPlugin(const Variant& v, const std::filesystem::path& into, bool with_resources = true);

// One host with one module, driven line by line.
class HostRun {
public:
    explicit HostRun(std::filesystem::path library, khost::HostConfig config = {});
    ~HostRun();

    // Runs script lines; a failing line fails the test and stops.
    void Lines(const std::string& script);
    // Runs one line and answers whether it worked.
    bool Line(const std::string& line, std::string* error = nullptr);

    khost::Host& host() { return *host_; }
    khost::Session& session() { return *session_; }
    khost::Transcript& log() { return transcript_; }
    // The kept events of one kind, in order.
    template <class E>
    std::vector<E> Events() const {
        return transcript_.All<E>();
    }
    // Console texts in order.
    std::vector<std::string> Console() const;
    // Ends the module (if running) and answers the violations seen overall.
    std::vector<khost::event::Violation> FinishAndViolations();

private:
    khost::Transcript transcript_;
    std::unique_ptr<khost::Host> host_;
    std::unique_ptr<khost::Session> session_;
};

// A fixture parameterised over both variants.
class EachVariant : public testing::TestWithParam<Variant> {
protected:
    khost::HostConfig Config() const {
        khost::HostConfig c;
        c.api_version = GetParam().api;
        return c;
    }
    // The same, keeping preference containers in a folder between hosts.
    khost::HostConfig ConfigWithPrefs(const std::filesystem::path& folder) const {
        khost::HostConfig c = Config();
        c.prefs_dir = folder;
        return c;
    }
};

}  // namespace ktest
