// The host's core: a transcript that never throws and can stream, module
// records checked at load, host functions that notice a call from another
// thread, and the process's heap figure.
#include "harness.h"

#include "kh_scene.h"
#include "kh_entry.h"
#include "kh_general.h"
#include "model/events.h"

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

namespace ktest {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const std::string kReplacement = "\xEF\xBF\xBD";

TEST(Utf8, InvalidSequencesAreReplacedAndValidTextIsKept) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::string r = kReplacement;
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"caf\xC3\xA9 snow \xE2\x98\x83 \xF0\x9F\x98\x80", "caf\xC3\xA9 snow \xE2\x98\x83 \xF0\x9F\x98\x80"},
        {"\xFF", r},
        {"a\xC3", "a" + r},                      // cut short at the end
        {"\xC3(", r + "("},                      // a lead byte without its continuation
        {"\xC0\xAF", r + r},                     // overlong: C0 never leads
        {"\xE0\x80\x80", r + r + r},             // overlong three-byte form
        {"\xED\xA0\x80", r + r + r},             // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},     // above U+10FFFF
        {"\xE2\x82", r},                         // one maximal subpart, one replacement
        {"\xF0\x9F\x98x", r + "x"},
        {"\x80\xBF", r + r},                     // lone continuation bytes
        {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(khost::ToUtf8(c.in), c.out) << json(c.out).dump();
        EXPECT_EQ(khost::IsUtf8(c.in), c.in == c.out) << json(c.out).dump();
        EXPECT_TRUE(khost::IsUtf8(khost::ToUtf8(c.in)));
    }
}

// Events holding text that is not UTF-8, in fields and in nested lists and
// records, are written in both forms and kept; valid text goes out byte for
// byte.
TEST(TranscriptOutput, NeverThrowsOnTextThatIsNotUtf8) {
    event::DialogShown dialog{true, 1, "\xED\xA0\x80", std::vector<event::ShownGadget>{}, std::vector<khost::Menu>{}};
    dialog.gadgets->push_back({7, khost::GadgetKind::kChoice, "g\xFE", true, khost::Value(int32_t{1}),
                               std::vector<std::pair<int32_t, std::string>>{{1, "v\xFE"}}, std::nullopt});
    dialog.menus->push_back({"k\xFF", {{khost::MenuItem::kItem, 5, "i\xFF"}}});
    const khost::Event events[] = {
        event::Error{"unknown command 'frob\xFF'", 1, "frob\xFF"},
        event::Console{"caf\xE9", "", 0, 0, "m\xC3.cpp", 2},
        dialog,
        event::Load{"/plug-ins/snow \xE2\x98\x83/kestrel.so", "", 0},
    };
    for (const auto format : {khost::Transcript::Format::kJson, khost::Transcript::Format::kText}) {
        std::ostringstream out;
        khost::Transcript t;
        t.SetOutput(&out, format);
        for (const khost::Event& e : events) EXPECT_NO_THROW(t.Add(e));
        EXPECT_NO_THROW(t.Note(std::string("note \xFF")));
        EXPECT_NO_THROW(t.Note(event::User::Presses(1, "caf\xE9")));
        EXPECT_TRUE(khost::IsUtf8(out.str())) << out.str();
        EXPECT_NE(out.str().find("snow \xE2\x98\x83"), std::string::npos) << "valid text is kept as it is";
        ASSERT_EQ(t.Events().size(), 4u);
        EXPECT_EQ(std::get<event::Error>(t.Events()[0]).source, "frob" + kReplacement);
        EXPECT_NO_THROW((void)khost::EventToJson(t.Events()[2]).dump());
        const auto& kept = std::get<event::DialogShown>(t.Events()[2]);
        EXPECT_EQ(kept.menus->at(0).title, "k" + kReplacement);
        EXPECT_EQ(kept.gadgets->at(0).entries->at(0).second, "v" + kReplacement);
    }
}

// The program streams: with keeping off nothing stays in memory, and every
// event is still written.
TEST(TranscriptOutput, StreamsWithoutKeepingEvents) {
    std::ostringstream out;
    khost::Transcript t;
    t.SetOutput(&out, khost::Transcript::Format::kJson);
    t.SetKeep(false);
    EXPECT_TRUE(t.Enabled());
    for (int i = 0; i < 1000; ++i) t.Add(event::State{0, i});
    EXPECT_TRUE(t.Events().empty());
    std::istringstream lines(out.str());
    int n = 0;
    for (std::string line; std::getline(lines, line);) {
        const std::optional<khost::Event> e = khost::EventFromJson(line);
        ASSERT_TRUE(e && std::holds_alternative<event::State>(*e)) << line;
        EXPECT_EQ(std::get<event::State>(*e).answer, n++);
    }
    EXPECT_EQ(n, 1000);
}

// The JSON form reads back as the event it was written from: every line of
// the golden transcripts, and events of the kinds they do not hold, with
// their optional fields filled in.
TEST(TranscriptOutput, JsonLinesReadBackAsTheEventsTheyAre) {
    std::size_t lines = 0;
    for (const char* golden :
         {"foundation", "override-render", "other-renderer", "refused-registration", "settings"}) {
        const fs::path goldens = khost::platform::PathFromUtf8(KESTREL_SOURCE_DIR) / "tests" / "golden";
        std::ifstream in(goldens / (std::string(golden) + ".jsonl"));
        for (std::string line; std::getline(in, line); ++lines) {
            const std::optional<khost::Event> e = khost::EventFromJson(line);
            ASSERT_TRUE(e.has_value()) << golden << ": " << line;
            EXPECT_EQ(khost::EventToJson(*e), json::parse(line)) << golden;
        }
    }
    EXPECT_GT(lines, 100u);
    const khost::Event others[] = {
        event::State{1027069, 0x40000000},
        event::RestoreLayout{1027069, 0, true},
        event::CloseQuery{false},
        event::WindowClose{1027069},
        event::Violation{"freed node #3 passed to node_bits", "dialog command 10032"},
        event::Error{"unknown command 'frob'", 3, "frob"},
        event::PrefsError{"/p/prefs-7.json", "not JSON", "/p/prefs-7.json.damaged"},
        event::PrefsUnlocked{"/p", "the lock is held by another program"},
        event::ResourceError{"/k", "res/c4d_symbols.h:2: expected '='"},
        event::Picture{"d.png", 420, 610},
        event::HostNote{"the module refused to initialise; unloading it"},
        event::Destroy{1027069, true},
        event::OpenFile{"/k/Kestrel.pdf", true, false, "no application"},
        event::BitmapLoad{"/k/res/kestrel.tif", 3, "not a TIFF", std::nullopt},
        event::NodeMessage{17, KH_RENDER_SETTINGS_TYPE, std::nullopt, std::nullopt, true, 0, true},
        event::PrefsShown{1027069, std::nullopt},
        event::SceneShown{std::nullopt},
        event::DialogShown{},
    };
    for (const khost::Event& e : others) {
        const json written = khost::EventToJson(e);
        const std::optional<khost::Event> read = khost::EventFromJson(written.dump());
        ASSERT_TRUE(read.has_value()) << written.dump();
        EXPECT_EQ(khost::EventToJson(*read), written);
    }
    EXPECT_FALSE(khost::EventFromJson(std::string(R"({"event":"nosuch"})")).has_value());
    EXPECT_FALSE(khost::EventFromJson(std::string(R"({"event":"set-bits","type":1,"before":0})")).has_value())
        << "a field missing";
    EXPECT_FALSE(khost::EventFromJson(std::string(R"({"event":"window-close","id":"1"})")).has_value())
        << "a field of another type";
}

// A module record is refused at load unless it declares an API version of
// the releases this host knows; nothing of the module runs.
TEST(Loader, RefusesAModuleRecordOfAnUnknownApiVersion) {
    struct Case {
        const char* library;
        int32_t api;
        bool loads;
    };
    const Case cases[] = {
        {KESTREL_TEST_RECORD_garbage, 999999999, false}, {KESTREL_TEST_RECORD_zero, 0, false},
        {KESTREL_TEST_RECORD_negative, -2025200, false}, {KESTREL_TEST_RECORD_older, 2023999, false},
        {KESTREL_TEST_RECORD_oldest, 2024000, true},     {KESTREL_TEST_RECORD_newest, 2025999, true},
        {KESTREL_TEST_RECORD_newer, 2026000, false},
    };
    for (const Case& c : cases) {
        khost::Transcript t;
        khost::Host host({}, t);
        std::string error;
        EXPECT_EQ(host.core().Load(khost::platform::PathFromUtf8(c.library), error), c.loads) << c.api;
        if (c.loads) {
            EXPECT_EQ(host.core().ModuleApiVersion(), c.api);
            host.core().Unload();
            continue;
        }
        EXPECT_NE(error.find("API version " + std::to_string(c.api) + ", which this host does not know"),
                  std::string::npos)
            << error;
        EXPECT_TRUE(t.All<event::Load>().empty());
        EXPECT_TRUE(t.All<event::Entry>().empty());
    }
    for (const Variant& v : Variants()) {
        khost::Transcript t;
        khost::Host host({}, t);
        std::string error;
        EXPECT_TRUE(host.core().Load(v.library, error)) << v.name << ": " << error;
        EXPECT_EQ(host.core().ModuleApiVersion(), v.api);
        host.core().Unload();
    }
}

// The host calls the module on its GUI thread only; a host function called
// on any other thread (a thread the module started) is a violation, and the
// same call on the GUI thread is none.
TEST(Threads, AHostFunctionCalledFromAnotherThreadIsAViolation) {
    khost::Transcript t;
    khost::Host host({}, t);
    const KhHostRecord& record = host.core().Record();
    {
        khost::Core::CallScope scope(host.core(), "dialog command 10032");
        record.general->message_box(record.general, "from the GUI thread", 48);
        EXPECT_EQ(host.core().ViolationCount(), 0u);
        std::thread other([&] { record.general->message_box(record.general, "from another thread", 48); });
        other.join();
    }
    const auto v = t.All<event::Violation>();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_NE(v[0].what.find("thread other than the host's GUI thread"), std::string::npos);
    EXPECT_EQ(host.core().ViolationCount(), 1u);
}

// The heap figure the soak judges growth by is a real one on every platform
// the tests run on: it rises by what is allocated, in one large block or in
// many small ones, and falls when that is freed.
TEST(Process, TheHeapFigureFollowsWhatIsAllocated) {
    struct Case {
        std::size_t bytes;
        std::size_t blocks;
    };
    for (const Case c : {Case{8u << 20, 1}, Case{64, 65536}}) {
        const std::size_t total = c.bytes * c.blocks;
        const std::optional<std::size_t> before = khost::platform::HeapInUse();
        ASSERT_TRUE(before.has_value()) << "no heap figure";
        std::vector<std::unique_ptr<char[]>> held;
        for (std::size_t i = 0; i < c.blocks; ++i) held.push_back(std::make_unique<char[]>(c.bytes));
        const std::optional<std::size_t> during = khost::platform::HeapInUse();
        ASSERT_TRUE(during.has_value());
        EXPECT_GE(*during, *before + total * 9 / 10) << c.blocks << " blocks of " << c.bytes << " bytes";
        held.clear();
        held.shrink_to_fit();
        const std::optional<std::size_t> after = khost::platform::HeapInUse();
        ASSERT_TRUE(after.has_value());
        EXPECT_LE(*after, *during - total * 9 / 10) << c.blocks << " blocks of " << c.bytes << " bytes, freed";
    }
}

}  // namespace
}  // namespace ktest
