// The module's presence in the host: entry table, start-up, registration,
// the command, and failures on the way.
#include "harness.h"
#include "model/events_dialog.h"
#include "model/events_module.h"
#include "model/events_scene.h"
#include "platform/macho/magic.h"

#include "io/files.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ktest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Loads the plug-in library into a test host and checks, from the events the host records, what
// the library answers and leaves behind. A Module test runs once per entry of Variants(): it
// builds a HostRun, feeds it command lines such as "start" or "invoke", then reads typed events
// back from the run's log. The log grows over a run, so counts and indexes depend on which lines
// were sent before and on whether the log was cleared. FinishAndViolations ends a run, so checks
// that nothing is left alive come after it. The Loader tests take no variant and exercise library
// opening and its error texts directly.
constexpr int32_t kKestrel = 1027069;

class Module : public EachVariant {};

TEST_P(Module, ApiVersionBoundary) {
    struct Case {
        int32_t host_api;
        int32_t answer;
    };
    // The check is a lower bound, not a match: with a variant built for API N, a host at N - 1
    // gets -3, while N and N + 100 both get 1. A new HostRun per case is needed because the host
    // takes its API version from the config at construction.
    for (const Case c : {Case{GetParam().api - 1, -3}, Case{GetParam().api, 1}, Case{GetParam().api + 100, 1}}) {
        khost::HostConfig config;
        config.api_version = c.host_api;
        HostRun run(GetParam().library, config);
        run.Lines("entry 1");
        // This has to be an ASSERT: the next line indexes element 0, which would be undefined on
        // an empty list.
        ASSERT_EQ(run.Events<event::Entry>().size(), 1u);
        EXPECT_EQ(run.Events<event::Entry>()[0].answer, c.answer) << "host API " << c.host_api;
        EXPECT_TRUE(run.FinishAndViolations().empty());
    }
}

TEST_P(Module, InitialiseWithoutLibraryPathIsRefused) {
    HostRun run(GetParam().library, Config());
    std::string error;
    // The library is loaded through the core, not by a "start" line, so that the first entry call
    // the module sees is the hand-made one below.
    ASSERT_TRUE(run.host().core().Load(GetParam().library, error)) << error;
    // A real host record goes in with the call, so the two null arguments after it are what is
    // left to cause the refusal.
    KhHostRecord record = run.host().core().Record();
    EXPECT_EQ(run.host().core().CallEntry(1, &record, nullptr, nullptr), -3);
    EXPECT_EQ(run.host().core().Initialise(), 1) << "a refused initialise must not count";
}

TEST_P(Module, StartWritesTheStartUpLinesAndRegistersTheCommand) {
    HostRun run(GetParam().library, Config());
    run.Lines("start");
    const auto entries = run.Events<event::Entry>();
    // "start" makes three entry calls, which other tests spell out as "entry 1", "entry 6 1" and
    // "entry 2". The indexes below rely on that order: initialise, then message 1, then action 2,
    // which registers the command.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].answer, 1);
    EXPECT_EQ(entries[1].message, 1);
    EXPECT_EQ(entries[1].answer, 1);
    EXPECT_EQ(entries[2].action, 2);
    EXPECT_EQ(entries[2].answer, 1);

    const auto reg = run.Events<event::Register>();
    ASSERT_EQ(reg.size(), 1u);
    EXPECT_EQ(reg[0].type, 4);
    EXPECT_EQ(reg[0].id, kKestrel);
    EXPECT_EQ(reg[0].api, GetParam().api);
    EXPECT_EQ(reg[0].info, 0);
    EXPECT_EQ(reg[0].icon, true);
    EXPECT_EQ(reg[0].answer, true);
    // The texts themselves are not pinned, only that they are there: they come from the resource
    // strings, and a copy without its resource folder registers with none.
    EXPECT_FALSE(reg[0].name.empty());
    EXPECT_FALSE(reg[0].help.empty());

    const auto console = run.Events<event::Console>();
    // The two lines are counted from the end, so earlier output does not matter. The size check
    // also guards the subtraction: with one line, 1 - 2 would wrap round in an unsigned type.
    ASSERT_GE(console.size(), 2u);
    const event::Console& loaded = console[console.size() - 2];
    const event::Console& blank = console[console.size() - 1];
    EXPECT_EQ(loaded.text, "Corvane Software: Kestrel successfully loaded.");
    EXPECT_EQ(blank.text, " ");
    for (const event::Console& line : {loaded, blank}) {
        EXPECT_EQ(line.file, "main.cpp");
        EXPECT_EQ(line.logger, "net.maxon.core.logger.default");
        EXPECT_EQ(line.audience, 14);
        EXPECT_EQ(line.flags, 1);
        EXPECT_GT(line.line, 0);
    }
    EXPECT_TRUE(run.FinishAndViolations().empty());
    // The destroy event and the zero count below result from finishing the run, so they are read
    // only after FinishAndViolations. Read earlier, the registered command would still be alive.
    EXPECT_EQ(run.Events<event::Destroy>().size(), 1u);
    EXPECT_EQ(run.host().core().LiveModuleObjects(), 0u);
}

TEST_P(Module, EntryAnswersItsTable) {
    struct Case {
        int32_t action;
        int64_t p1;
        int32_t answer;
    };
    HostRun run(GetParam().library, Config());
    run.Lines("entry 1");
    // In the last case p1 is 7 shifted left by 32, so its low 32 bits are 0. The module must read
    // only those and answer 1, as it does for message 0; a test of all 64 bits would see an
    // unknown message.
    const Case cases[] = {{4, 0, 5},  {5, 0, -1},  {7, 0, -1},  {0, 0, -1}, {-1, 0, -1},
                          {10, 0, -1}, {6, 0, 1},  {6, 2, -1},  {6, 99, -1}, {6, (int64_t{7} << 32), 1}};
    for (const Case& c : cases) {
        // All cases share one initialised module. Clearing the log first keeps the "entry 1" call
        // and earlier cases out of the count of exactly one below.
        run.log().Clear();
        // A session's message id is 32 bits; a p1 with more in it goes to the
        // entry directly.
        if (c.p1 > INT32_MAX) {
            run.host().core().CallEntry(c.action, reinterpret_cast<void*>(static_cast<uintptr_t>(c.p1)), nullptr,
                                        nullptr);
        } else {
            run.Lines("entry " + std::to_string(c.action) + " " + std::to_string(c.p1));
        }
        ASSERT_EQ(run.Events<event::Entry>().size(), 1u);
        EXPECT_EQ(run.Events<event::Entry>()[0].answer, c.answer) << "action " << c.action << " p1 " << c.p1;
        EXPECT_TRUE(run.Events<event::Console>().empty()) << "action " << c.action << " must have no effect";
    }
    // Action 2 is the one that registers, and no case sends it, so the command list must still be
    // empty.
    EXPECT_TRUE(run.host().commands().Commands().empty());
}

TEST_P(Module, RepeatedInitialiseNeedsAsManyEnds) {
    HostRun run(GetParam().library, Config());
    // Two initialises raise the count to 2, then message 1 loads the resource and action 2
    // registers the command. The first "entry 3" takes the count to 1 and frees nothing; the
    // second takes it to 0 and frees one object, the resource.
    run.Lines("entry 1\nentry 1\nentry 6 1\nentry 2");
    ASSERT_EQ(run.host().commands().Commands().size(), 1u);
    const std::size_t loaded = run.host().core().LiveModuleObjects();
    run.Lines("entry 3");
    EXPECT_EQ(run.host().core().LiveModuleObjects(), loaded) << "the first end must keep the resource";
    run.Lines("entry 3");
    EXPECT_EQ(run.host().core().LiveModuleObjects(), loaded - 1) << "the last end frees the resource";
    // The command outlives the last end, so it has to be destroyed here before the count can reach
    // 0, and before the library that holds its code is unloaded.
    run.host().commands().DestroyAll();
    EXPECT_EQ(run.host().core().LiveModuleObjects(), 0u);
    run.host().core().Unload();
    EXPECT_EQ(run.host().core().ViolationCount(), 0u);
}

// A resource file the host cannot read says why, naming the file: too
// large, a folder, a FIFO; a dialog string table that is there but cannot
// be read is named itself, not taken for absent.
TEST_P(Module, AResourceFileThatCannotBeReadSaysWhy) {
    struct Case {
        const char* file;
        const char* as;  // a folder, too large, a FIFO
        const char* says;
    };
    const Case cases[] = {
        {"res/c4d_symbols.h", "a folder", "c4d_symbols.h is a folder, not a file"},
        {"res/strings_en-US/c4d_strings.str", "too large", "c4d_strings.str is larger than 16 MiB"},
        {"res/dialogs/dlg_kestrel.res", "a FIFO", "dlg_kestrel.res is not a regular file"},
        {"res/strings_en-US/dialogs/dlg_kestrel.str", "a folder", "dlg_kestrel.str is a folder, not a file"},
    };
    for (const Case& c : cases) {
        const std::string as = c.as;
#ifdef _WIN32
        if (as == "a FIFO") continue;
#endif
        // Each case damages a file, so it works on its own copy of the plug-in and the next case
        // starts whole.
        TempDir dir;
        const fs::path lib = CopyPlugin(GetParam(), dir.Path() / "kestrel");
        const fs::path file = dir.Path() / "kestrel" / c.file;
        // The shipped file has to go first: neither a folder nor a FIFO can be made at a path that
        // is already taken.
        fs::remove(file);
        if (as == "a folder") fs::create_directory(file);
        // One byte over the limit is the smallest size that must be refused.
        if (as == "too large") std::ofstream(file, std::ios::binary) << std::string(khost::kMaxFileBytes + 1, ' ');
#ifndef _WIN32
        if (as == "a FIFO") {
            ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
        }
#endif
        HostRun run(lib, Config());
        // The invoke opens the dialog, which brings the two dialog files into the run as well as
        // the two files outside the dialogs folder.
        run.Lines("start\ninvoke");
        const auto errors = run.Events<event::ResourceError>();
        ASSERT_FALSE(errors.empty()) << c.file;
        // Only the first error is checked; one bad file may lead to further errors after it.
        EXPECT_NE(errors[0].text.find(c.says), std::string::npos)
            << c.file << " as " << c.as << ": " << errors[0].text;
        EXPECT_TRUE(run.FinishAndViolations().empty()) << c.file;
    }
}

TEST_P(Module, MissingResourceFolderIsTriedOnceAndReportedEachTime) {
    TempDir dir;
    const fs::path lib = CopyPlugin(GetParam(), dir.Path() / "kestrel", /*with_resources=*/false);
    HostRun run(lib, Config());
    run.Lines("entry 1\nentry 6 1\nentry 6 1");
    const auto entries = run.Events<event::Entry>();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].answer, -1);
    EXPECT_EQ(entries[2].answer, -1);
    // Both messages are answered -1, yet the host saw one attempt to open the resource: the second
    // answer comes from the remembered failure, while the console line is written again.
    EXPECT_EQ(run.host().resources().OpenCount(), 1);
    EXPECT_EQ(run.Console(), (std::vector<std::string>{"Kestrel: failed to load resource file.",
                                                       "Kestrel: failed to load resource file."}));
    // Start still registers, with an empty name and help text.
    run.Lines("entry 2");
    const auto reg = run.Events<event::Register>();
    ASSERT_EQ(reg.size(), 1u);
    EXPECT_EQ(reg[0].name, "");
    EXPECT_EQ(reg[0].help, "");
    EXPECT_EQ(reg[0].answer, true);
    EXPECT_TRUE(run.FinishAndViolations().empty());
}

TEST_P(Module, RefusedRegistrationOrFailedAllocationReportsAndLeaksNothing) {
    for (const char* fault : {"register", "alloc"}) {
        HostRun run(GetParam().library, Config());
        // The fault is queued before "start" so that it is waiting when the registration or the
        // allocation happens.
        run.Lines(std::string("fail ") + fault + "\nstart");
        const auto console = run.Console();
        ASSERT_GE(console.size(), 2u) << fault;
        EXPECT_EQ(console[console.size() - 2], "Corvane Software: Failed to register Kestrel") << fault;
        EXPECT_EQ(console.back(), " ") << fault;
        EXPECT_EQ(run.Events<event::Entry>().back().answer, 0) << fault;
        EXPECT_TRUE(run.host().commands().Commands().empty());
        // The two faults strike at different points. A failed allocation stops before the host is
        // called, while a refused registration has made the call and leaves an object the plug-in
        // must free, which the zero count below confirms.
        if (std::string(fault) == "alloc") {
            EXPECT_TRUE(run.Events<event::Register>().empty()) << "no object, no call";
        }
        EXPECT_TRUE(run.FinishAndViolations().empty()) << fault;
        EXPECT_EQ(run.host().core().LiveModuleObjects(), 0u) << fault;
    }
}

TEST_P(Module, MissingOrBrokenIconStillRegisters) {
    struct Case {
        const char* name;
        std::string content;  // empty name: remove the file
    };
    const Case cases[] = {{"missing", ""},   {"garbage", "this is not a TIFF image"}, {"truncated", "II*\0\x08"},
                          {"a folder", ""}, {"a FIFO", ""}};
    for (const Case& c : cases) {
        TempDir dir;
        const fs::path lib = CopyPlugin(GetParam(), dir.Path() / "kestrel");
        const fs::path icon = dir.Path() / "kestrel" / "res" / "kestrel.tif";
        const std::string name = c.name;
        // The "missing" case needs no more than this; the others put something else in the icon's
        // place.
        fs::remove(icon);
        if (name == "a folder") fs::create_directory(icon);
        if (name == "garbage" || name == "truncated") std::ofstream(icon, std::ios::binary) << c.content;
        // A FIFO is refused, never waited on. Should the host wait all the
        // same, a writer comes after a while, so the test fails, not hangs.
        std::atomic<bool> started{false};
        std::atomic<bool> waited{false};
        std::thread writer;
        if (name == "a FIFO") {
#ifdef _WIN32
            continue;
#else
            // The FIFO is made before the thread starts. A failed ASSERT returns from the test,
            // and destroying a std::thread that is still joinable would end the whole process.
            ASSERT_EQ(mkfifo(icon.c_str(), 0600), 0);
            writer = std::thread([&] {
                // Waits up to 100 times 50 ms, about 5 seconds, and stops early once the host has
                // come back from "start".
                for (int i = 0; i < 100 && !started; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                // With O_NONBLOCK a write-only open fails at once when no reader has the FIFO
                // open, so this thread cannot hang either.
                const int fd = open(icon.c_str(), O_WRONLY | O_NONBLOCK);
                waited = fd >= 0;  // only a reader waiting on the FIFO lets it open
                if (fd >= 0) close(fd);
            });
#endif
        }
        HostRun run(lib, Config());
        run.Lines("start");
        started = true;
        // The thread is joined before its result is read, and before the temporary folder it opens
        // a path in goes away.
        if (writer.joinable()) writer.join();
        EXPECT_FALSE(waited) << c.name << ": the host waited on the FIFO";
        const auto reg = run.Events<event::Register>();
        ASSERT_EQ(reg.size(), 1u) << c.name;
        EXPECT_EQ(reg[0].icon, false) << c.name;
        EXPECT_EQ(run.Events<event::Entry>().back().answer, 1) << c.name;
        const auto load = run.Events<event::BitmapLoad>();
        ASSERT_EQ(load.size(), 1u) << c.name;
        // The host tells two failures apart: 2 when the icon file does not exist, 3 when something
        // is there but cannot be used as an image.
        EXPECT_EQ(load[0].answer, name == "missing" ? 2 : 3) << c.name;
        const std::string says = name == "a FIFO" ? "not a regular file" : (name == "a folder" ? "is a folder" : "");
        EXPECT_NE(load[0].error.value_or("").find(says), std::string::npos)
            << c.name << ": " << load[0].error.value_or("");
        EXPECT_TRUE(run.FinishAndViolations().empty()) << c.name;
    }
}

TEST_P(Module, InvokeOpensTheDialogNonModally) {
    HostRun run(GetParam().library, Config());
    // The first invoke opens the dialog and lays it out. The second logs another open but no
    // layout, as the window is already there. The rebuild logs a restore and a second layout
    // without a further open, which gives two opens, two layouts and one restore.
    run.Lines("start\ninvoke\ninvoke\nrebuild");
    const auto opens = run.Events<event::DialogOpen>();
    ASSERT_EQ(opens.size(), 2u);
    for (const auto& o : opens) {
        EXPECT_EQ(o.id, kKestrel);
        EXPECT_EQ(o.sub, 0);
        EXPECT_EQ(o.type, 20);
        EXPECT_EQ(o.x, -1);
        EXPECT_EQ(o.y, -1);
        EXPECT_EQ(o.w, 0);
        EXPECT_EQ(o.h, 0);
        EXPECT_EQ(o.answer, true);
    }
    EXPECT_EQ(run.Events<event::Layout>().size(), 2u) << "a second invoke shows the open window; rebuild lays it out anew";
    const auto restore = run.Events<event::RestoreLayout>();
    ASSERT_EQ(restore.size(), 1u);
    EXPECT_EQ(restore[0].id, kKestrel);
    EXPECT_EQ(restore[0].sub, 0);
    EXPECT_TRUE(run.FinishAndViolations().empty());
}

TEST_P(Module, StateQueryAnswersEnabledWithoutADocument) {
    HostRun run(GetParam().library, Config());
    // The state is asked once without a document and once with one, and the answer must be the
    // same, so the query cannot depend on a document.
    run.Lines("start\ndocument none\nstate\ndocument default\nstate");
    const auto states = run.Events<event::State>();
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].answer, 0x40000000);
    EXPECT_EQ(states[1].answer, 0x40000000);
}

TEST_P(Module, ExecuteWithoutHostSideDialogAnswersFalse) {
    HostRun run(GetParam().library, Config());
    // The fault is set first, so it is in place whenever the host's side of the dialog is made.
    // The start must still register the command, or the invoke would reach nothing and no Execute
    // event would be logged.
    run.Lines("fail dialog\nstart\ninvoke");
    const auto exec = run.Events<event::Execute>();
    ASSERT_EQ(exec.size(), 1u);
    EXPECT_EQ(exec[0].answer, false);
    EXPECT_TRUE(run.Events<event::DialogOpen>().empty());
    EXPECT_TRUE(run.FinishAndViolations().empty());
}

// GoogleTest expands this for every TEST_P of the suite, including the one defined further down
// after this line.
INSTANTIATE_TEST_SUITE_P(Both, Module, testing::ValuesIn(Variants()), VariantName);

TEST(Loader, RefusesALibraryWithoutTheEntryAndDataSymbols) {
    khost::Transcript t;
    khost::Host host({}, t);
    std::string error;
    EXPECT_FALSE(host.core().Load(khost::platform::PathFromUtf8(KESTREL_TEST_NOT_A_PLUGIN), error));
    // The error has to name all three symbols together, so the loader must not stop at the first
    // one it cannot find.
    EXPECT_NE(error.find("c4d_main"), std::string::npos) << error;
    EXPECT_NE(error.find("g_maxon"), std::string::npos) << error;
    EXPECT_NE(error.find("g_CpuYieldDelegate"), std::string::npos) << error;
    EXPECT_FALSE(host.core().Load("/nonexistent/kestrel.so", error));
}

// Code that stays in the process after a check fails it by name: a library
// loaded from another path since the child looked is named by its file, and
// nothing is named when nothing was added.
TEST(Loader, CodeAddedSinceALookIsNamedByItsFile) {
    namespace fs = std::filesystem;
    const khost::platform::CodeInProcess before = khost::platform::CodeNow();
    ASSERT_TRUE(before.error.empty()) << before.error;
    // An empty look would make the comparison below meaningless, so the mappings and threads must
    // hold something first.
    ASSERT_FALSE(before.mappings.empty());
    ASSERT_FALSE(before.threads.empty());
    EXPECT_EQ(khost::platform::CodeAddedSince(before), "");
    const fs::path original = khost::platform::PathFromUtf8(KESTREL_TEST_NOT_A_PLUGIN);
    // The random number gives the copy a path and file name of its own, so it cannot be mistaken
    // for the original, which may already have been loaded in this process.
    const fs::path copy = fs::temp_directory_path() / ("kestrel-code-added-" + std::to_string(std::random_device{}()) +
                                                       original.extension().string());
    fs::copy_file(original, copy, fs::copy_options::overwrite_existing);
    std::string error;
    auto library = khost::platform::OpenLibrary(copy, error);
    ASSERT_TRUE(library) << error;
    const std::string added = khost::platform::CodeAddedSince(before);
    EXPECT_NE(added.find(copy.filename().string()), std::string::npos) << added;
    // The library is closed before its file is deleted, since Windows does not let go of a file
    // that is still loaded.
    library.reset();
    fs::remove(copy);
}

#ifndef _WIN32
// What is not a regular file is refused as a module before anything opens
// it: the system's loader would wait on a FIFO for a writer. Should the host
// wait all the same, a writer comes after a while, so the test fails, not
// hangs.
TEST(Loader, RefusesWhatIsNotARegularFileWithoutWaitingOnIt) {
    TempDir dir;
    const fs::path fifo = dir.Path() / "kestrel.so";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        fs::path path;
        const char* says;
    } cases[] = {
        {fifo, " is not a regular file (a FIFO, device or socket)"},
        {"/dev/null", " is not a regular file (a FIFO, device or socket)"},
        {dir.Path(), " is a folder, not a file"},
    };
    for (const auto& c : cases) {
        std::atomic<bool> done{false};
        std::atomic<bool> waited{false};
        std::thread writer([&] {
            for (int i = 0; !done; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                // For about 5 seconds (100 rounds of 50 ms) the writer only waits. After that it
                // tries in every round until the case is done, so a second wait on the FIFO would
                // be released too.
                if (i < 100) continue;
                const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) waited = true;  // only a reader waiting on the FIFO lets it open
                if (fd >= 0) close(fd);
            }
        });
        khost::Transcript t;
        khost::Host host({}, t);
        std::string error;
        const bool loaded = host.core().Load(c.path, error);
        // Asked before done is set, while the writer is still running, so that a wait inside this
        // query would also be ended and noticed.
        const bool still_loaded = khost::platform::LibraryStillLoaded(c.path);
        done = true;
        // No ASSERT may stand between the thread's start and this join, because returning early
        // would destroy a joinable thread.
        writer.join();
        EXPECT_FALSE(loaded) << c.path;
        EXPECT_FALSE(still_loaded) << c.path;
        EXPECT_FALSE(waited) << c.path << ": the host waited on the FIFO";
        EXPECT_EQ(error, khost::platform::Utf8(c.path) + c.says);
    }
}
#endif

#if defined(KESTREL_TEST_NO_MACHO_LOADER)
// A macOS library given to a build without the Mach-O loader is named for
// what it is, not passed to the system's loader.
TEST(Loader, AMacOSLibraryIsNamedForWhatItIs) {
    TempDir dir;
    const fs::path file = dir.Path() / "KestrelR2025.xlib";
    // The length 8 is given because the bytes include zeros, at which a plain string literal would
    // be cut off. With the 24 zeros the file is 32 bytes long.
    std::ofstream(file, std::ios::binary) << std::string("\xcf\xfa\xed\xfe\x0c\x00\x00\x01", 8) << std::string(24, '\0');
    std::string error;
    EXPECT_FALSE(khost::platform::OpenLibrary(file, error));
    // The text is compared whole, so a message from the system's loader would not pass.
    EXPECT_EQ(error, khost::platform::Utf8(file) + ": " + khost::platform::macho::kNotLoadedHere);
}
#endif

}  // namespace
}  // namespace ktest

namespace ktest {
namespace {

// A plug-in folder whose name is not ASCII: the library loads, its resources
// and icon are found, and the folder comes back intact in the layout's line.
TEST_P(Module, LoadsFromAFolderWithANonAsciiName) {
    TempDir dir;
    // The name mixes a space, accented Latin letters and Japanese characters, so no single legacy
    // code page can be counted on to carry it. The escapes keep the source itself ASCII.
    const std::filesystem::path folder = dir.Path() / std::filesystem::path(u8"Plug-ins \u00dcn\u00efc\u00f8d\u00e9 \u30c6\u30b9\u30c8");
    const std::filesystem::path lib = CopyPlugin(GetParam(), folder / "kestrel");
    HostRun run(lib, Config());
    run.Lines("start\ninvoke");
    const auto reg = run.Events<event::Register>();
    ASSERT_EQ(reg.size(), 1u);
    EXPECT_EQ(reg[0].icon, true);
    EXPECT_FALSE(reg[0].name.empty()) << "the resource folder was found";
    // The layout's line is expected last on the console, after the lines that "start" writes.
    EXPECT_EQ(run.Console().back(), FolderText(lib));
    // These two bytes are U+00DC, the first letter of the folder's second word, in UTF-8. Looking
    // for them directly catches an encoding slip that the expected text above might share.
    EXPECT_NE(run.Console().back().find("\xc3\x9c"), std::string::npos) << "the text is UTF-8";
    EXPECT_EQ(run.Events<event::Layout>().at(0).answer, true);
    EXPECT_TRUE(run.FinishAndViolations().empty());
}

}  // namespace
}  // namespace ktest
