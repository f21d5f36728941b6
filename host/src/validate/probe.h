// What the validator's checks share: failed expectations, seeded random
// streams, temporary folders, and a probe (one host with the module, driven
// by session lines and read through the host's typed state).
#pragma once

#include "services/host.h"
#include "platform/platform.h"
#include "session/session.h"
#include "validate/check.h"

#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace khost::validate {

// A failed expectation: ends the check as failed, with its details, and
// the round it failed in where the check can rerun one round alone.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
    Failure(const std::string& what, int failed_round) : std::runtime_error(what), round(failed_round) {}
    int round = 0;
};
inline void Expect(bool ok, const std::string& what) {
    if (!ok) throw Failure(what);
}

// A seeded stream of its own for each check.
std::mt19937_64 Stream(const Context& c, const char* name);
inline int Pick(std::mt19937_64& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

// A temporary folder, removed afterwards. It lies in the work root: the
// system's temporary folder, or in a child the folder its parent owns.
struct Folder {
    std::filesystem::path path;
    explicit Folder(std::mt19937_64& rng);
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
};
void SetWorkRoot(const std::filesystem::path& root);

// The plug-in's own files beside its library: res/ and its help files
// (*.pdf). Empty, with the reason, when the library's folder holds no res/
// and so is no plug-in folder.
std::vector<std::filesystem::path> PluginFiles(const Context& c, std::string& why);
// A copy of the plug-in (the library and PluginFiles) in folder; answers the
// copied library. Fails the check when the folder is no plug-in folder.
std::filesystem::path CopyPlugin(const Context& c, const std::filesystem::path& folder);

// A folder name with everything a shell or a careless path join trips on:
// spaces, quotes, shell characters and text outside ASCII.
std::filesystem::path OddFolderName();

// Runs this program again with args (through the emulator that runs this
// one, if any), killed after timeout_ms; several at once from one list.
std::vector<platform::ChildResult> RunHostPrograms(const std::vector<std::vector<std::string>>& runs, int timeout_ms,
                                                   const std::function<void()>& tick = {});
// This program with args as a command (through the emulator, if any).
platform::ChildCommand HostProgram(std::vector<std::string> args);
// Why this program cannot start itself (run under an emulator that is not
// to be found), or empty when it can.
std::string LauncherProblem();
inline platform::ChildResult RunHostProgram(std::vector<std::string> args, int timeout_ms,
                                            const std::function<void()>& tick = {}) {
    return RunHostPrograms({std::move(args)}, timeout_ms, tick).front();
}

// One host with the module, driven by session lines.
struct Probe {
    Transcript log;
    std::unique_ptr<Host> host;
    std::unique_ptr<Session> session;

    Probe(const Context& c, const std::filesystem::path& plugin, const std::filesystem::path& prefs = {});
    ~Probe();
    // Runs script lines; a line that fails fails the check with its reason.
    void Lines(const std::string& script);
    template <class E>
    std::vector<E> Events() const {
        return log.All<E>();
    }
    bool Said(const std::string& console_text) const;
    // The open window of a plug-in id.
    DialogObj* Dialog(int32_t plugin_id);
    // The same, which must be open: when it is not, the check fails at once
    // with "the dialog did not open: " and why (the host's resource error,
    // else the module's last console line).
    DialogObj& OpenDialog(int32_t plugin_id);
    void Set(int32_t plugin_id, int gadget, int value, bool force = true);
    void Press(int32_t plugin_id, int id);
    // Ends the module and fails on anything the host saw broken.
    void FinishClean(const std::string& where);
};

}  // namespace khost::validate
