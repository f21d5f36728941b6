// The dialog as a picture: it is drawn for each state, as PNG and as PDF;
// disabled gadgets look different from enabled ones; the layout keeps gadgets
// inside their groups without overlapping, gives the drop-downs one edge and
// indents the options that depend on another; no label repeats another.
#include "harness.h"

#include "model/events_module.h"
#include "picture/dialog_picture.h"

#include <cairo.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace ktest {
namespace {

namespace fs = std::filesystem;
using khost::picture::Box;
using khost::picture::Layout;

// The sum of the pixels of a box, from a PNG.
uint64_t PixelSum(const fs::path& png, const Box& b) {
    // The box is cut to whole pixels at both ends: x 10.6 with w 5 covers columns 10 to 14. It
    // must lie inside the picture, since the loops read the surface's memory without checking its
    // size.
    cairo_surface_t* s = cairo_image_surface_create_from_png(png.string().c_str());
    EXPECT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
    // Cairo may pad its rows, so a row starts at y times the stride, not at y times four times the
    // width.
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    uint64_t sum = 0;
    for (int y = static_cast<int>(b.y); y < static_cast<int>(b.y + b.h); ++y)
        for (int x = static_cast<int>(b.x); x < static_cast<int>(b.x + b.w); ++x)
            for (int c = 0; c < 4; ++c) sum += data[y * stride + x * 4 + c];
    // The pixel data belongs to the surface, so the surface goes only after the summing is done.
    cairo_surface_destroy(s);
    return sum;
}

// Drawing goes through the session's command, while the layout is worked out again from the open
// dialog. The tests use the layout's boxes as pixel positions in the PNG, so the two must agree on
// scale and origin.
class Picture : public EachVariant {
protected:
    // Draws the dialog as it stands and returns the layout for that same state. The checks here
    // are EXPECT, as GoogleTest allows ASSERT only in functions that return void.
    Layout Draw(HostRun& run, const fs::path& png) {
        run.Lines("show dialog --png " + png.string());
        const auto pictures = run.Events<event::Picture>();
        EXPECT_FALSE(pictures.empty());
        return LaidOut(run);
    }
    // The dialog must be open, so a script has to run "invoke" first: what Find returns is
    // dereferenced as it comes.
    static const khost::DialogObj& Dialog(HostRun& run) {
        return *run.host().dialogs().Find(run.host().dialogs().OpenDialogOf(1027069));
    }
    // The open dialog's layout.
    static Layout LaidOut(HostRun& run) {
        Layout layout;
        std::string error;
        // On failure the test is marked failed but goes on with whatever the layout holds, and a
        // later at() for a gadget it lacks throws.
        EXPECT_TRUE(khost::picture::LayOut(Dialog(run), layout, error)) << error;
        return layout;
    }
};

TEST_P(Picture, EachStateIsDrawnAndDisabledGadgetsLookDifferent) {
    TempDir dir;
    HostRun run(GetParam().library, Config());
    run.Lines("start\ninvoke");
    const Layout defaults = Draw(run, dir.Path() / "default.png");
    // These two choices change which of the four gadgets compared below are enabled.
    run.Lines("set 10003 6031\nset 10008 6002");
    const Layout viewer = Draw(run, dir.Path() / "viewer.png");
    run.Lines("press 5050\nset 10023 off");
    // Only the file is wanted here; the comparison below uses the boxes of the first layout.
    Draw(run, dir.Path() / "no-post-effects.png");
    for (const char* name : {"default.png", "viewer.png", "no-post-effects.png"})
        EXPECT_GT(fs::file_size(dir.Path() / name), 1000u) << name;
    EXPECT_GT(defaults.width, 200);
    EXPECT_GT(defaults.height, 300);
    // The layout does not depend on the values; the look of a disabled gadget does.
    for (int gadget : {10009, 10004, 10012, 10013}) {
        // Each picture is read at the gadget's place in its own layout, so a gadget that moved
        // would still be compared with itself.
        const Box b = defaults.gadgets.at(gadget);
        EXPECT_NE(PixelSum(dir.Path() / "default.png", b), PixelSum(dir.Path() / "viewer.png", viewer.gadgets.at(gadget)))
            << "gadget " << gadget << " is disabled in one picture and enabled in the other";
    }
    // 10025 is one of the options that depend on 10023, which was switched off for the third
    // picture.
    EXPECT_NE(PixelSum(dir.Path() / "default.png", defaults.gadgets.at(10025)),
              PixelSum(dir.Path() / "no-post-effects.png", defaults.gadgets.at(10025)));
}

TEST_P(Picture, GadgetsLieInsideTheirGroupsAndNeverOverlap) {
    HostRun run(GetParam().library, Config());
    run.Lines("start\ninvoke");
    Layout layout;
    std::string error;
    ASSERT_TRUE(khost::picture::LayOut(*run.host().dialogs().Find(run.host().dialogs().OpenDialogOf(1027069)), layout, error));
    // A gadget that the layout left out would escape the checks below, so the number is compared
    // first.
    EXPECT_EQ(layout.gadgets.size(), InputGadgetCount());
    int bordered = 0;
    for (const auto& g : layout.groups) {
        if (!g.bordered) continue;
        ++bordered;
        EXPECT_FALSE(g.title.empty());
        for (int32_t id : g.members) EXPECT_TRUE(g.frame.Contains(layout.gadgets.at(id))) << g.title << ": " << id;
    }
    EXPECT_EQ(bordered, 4) << "render output, anti-aliasing, features, post-effects";
    for (auto a = layout.gadgets.begin(); a != layout.gadgets.end(); ++a) {
        // The window starts at 0, 0 and has the layout's size, so a gadget may touch its edge but
        // not pass it.
        const Box window{0, 0, static_cast<double>(layout.width), static_cast<double>(layout.height)};
        EXPECT_TRUE(window.Contains(a->second)) << a->first;
        // Starting after a compares each pair once and no gadget with itself: three gadgets give
        // the pairs 1-2, 1-3 and 2-3.
        for (auto b = std::next(a); b != layout.gadgets.end(); ++b)
            EXPECT_FALSE(a->second.Overlaps(b->second)) << a->first << " overlaps " << b->first;
    }
}

// Binary mode keeps the bytes as they are on Windows too, which the byte-for-byte comparison
// needs. A file that cannot be opened gives an empty string.
std::string Slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_P(Picture, PdfIsOnePageOfTheLayoutsSizeAndTheSameEachTime) {
    TempDir dir;
    HostRun run(GetParam().library, Config());
    // Both files come from one run with no change between them, so a difference can come only from
    // the drawing.
    run.Lines("start\ninvoke\nshow dialog --pdf " + (dir.Path() / "a.pdf").string() + "\nshow dialog --pdf " +
              (dir.Path() / "b.pdf").string());
    const auto pictures = run.Events<event::Picture>();
    // It has to stop here if an event is missing, because pictures[0] is read below.
    ASSERT_EQ(pictures.size(), 2u);
    const std::string pdf = Slurp(dir.Path() / "a.pdf");
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the file begins with the PDF mark.
    EXPECT_EQ(pdf.rfind("%PDF-", 0), 0u);
    // The text is searched for exactly as written, spaces included, so a change in how the PDF is
    // written can fail this even when the size is right.
    const std::string box = "/MediaBox [ 0 0 " + std::to_string(pictures[0].width) + " " +
                            std::to_string(pictures[0].height) + " ]";
    EXPECT_NE(pdf.find(box), std::string::npos) << box;
    EXPECT_EQ(pdf.find("/Type /Page %"), std::string::npos) << "a comment in the page object, which gropdf misreads";
    // Where they part, not the two files whole.
    const std::string again = Slurp(dir.Path() / "b.pdf");
    // The shorter length bounds the walk, so neither string is read past its end. If files of 900
    // and 950 bytes agree as far as the first goes, the position is 900 and the excerpt below is
    // empty, which substr allows at the very end.
    const auto at = std::mismatch(pdf.begin(), pdf.begin() + std::min(pdf.size(), again.size()), again.begin()).first;
    EXPECT_TRUE(pdf == again) << "the same dialog drawn twice gives PDFs of " << pdf.size() << " and " << again.size()
                              << " bytes that differ from byte " << at - pdf.begin() << " on: "
                              << pdf.substr(static_cast<std::size_t>(at - pdf.begin()), 40)
                              << "; the committed picture is only stable if drawing is";
}

TEST_P(Picture, DropDownsShareOneEdgeAndDependentOptionsAreIndented) {
    HostRun run(GetParam().library, Config());
    run.Lines("start\ninvoke");
    const Layout layout = LaidOut(run);
    ASSERT_EQ(layout.gadgets.size(), InputGadgetCount());
    // The first drop-down sets the edges; the others must match it on the left and, through x + w,
    // on the right.
    const Box first = layout.gadgets.at(10002);
    for (int choice : {10003, 10004, 10008, 10009, 10010}) {
        EXPECT_DOUBLE_EQ(layout.gadgets.at(choice).x, first.x) << choice;
        EXPECT_DOUBLE_EQ(layout.gadgets.at(choice).x + layout.gadgets.at(choice).w, first.x + first.w) << choice;
    }
    // An option that only applies while another is on lies below it and further in.
    const struct {
        // Each pair names an option and the one it depends on. A new dependent option needs a row
        // here to be checked.
        int option, under;
    } dependents[] = {{10013, 10012}, {10017, 10015}, {10016, 10014}, {10027, 10023}, {10024, 10023},
                      {10025, 10023}, {10026, 10023}, {10028, 10023}, {10029, 10023}, {10031, 10023},
                      {10030, 10023}};
    for (const auto& d : dependents) {
        const Box option = layout.gadgets.at(d.option), under = layout.gadgets.at(d.under);
        // The indent is at least 12 units: under an option at x 20, a dependent one must start at
        // 32 or further right.
        EXPECT_GE(option.x, under.x + 12) << d.option << " is not indented under " << d.under;
        EXPECT_GT(option.y, under.y) << d.option << " is not below " << d.under;
    }
    // Options that depend on nothing keep the edge of their column.
    for (int option : {10014, 10006, 10020, 10019})
        EXPECT_DOUBLE_EQ(layout.gadgets.at(option).x, layout.gadgets.at(10021).x) << option;
    // This column is measured against 10015, as the one above is against 10021.
    for (int option : {10005, 10018, 10022, 10007})
        EXPECT_DOUBLE_EQ(layout.gadgets.at(option).x, layout.gadgets.at(10015).x) << option;
}

TEST_P(Picture, NoLabelRepeatsAGroupTitleOrAnotherLabel) {
    HostRun run(GetParam().library, Config());
    run.Lines("start\ninvoke");
    const Layout layout = LaidOut(run);
    // With no groups the titles would go unchecked and the test could pass for nothing.
    ASSERT_FALSE(layout.groups.empty());
    std::map<std::string, int> seen;
    for (const auto& g : layout.groups)
        if (!g.title.empty()) ++seen[g.title];
    // Titles and labels are counted in one map, so a label equal to a group's title reaches 2 just
    // as two equal labels do. Empty ones are left out, as several may have none.
    for (const auto& g : Dialog(run).gadgets)
        if (!g.label.empty()) ++seen[g.label];
    for (const auto& [label, count] : seen) EXPECT_EQ(count, 1) << "\"" << label << "\"";
}

TEST(PictureText, ADropDownShowsItsChosenEntryAndItsFirstBeforeAnyValue) {
    const std::vector<std::pair<int32_t, std::string>> entries = {{6070, "Low - no filter"}, {6073, "Low"}};
    const struct {
        // Tells a value of 0 that was set from one that was never given: the first case shows the
        // first entry, the fifth shows nothing, though both hold 0.
        bool value_set;
        int32_t value;
        std::vector<std::pair<int32_t, std::string>> entries;
        const char* shown;
    } cases[] = {
        {false, 0, entries, "Low - no filter"},  // never given a value: its first entry
        {true, 6073, entries, "Low"},
        {true, 6070, entries, "Low - no filter"},
        {true, 6071, entries, ""},  // a value that is none of its entries
        {true, 0, entries, ""},
        {false, 0, {}, ""},  // no entries at all
    };
    for (const auto& c : cases) {
        khost::Gadget g;
        g.kind = khost::GadgetKind::kChoice;
        g.value_set = c.value_set;
        g.value = c.value;
        g.entries = c.entries;
        EXPECT_EQ(khost::picture::ShownEntry(g), c.shown) << c.value_set << " " << c.value;
    }
}

// The plug-in never sets the filter drop-down: it shows its first entry, as
// after the user chose that one, not an empty field.
TEST_P(Picture, TheFilterThatIsNeverSetShowsItsFirstEntry) {
    TempDir dir;
    HostRun run(GetParam().library, Config());
    run.Lines("start\ninvoke");
    const Layout layout = Draw(run, dir.Path() / "fresh.png");
    run.Lines("set 10010 6070");
    Draw(run, dir.Path() / "first.png");
    run.Lines("set 10010 6073");
    Draw(run, dir.Path() / "second.png");
    const Box filter = layout.gadgets.at(10010);
    EXPECT_EQ(PixelSum(dir.Path() / "fresh.png", filter), PixelSum(dir.Path() / "first.png", filter));
    // Without this the equality above would prove little: it shows that the box covers pixels that
    // change with the chosen entry.
    EXPECT_NE(PixelSum(dir.Path() / "fresh.png", filter), PixelSum(dir.Path() / "second.png", filter));
}

// Groups inside groups, more of them than the layout's list of groups holds
// at first: every gadget is a member of each group around it, and of no other.
TEST(PictureLayout, NestedGroupsKnowTheirMembers) {
    khost::DialogObj dialog;
    khost::ResItem root;
    root.type = "DIALOG";
    // Points at the item that takes the next group, so that each group ends up inside the one
    // before it.
    khost::ResItem* parent = &root;
    for (int depth = 0; depth < 20; ++depth) {
        khost::ResItem group;
        group.type = "GROUP";
        group.border = {8, 4, 8, 8};
        khost::ResItem check;
        check.type = "CHECKBOX";
        check.id = 100 + depth;
        check.label = "option " + std::to_string(depth);
        group.children.push_back(check);
        parent->children.push_back(group);
        // The push copied the group, so the next level must go into the copy in the tree, not into
        // the local one. The pointer stays good because the list that holds it gets no further
        // items.
        parent = &parent->children.back();
        khost::Gadget g;
        g.id = check.id;
        g.kind = khost::GadgetKind::kSwitch;
        dialog.gadgets.push_back(g);
    }
    // This copies the whole tree, so it has to come after the loop; groups added to root later
    // would be missing from the dialog.
    dialog.layout = std::make_shared<khost::ResItem>(root);
    Layout layout;
    std::string error;
    ASSERT_TRUE(khost::picture::LayOut(dialog, layout, error)) << error;
    ASSERT_EQ(layout.groups.size(), 20u);
    for (std::size_t depth = 0; depth < layout.groups.size(); ++depth) {
        std::vector<int32_t> inside;
        // Groups are expected outermost first, and their members in order of depth: group 0 holds
        // 100 to 119, group 18 holds 118 and 119, and group 19 only 119.
        for (int d = static_cast<int>(depth); d < 20; ++d) inside.push_back(100 + d);
        EXPECT_EQ(layout.groups[depth].members, inside) << "group " << depth;
        EXPECT_TRUE(layout.groups[depth].frame.Contains(layout.gadgets.at(100 + static_cast<int>(depth))));
    }
}

// Runs the TEST_P cases above once for each variant; the plain TEST cases need no library and run
// once.
INSTANTIATE_TEST_SUITE_P(Both, Picture, testing::ValuesIn(Variants()), VariantName);

}  // namespace
}  // namespace ktest
