// The stand-in host's own readers and stores: resource files, preference
// files and scene files fail clearly and never lose good data.
#include "harness.h"

#include "io/dialog_resource.h"
#include "io/resource_reader.h"

#include <fstream>

namespace ktest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(ResourceReader, ReportsTheFileAndLineOfWhatItCannotRead) {
    struct Case {
        const char* kind;  // symbols, strings, dialog
        const char* text;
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
        EXPECT_FALSE(ok) << c.text;
        EXPECT_EQ(e.line, c.line) << c.text << " -> " << e.Describe();
        EXPECT_NE(e.text.find(c.says), std::string::npos) << c.text << " -> " << e.Describe();
        EXPECT_FALSE(e.file.empty());
    }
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
        EXPECT_EQ(run.Events("prefs-error").size(), 1u) << content;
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
    EXPECT_EQ(again.host().prefs().Stored().at(1027069).Size(), 28u);
}

INSTANTIATE_TEST_SUITE_P(Both, Prefs, testing::ValuesIn(Variants()), VariantName);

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
    for (const char* bad : {"frobnicate", "start extra", "entry x", "fail nothing", "set 10002 6020", "press 1",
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
    const auto violations = run.Events("violation");
    ASSERT_EQ(violations.size(), 2u);
    EXPECT_NE(violations[0]["what"].get<std::string>().find("freed node"), std::string::npos);
    EXPECT_NE(violations[1]["what"].get<std::string>().find("unknown node"), std::string::npos);
}

}  // namespace
}  // namespace ktest
