// The validator's defences at their edges, each a table of the cases it must
// hold: the report files, whatever kind of path --report names; the
// processes a check leaves behind, however many and however related; and a
// check's child whose validator was killed.
#include "harness.h"
#include "platform/platform.h"
#include "validate/report.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace ktest {
namespace {

namespace fs = std::filesystem;

[[maybe_unused]] std::string Slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every kind of path --report may name gets the whole report, and a file is
// replaced, never written in place: a reader that holds the old one (a hard
// link stands for it) reads the old text, and nothing is left beside it. A
// link is followed to the file it names and stays a link, a dangling one
// too; a FIFO is written as it is; a stale temporary file beside the report
// does not stop it.
TEST(Reports, EveryKindOfReportPathGetsTheWholeReport) {
#ifdef _WIN32
    GTEST_SKIP() << "links and FIFOs are POSIX's";
#else
    enum Kind { kNew, kFile, kLink, kDangling, kFifo, kStaleTemporary };
    const struct {
        const char* what;
        Kind kind;
    } rows[] = {
        {"a file not there yet", kNew},
        {"a regular file", kFile},
        {"a link to a file", kLink},
        {"a link to nothing", kDangling},
        {"a FIFO", kFifo},
        {"a stale temporary file beside it", kStaleTemporary},
    };
    const std::string old_text = "{\"old\":true}\n";
    for (const auto& row : rows) {
        TempDir dir;
        const fs::path report = dir.Path() / "report.json";
        const fs::path kept = dir.Path() / "kept.json";  // what a link names
        const fs::path written = row.kind == kLink || row.kind == kDangling ? kept : report;
        if (row.kind == kFile || row.kind == kLink || row.kind == kStaleTemporary) {
            std::ofstream(written) << old_text;
            fs::create_hard_link(written, dir.Path() / "held.old");
        }
        if (row.kind == kLink || row.kind == kDangling) fs::create_symlink("kept.json", report);
        if (row.kind == kStaleTemporary)
            for (const char* name : {"report.json.tmp", "report.json.0000000000000000.tmp"})
                std::ofstream(dir.Path() / name) << "stale";
        std::string from_fifo;
        std::thread reader;
        if (row.kind == kFifo) {
            ASSERT_EQ(mkfifo(report.c_str(), 0600), 0);
            reader = std::thread([&] { from_fifo = Slurp(report); });
        }
        khost::validate::Options o;
        o.plugin = "kestrel.so";
        o.reports = {report};
        std::string error;
        EXPECT_TRUE(khost::validate::WriteReports(o, {}, 0.5, error)) << row.what << ": " << error;
        if (reader.joinable()) reader.join();
        const std::string text = row.kind == kFifo ? from_fifo : Slurp(written);
        const auto parsed = nlohmann::json::parse(text, nullptr, false);
        EXPECT_TRUE(parsed.is_object() && parsed.contains("summary")) << row.what << ": " << text;
        if (fs::exists(dir.Path() / "held.old")) {
            EXPECT_EQ(Slurp(dir.Path() / "held.old"), old_text) << row.what << ": written in place";
        }
        EXPECT_EQ(fs::is_symlink(report), row.kind == kLink || row.kind == kDangling) << row.what;
        if (row.kind == kFifo) {
            EXPECT_TRUE(fs::is_fifo(report)) << row.what;
        }
        for (const auto& entry : fs::directory_iterator(dir.Path())) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "report.json" || name == "kept.json" || name == "held.old" ||
                        (row.kind == kStaleTemporary && name.ends_with(".tmp") &&
                         Slurp(entry.path()) == "stale"))
                << row.what << ": left beside the report: " << name;
        }
    }
#endif
}

#ifdef __linux__
// The process ids a stray's description names ("NAME (pid N)").
std::vector<pid_t> PidsOf(const std::vector<std::string>& strays) {
    std::vector<pid_t> pids;
    for (const std::string& s : strays)
        if (const std::size_t at = s.find("pid "); at != std::string::npos) pids.push_back(std::stoi(s.substr(at + 4)));
    return pids;
}

bool Alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}
#endif

// Whatever a check's child leaves running is named and ended with it:
// none, exactly one, several, a leftover's own children, one that detached
// into a session of its own. They are killed, not waited for (each would
// sleep 30 s).
TEST(Leftovers, EveryProcessACheckLeavesIsNamedAndKilled) {
#ifndef __linux__
    GTEST_SKIP() << "the adopting of leftovers is Linux's (Windows ends the child's job)";
#else
    const struct {
        const char* what;
        const char* script;
        std::size_t left;
    } rows[] = {
        {"none", "exit 0", 0},
        {"exactly one", "sleep 30 & exit 0", 1},
        {"several", "sleep 30 & sleep 30 & sleep 30 & exit 0", 3},
        // The check's process waits until its child has started both (MARK is
        // made then), so all three are there when it ends.
        {"a leftover's own children",
         "(sleep 30 & sleep 30 & : > MARK; wait) & while [ ! -e MARK ]; do sleep 0.01; done; exit 0", 3},
        {"one in a session of its own", "setsid sleep 30 & exit 0", 1},
    };
    for (const auto& row : rows) {
        TempDir dir;
        std::string script = row.script;
        for (std::size_t at; (at = script.find("MARK")) != std::string::npos;)
            script.replace(at, 4, (dir.Path() / "started").string());
        khost::platform::ChildCommand command;
        command.program = "/bin/sh";
        command.args = {"-c", script};
        command.channel_variable = "KESTREL_TEST_CHANNEL";
        const auto start = std::chrono::steady_clock::now();
        const khost::platform::ChildResult r = khost::platform::RunChildren({command}, 20000).front();
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(r.started) << row.what;
        EXPECT_FALSE(r.timed_out) << row.what;
        EXPECT_EQ(r.strays.size(), row.left) << row.what;
        EXPECT_LT(took, std::chrono::seconds(10)) << row.what << ": waited for, not killed";
        for (pid_t pid : PidsOf(r.strays)) EXPECT_FALSE(Alive(pid)) << row.what << ": pid " << pid << " runs on";
    }
#endif
}

// A check's child whose validator is killed with SIGKILL (no handler runs,
// nothing ends the child for it) ends at once, not at its time limit: its
// module may be hung in a call (here the Render command never returns).
TEST(Limits, AChildWhoseValidatorWasKilledEnds) {
#if !defined(__linux__) || !defined(KESTREL_TEST_HOST) || !defined(KESTREL_TEST_HUNG_RENDER)
    GTEST_SKIP() << "a native Linux build's validator and its hung fixture";
#else
    TempDir dir;
    std::vector<std::string> env_text = {"TMPDIR=" + dir.Path().string()};
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string(*e).rfind("TMPDIR=", 0) != 0) env_text.push_back(*e);
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<std::string> args = {KESTREL_TEST_HOST, "validate", "--only", "render.random-scenes",
                                     KESTREL_TEST_HUNG_RENDER};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t validator = -1;
    ASSERT_EQ(posix_spawn(&validator, argv[0], &actions, nullptr, argv.data(), env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Its check's child, once it has taken its channel and is in the check.
    pid_t child = -1;
    const std::string children = "/proc/" + std::to_string(validator) + "/task/" + std::to_string(validator) + "/children";
    for (int i = 0; i < 500 && child < 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream in(children);
        pid_t pid = -1;
        while (in >> pid)
            if (Slurp("/proc/" + std::to_string(pid) + "/cmdline").find("render.random-scenes") != std::string::npos)
                child = pid;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    kill(validator, SIGKILL);
    waitpid(validator, nullptr, 0);
    ASSERT_GT(child, 0) << "the validator started no check";
    bool ended = false;
    for (int i = 0; i < 250 && !ended; ++i) {
        ended = !Alive(child);
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    waitpid(child, nullptr, WNOHANG);  // when it came to this process
    if (!ended) kill(child, SIGKILL);
    EXPECT_TRUE(ended) << "the check's child ran on after its validator was killed";
#endif
}

}  // namespace
}  // namespace ktest
