// kestrel-host: the stand-in host application. Loads a plug-in module and
// runs a session script against it (or the built-in demo session).
#include "core/config.h"
#include "core/module_watch.h"
#include "io/files.h"
#include "io/scene_codec.h"
#include "kestrel/kestrel_checks.h"
#include "kestrel/kestrel_vocabulary.h"
#include "platform/platform.h"
#include "session/session.h"
#include "usage.h"
#include "validate/command_line.h"
#include "window/window.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The plug-in beside this program, in a build tree or an installed plug-ins
// folder: the kestrel build, or KestrelR2025 where only that one is built.
fs::path DefaultPlugin() {
    const fs::path exe_dir = khost::platform::ExecutablePath().parent_path();
    for (const char* variant : {"kestrel", "KestrelR2025"}) {
        const fs::path name = fs::path(variant) / (std::string(variant) + KESTREL_PLUGIN_SUFFIX);
        for (const fs::path& candidate : {exe_dir / "plugins" / name, exe_dir.parent_path() / "plugins" / name,
                                          exe_dir / name, exe_dir.parent_path() / name}) {
            std::error_code ec;
            if (fs::is_regular_file(candidate, ec)) return candidate;
        }
    }
    return exe_dir.parent_path() / "plugins" / "kestrel" / ("kestrel" KESTREL_PLUGIN_SUFFIX);
}

// An error of the command line: what is wrong, then what to do next.
int Fail(const std::string& what, const std::string& next) {
    std::cerr << "kestrel-host: " << what << "\n  " << next << "\n";
    return 2;
}

// The exit status when standard output could not take what the program
// wrote (a full disk, a closed pipe): what was written there is incomplete.
constexpr int kOutputLost = 4;

// What the program wrote to standard output must have reached it: a
// transcript or report lost to a full disk is an error, never a success.
int OutputWritten(int rc, const char* what) {
    std::cout.flush();
    if (std::cout) return rc;
    std::cerr << "kestrel-host: " << what
              << " could not be written to standard output (a full disk, or output that was closed); what it "
                 "holds is incomplete.\n";
    return kOutputLost;
}

// The exit status of a session whose module broke the contract; a module
// that crashes the host is the plainest break of it.
constexpr int kBrokenModule = 3;

// A crash of the module's (while it was being loaded, in a call, in a
// thread it left behind) is said on standard error, naming the module and
// what it was doing, and ends the program with the status for a broken
// module instead of a signal. Runs inside the crash handler: no allocation.
int ReportModuleCrash(const khost::platform::Crash& crash, char* report, std::size_t size) {
    static constexpr char kHead[] = "kestrel-host: ";
    constexpr std::size_t kHeadLength = sizeof kHead - 1;
    if (size < kHeadLength + 2) return 0;
    std::memcpy(report, kHead, kHeadLength);
    const std::size_t n = khost::ModuleWatch::DescribeCrash(crash, report + kHeadLength, size - kHeadLength - 1);
    if (n == 0) return 0;
    report[kHeadLength + n] = '\n';
    return kBrokenModule;
}

// The plug-in a session will load, tried once before the session starts so
// a bad one is named as the option it came from.
bool CheckPlugin(const fs::path& plugin, bool given, std::string& error) {
    khost::Transcript quiet;
    quiet.SetKeep(false);
    khost::Core probe({}, quiet);
    if (!probe.Load(plugin, error)) {
        error = (given ? "--plugin: " : "no usable plug-in beside this program: ") + error;
        return false;
    }
    probe.Unload();
    return true;
}

// Whether file can be written (made, or opened to be replaced); the reason
// when not. Makes it when missing: it is written soon after anyway.
bool Writable(const fs::path& file, std::string& why) {
    std::error_code ec;
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    if (fs::is_directory(file, ec)) {
        why = "'" + khost::platform::Utf8(file) + "' is a folder";
    } else if (!fs::is_directory(folder, ec)) {
        why = "cannot write '" + khost::platform::Utf8(file) + "': there is no folder '" + khost::platform::Utf8(folder) + "'";
    } else if (!std::ofstream(file, std::ios::binary | std::ios::app)) {
        why = "cannot write '" + khost::platform::Utf8(file) + "': permission denied or a read-only folder";
    } else {
        return true;
    }
    return false;
}

// Everything the command line can say: the session's options, and the
// validate and window sub-commands with theirs.
struct CommandLine {
    CLI::App app{"kestrel-host: the stand-in host for the Kestrel plug-in"};
    std::vector<std::string> words;  // as UTF-8 (on Windows read from the UTF-16 command line)
    std::string plugin;
    std::string prefs;
    int32_t api_version = khost::kHostApiVersion;
    bool json_lines = false;
    bool launch = false;
    bool demo_script = false;
    std::string script;

    CLI::App* validate = nullptr;
    khost::validate::Options check;
    std::string check_plugin;

    CLI::App* window = nullptr;
    khost::window::Options view;
    // The window's paths are read as UTF-8 words and converted after the
    // parse: a path option would take them in the narrow code page.
    std::string view_plugin, view_prefs, view_document, view_record, view_transcript;
};

void DefineSession(CommandLine& c) {
    CLI::App& app = c.app;
    // Options start with '-' on every platform: a script path such as
    // /tmp/a.session is a path on Windows too.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version",
                         "kestrel-host " KESTREL_HOST_VERSION " (contract version " + std::to_string(KH_ABI_VERSION) +
                             "; reports host API " + std::to_string(khost::kHostApiVersion) +
                             " unless --api-version says otherwise)",
                         "print the host's version and the contract version");
    app.add_flag("--demo-script", c.demo_script, "print the built-in demo session, to start a script of your own from");
    app.add_option("--plugin", c.plugin, "plug-in library to load (default: the kestrel build beside this program)")
        ->type_name("FILE");
    app.add_option("--prefs", c.prefs, "folder where the host keeps preference containers between runs")
        ->type_name("DIR");
    app.add_option("--api-version", c.api_version,
                   "host API version to report (default " + std::to_string(khost::kHostApiVersion) + ")")
        ->type_name("N")
        ->check(khost::validate::DecimalIn(INT32_MIN, INT32_MAX));
    app.add_flag("--json", c.json_lines, "print the transcript as JSON lines");
    app.add_flag("--launch", c.launch, "really open files with the default application");
    app.add_option("SCRIPT", c.script, "session script file, or - for standard input (default: the demo session)")
        ->type_name("");
}

void DefineWindow(CommandLine& c) {
    CLI::App* window = c.app.add_subcommand("window", "open the plug-in's dialog in a desktop window, to work by hand");
    window->add_option("--plugin", c.view_plugin, "plug-in library to load (default: as for a session)")
        ->type_name("FILE");
    window->add_option("--prefs", c.view_prefs, "folder where the host keeps preference containers between runs")
        ->type_name("DIR");
    window->add_option("--document", c.view_document, "scene file to open (default: the default scene)")
        ->type_name("FILE");
    window->add_option("--record", c.view_record, "write the session lines the clicks amount to into this file")
        ->type_name("FILE");
    window->add_option("--transcript", c.view_transcript, "write the transcript into this file (default: standard output)")
        ->type_name("FILE");
    window->add_flag("--json", c.view.json, "the transcript as JSON lines");
    window->add_flag("--launch", c.view.launch, "really open files with the default application");
    c.window = window;
}

// Defines and parses the command line; an exit status when the program ends
// here (help, the version, a usage error).
std::optional<int> Parse(CommandLine& c, int argc, char** argv) {
    DefineSession(c);
    c.validate = khost::validate::AddCommand(c.app, c.check, c.check_plugin);
    DefineWindow(c);
    khost::usage::Apply(c.app);
    c.words = khost::platform::Arguments(argc, argv);
    try {
        std::vector<const char*> utf8_argv;
        for (const std::string& w : c.words) utf8_argv.push_back(w.c_str());
        c.app.parse(static_cast<int>(utf8_argv.size()), utf8_argv.data());
    } catch (const CLI::CallForHelp& e) {
        return OutputWritten(c.app.exit(e), "the help");
    } catch (const CLI::CallForVersion& e) {
        return OutputWritten(c.app.exit(e), "the version");
    } catch (const CLI::ParseError& e) {
        std::string next;
        const std::string what = khost::usage::Explain(e, c.app, next);
        return Fail(what, next);
    }
    return std::nullopt;
}

// --demo-script: prints the demo and does nothing else; a word beside it
// would be ignored, so it is refused.
int PrintDemoScript(const CommandLine& c) {
    // The word named is the first beside it (it may be given twice).
    if (c.words.size() > 2) {
        const auto extra = std::find_if(c.words.begin() + 1, c.words.end(),
                                        [](const std::string& w) { return w != "--demo-script"; });
        return Fail("--demo-script takes nothing more, but was given '" +
                        (extra == c.words.end() ? std::string("--demo-script") : *extra) + "'.",
                    "Run 'kestrel-host --demo-script' alone; it prints the built-in demo session.");
    }
    std::cout << khost::kestrel::DemoScript();
    return OutputWritten(0, "the demo session");
}

int Validate(CommandLine& c) {
    if (std::string error; !khost::validate::Finish(*c.validate, c.check, c.check_plugin, error))
        return Fail("validate: " + error + ".", "Run 'kestrel-host validate --help' to see its options.");
    c.check.plugin = c.check_plugin.empty() ? DefaultPlugin() : khost::platform::PathFromUtf8(c.check_plugin);
    return OutputWritten(khost::validate::Run(c.check, khost::validate::KestrelProfile()), "the validator's report");
}

// What a session and the window both start from: a preference folder that
// is a folder, and a plug-in that loads (library: the one to load). An empty
// --prefs names no folder: stores would answer "stored" and keep nothing.
int CheckStart(bool prefs_given, const std::string& prefs_option, const std::string& plugin_option, fs::path& library) {
    std::error_code ec;
    const fs::path folder = khost::platform::PathFromUtf8(prefs_option);
    if (prefs_given && prefs_option.empty())
        return Fail("--prefs: an empty path names no folder.",
                    "Give the folder where preferences are kept (it is made when missing), or leave --prefs out "
                    "to keep them in memory only.");
    // A link that names nothing would be taken for a folder to make, and
    // every store refused.
    if (!prefs_option.empty() && fs::is_symlink(fs::symlink_status(folder, ec)) && !fs::exists(folder, ec))
        return Fail("--prefs: '" + prefs_option + "' is a symbolic link to '" +
                        khost::platform::Utf8(fs::read_symlink(folder, ec)) + "', which is not there.",
                    "Make the folder it names, or give the folder itself.");
    if (!prefs_option.empty() && fs::exists(folder, ec) && !fs::is_directory(folder, ec))
        return Fail("--prefs: '" + prefs_option + "' is not a folder.",
                    "Give the folder where preferences are kept (it is made when missing).");
    library = plugin_option.empty() ? DefaultPlugin() : khost::platform::PathFromUtf8(plugin_option);
    std::string error;
    if (!CheckPlugin(library, !plugin_option.empty(), error))
        return Fail(error, "Give the plug-in library with --plugin FILE (a build puts it in plugins/kestrel/).");
    return 0;
}

int OpenWindow(CommandLine& c) {
    khost::window::Options& view = c.view;
    for (const auto& [word, path] : {std::pair{&c.view_prefs, &view.prefs}, std::pair{&c.view_document, &view.document},
                                     std::pair{&c.view_record, &view.record},
                                     std::pair{&c.view_transcript, &view.transcript}})
        if (!word->empty()) *path = khost::platform::PathFromUtf8(*word);
    if (const int rc = CheckStart(c.window->count("--prefs") > 0, c.view_prefs, c.view_plugin, view.plugin); rc != 0)
        return rc;
    // The files the window reads and writes, checked before it opens: a
    // window has no script lines to name.
    std::string error;
    if (!view.document.empty() && !khost::LoadSceneFile(view.document, error))
        return Fail("--document: " + error + ".", "Give a scene file (examples/scene.json shows the form).");
    for (const auto& [option, file] : {std::pair{"--record", &view.record}, std::pair{"--transcript", &view.transcript}})
        if (!file->empty() && !Writable(*file, error))
            return Fail(std::string(option) + ": " + error + ".", "Give a file in a folder that exists and can be written.");
    return OutputWritten(khost::window::Run(view), "the transcript");
}

// The session's script: the demo, standard input or a file (read into
// file); null with the exit status when it cannot be read.
std::istream* OpenScript(const CommandLine& c, std::istringstream& demo, std::istringstream& file, int& rc) {
    const char* const script_next =
        "Give a session file, - for standard input, or no script for the built-in demo "
        "(kestrel-host --demo-script prints it).";
    // An empty word is no script; running the demo in its place would hide
    // a script path that came out empty.
    if (c.app.count("SCRIPT") > 0 && c.script.empty()) {
        rc = Fail("the session script is an empty word ('').", script_next);
        return nullptr;
    }
    if (c.script.empty()) return &demo;
    if (c.script == "-") return &std::cin;
    // Read as every file is: a regular file only (a folder is no script, and
    // a FIFO is never waited on), up to the size limit.
    std::string error;
    const auto text = khost::ReadTextFile(khost::platform::PathFromUtf8(c.script), error);
    if (!text) {
        rc = Fail("cannot read the session script: " + error + ".", script_next);
        return nullptr;
    }
    file.str(std::move(*text));
    return &file;
}

int RunSession(const CommandLine& c) {
    // Streamed: the program keeps no event, so a long session runs in
    // constant memory.
    khost::Transcript transcript;
    transcript.SetOutput(&std::cout, c.json_lines ? khost::Transcript::Format::kJson : khost::Transcript::Format::kText);
    transcript.SetKeep(false);
    khost::HostConfig config;
    config.api_version = c.api_version;
    config.prefs_dir = khost::platform::PathFromUtf8(c.prefs);
    config.launch_files = c.launch;
    fs::path library;
    if (const int rc = CheckStart(c.app.count("--prefs") > 0, c.prefs, c.plugin, library); rc != 0) return rc;
    std::istringstream demo(khost::kestrel::DemoScript());
    std::istringstream file;
    int rc = 0;
    std::istream* in = OpenScript(c, demo, file, rc);
    if (in == nullptr) return rc;

    khost::Host host(config, transcript);
    khost::Session session(host, library);
    // A script file's relative paths are its own folder's; standard input's
    // and the demo's are the current folder's.
    if (c.script.empty()) {
        session.SetSource("demo", {}, &std::cerr);
    } else if (c.script == "-") {
        session.SetSource("-", {}, &std::cerr);
    } else {
        session.SetSource(c.script, khost::platform::PathFromUtf8(c.script).parent_path(), &std::cerr);
    }
    const bool ok = session.Run(*in);
    // A module that broke the contract fails the session whatever else
    // happened (see host/README.md).
    return OutputWritten(host.core().ViolationCount() > 0 ? kBrokenModule : (ok ? 0 : 1), "the transcript");
}

}  // namespace

int main(int argc, char** argv) {
    // Each event of the transcript is flushed as it happens: one write each.
    khost::platform::BufferStandardOutput();
    khost::platform::InstallCrashReporter(ReportModuleCrash);
    // The host is generic; Kestrel's words reach its layers from here.
    khost::UsePluginWords(khost::kestrel::KestrelVocabulary());
    CommandLine c;
    if (const std::optional<int> rc = Parse(c, argc, argv)) return *rc;
    if (c.demo_script) return PrintDemoScript(c);
    if (c.validate->parsed()) return Validate(c);
    if (c.window->parsed()) return OpenWindow(c);
    return RunSession(c);
}
