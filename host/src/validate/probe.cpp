/*
 * Prepares and drives what the validator's checks work on: seeded random streams, temporary
 * folders, copies of the plug-in, child processes of this same program, and a host with the module
 * loaded. Whatever goes wrong ends in Expect, which throws a Failure and so ends the check, while
 * the destructors of Folder and Probe still tidy up. Child processes all take their command from
 * HostProgram, which puts in front the launcher that Launcher works out once per process. A Probe
 * keeps what happened in its log, and the methods read that log both to answer questions and to
 * explain a failure. FinishClean comes last, since it ends the session.
 */
#include "validate/probe.h"

#include "model/events_module.h"
#include "model/events_scene.h"
#include "validate/report.h"

#include <cstdlib>
#include <optional>
#include <sstream>

namespace khost::validate {

namespace fs = std::filesystem;

// Mixes the run's seed with a hash of the name, so each name gets its own stream and a draw added
// to one check does not shift another's numbers. std::hash is implementation-defined, so the same
// seed can give other numbers with another standard library.
std::mt19937_64 Stream(const Context& c, const char* name) {
    std::seed_seq seq{c.seed, static_cast<uint64_t>(std::hash<std::string>{}(name))};
    return std::mt19937_64(seq);
}

namespace {
// A function-local static, built at first use, so it does not depend on the order in which globals
// are initialised. An empty path means that no root was set.
fs::path& WorkRoot() {
    static fs::path root;
    return root;
}
}  // namespace

// Only folders made after this call are affected; a Folder keeps the full path it was made with.
void SetWorkRoot(const fs::path& root) { WorkRoot() = root; }

// Draws a number from the caller's stream for each attempt, so a name that is already taken also
// shifts whatever the check draws next. If it gives up it throws from the constructor, and then
// the destructor does not run.
Folder::Folder(std::mt19937_64& rng) {
    const fs::path root = WorkRoot().empty() ? fs::temp_directory_path() : WorkRoot();
    for (int attempt = 0;; ++attempt) {
        path = root / ("kestrel-validate-" + std::to_string(rng()));
        std::error_code ec;
        // create_directory answers false both for an error and for a folder that already exists.
        // Only a folder made right here is accepted, which matters because the destructor deletes
        // everything under path.
        if (fs::create_directory(path, ec)) return;
        // Attempts 0 to 99 pass and go round again; the failure of attempt 100, the 101st try,
        // throws. Without this limit a root that cannot be written to would loop forever.
        Expect(attempt < 100, "cannot make a temporary folder in " + platform::Utf8(root));
    }
}

Folder::~Folder() {
    // The error_code form keeps remove_all from throwing out of a destructor, possibly while a
    // Failure is already on its way. What cannot be removed is left behind without a word.
    std::error_code ec;
    fs::remove_all(path, ec);
}

std::vector<fs::path> PluginFiles(const Context& c, std::string& why) {
    const fs::path folder = c.plugin.parent_path();
    std::error_code ec;
    if (!fs::is_directory(folder / "res", ec)) {
        why = "no plug-in folder: " + platform::Utf8(folder) + " holds no res/ beside the library";
        return {};
    }
    // res/ always goes in first, so an empty result can only mean that the folder was refused and
    // why was set.
    std::vector<fs::path> files = {folder / "res"};
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.is_regular_file(ec) && entry.path().extension() == ".pdf") files.push_back(entry.path());
    return files;
}

fs::path CopyPlugin(const Context& c, const fs::path& folder) {
    std::string why;
    // why is filled in by this call, so the call has to come before the Expect that reads it.
    const auto files = PluginFiles(c, why);
    Expect(!files.empty(), why);
    fs::create_directories(folder);
    // copy_file without options refuses to overwrite and throws, so folder must not already hold a
    // library of this name.
    fs::copy_file(c.plugin, folder / c.plugin.filename());
    for (const fs::path& f : files) fs::copy(f, folder / f.filename(), fs::copy_options::recursive);
    return folder / c.plugin.filename();
}

// A folder name with everything a shell or a careless path join trips on:
// spaces, quotes, shell characters and text outside ASCII (Windows forbids
// some of them in names).
fs::path OddFolderName() {
#ifdef _WIN32
    return fs::path(u8"Plug-ins it's $HOME $(x) & ; ^ % ! [a] {b} \u00dcn\u00efc\u00f8d\u00e9 \u30c6\u30b9\u30c8 \u2603");
#else
    // No '/' is in the name, so it stays one path component. The backslash is an ordinary
    // character here but a separator on Windows, whose variant leaves it out.
    return fs::path(u8"Plug-ins it's \"quoted\" $HOME $(x) `y` & ; | * ? < > \\ [a] {b} "
                    u8"\u00dcn\u00efc\u00f8d\u00e9 \u30c6\u30b9\u30c8 \u2603");
#endif
}

namespace {

// Read by Launcher and LauncherProblem, and set by Launcher when it finds an emulator, so that
// child processes inherit the answer instead of searching again.
constexpr const char* kLauncherVariable = "KESTREL_VALIDATE_LAUNCHER";

// Splits at white space only and knows no quoting: 'a "b c"' gives the three words a, "b and c".
std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

#ifdef KESTREL_BUILD_EMULATOR
// A program on PATH by its name (or the path given, when it has a folder).
std::optional<fs::path> OnPath(const std::string& name) {
    std::error_code ec;
    auto runnable = [&](const fs::path& p) {
        return fs::is_regular_file(p, ec) && (fs::status(p, ec).permissions() & fs::perms::others_exec) != fs::perms::none;
    };
    // A name with a slash is a path already and is not looked up on PATH, as in a shell.
    if (name.find('/') != std::string::npos) return runnable(name) ? std::optional<fs::path>(name) : std::nullopt;
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    // The first folder that has the program wins. Empty entries are passed over, and an unset PATH
    // gives no folders at all.
    for (std::string folder; std::getline(folders, folder, ':');)
        if (!folder.empty() && runnable(fs::path(folder) / name)) return fs::path(folder) / name;
    return std::nullopt;
}
#endif

// Why the launcher's words cannot start this program ("" when they can): it
// is asked for the program's version, which must come back.
std::string LauncherFails(const std::vector<std::string>& prefix, const std::string& given) {
    const std::string named = std::string(kLauncherVariable) + "='" + Printable(given) + "'";
    const std::string advice = "; unset it, or set it to the command that runs this build's programs (an "
                               "emulator's, such as 'qemu-aarch64 -L /' for the arm64 build)";
    // Reached when the variable holds nothing but blanks: it counts as set, yet Words finds no
    // word in it. The code below needs prefix.front().
    if (prefix.empty()) return named + " names no program" + advice;
    std::vector<std::string> args(prefix.begin() + 1, prefix.end());
    args.push_back(platform::Utf8(platform::ExecutablePath()));
    args.push_back("--version");
    // The limit of 60000 ms is spelled out as "60 s" in the message below, so change both
    // together.
    const platform::ChildResult r = platform::RunChild(prefix.front(), args, 60000);
    std::string command;
    for (const std::string& w : prefix) command += w + " ";
    command += "kestrel-host --version";
    if (!r.started)
        return named + " cannot start this kestrel-host, which each check's process needs: " +
               Printable(prefix.front()) + " could not be started" + advice;
    // Exit status 0 is not enough: a launcher such as 'true' succeeds without ever starting this
    // program. The output must also begin with "kestrel-host "; rfind from position 0 tests just
    // that prefix.
    if (!r.crashed && !r.timed_out && r.exit_code == 0 && r.output.rfind("kestrel-host ", 0) == 0) return {};
    const std::string what = r.timed_out ? "did not end within 60 s"
                             : r.crashed ? "ended with " + r.crash
                                         : "exited with status " + std::to_string(r.exit_code);
    // Standard error is preferred, as it more likely holds the reason. The text is cut to 200
    // bytes, and the message then shows only its first line.
    const std::string said = (r.errors.empty() ? r.output : r.errors).substr(0, 200);
    return named + " cannot start this kestrel-host, which each check's process needs: '" + Printable(command) +
           "' " + what + (said.empty() ? "" : " (\"" + Printable(said.substr(0, said.find('\n'))) + "\")") +
           advice;
}

// How this program starts itself: KESTREL_VALIDATE_LAUNCHER's words, else
// directly. A cross build's program run by hand under user-mode emulation
// (qemu-aarch64 without binfmt) cannot exec its own file, so there, once,
// it looks for the emulator its build's tests use on PATH and names it in
// that variable for the processes it starts; problem says what to set when
// there is none.
struct Launch {
    // Program first, then its arguments; empty means that this program is started directly.
    std::vector<std::string> prefix;
    std::string problem;
};

const Launch& Launcher() {
    // The lambda runs once, at the first call, and later calls get the same object. A change of
    // the variable after that has no effect on the prefix.
    static const Launch launch = [] {
        Launch l;
        // An empty variable counts as unset. A value that is given is taken over untested here;
        // LauncherProblem tries it out.
        if (const char* given = std::getenv(kLauncherVariable); given && *given) {
            l.prefix = Words(given);
            return l;
        }
#ifdef KESTREL_BUILD_EMULATOR
        // A direct start is tried first, so a machine that can run the program by itself ends up
        // with no prefix even in a build that names an emulator.
        const platform::ChildResult direct = platform::RunChild(platform::ExecutablePath(), {"--version"}, 30000);
        if (direct.started && !direct.crashed && !direct.timed_out && direct.exit_code == 0) return l;
        std::vector<std::string> emulator = Words(KESTREL_BUILD_EMULATOR);
        if (const auto found = emulator.empty() ? std::nullopt : OnPath(emulator.front())) {
            emulator.front() = platform::Utf8(*found);
            std::string text;
            // Joined with single blanks, the form that Words splits again in the child. With
            // "qemu-aarch64 -L /" found in /usr/bin, the variable becomes "/usr/bin/qemu-aarch64
            // -L /".
            for (const std::string& w : emulator) text += (text.empty() ? "" : " ") + w;
            platform::SetEnvironment(kLauncherVariable, text);
            l.prefix = emulator;
            return l;
        }
        l.problem = "this kestrel-host cannot start itself, which each check's process needs: it runs under an "
                    "emulator the machine does not start by itself (no binfmt entry), and " +
                    (emulator.empty() ? std::string("its build names none") : emulator.front() + " is not on PATH") +
                    "; set " + kLauncherVariable + " to the emulator's command, e.g. " + kLauncherVariable + "='" +
                    KESTREL_BUILD_EMULATOR + "'";
#endif
        return l;
    }();
    return launch;
}

}  // namespace

std::string LauncherProblem() {
    // This call must come before the getenv below: Launcher may set the variable itself, and an
    // emulator it found is then tested just like one the user gave.
    if (!Launcher().problem.empty()) return Launcher().problem;
    const char* given = std::getenv(kLauncherVariable);
    return given && *given ? LauncherFails(Launcher().prefix, given) : std::string();
}

// Without a launcher the command is this program with args. With the prefix {qemu, -L, /} and args
// {validate}, the program becomes qemu and its arguments -L, /, this program's path, validate.
platform::ChildCommand HostProgram(std::vector<std::string> args) {
    const std::vector<std::string>& prefix = Launcher().prefix;
    platform::ChildCommand c;
    c.program = platform::ExecutablePath();
    c.args = std::move(args);
    if (!prefix.empty()) {
        // Both inserts go to the front, so the path goes in first and the launcher's own options
        // then land ahead of it. Swapped, the launcher would take the program's path before its
        // options.
        c.args.insert(c.args.begin(), platform::Utf8(c.program));
        c.args.insert(c.args.begin(), prefix.begin() + 1, prefix.end());
        c.program = prefix.front();
    }
    return c;
}

// RunHostProgram takes the front of what this returns, so a list with one run must give a result.
std::vector<platform::ChildResult> RunHostPrograms(const std::vector<std::vector<std::string>>& runs, int timeout_ms,
                                                   const std::function<void()>& tick) {
    std::vector<platform::ChildCommand> commands;
    for (const auto& args : runs) commands.push_back(HostProgram(args));
    return platform::RunChildren(commands, timeout_ms, tick);
}

// Loads the module into a fresh host. If either step throws, the destructor does not run, so there
// session is never null.
Probe::Probe(const Context& c, const fs::path& plugin, const fs::path& prefs) {
    HostConfig config;
    config.api_version = c.api_version;
    config.prefs_dir = prefs;
    host = std::make_unique<Host>(config, log);
    session = std::make_unique<Session>(*host, plugin);
}

// Ends the session while host and log still exist, also when a check is thrown out of half-way.
// After FinishClean this is the second call, so Finish has to put up with being repeated.
Probe::~Probe() { session->Finish(); }

namespace {

// Why no dialog is open, from what the host and the module said.
std::string NoDialog(const Transcript& log) {
    // Of each kind only the latest entry is quoted, as the one nearest to the failed opening. When
    // both kinds exist they are joined by "; ", resource error first.
    const auto errors = log.All<event::ResourceError>();
    const auto said = log.All<event::Console>();
    std::string why = "the dialog did not open: ";
    if (!errors.empty()) why += errors.back().text;
    if (!said.empty()) why += (errors.empty() ? "" : "; ") + std::string("the module said \"") + said.back().text + "\"";
    if (said.empty() && errors.empty()) why += "the check's record holds neither a resource error nor a console line";
    return why;
}

}  // namespace

// Runs the lines in order and stops at the first that fails, since Expect throws; what earlier
// lines did to the session stays done.
void Probe::Lines(const std::string& script) {
    std::istringstream in(script);
    std::string line;
    while (std::getline(in, line)) {
        std::string error;
        const bool ok = session->RunLine(line, error);
        // A line that needs a dialog that never opened says why it did not.
        const bool no_dialog = !ok && error.find("dialog is not open") != std::string::npos;
        Expect(ok, (no_dialog ? NoDialog(log) + "; " : std::string()) + "session line '" + line + "' failed: " + error);
    }
}

// Compares whole console texts, not parts of them: a line "ready." does not count for "ready".
bool Probe::Said(const std::string& text) const {
    for (const auto& e : log.All<event::Console>())
        if (e.text == text) return true;
    return false;
}

// Null when the plug-in has no open dialog. Use OpenDialog where a missing dialog should fail the
// check.
DialogObj* Probe::Dialog(int32_t plugin_id) {
    KhDialog* d = host->dialogs().OpenDialogOf(plugin_id);
    return d ? host->dialogs().Find(d) : nullptr;
}


DialogObj& Probe::OpenDialog(int32_t plugin_id) {
    DialogObj* d = Dialog(plugin_id);
    Expect(d != nullptr, NoDialog(log));
    return *d;
}

void Probe::Set(int32_t plugin_id, int gadget, int value, bool force) {
    std::string error;
    // The call is tried first and the dialog looked up only after a failure. A missing dialog is
    // then reported with its cause, before the plain error; the second Expect always throws. The
    // comma keeps both under the if.
    if (!host->dialogs().UserSetGadget(host->dialogs().OpenDialogOf(plugin_id), gadget, value, error, force))
        Expect(Dialog(plugin_id) != nullptr, NoDialog(log)), Expect(false, error);
}

void Probe::Press(int32_t plugin_id, int id) {
    std::string error;
    if (!host->dialogs().UserCommand(host->dialogs().OpenDialogOf(plugin_id), id, error))
        Expect(Dialog(plugin_id) != nullptr, NoDialog(log)), Expect(false, error);
}

void Probe::FinishClean(const std::string& where) {
    // Must come first: unloading can itself cause violations, and the count of live objects below
    // speaks of the time after unload.
    session->Finish();
    const auto v = log.All<event::Violation>();
    // The message is built even when nothing is wrong, because arguments are evaluated before the
    // call. Hence the second test for empty, without which v[0] would read past the end.
    Expect(v.empty(), where + ": " + (v.empty() ? "" : v[0].what + " (in " + v[0].callback + ")"));
    // The count also holds what a transcript that keeps nothing saw.
    const std::size_t count = host->core().ViolationCount();
    Expect(count == 0, where + ": " + std::to_string(count) + (count == 1 ? " violation" : " violations") +
                           " of the contract, the first: " + host->core().FirstViolation());
    // Checked last, so a recorded violation, which says more about the cause, is reported ahead of
    // objects left over.
    Expect(host->core().LiveModuleObjects() == 0, where + ": the module still holds host objects after unload");
}

}  // namespace khost::validate
