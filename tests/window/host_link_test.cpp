// The window's adapter to the host: what it records replays to the same
// transcript, it refuses what a person cannot do, it hands message boxes to
// the window, and it draws exactly what show dialog --png writes.
#include "harness.h"

#include "picture/dialog_picture_cairo.h"
#include "session/session.h"
#include "window/host_link.h"

#include <fstream>
#include <sstream>

namespace ktest {
namespace {

namespace fs = std::filesystem;
using khost::window::HostLink;
using khost::window::Options;

// Binary mode keeps the bytes as they are, so transcripts compare exactly. A file that cannot be
// opened reads as an empty string.
std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The session lines of a record, without its comments.
std::vector<std::string> LinesOf(const fs::path& record) {
    // Only a # in the first column marks a comment here; a line with a blank before it would be
    // kept.
    std::vector<std::string> out;
    std::istringstream in(Read(record));
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') out.push_back(line);
    return out;
}

// The transcript a script gives, as JSON lines.
std::string ScriptTranscript(const fs::path& library, const fs::path& script) {
    khost::Transcript transcript;
    std::ostringstream out;
    transcript.SetOutput(&out, khost::Transcript::Format::kJson);
    // The session works on the host and the host on the transcript, so they are built in this
    // order. The text returned holds what was written up to the end of Run.
    khost::Host host({}, transcript);
    khost::Session session(host, library);
    std::ifstream in(script);
    session.Run(in);
    return out.str();
}

// The fixture holds no link. Each test builds its own from Make, so it can end the link at a
// chosen point and then read the files it left behind.
class Link : public EachVariant {
protected:
    Options Make(const fs::path& dir) const {
        Options o;
        o.plugin = GetParam().library;
        // Must match the format ScriptTranscript uses, because the two texts are compared byte for
        // byte.
        o.json = true;
        o.record = dir / "clicks.session";
        o.transcript = dir / "window.jsonl";
        return o;
    }
};

TEST_P(Link, WhatItRecordsReplaysToTheSameTranscript) {
    TempDir dir;
    const Options o = Make(dir.Path());
    {
        // The inner scope destroys the link before the replay below loads the same library, as
        // only one module at a time may be open in a process.
        HostLink link(o);
        std::string error;
        ASSERT_TRUE(link.Start(error)) << error;
        ASSERT_TRUE(link.Dialog().open);
        ASSERT_TRUE(link.SetGadget(10023, 0, error)) << error;
        ASSERT_TRUE(link.SetGadget(10003, 6031, error)) << error;
        ASSERT_TRUE(link.Press(10032, error)) << error;
        ASSERT_TRUE(link.Press(5055, error)) << error;
        ASSERT_TRUE(link.Close());
        // Opens the dialog again after Close; the value set earlier is still there.
        ASSERT_TRUE(link.Invoke());
        EXPECT_EQ(link.Dialog().Find(10003)->value, 6031) << "the record outlives the window";
        link.Finish();
    }
    // Start alone accounts for the first two lines, and Finish adds none. The value 0 is written
    // as "off" for the switch 10023, while the choice 10003 keeps its number.
    EXPECT_EQ(LinesOf(o.record), (std::vector<std::string>{"start", "invoke", "set 10023 off", "set 10003 6031",
                                                            "press 10032", "press 5055", "close", "invoke"}));
    const std::string window = Read(o.transcript);
    EXPECT_NE(window.find("\"event\":\"render-report\""), std::string::npos);
    EXPECT_NE(window.find("\"event\":\"prefs-store\""), std::string::npos);
    // The search text fixes the order of the keys and the lack of blanks between them, so a change
    // in how the JSON is written breaks it.
    EXPECT_NE(window.find("\"complete\":true,\"event\":\"session-end\""), std::string::npos);
    EXPECT_EQ(ScriptTranscript(o.plugin, o.record), window);
}

TEST_P(Link, RefusesWhatAPersonCannotDoAndRecordsNothingForIt) {
    TempDir dir;
    const Options o = Make(dir.Path());
    HostLink link(o);
    std::string error;
    ASSERT_TRUE(link.Start(error)) << error;
    // A copy taken after Start. With the transcript text below it is the state that the four
    // refused calls must leave untouched.
    const auto lines = link.Lines();
    const std::string before = Read(o.transcript);
    EXPECT_FALSE(link.Dialog().Find(10009)->enabled);
    EXPECT_FALSE(link.SetGadget(10009, 6011, error));
    EXPECT_NE(error.find("disabled"), std::string::npos) << error;
    EXPECT_FALSE(link.Press(10013, error)) << "a switch is no button";
    EXPECT_FALSE(link.SetGadget(10003, 6099, error)) << "no such entry";
    EXPECT_FALSE(link.Press(4242, error));
    EXPECT_EQ(link.Lines(), lines);
    EXPECT_EQ(Read(o.transcript), before);
    ASSERT_TRUE(link.Close());
    EXPECT_FALSE(link.Dialog().open);
    EXPECT_FALSE(link.Close()) << "nothing to close";
    EXPECT_FALSE(link.Press(10032, error));
    EXPECT_NE(error.find("not open"), std::string::npos) << error;
    // Neither the second Close nor the Press after it has added a line.
    EXPECT_EQ(link.Lines().back(), "close");
}

TEST_P(Link, MessageBoxesGoToTheWindowWhileTheHostIsBusy) {
    TempDir dir;
    HostLink link(Make(dir.Path()));
    std::vector<std::pair<std::string, int32_t>> shown;
    bool busy_while_shown = false;
    // Set before Start, so that a box raised while starting would be caught too. The box for 5100
    // arrives before Press returns, while the link still counts as busy.
    link.OnMessageBox([&](const std::string& text, int32_t style) {
        shown.emplace_back(text, style);
        busy_while_shown = link.Busy();
        std::string error;
        EXPECT_FALSE(link.Press(10032, error)) << "no second operation while one runs";
    });
    std::string error;
    ASSERT_TRUE(link.Start(error)) << error;
    EXPECT_TRUE(shown.empty());
    ASSERT_TRUE(link.Press(5100, error)) << error;
    ASSERT_EQ(shown.size(), 1u);
    // With a start position of 0, rfind looks only at the beginning, so this tests the prefix and
    // leaves the rest of the text free.
    EXPECT_EQ(shown[0].first.rfind("Kestrel v1.21 for Cinema 4D R2025\n", 0), 0u) << shown[0].first;
    EXPECT_EQ(shown[0].second, 48);
    EXPECT_TRUE(busy_while_shown);
    EXPECT_FALSE(link.Busy());
    // The press of 10032 tried from inside the callback has left no line after this one.
    EXPECT_EQ(link.Lines().back(), "press 5100");
}

TEST_P(Link, ShowsTheSceneAndTheReportOfTheLastRender) {
    TempDir dir;
    HostLink link(Make(dir.Path()));
    std::string error;
    ASSERT_TRUE(link.Start(error)) << error;
    // Kept from before any change, to be compared with the scene after the render.
    const auto scene = link.Scene();
    ASSERT_TRUE(scene.present);
    EXPECT_EQ(scene.post_effects.size(), 5u);
    EXPECT_FALSE(scene.render_settings.empty());
    EXPECT_FALSE(link.LastRender().has_value());
    const uint64_t revision = link.Revision();
    ASSERT_TRUE(link.SetGadget(10003, 6031, error)) << error;
    EXPECT_GT(link.Revision(), revision);
    // Has to follow the set of 10003: 10004 is disabled at the defaults, and a disabled gadget
    // refuses a value.
    ASSERT_TRUE(link.SetGadget(10004, 6042, error)) << error;
    EXPECT_FALSE(link.LastRender().has_value()) << "only a render makes a report";
    ASSERT_TRUE(link.Press(10032, error)) << error;
    ASSERT_TRUE(link.LastRender().has_value());
    const auto& report = *link.LastRender();
    EXPECT_EQ(report.command, 12099);
    EXPECT_EQ(report.name, "Render to Picture Viewer");
    EXPECT_TRUE(report.restored);
    EXPECT_FALSE(report.changed.empty());
    bool saw_size = false;
    for (const auto& c : report.changed) {
        // The report lists a key only where the render saw a value other than the scene's own.
        EXPECT_NE(c.scene, c.render) << c.key;
        // Once the width is found the flag stays true, whatever entries follow. At 1:2 the scene's
        // 1920 becomes 960.
        saw_size = saw_size || (c.key == 5008 && c.scene == khost::Value(1920.0) && c.render == khost::Value(960.0));
    }
    EXPECT_TRUE(saw_size) << "the render at 1:2 saw half the width";
    // The scene is back as it was.
    const auto after = link.Scene();
    EXPECT_EQ(after.render_settings, scene.render_settings);
}

TEST_P(Link, AStartThatFailsEndsTheSessionAsAScriptWould) {
    TempDir dir;
    Options o = Make(dir.Path());
    o.document = dir.Path() / "missing.json";
    {
        HostLink link(o);
        std::string error;
        EXPECT_FALSE(link.Start(error));
        EXPECT_NE(error.find("cannot read scene file"), std::string::npos) << error;
        EXPECT_FALSE(link.CanInvoke());
        EXPECT_FALSE(link.Invoke());
    }
    const auto lines = LinesOf(o.record);
    // The failing line is itself recorded, and nothing follows it, not even "start". Replaying the
    // record therefore runs into the same error, which the transcript comparison below relies on.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("document ", 0), 0u);
    const std::string window = Read(o.transcript);
    EXPECT_NE(window.find("\"event\":\"error\""), std::string::npos);
    EXPECT_NE(window.find("\"complete\":false,\"event\":\"session-end\""), std::string::npos);
    EXPECT_EQ(ScriptTranscript(o.plugin, o.record), window);

    // Without a document the next Start gets as far as loading the plugin, which is the step meant
    // to fail this time.
    o.document.clear();
    o.plugin = dir.Path() / "no-such-plugin.so";
    {
        HostLink link(o);
        std::string error;
        EXPECT_FALSE(link.Start(error));
    }
    // The same record path was used twice, yet the "document" line is gone: a new link begins the
    // file afresh. There is no "invoke" because the start before it failed.
    EXPECT_EQ(LinesOf(o.record), std::vector<std::string>{"start"});
}

TEST_P(Link, ADocumentFileIsOpenedAndRecorded) {
    TempDir dir;
    Options o = Make(dir.Path());
    o.document = fs::path(KESTREL_SOURCE_DIR) / "examples" / "scene.json";
    {
        HostLink link(o);
        std::string error;
        ASSERT_TRUE(link.Start(error)) << error;
        EXPECT_EQ(link.Scene().name, "Scene file");
        ASSERT_TRUE(link.Press(10032, error)) << error;
    }
    const auto lines = LinesOf(o.record);
    // The document line, "start", "invoke" and the press of 10032.
    ASSERT_EQ(lines.size(), 4u);
    // Quoted as a session line reads it back when the path holds a blank.
    EXPECT_EQ(lines[0], "document " + khost::Session::Quote(khost::platform::Utf8(fs::absolute(o.document))));
    EXPECT_EQ(ScriptTranscript(o.plugin, o.record), Read(o.transcript));
}

TEST_P(Link, PaintsThePixelsShowDialogWrites) {
    TempDir dir;
    // The state through a script's show dialog --png (one module at a time
    // in a process).
    const fs::path png = dir.Path() / "dialog.png";
    {
        HostRun run(GetParam().library, Config());
        run.Lines("start\ninvoke\nset 10008 6002\nshow dialog --png " + png.string());
    }
    HostLink link(Make(dir.Path()));
    std::string error;
    ASSERT_TRUE(link.Start(error)) << error;
    // Repeats the script's one change, so that both pictures show the dialog in the same state.
    ASSERT_TRUE(link.SetGadget(10008, 6002, error)) << error;
    const auto view = link.Dialog();
    ASSERT_GT(view.layout.width, 0);
    cairo_surface_t* live = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, view.layout.width, view.layout.height);
    cairo_t* cr = cairo_create(live);
    ASSERT_TRUE(link.Paint(cr, error)) << error;
    cairo_destroy(cr);
    // Cairo requires a flush before the pixels are read directly, since drawing may still be
    // pending.
    cairo_surface_flush(live);
    // On failure cairo returns a surface in an error state, not a null pointer, so the status has
    // to be checked before its size or data is used.
    cairo_surface_t* file = cairo_image_surface_create_from_png(png.string().c_str());
    ASSERT_EQ(cairo_surface_status(file), CAIRO_STATUS_SUCCESS);
    ASSERT_EQ(cairo_image_surface_get_width(file), view.layout.width);
    ASSERT_EQ(cairo_image_surface_get_height(file), view.layout.height);
    const int stride = cairo_image_surface_get_stride(live);
    // The comparison below runs over whole rows as they lie in memory, so it makes sense only when
    // both surfaces use the same number of bytes per row.
    ASSERT_EQ(stride, cairo_image_surface_get_stride(file));
    const unsigned char* a = cairo_image_surface_get_data(live);
    const unsigned char* b = cairo_image_surface_get_data(file);
    // No tolerance is allowed. At 1600 bytes a row and 300 rows, all 480000 bytes would have to
    // agree.
    EXPECT_EQ(std::memcmp(a, b, static_cast<std::size_t>(stride) * view.layout.height), 0);
    // The pointers a and b belong to the surfaces, so these are released only after the
    // comparison.
    cairo_surface_destroy(file);
    cairo_surface_destroy(live);
    // The menu titles the window opens lie in the menu bar, one per menu.
    ASSERT_EQ(view.layout.menus.size(), view.menus.size());
    ASSERT_EQ(view.menus.size(), 2u);
    EXPECT_EQ(view.menus[0].title, "File");
    // Titles may touch but not overlap, with 0.01 allowed for rounding. If the first ends at 40,
    // the second may begin at 40 but not at 39.9.
    EXPECT_LT(view.layout.menus[0].x + view.layout.menus[0].w, view.layout.menus[1].x + 0.01);
}

INSTANTIATE_TEST_SUITE_P(Variants, Link, testing::ValuesIn(Variants()), VariantName);

}  // namespace
}  // namespace ktest
