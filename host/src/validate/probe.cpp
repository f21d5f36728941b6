#include "validate/probe.h"

#include <sstream>

namespace khost::validate {

namespace fs = std::filesystem;
using nlohmann::json;

std::mt19937_64 Stream(const Context& c, const char* name) {
    std::seed_seq seq{c.seed, static_cast<uint64_t>(std::hash<std::string>{}(name))};
    return std::mt19937_64(seq);
}

Folder::Folder(std::mt19937_64& rng) {
    for (;;) {
        path = fs::temp_directory_path() / ("kestrel-validate-" + std::to_string(rng()));
        std::error_code ec;
        if (fs::create_directory(path, ec)) return;
    }
}

Folder::~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
}

fs::path CopyPlugin(const Context& c, const fs::path& folder) {
    fs::create_directories(folder);
    fs::copy_file(c.plugin, folder / c.plugin.filename());
    fs::copy(c.plugin.parent_path() / "res", folder / "res", fs::copy_options::recursive);
    return folder / c.plugin.filename();
}

Probe::Probe(const Context& c, const fs::path& plugin, const fs::path& prefs) {
    HostConfig config;
    config.api_version = c.api_version;
    config.prefs_dir = prefs;
    host = std::make_unique<Host>(config, log);
    session = std::make_unique<Session>(*host, plugin);
}

Probe::~Probe() { session->Finish(); }

void Probe::Lines(const std::string& script) {
    std::istringstream in(script);
    std::string line;
    while (std::getline(in, line)) {
        std::string error;
        const bool ok = session->RunLine(line, error);
        Expect(ok, "session line '" + line + "' failed: " + error);
    }
}

bool Probe::Said(const std::string& text) const {
    for (const auto& e : log.Named("console"))
        if (e["text"] == text) return true;
    return false;
}

DialogObj* Probe::Dialog(int32_t plugin_id) {
    KhDialog* d = host->dialogs().OpenDialogOf(plugin_id);
    return d ? host->dialogs().Find(d) : nullptr;
}

void Probe::Set(int32_t plugin_id, int gadget, int value, bool force) {
    std::string error;
    Expect(host->dialogs().UserSetGadget(host->dialogs().OpenDialogOf(plugin_id), gadget, value, error, force), error);
}

void Probe::Press(int32_t plugin_id, int id) {
    std::string error;
    Expect(host->dialogs().UserCommand(host->dialogs().OpenDialogOf(plugin_id), id, error), error);
}

void Probe::FinishClean(const std::string& where) {
    session->Finish();
    const auto v = log.Named("violation");
    Expect(v.empty(), where + ": " + (v.empty() ? "" : v[0]["what"].get<std::string>() + " (in " +
                                                          v[0]["callback"].get<std::string>() + ")"));
    Expect(host->core().LiveModuleObjects() == 0, where + ": the module still holds host objects after unload");
}

}  // namespace khost::validate
