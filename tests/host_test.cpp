// The stand-in host's own readers and stores: resource files, preference
// files and scene files fail clearly and never lose good data.
#include "harness.h"

#include "io/dialog_resource.h"
#include "io/files.h"
#include "io/prefs_file.h"
#include "io/resource_reader.h"
#include "kh_entry.h"
#include "kh_memory.h"
#include "kh_module.h"
#include "kh_dialog.h"
#include "kh_general.h"
#include "kh_container.h"
#include "kh_scene.h"
#include "model/events_dialog.h"
#include "model/events_module.h"
#include "model/events_scene.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace ktest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Every function of every table the host hands the module is filled in, and
// each table's head names its version and size: a slot a service forgot
// would be a null call into nothing.
template <class Table>
void ExpectComplete(const Table* table, const char* name) {
    ASSERT_NE(table, nullptr) << name;
    EXPECT_EQ(table->version, KH_ABI_VERSION) << name;
    EXPECT_EQ(table->size, sizeof(Table)) << name;
    constexpr std::size_t head = offsetof(Table, host_data) + sizeof(void*);
    const auto* slots = reinterpret_cast<const unsigned char*>(table) + head;
    for (std::size_t at = 0; at + sizeof(void*) <= sizeof(Table) - head; at += sizeof(void*)) {
        void* slot = nullptr;
        std::memcpy(&slot, slots + at, sizeof slot);
        EXPECT_NE(slot, nullptr) << name << ": the function at byte " << head + at;
    }
}

TEST(Host, FillsEveryFunctionOfEveryTable) {
    khost::Transcript log;
    khost::Host host({}, log);
    const KhHostRecord& record = host.core().Record();
    EXPECT_EQ(record.size, sizeof(KhHostRecord));
    ExpectComplete(record.memory, "memory");
    ExpectComplete(record.module, "module");
    ExpectComplete(record.dialog, "dialog");
    ExpectComplete(record.general, "general");
    ExpectComplete(record.container, "container");
    ExpectComplete(record.scene, "scene");
}

// A dialog resource with groups nested depth deep, one a line after the
// DIALOG line.
std::string NestedGroups(int depth) {
    std::string text = "DIALOG D {\n";
    for (int i = 0; i < depth; ++i) text += "GROUP {\n";
    for (int i = 0; i <= depth; ++i) text += "}\n";
    return text;
}

TEST(ResourceReader, ReportsTheFileAndLineOfWhatItCannotRead) {
    struct Case {
        const char* kind;  // symbols, strings, dialog
        std::string text;
        int line;
        const char* says;
    };
    const Case cases[] = {
        {"symbols", "enum\n{\n  A = 1,\n  B = x,\n};", 4, "expected a number"},
        {"symbols", "enum { A = 1, A = 2 };", 1, "defined twice"},
        {"symbols", "enum { A = 1 }", 1, "expected ';'"},
        {"symbols", "/* open\n comment", 1, "not closed"},
        {"strings", "STRINGTABLE\n{\n  A \"one\";\n  C \"two\";\n}", 4, "unknown symbol C"},
        {"strings", "STRINGTABLE { A \"one }", 1, "not closed"},
        {"strings", "STRINGTABLE { A \"bad \\q\"; }", 1, "unknown escape"},
        {"strings", "STRINGS { }", 1, "expected STRINGTABLE"},
        {"dialog", "DIALOG D\n{\n  GROUP\n  {\n    COLUMNS 0;\n  }\n}", 5, "out of range"},
        {"dialog", "DIALOG D { CHECKBOX A { WOBBLE; } }", 1, "unknown property"},
        {"dialog", "DIALOG D { CHECKBOX A { NAME A; } \n", 2, "expected"},
        {"dialog", "DIALOG D { CHECKBOX A { CHECKBOX B { } } }", 1, "cannot hold elements"},
        {"dialog", "DIALOG D { } trailing", 1, "end of file"},
        // Nesting is bounded, not left to the stack (20,000 groups took the
        // host down): the first group too deep is named.
        {"dialog", NestedGroups(khost::kMaxDialogNesting + 1), khost::kMaxDialogNesting + 2, "nested more than 64 deep"},
        {"dialog", NestedGroups(20000), khost::kMaxDialogNesting + 2, "nested more than 64 deep"},
    };
    khost::ResourceError error;
    const auto symbols = khost::ParseSymbols("enum { A = 1, B = 2, D = 10001 };", "s.h", error);
    ASSERT_TRUE(symbols) << error.Describe();
    for (const Case& c : cases) {
        khost::ResourceError e;
        bool ok = false;
        const std::string kind = c.kind;
        if (kind == "symbols") ok = khost::ParseSymbols(c.text, "file.h", e).has_value();
        if (kind == "strings") ok = khost::ParseStringTable(c.text, "file.str", *symbols, e).has_value();
        if (kind == "dialog") ok = khost::ParseDialogResource(c.text, "file.res", *symbols, e).has_value();
        EXPECT_FALSE(ok) << c.text.substr(0, 80);
        EXPECT_EQ(e.line, c.line) << c.text.substr(0, 80) << " -> " << e.Describe();
        EXPECT_NE(e.text.find(c.says), std::string::npos) << c.text.substr(0, 80) << " -> " << e.Describe();
        EXPECT_FALSE(e.file.empty());
    }
    khost::ResourceError e;
    EXPECT_TRUE(khost::ParseDialogResource(NestedGroups(khost::kMaxDialogNesting), "file.res", *symbols, e))
        << e.Describe();
}

TEST(ResourceReader, ReadsTheDialogTree) {
    khost::ResourceError e;
    const auto symbols = khost::ParseSymbols("enum { D = 10001, G = 5, S = 6, _DUMMY_ELEMENT_ };", "s.h", e);
    ASSERT_TRUE(symbols);
    const auto d = khost::ParseDialogResource(
        "DIALOG D { NAME S; GROUP { COLUMNS 2; SPACE 8, 4; BORDERSIZE 1, 2, 3, 4; BORDERSTYLE BORDER_GROUP_IN;"
        " CHECKBOX G { NAME S; ALIGN_LEFT; } STATICTEXT { } } }",
        "d.res", *symbols, e);
    ASSERT_TRUE(d) << e.Describe();
    EXPECT_EQ(d->id, 10001);
    ASSERT_EQ(d->children.size(), 1u);
    const khost::ResItem& g = d->children[0];
    EXPECT_EQ(g.columns, 2);
    EXPECT_EQ(g.space, (std::array<int, 2>{8, 4}));
    EXPECT_EQ(g.border, (std::array<int, 4>{1, 2, 3, 4}));
    ASSERT_EQ(g.children.size(), 2u);
    EXPECT_EQ(g.children[0].id, 5);
    EXPECT_TRUE(g.children[0].flags.count("ALIGN_LEFT"));
}

class Prefs : public EachVariant {};

TEST_P(Prefs, DamagedFileIsReportedKeptAsideAndTreatedAsNothingStored) {
    for (const char* content : {"{ not json", "{\"format\":1,\"plugin\":1027069,\"own_id\":0,\"values\":{\"x\":1}}",
                                "{\"format\":1,\"plugin\":1027069,\"own_id\":0,\"values\":{\"7000\":\"text\"}}",
                                "{\"format\":9,\"plugin\":1027069,\"own_id\":0,\"values\":{}}", "",
                                // Found by the fuzzer: a field of the wrong type threw out of the reader.
                                "{\"format\":{\"7002\":6002}}", "{\"format\":1,\"plugin\":\"x\"}",
                                "{\"format\":1,\"plugin\":1027069,\"own_id\":[],\"values\":{}}"}) {
        TempDir dir;
        const fs::path file = dir.Path() / "prefs-1027069.json";
        std::ofstream(file) << content;
        const khost::HostConfig config = ConfigWithPrefs(dir.Path());
        HostRun run(GetParam().library, config);
        EXPECT_EQ(run.Events<event::PrefsError>().size(), 1u) << content;
        EXPECT_TRUE(fs::exists(dir.Path() / "prefs-1027069.json.damaged")) << "kept aside: " << content;
        run.Lines("start");
        EXPECT_EQ(run.Console().front(), "Failed to load the Kestrel settings.") << content;
        // A save afterwards writes a good file and keeps the damaged one.
        run.Lines("invoke\npress 5055");
        EXPECT_TRUE(fs::exists(file));
        EXPECT_TRUE(fs::exists(dir.Path() / "prefs-1027069.json.damaged"));
    }
}

TEST_P(Prefs, StoredFileKeepsEachEntrysType) {
    TempDir dir;
    const khost::HostConfig config = ConfigWithPrefs(dir.Path());
    {
        HostRun run(GetParam().library, config);
        run.Lines("start\ninvoke\npress 5055");
    }
    std::ifstream in(dir.Path() / "prefs-1027069.json");
    const json j = json::parse(in);
    EXPECT_TRUE(j["values"]["7000"].is_number_integer());
    EXPECT_TRUE(j["values"]["7005"].is_boolean());
    EXPECT_FALSE(fs::exists(dir.Path() / "prefs-1027069.json.tmp")) << "no half-written file is left";
    HostRun again(GetParam().library, config);
    ASSERT_EQ(again.host().prefs().Stored().count(1027069), 1u);
    EXPECT_EQ(again.host().prefs().Stored().at(1027069).Size(), StoredKeyCount());
}

// Several damaged files over time: each is kept, none replaces another.
TEST_P(Prefs, EverySecondDamagedFileIsKeptBesideTheFirst) {
    TempDir dir;
    const fs::path file = dir.Path() / "prefs-1027069.json";
    for (int i = 1; i <= 3; ++i) {
        std::ofstream(file) << "{ damaged " << i;
        HostRun run(GetParam().library, ConfigWithPrefs(dir.Path()));
        const auto errors = run.Events<event::PrefsError>();
        ASSERT_EQ(errors.size(), 1u);
        const fs::path kept = khost::platform::PathFromUtf8(errors[0].kept);
        EXPECT_EQ(kept.filename(), i == 1 ? "prefs-1027069.json.damaged" : "prefs-1027069.json.damaged." + std::to_string(i));
        EXPECT_EQ(khost::ReadFile(kept), "{ damaged " + std::to_string(i));
    }
    EXPECT_EQ(khost::ReadFile(dir.Path() / "prefs-1027069.json.damaged"), "{ damaged 1");
}

// A file the host cannot use although it is not damaged (no regular file,
// too large, no permission) is reported and moved aside before anything
// could replace it: the next Save writes a new file and the old one stays,
// whole, where the message says.
TEST_P(Prefs, AFileThatCannotBeReadIsMovedAsideNotReplaced) {
    struct Case {
        std::string what;
        std::string says;
    };
    std::vector<Case> cases = {{"too large", "larger than 16 MiB"}};
#ifndef _WIN32
    cases.push_back({"a FIFO", "not a regular file"});
    cases.push_back({"no permission", "cannot be read"});
#else
    cases.push_back({"a folder", "a folder"});
#endif
    for (const Case& c : cases) {
        TempDir dir;
        const fs::path file = dir.Path() / "prefs-1027069.json";
        const std::string large(khost::kMaxFileBytes + 1, ' ');
        if (c.what == "too large") std::ofstream(file, std::ios::binary) << large;
        if (c.what == "a folder") fs::create_directory(file);
#ifndef _WIN32
        if (c.what == "a FIFO") {
            ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
        }
        if (c.what == "no permission") {
            std::ofstream(file) << khost::PreferencesText(1027069, khost::ContainerData(0));
            fs::permissions(file, fs::perms::none);
            if (access(file.c_str(), R_OK) == 0) continue;  // the superuser reads everything
        }
#endif
        const fs::path aside = dir.Path() / "prefs-1027069.json.unread";
        {
            HostRun run(GetParam().library, ConfigWithPrefs(dir.Path()));
            const auto errors = run.Events<event::PrefsError>();
            ASSERT_EQ(errors.size(), 1u) << c.what;
            const std::string text = errors[0].text;
            EXPECT_NE(text.find(c.says), std::string::npos) << c.what << ": " << text;
            EXPECT_NE(text.find("moved aside"), std::string::npos) << c.what << ": " << text;
            EXPECT_EQ(errors[0].kept, khost::platform::Utf8(aside)) << c.what;
            run.Lines("start\ninvoke\npress 5055");
            ASSERT_EQ(run.Events<event::PrefsStore>().size(), 1u);
            EXPECT_EQ(run.Events<event::PrefsStore>()[0].answer, true) << c.what;
        }
        EXPECT_TRUE(khost::ReadFile(file).has_value()) << c.what << ": the save wrote a new file";
        EXPECT_TRUE(fs::exists(fs::symlink_status(aside))) << c.what << ": the old one is kept";
        if (c.what == "too large") {
            EXPECT_EQ(fs::file_size(aside), large.size());
        }
#ifndef _WIN32
        if (c.what == "no permission") fs::permissions(aside, fs::perms::owner_all);
#endif
    }
}

// Reading the stored file's fields names the one that is wrong.
TEST(PrefsFile, ADamagedFileSaysWhichFieldIsWrong) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"format":1,"own_id":0,"values":{}})", "the plugin field is missing"},
        {R"({"format":1,"plugin":"1027069","own_id":0,"values":{}})", "the plugin field is not an integer"},
        {R"({"format":1,"plugin":7,"own_id":0,"values":{}})", "stored for another plug-in id (7, not 1027069)"},
        {R"({"plugin":1027069,"own_id":0,"values":{}})", "unknown format"},
    };
    for (const auto& [text, says] : cases) {
        std::string why;
        EXPECT_FALSE(khost::ParsePreferences(text, 1027069, why)) << text;
        EXPECT_EQ(why, says) << text;
    }
}

// Another program holding the folder's lock costs a bounded wait, never the
// host: the store is refused as a refused store is (Kestrel says so in its
// message box), and the folder is read without the lock, which is said.
TEST_P(Prefs, ALockHeldByAnotherProgramIsWaitedForABoundedTime) {
    TempDir dir;
    {
        HostRun first(GetParam().library, ConfigWithPrefs(dir.Path()));
        first.Lines("start\ninvoke\npress 5055");
    }
    khost::platform::LockFailure why = khost::platform::LockFailure::kNone;
    std::string error;
    const auto held = khost::platform::LockFile(dir.Path() / "prefs.lock", 1000, why, error);
    ASSERT_TRUE(held) << error;
    khost::HostConfig config = ConfigWithPrefs(dir.Path());
    config.prefs_lock_wait_ms = 100;
    const auto start = std::chrono::steady_clock::now();
    HostRun run(GetParam().library, config);
    const auto unlocked = run.Events<event::PrefsUnlocked>();
    ASSERT_EQ(unlocked.size(), 1u);
    EXPECT_NE(unlocked[0].text.find("held by another program"), std::string::npos);
    EXPECT_EQ(run.host().prefs().Stored().count(1027069), 1u) << "read all the same";
    run.Lines("start\ninvoke\npress 5055");
    const auto stores = run.Events<event::PrefsStore>();
    ASSERT_EQ(stores.size(), 1u);
    EXPECT_EQ(stores[0].answer, false);
    EXPECT_NE(stores[0].error.value_or("").find("held by another program"), std::string::npos);
    const auto boxes = run.Events<event::MessageBox>();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Kestrel: failed to save the plugin preferences correctly.");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "a bounded wait";
}

INSTANTIATE_TEST_SUITE_P(Both, Prefs, testing::ValuesIn(Variants()), VariantName);

// Writers that share a folder: each write has its own temporary file and
// the folder's lock, so no store is refused, no reader sees half a file,
// and the file at the end is one that was stored. Threads stand in for
// hosts: the lock excludes two holders in one process as it does two
// processes.
TEST(PrefsFolder, ConcurrentWritersAndReadersNeverSeeHalfAFile) {
    TempDir dir;
    constexpr int kWriters = 4;
    constexpr int kStores = 30;  // every store flushes to disk twice
    std::vector<std::string> refused[kWriters];
    std::vector<std::string> damaged[kWriters];
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < kStores; ++i) {
                khost::ContainerData data(w);
                std::vector<std::pair<int32_t, khost::Value>> entries;
                for (int k = 0; k < 50; ++k) entries.emplace_back(k, khost::Value(int32_t{w * 1000 + i}));
                data.AssignEntries(entries);
                std::string error;
                std::vector<khost::DamagedPreferences> set_aside;
                if (!khost::SavePreferenceFile(dir.Path(), 7, data, khost::kPrefsLockWaitMs, set_aside, error))
                    refused[w].push_back(error);
                const auto read = khost::LoadPreferenceFolder(dir.Path(), khost::kPrefsLockWaitMs);
                for (const auto& d : read.damaged) damaged[w].push_back(d.why);
                for (const auto& d : set_aside) damaged[w].push_back(d.why);
                if (read.stored.count(7) == 0) damaged[w].push_back("nothing stored after a store");
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int w = 0; w < kWriters; ++w) {
        EXPECT_TRUE(refused[w].empty()) << refused[w].front();
        EXPECT_TRUE(damaged[w].empty()) << damaged[w].front();
    }
    const auto read = khost::LoadPreferenceFolder(dir.Path(), khost::kPrefsLockWaitMs);
    ASSERT_EQ(read.stored.count(7), 1u);
    const khost::ContainerData& last = read.stored.at(7);
    const int32_t value = std::get<int32_t>(*last.Find(0));
    EXPECT_EQ(value / 1000, last.OwnId()) << "one writer's container, whole";
    for (const auto& [k, v] : last.Entries()) EXPECT_EQ(std::get<int32_t>(v), value);
    for (const auto& entry : fs::directory_iterator(dir.Path()))
        EXPECT_NE(entry.path().extension(), ".tmp") << "left behind: " << entry.path();
}

// A temporary file that a host which died mid-write left is removed by the
// next host to read the folder, and only such a file: a user's file that
// merely looks alike stays, and so do stored files.
TEST(PrefsFolder, OnlyTheHostsOwnLeftoversAreRemoved) {
    TempDir dir;
    std::string error;
    std::vector<khost::DamagedPreferences> set_aside;
    ASSERT_TRUE(khost::SavePreferenceFile(dir.Path(), 7, khost::ContainerData(3), khost::kPrefsLockWaitMs, set_aside,
                                          error))
        << error;
    const std::string leftover = "prefs-7.json.kestrel-host-0123456789abcdef-0.tmp";
    const char* users[] = {"prefs-notes.tmp", "prefs-7.json.1234-0.tmp", "prefs-7.json.kestrel-host-notes.tmp",
                           "prefs-x.json.kestrel-host-0123456789abcdef-0.tmp"};
    std::ofstream(dir.Path() / leftover) << "{ half";
    for (const char* name : users) std::ofstream(dir.Path() / name) << "mine";
    const auto read = khost::LoadPreferenceFolder(dir.Path(), khost::kPrefsLockWaitMs);
    EXPECT_TRUE(read.damaged.empty());
    EXPECT_EQ(read.stored.at(7).OwnId(), 3);
    EXPECT_FALSE(fs::exists(dir.Path() / leftover));
    for (const char* name : users) EXPECT_EQ(khost::ReadFile(dir.Path() / name), "mine") << name;
}

// A folder the host may only read, with no lock file in it yet: a store is
// refused with the reason, and the folder is still read.
TEST(PrefsFolder, AReadOnlyFolderSaysSo) {
#ifdef _WIN32
    GTEST_SKIP() << "permissions of this kind are POSIX's";
#else
    TempDir dir;
    const fs::path folder = dir.Path() / "prefs";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    if (access(folder.c_str(), W_OK) == 0) {
        fs::permissions(folder, fs::perms::owner_all);
        GTEST_SKIP() << "the superuser writes everywhere";
    }
    std::string error;
    std::vector<khost::DamagedPreferences> set_aside;
    EXPECT_FALSE(khost::SavePreferenceFile(folder, 7, khost::ContainerData(3), 100, set_aside, error));
    EXPECT_NE(error.find("is read-only for this user, so its lock file prefs.lock cannot be made there"),
              std::string::npos)
        << error;
    EXPECT_TRUE(khost::LoadPreferenceFolder(folder, 100).unlocked.empty()) << "nothing to say: nobody writes there";
    fs::permissions(folder, fs::perms::owner_all);
#endif
}

// A file that turned unreadable after the host read the folder is moved
// aside by the save, never replaced.
TEST(PrefsFolder, ASaveMovesAnUnreadableFileAsideFirst) {
    TempDir dir;
    const fs::path file = dir.Path() / "prefs-7.json";
    fs::create_directory(file);
    std::ofstream(file / "inside") << "mine";
    std::string error;
    std::vector<khost::DamagedPreferences> set_aside;
    ASSERT_TRUE(khost::SavePreferenceFile(dir.Path(), 7, khost::ContainerData(3), khost::kPrefsLockWaitMs, set_aside,
                                          error))
        << error;
    ASSERT_EQ(set_aside.size(), 1u);
    EXPECT_EQ(set_aside[0].kept, dir.Path() / "prefs-7.json.unread");
    EXPECT_EQ(khost::ReadFile(dir.Path() / "prefs-7.json.unread" / "inside"), "mine");
    EXPECT_EQ(khost::LoadPreferenceFolder(dir.Path(), khost::kPrefsLockWaitMs).stored.at(7).OwnId(), 3);
}

// A save replaces the stored file whole, never writes into it: a reader
// that holds the old file (a hard link stands for it) still reads the old
// text. A stored file that is a symbolic link (the user keeps the file
// elsewhere, perhaps on another file system): a save writes the file the
// link names, through a temporary file beside that one, and the link stays;
// so does every link of a chain.
TEST(PrefsFolder, ASaveReplacesTheFileItNamesWhole) {
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links take a privilege on Windows";
#else
    struct Case {
        const char* what;
        fs::path link;      // what prefs-7.json points to; "-" for no link (the file itself)
        fs::path through;   // a second link on the way, made to point to kept/mine.json
        bool elsewhere;     // kept/ on another file system (/dev/shm, a tmpfs)
    };
    const Case cases[] = {
        {"a file, no link", "-", {}, false},
        {"a relative link", "../kept/mine.json", {}, false},
        {"an absolute link", {}, {}, false},
        {"a chain of two links", "../kept/step.json", "mine.json", false},
        {"a link to a file not made yet", "../kept/mine.json", {}, false},
        {"a link to another file system", {}, {}, true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const fs::path folder = dir.Path() / "prefs";
        fs::path kept = dir.Path() / "kept";
        if (c.elsewhere) {
            struct stat here {}, there {};
            kept = fs::path("/dev/shm") / ("kestrel-test-" + std::to_string(getpid()));
            if (stat("/dev/shm", &there) != 0 || stat(dir.Path().c_str(), &here) != 0 || here.st_dev == there.st_dev)
                continue;  // no other file system here to link to
        }
        fs::create_directories(folder);
        fs::create_directories(kept);
        const bool plain = c.link == "-";
        const fs::path mine = plain ? folder / "prefs-7.json" : kept / "mine.json";
        const std::string old_text = khost::PreferencesText(7, khost::ContainerData(1));
        const bool made = std::string(c.what) != "a link to a file not made yet";
        if (made) {
            std::ofstream(mine) << old_text;
            fs::create_hard_link(mine, mine.parent_path() / "held.old");
        }
        const fs::path link = folder / "prefs-7.json";
        if (!plain) fs::create_symlink(c.link.empty() ? mine : c.link, link);
        if (!c.through.empty()) fs::create_symlink(c.through, kept / "step.json");
        std::string error;
        std::vector<khost::DamagedPreferences> set_aside;
        const bool saved =
            khost::SavePreferenceFile(folder, 7, khost::ContainerData(3), khost::kPrefsLockWaitMs, set_aside, error);
        EXPECT_TRUE(saved) << c.what << ": " << error;
        EXPECT_TRUE(set_aside.empty()) << c.what;
        EXPECT_EQ(fs::is_symlink(link), !plain) << c.what << ": the link was replaced";
        if (!c.through.empty()) {
            EXPECT_TRUE(fs::is_symlink(kept / "step.json")) << c.what;
        }
        if (made) {
            EXPECT_EQ(khost::ReadFile(mine.parent_path() / "held.old"), old_text) << c.what << ": written in place";
        }
        std::string why;
        const auto written = khost::ParsePreferences(khost::ReadFile(mine).value_or(""), 7, why);
        EXPECT_TRUE(written && written->OwnId() == 3) << c.what << ": " << why;
        EXPECT_EQ(khost::LoadPreferenceFolder(folder, khost::kPrefsLockWaitMs).stored.at(7).OwnId(), 3) << c.what;
        for (const fs::path& f : {folder, kept})
            for (const auto& entry : fs::directory_iterator(f))
                EXPECT_NE(entry.path().extension(), ".tmp") << c.what << ": left behind: " << entry.path();
        if (c.elsewhere) fs::remove_all(kept);
    }
#endif
}

// A lock another process holds (not a thread of this one): a store waits a
// bounded time and is refused, saying so; the folder is read without it,
// which is said too.
TEST(PrefsFolder, ALockAnotherProcessHoldsRefusesTheStore) {
#ifdef _WIN32
    GTEST_SKIP() << "the lock's other holder is a forked process";
#else
    TempDir dir;
    std::string error;
    std::vector<khost::DamagedPreferences> set_aside;
    ASSERT_TRUE(khost::SavePreferenceFile(dir.Path(), 7, khost::ContainerData(1), 100, set_aside, error)) << error;
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        close(release[1]);
        const int fd = open((dir.Path() / "prefs.lock").c_str(), O_RDWR);
        char byte = flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
        if (write(ready[1], &byte, 1) != 1 || read(release[0], &byte, 1) < 0) _exit(1);
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'y');
    const bool saved = khost::SavePreferenceFile(dir.Path(), 7, khost::ContainerData(3), 100, set_aside, error);
    const auto read_back = khost::LoadPreferenceFolder(dir.Path(), 100);
    close(release[1]);
    int status = 0;
    waitpid(holder, &status, 0);
    close(ready[0]);
    EXPECT_FALSE(saved);
    EXPECT_NE(error.find("prefs.lock was held by another program for more than 100 ms"), std::string::npos) << error;
    EXPECT_NE(read_back.unlocked.find("held by another program"), std::string::npos) << read_back.unlocked;
    EXPECT_EQ(read_back.stored.at(7).OwnId(), 1) << "the last store stays";
#endif
}

TEST(SceneFile, RoundTripsTheSceneEventAndRejectsBadFiles) {
    const json shown = khost::SceneToJson(khost::SceneService::DefaultScene());
    std::string error;
    auto scene = khost::ParseScene(shown.dump(), error);
    ASSERT_TRUE(scene) << error;
    EXPECT_EQ(khost::SceneToJson(*scene), shown);

    struct Case {
        const char* text;
        const char* says;
    };
    const Case cases[] = {
        {"[1,2]", "a scene is a JSON object"},
        {"{", "not valid JSON"},
        {"{\"post_effects\":[]}", "render_settings"},
        {"{\"render_settings\":{\"12a\":1}}", "not a 32-bit integer"},
        {"{\"render_settings\":{\"5002\":\"x\"}}", "a value is a boolean"},
        {"{\"render_settings\":{\"5002\":4294967296}}", "a value is a boolean"},
        {"{\"render_settings\":{\"5002\":18446744073709551615}}", "a value is a boolean"},
        {"{\"render_settings\":{},\"post_effects\":[{\"type\":18446744073709551615}]}", "needs an integer type"},
        {"{\"render_settings\":{},\"post_effects\":[{\"bits\":4}]}", "post_effects[0] needs an integer type"},
        {"{\"render_settings\":{},\"post_effects\":{}}", "must be a list"},
        // A key given twice, at any depth, is named.
        {"{\"render_settings\":{\"5002\":1,\"5002\":2}}", "'5002' is given twice"},
        {"{\"render_settings\":{},\"render_settings\":{}}", "'render_settings' is given twice"},
        {"{\"render_settings\":{},\"post_effects\":[{\"type\":1,\"type\":2}]}", "'type' is given twice"},
    };
    for (const Case& c : cases) {
        std::string e;
        EXPECT_FALSE(khost::ParseScene(c.text, e)) << c.text;
        EXPECT_NE(e.find(c.says), std::string::npos) << c.text << " -> " << e;
    }
}

TEST(Session, ValuesAndScriptErrors) {
    EXPECT_EQ(khost::ParseValue("true"), khost::Value(true));
    EXPECT_EQ(khost::ParseValue("12"), khost::Value(int32_t{12}));
    EXPECT_EQ(khost::ParseValue("1.5"), khost::Value(1.5));
    EXPECT_EQ(khost::ParseValue("1e3"), khost::Value(1000.0));
    EXPECT_FALSE(khost::ParseValue("4294967296"));
    EXPECT_FALSE(khost::ParseValue("abc"));

    HostRun run(Variants()[0].library);
    for (const char* bad : {"frobnicate", "start extra", "entry x", "fail nothing", "fail copy at 0", "fail copy at",
                            "fail copy on 2", "fail copy at x", "set 10002 6020", "press 1",
                            "render-key 5300", "post-effect 1 maybe", "show nothing", "document /nonexistent.json"}) {
        std::string error;
        EXPECT_FALSE(run.Line(bad, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
    EXPECT_TRUE(run.Line("   # a comment only"));
}

// A quoted argument holds blanks and '#'; an unclosed quote is an error, not
// a guess.
TEST(Session, QuotedArgumentsKeepBlanks) {
    TempDir dir;
    const std::filesystem::path folder = dir.Path() / "my scenes";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "a #1.json") << khost::SceneToJson(khost::SceneService::DefaultScene()).dump();
    HostRun run(Variants()[0].library);
    const std::string path = khost::platform::Utf8(folder / "a #1.json");
    std::string error;
    EXPECT_TRUE(run.Line("document \"" + path + "\"  # the scene", &error)) << error;
    EXPECT_EQ(run.host().scene().Document()->name, "Scene file");
    // What Quote writes reads back as the same word (the unknown fault's
    // message shows the word the line held).
    EXPECT_TRUE(run.Line("document " + khost::Session::Quote(path), &error)) << error;
    const std::string odd = "say \"hi\" \\ #2";
    EXPECT_FALSE(run.Line("fail " + khost::Session::Quote(odd), &error));
    EXPECT_NE(error.find("'" + odd + "'"), std::string::npos) << error;
    EXPECT_EQ(khost::Session::Quote("plain"), "plain");
    for (const char* bad : {"document \"unclosed", "document \"a\"b"}) {
        EXPECT_FALSE(run.Line(bad, &error)) << bad;
        EXPECT_NE(error.find("quoted"), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace ktest

namespace ktest {
namespace {

// Node handles are borrowed for one callback: after the scene changes, an old
// handle is caught as freed, and one the host never made as unknown.
TEST(Scene, NodeHandlesDoNotOutliveTheScene) {
    HostRun run(Variants()[0].library);
    run.host().core().SetStrictCalls(false);
    const KhHostRecord& r = run.host().core().Record();
    KhNode* rs = r.scene->active_render_settings(r.scene, r.general->active_document(r.general));
    KhNode* effect = r.scene->first_post_effect(r.scene, rs);
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(r.scene->node_type(r.scene, effect), 1021096);
    run.host().scene().EditDocument([](khost::Scene& s) { s.post_effects.pop_back(); });
    EXPECT_EQ(r.scene->node_type(r.scene, effect), 0);
    EXPECT_EQ(r.scene->node_bits(r.scene, reinterpret_cast<KhNode*>(uintptr_t{0x77})), 0);
    const auto violations = run.Events<event::Violation>();
    ASSERT_EQ(violations.size(), 2u);
    EXPECT_NE(violations[0].what.find("freed node"), std::string::npos);
    EXPECT_NE(violations[1].what.find("unknown node"), std::string::npos);
}

// Numbers read one way everywhere: decimal as JSON writes it.
TEST(Numbers, DecimalOnlyInEveryReader) {
    struct Case {
        const char* text;
        std::optional<int64_t> integer;
        std::optional<double> real;
    };
    const Case cases[] = {
        {"0", 0, {}},       {"12", 12, {}},     {"-12", -12, {}},        {"2147483647", 2147483647, {}},
        {"010", {}, {}},    {"+5", {}, {}},     {" 5", {}, {}},          {"5 ", {}, {}},
        {"0x20", {}, {}},   {"-0", {}, {}},     {"", {}, {}},            {"-", {}, {}},
        {"1.5", {}, 1.5},   {"-2e3", {}, -2000.0}, {"0.25E-1", {}, 0.025}, {"1e999", {}, {}},
        {".5", {}, {}},     {"1.", {}, {}},     {"inf", {}, {}},         {"nan", {}, {}},
        {"0x1p3", {}, {}},  {"+1.5", {}, {}},   {"01.5", {}, {}},        {"1e", {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(khost::ParseDecimal(c.text, INT32_MIN, INT32_MAX), c.integer) << "'" << c.text << "'";
        EXPECT_EQ(khost::ParseDecimalFloat(c.text), c.real) << "'" << c.text << "'";
    }
    EXPECT_FALSE(khost::ParseDecimal("2147483648", INT32_MIN, INT32_MAX));
    EXPECT_FALSE(khost::ParseDecimal("99999999999999999999", INT64_MIN, INT64_MAX));

    // The same texts where a reader takes a key or a value.
    for (const char* bad : {"010", "+5", " 5", "0x20"}) {
        std::string error;
        const std::string key = std::string("{\"") + bad + "\":1}";
        EXPECT_FALSE(khost::ParseScene("{\"render_settings\":" + key + "}", error)) << bad;
        EXPECT_FALSE(khost::ParsePreferences("{\"format\":1,\"plugin\":7,\"own_id\":0,\"values\":" + key + "}", 7,
                                             error))
            << bad;
        EXPECT_FALSE(khost::ParseValue(bad)) << bad;
    }
    HostRun run(Variants()[0].library);
    for (const char* bad : {"render-key 010 1", "render-key 5002 0x20", "post-effect +5 on", "entry 0x1", "press 010"}) {
        std::string error;
        EXPECT_FALSE(run.Line(bad, &error)) << bad;
    }
}

// In a preference file as in a scene file (whose cases are with the others
// above), a key given twice is named; the same key in two objects is none.
TEST(Json, AKeyGivenTwiceIsAnErrorNamingIt) {
    std::string why;
    EXPECT_FALSE(khost::ParsePreferences(
        "{\"format\":1,\"plugin\":7,\"own_id\":0,\"values\":{\"7000\":1,\"7001\":2,\"7000\":3}}", 7, why));
    EXPECT_NE(why.find("'7000' is given twice"), std::string::npos) << why;
    // The same key in two objects is no repeat.
    std::string error;
    EXPECT_TRUE(khost::ParseJson("{\"a\":{\"k\":1},\"b\":{\"k\":1},\"k\":[{\"k\":2}]}", error)) << error;
}

// Loading is O(n log n): ten times the keys takes far less than a hundred
// times as long (the ratio, not a time, so slow builds and emulators agree).
TEST(Prefs, LargeFilesLoadInNLogN) {
#ifdef _WIN32
    // Windows' clock() is the wall clock, which on a busy machine counts the
    // other programs' turns; the parse is the same code everywhere, and the
    // native builds hold its ratio in processor time.
    GTEST_SKIP() << "clock() is the wall clock on Windows";
#endif
    auto file_of = [](int keys) {
        khost::ContainerData data(0);
        std::vector<std::pair<int32_t, khost::Value>> entries;
        for (int k = 0; k < keys; ++k) entries.emplace_back(k * 7 - keys, khost::Value(int32_t{k}));
        data.AssignEntries(entries);
        return khost::PreferencesText(7, data);
    };
    auto best_of = [](int runs, const std::string& text, std::size_t keys) {
        double best = 1e9;
        for (int i = 0; i < runs; ++i) {
            const std::clock_t start = std::clock();
            std::string why;
            const auto data = khost::ParsePreferences(text, 7, why);
            best = std::min(best, static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
            EXPECT_TRUE(data && data->Size() == keys) << why;
        }
        return best;
    };
    // Sizes where n inserts into a sorted vector already cost more than the
    // parse (about 70 times as long for ten times the keys). Each size's
    // best of a few runs, in processor time: on a busy machine the wall
    // clock also counts the other programs' turns.
    const double small = best_of(5, file_of(5000), 5000);
    const double large = best_of(5, file_of(50000), 50000);
    EXPECT_LT(large / small, 30.0) << small << " s for 5,000 keys, " << large << " s for 50,000";
}

// Only regular files are read, up to the limit; anything else is a clear
// error and never a hang or an exhausted memory.
TEST(Files, OnlyRegularFilesUpToTheLimit) {
    TempDir dir;
    const fs::path big = dir.Path() / "big.json";
    { std::ofstream(big) << " "; }
    fs::resize_file(big, khost::kMaxFileBytes + 1);
    struct Case {
        fs::path path;
        const char* says;
    };
    std::vector<Case> cases = {
        {dir.Path() / "missing.json", "no such file"},
        {dir.Path(), "is a folder"},
        {big, "larger than 16 MiB"},
    };
#ifndef _WIN32
    const fs::path fifo = dir.Path() / "fifo.json";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    cases.push_back({fifo, "not a regular file"});
    cases.push_back({"/dev/zero", "not a regular file"});
#else
    cases.push_back({"NUL", "not a regular file"});
#endif
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(khost::LoadSceneFile(c.path, error)) << c.path;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.path << " -> " << error;
        if (c.path != big) {
            EXPECT_FALSE(khost::CheckTextFile(c.path, error)) << c.path;
        }
    }
    const fs::path good = dir.Path() / "good.json";
    std::ofstream(good) << "{}";
    std::string error;
    EXPECT_TRUE(khost::CheckTextFile(good, error)) << error;
    EXPECT_EQ(khost::ReadTextFile(good, error), "{}");
}

}  // namespace
// A failing line says what to do: the nearest command and the list, that
// the module has not started, the entries a drop-down takes. An entry may be
// given by its label.
TEST(Session, ErrorsSayWhatToDo) {
    HostRun run(Variants()[0].library);
    auto says = [&](const std::string& line, const std::string& text) {
        std::string error;
        EXPECT_FALSE(run.Line(line, &error)) << line;
        EXPECT_NE(error.find(text), std::string::npos) << line << ": " << error;
    };
    says("invok", "unknown command 'invok'; did you mean 'invoke'? (the commands: start, end, restart,");
    says("frobnicate", "unknown command 'frobnicate' (the commands: start,");
    says("invoke", "the module is not started yet: 'start' loads and starts it");
    // A NUL in a word is named, not shown as the word without it.
    says(std::string("sta\0rt", 6), "the line holds a NUL byte (byte 4); a session line is text");
    // A message id is 32 bits: a larger number is refused, never wrapped.
    for (const char* id : {"2147483648", "4294967296", "-2147483649"})
        says(std::string("entry 6 ") + id, "entry 6 takes a message id from -2147483648 to 2147483647 as P1");
    run.Lines("start\ninvoke");
    for (const char* line : {"entry 6 -2147483648", "entry 6 2147483647", "entry 4 4294967296"})
        EXPECT_TRUE(run.Line(line)) << line;
    says("set 10003 Viewer", "gadget 10003 has no entry \"Viewer\"; its entries: 6030 \"Editor\", 6031 \"Picture Viewer\"");
    says("set 10003 6099", "gadget 10003 has no entry 6099; its entries: 6030 \"Editor\", 6031 \"Picture Viewer\"");
    says("set 10021 yes", "on or off for a check box");
    run.Lines("set 10003 \"Picture Viewer\"\nset 10004 1:3");
    const khost::DialogObj* d = run.host().dialogs().Find(run.host().dialogs().OpenDialogOf(1027069));
    EXPECT_EQ(d->FindGadget(10003)->value, 6031);
    EXPECT_EQ(d->FindGadget(10004)->value, 6043);
}

// A control is taken by its label wherever its id is: a gadget and an
// entry without regard to case when that names one, a button or a menu
// item; a near miss is named, an unquoted label with blanks is told to take
// quotes, and a disabled gadget names its rule.
TEST(Session, ControlsByTheirLabels) {
    HostRun run(Variants()[0].library);
    auto says = [&](const std::string& line, const std::string& text) {
        std::string error;
        EXPECT_FALSE(run.Line(line, &error)) << line;
        EXPECT_NE(error.find(text), std::string::npos) << line << ": " << error;
    };
    run.Lines("start\ninvoke");
    says("show report", "no render has been reported yet");
    says("set 10004 6042", "\"Output size (Picture Viewer)\" (10004) is disabled: it is enabled when \"Render into\" "
                           "(10003) is not \"Editor\" (6030), and \"Render into\" is \"Editor\" (6030)");
    says("set Render into Editor",
         "usage: set GADGET VALUE; a label with blanks goes in double quotes: set \"Render into\" \"Picture Viewer\"");
    says("press Save Settings", "usage: press ID; a label with blanks goes in double quotes: press \"Save Settings\"");
    // Two words, the first a button's label: not taken as a value for the button.
    says("set Render into", "\"Render\" (10032) is a button, which 'press' works; set takes a check box or a drop-down, "
                            "and a label with blanks goes in double quotes");
    says("set \"Rendr into\" Editor", "the dialog has no gadget labelled \"Rendr into\"; did you mean \"Render into\"?");
    says("set 10003 \"picture veiwer\"", "did you mean \"Picture Viewer\"?");
    says("press Rendr", "the dialog has no button or menu item labelled \"Rendr\"; did you mean \"Render\"?");
    says("press Shadows", "no button or menu item labelled \"Shadows\"");

    const khost::DialogObj* d = run.host().dialogs().Find(run.host().dialogs().OpenDialogOf(1027069));
    run.Lines("set \"render into\" \"picture viewer\"\nset \"Output size (Picture Viewer)\" 1:3\nset SHADOWS off");
    EXPECT_EQ(d->FindGadget(10003)->value, 6031);
    EXPECT_EQ(d->FindGadget(10004)->value, 6043);
    EXPECT_EQ(d->FindGadget(10015)->value, 0);
    run.Lines("press Render\npress \"save settings\"");
    EXPECT_EQ(run.Events<event::PrefsStore>().size(), 1u) << "the menu item by its label";
    const auto rendered = run.Events<khost::RenderReport>();
    ASSERT_EQ(rendered.size(), 1u) << "the button by its label";
    run.Lines("show report");
    const auto shown = run.Events<khost::RenderReport>();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].command, 12099);
    EXPECT_EQ(shown[1].changed.size(), rendered[0].changed.size());
    EXPECT_EQ(shown[1].switched_off, rendered[0].switched_off);
}

// Labels that differ only in case: given exactly, each names its own; given
// in another case, none is guessed, and the error names every one it could
// be. The same for a drop-down's entries.
TEST(Session, LabelsThatDifferOnlyInCaseAreNotGuessed) {
    HostRun run(Variants()[0].library);
    run.Lines("start\ninvoke");
    khost::DialogObj* d = run.host().dialogs().Find(run.host().dialogs().OpenDialogOf(1027069));
    ASSERT_NE(d, nullptr);
    d->FindGadget(10019)->label = "SHADOWS";
    d->FindGadget(10003)->entries.back().second = "EDITOR";
    const std::string twins = "\"Shadows\" and \"SHADOWS\" are labels that differ from it only in case";
    const struct {
        const char* line;
        const char* error;  // part of the error, or nullptr: the line works
        int32_t gadget;
        int32_t value;
    } rows[] = {
        {"set Shadows off", nullptr, 10015, 0},
        {"set SHADOWS off", nullptr, 10019, 0},
        {"set Shadows on", nullptr, 10015, 1},
        {"set shadows off", twins.c_str(), 10015, 1},
        {"set sHaDoWs off", twins.c_str(), 10019, 0},
        {"set 10003 EDITOR", nullptr, 10003, 6031},
        {"set 10003 Editor", nullptr, 10003, 6030},
        {"set 10003 editor", "\"Editor\" and \"EDITOR\" are labels that differ from it only in case", 10003, 6030},
    };
    for (const auto& row : rows) {
        std::string error;
        EXPECT_EQ(run.Line(row.line, &error), row.error == nullptr) << row.line << ": " << error;
        if (row.error != nullptr) {
            EXPECT_NE(error.find(row.error), std::string::npos) << row.line << ": " << error;
        }
        EXPECT_EQ(d->FindGadget(row.gadget)->value, row.value) << row.line;
    }
}

// A script's relative paths are read from its folder, and a failing line
// goes to the error stream as NAME:LINE: message.
TEST(Session, ScriptPathsAreItsFolders) {
    TempDir dir;
    std::ofstream(dir.Path() / "scene.json") << khost::SceneToJson(khost::SceneService::DefaultScene()).dump();
    HostRun run(Variants()[0].library);
    std::ostringstream errors;
    run.session().SetSource("scripts/a.session", dir.Path(), &errors);
    std::istringstream script("document scene.json\nshow scene\nnosuch\n");
    EXPECT_FALSE(run.session().Run(script));
    EXPECT_EQ(run.Events<event::SceneShown>().size(), 1u) << "the scene file beside the script was not read";
    EXPECT_EQ(errors.str().rfind("scripts/a.session:3: unknown command 'nosuch'", 0), 0u) << errors.str();
}

}  // namespace ktest
