// What the pointer and the keys do to the real dialog, on the layout
// engine's boxes: hits, the Tab order and what working a gadget means.
#include "harness.h"

#include "window/dialog_input.h"

namespace ktest {
namespace {

using khost::window::Action;
using khost::window::Activate;
using khost::window::DialogView;
using khost::window::GadgetView;
using khost::window::Hit;
using khost::window::HitTest;
using khost::window::HostLink;
using khost::window::NextInTabOrder;
using khost::window::TabOrder;

// Each test gets its own session, already started on the default settings. HitTest, TabOrder,
// NextInTabOrder and Activate are given only a DialogView, so a test that changes the dialog
// through link_ has to call View() again to see the effect.
class Input : public EachVariant {
protected:
    void SetUp() override {
        khost::window::Options o;
        o.plugin = GetParam().library;
        o.transcript = dir_.Path() / "transcript.txt";
        link_ = std::make_unique<HostLink>(o);
        std::string error;
        // A fatal failure in SetUp keeps the test body from running, which is why the tests use
        // link_ without checking it.
        ASSERT_TRUE(link_->Start(error)) << error;
    }
    DialogView View() const { return link_->Dialog(); }
    static khost::picture::Box Box(const DialogView& v, int32_t id) { return v.layout.gadgets.at(id); }

    // Declared before link_ so that it is destroyed after it: the link writes its transcript into
    // this directory.
    TempDir dir_;
    std::unique_ptr<HostLink> link_;
};

TEST_P(Input, EnabledGadgetsAndMenuTitlesAreHitDisabledOnesAndTextsAreNot) {
    const DialogView v = View();
    for (const GadgetView& g : v.gadgets) {
        if (g.kind == GadgetView::Kind::kOther) continue;
        const auto b = Box(v, g.id);
        const Hit hit = HitTest(v, b.x + b.w / 2, b.y + b.h / 2);
        if (g.enabled) {
            EXPECT_EQ(hit.kind, Hit::Kind::kGadget) << g.id;
            EXPECT_EQ(hit.gadget, g.id);
        } else {
            EXPECT_EQ(hit.kind, Hit::Kind::kNone) << "disabled " << g.id << " took a click";
        }
    }
    // At the defaults these are disabled; after Picture Viewer and Best they take clicks.
    for (int32_t id : {10009, 10004, 10012}) EXPECT_FALSE(v.Find(id)->enabled) << id;
    std::string error;
    // The change goes to the session behind link_. The view v keeps the old enabled flags, so the
    // hits below are tested on a new one.
    ASSERT_TRUE(link_->SetGadget(10003, 6031, error)) << error;
    ASSERT_TRUE(link_->SetGadget(10008, 6002, error)) << error;
    const DialogView after = View();
    for (int32_t id : {10009, 10004, 10012}) {
        const auto b = Box(after, id);
        EXPECT_EQ(HitTest(after, b.x + 1, b.y + 1).gadget, id);
    }
    ASSERT_EQ(v.layout.menus.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto m = v.layout.menus[i];
        const Hit hit = HitTest(v, m.x + m.w / 2, m.y + m.h / 2);
        EXPECT_EQ(hit.kind, Hit::Kind::kMenu);
        // hit.menu is an index into layout.menus, not an id.
        EXPECT_EQ(hit.menu, i);
    }
    EXPECT_EQ(HitTest(v, 2, 2).kind, Hit::Kind::kNone) << "the title bar";
    EXPECT_EQ(HitTest(v, v.layout.width + 5.0, 100).kind, Hit::Kind::kNone);
    // A box's right and bottom edges belong to what lies beyond.
    const auto b = Box(v, 10032);
    // A box of width 20 at x 10 takes 10 up to just under 30. The test asks only for a different
    // gadget, not for no hit, since a neighbour may begin at that corner.
    EXPECT_NE(HitTest(v, b.x + b.w, b.y + b.h).gadget, 10032);
}

TEST_P(Input, TabVisitsWhatCanBeWorkedInResourceOrderAndWraps) {
    const DialogView v = View();
    const auto order = TabOrder(v);
    // Keeps front() and back() valid and the loops below from passing on an empty order.
    ASSERT_GT(order.size(), 5u);
    for (int32_t id : order) {
        const GadgetView* g = v.Find(id);
        EXPECT_TRUE(g->enabled && g->kind != GadgetView::Kind::kOther) << id;
    }
    for (int32_t disabled : {10009, 10004, 10012, 10013, 10016})
        EXPECT_EQ(std::count(order.begin(), order.end(), disabled), 0) << disabled;
    // Resource order: each gadget's place in the dialog comes after the one before.
    auto place = [&](int32_t id) {
        // An id that is not in the dialog gets the place after the last gadget.
        for (std::size_t i = 0; i < v.gadgets.size(); ++i)
            if (v.gadgets[i].id == id) return i;
        return v.gadgets.size();
    };
    // The strict comparison also rules out a gadget listed twice, since both entries would have
    // the same place.
    for (std::size_t i = 1; i < order.size(); ++i) EXPECT_LT(place(order[i - 1]), place(order[i]));

    // Id 0 means that no gadget has the focus: forward then starts at the first stop and backward
    // at the last.
    EXPECT_EQ(NextInTabOrder(v, 0, false), order.front());
    EXPECT_EQ(NextInTabOrder(v, 0, true), order.back());
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
        EXPECT_EQ(NextInTabOrder(v, order[i], false), order[i + 1]);
        EXPECT_EQ(NextInTabOrder(v, order[i + 1], true), order[i]);
    }
    EXPECT_EQ(NextInTabOrder(v, order.back(), false), order.front());
    EXPECT_EQ(NextInTabOrder(v, order.front(), true), order.back());
    // From a gadget that became disabled, Tab goes on from its place.
    const std::size_t at = place(10009);
    // Finds the first Tab stop after 10009 by walking the dialog itself, as 10009 is not in the
    // order. Zero doubles as the sign that nothing has been found yet, so the test relies on a
    // stop following 10009.
    int32_t after = 0;
    for (std::size_t i = at + 1; i < v.gadgets.size() && after == 0; ++i)
        if (std::count(order.begin(), order.end(), v.gadgets[i].id)) after = v.gadgets[i].id;
    EXPECT_EQ(NextInTabOrder(v, 10009, false), after);
}

TEST_P(Input, WorkingAGadgetFlipsASwitchPressesAButtonOpensAChoice) {
    const DialogView v = View();
    const Action flip = Activate(v, 10023);
    EXPECT_EQ(flip.kind, Action::Kind::kSet);
    EXPECT_EQ(flip.gadget, 10023);
    // Activate only says what to set and changes nothing itself. A switch at 1 asks for 0, and one
    // at 0 asks for 1.
    EXPECT_EQ(flip.value, v.Find(10023)->value != 0 ? 0 : 1);
    EXPECT_EQ(Activate(v, 10032).kind, Action::Kind::kPress);
    EXPECT_EQ(Activate(v, 10003).kind, Action::Kind::kOpenEntries);
    EXPECT_EQ(Activate(v, 10009).kind, Action::Kind::kNone) << "disabled";
    EXPECT_EQ(Activate(v, 4242).kind, Action::Kind::kNone) << "no such gadget";
    // Flipping twice comes back.
    std::string error;
    ASSERT_TRUE(link_->SetGadget(flip.gadget, flip.value, error)) << error;
    // Needs the new view: from v, Activate would give flip.value again. Starting at 1, the first
    // flip sets 0 and the second asks for 1, the value v still holds.
    const Action back = Activate(View(), 10023);
    EXPECT_EQ(back.value, v.Find(10023)->value);
}

TEST_P(Input, AClosedDialogTakesNoInput) {
    ASSERT_TRUE(link_->Close());
    const DialogView v = View();
    EXPECT_FALSE(v.open);
    EXPECT_EQ(HitTest(v, 100, 100).kind, Hit::Kind::kNone);
    EXPECT_TRUE(TabOrder(v).empty());
    // With no stops at all the answer is 0, the same id that stands for no focus.
    EXPECT_EQ(NextInTabOrder(v, 0, false), 0);
    EXPECT_EQ(Activate(v, 10032).kind, Action::Kind::kNone);
}

INSTANTIATE_TEST_SUITE_P(Variants, Input, testing::ValuesIn(Variants()), VariantName);

}  // namespace
}  // namespace ktest
