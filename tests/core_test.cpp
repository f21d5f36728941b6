// The host's core: a transcript that never throws and can stream, module
// records checked at load, and host functions that notice a call from
// another thread.
#include "harness.h"

#include <sstream>
#include <thread>

namespace ktest {
namespace {

using nlohmann::json;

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

// Events holding text that is not UTF-8, in values, lists and keys, are
// written in both forms and kept; valid text goes out byte for byte.
TEST(TranscriptOutput, NeverThrowsOnTextThatIsNotUtf8) {
    const json events[] = {
        {{"event", "error"}, {"text", "unknown command 'frob\xFF'"}, {"line", 1}, {"source", "frob\xFF"}},
        {{"event", "console"}, {"text", "caf\xE9"}, {"file", "m\xC3.cpp"}, {"line", 2}},
        {{"event", "odd"}, {"list", {"\xED\xA0\x80", 1, {{"k\xFF", "v\xFE"}}}}},
        {{"event", "load"}, {"path", "/plug-ins/snow \xE2\x98\x83/kestrel.so"}},
    };
    for (const auto format : {khost::Transcript::Format::kJson, khost::Transcript::Format::kText}) {
        std::ostringstream out;
        khost::Transcript t;
        t.SetOutput(&out, format);
        for (const json& e : events) EXPECT_NO_THROW(t.Add(e));
        EXPECT_NO_THROW(t.Note(std::string("note \xFF")));
        EXPECT_NO_THROW(t.Note(json{{"event", "user"}, {"action", "closes"}, {"label", "caf\xE9"}}));
        EXPECT_TRUE(khost::IsUtf8(out.str())) << out.str();
        EXPECT_NE(out.str().find("snow \xE2\x98\x83"), std::string::npos) << "valid text is kept as it is";
        ASSERT_EQ(t.Events().size(), 4u);
        EXPECT_EQ(t.Events()[0]["source"], "frob" + kReplacement);
        EXPECT_NO_THROW((void)t.Events()[2].dump());
        EXPECT_TRUE(t.Events()[2]["list"][2].contains("k" + kReplacement));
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
    for (int i = 0; i < 1000; ++i) t.Add({{"event", "state"}, {"answer", i}});
    EXPECT_TRUE(t.Events().empty());
    std::istringstream lines(out.str());
    int n = 0;
    for (std::string line; std::getline(lines, line);) EXPECT_EQ(json::parse(line)["answer"], n++);
    EXPECT_EQ(n, 1000);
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
        EXPECT_TRUE(t.Named("load").empty());
        EXPECT_TRUE(t.Named("entry").empty());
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
    const auto v = t.Named("violation");
    ASSERT_EQ(v.size(), 1u);
    EXPECT_NE(v[0]["what"].get<std::string>().find("thread other than the host's GUI thread"), std::string::npos);
    EXPECT_EQ(host.core().ViolationCount(), 1u);
}

}  // namespace
}  // namespace ktest
