// The override render: the writes the render sees, the post-effects it
// switches off, the host calls around the render command, and the scene
// coming back key for key and bit for bit.
#include "harness.h"

#include "kestrel/kestrel_facts.h"
#include "io/readable_names.h"
#include "io/readable_text.h"
#include "model/events.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace ktest {
namespace {

using khost::Scene;
using khost::Value;
using Entries = std::vector<std::pair<int32_t, Value>>;  // render-settings keys and values, in order

// Everything one press of Render did.
struct RenderResult {
    Entries writes;                             // the working copy's writes, in order
    std::map<int, Value> written;               // last write per key
    std::optional<event::HostCommand> command;
    std::vector<event::NodeMessage> node_messages;
    int event_requests = 0;
    bool request_before_command = false;
    std::vector<event::MessageBox> boxes;
    std::optional<Scene> before, after;

    // The render settings the render command saw.
    const khost::ContainerData& Seen() const { return command.value().render.value().render_settings.data; }
};

// A render-settings key with the option that drives it, and a value with its
// type (1, 1.0 and true differ).
std::string KeyText(int32_t key) {
    const char* name = khost::RenderKeyName(key);
    return "key " + std::to_string(key) + (name ? " (" + std::string(name) + ")" : "");
}
std::string ValueText(const std::optional<Value>& v) { return khost::readable::ValueText(v); }

// Two lists of render-settings entries, in order, as one assertion
// (EXPECT_PRED_FORMAT2): when they differ it names only what does, by key and
// option, not both lists whole. The same keys in the same order are compared
// entry by entry; otherwise key by key, and then the order.
// What the options whose keys expected does not hold write with their
// defaults, as their rows in the host's facts say: a switch that forces its
// keys off, while it is off, false under each; a choice the value its
// default entry maps to. (The other kinds write nothing at their defaults
// but the save setting, whose key is above.)
Entries DefaultWritesBeyond(const Entries& expected) {
    using khost::kestrel::Override;
    Entries writes;
    auto listed = [&](int32_t key) {
        return std::any_of(expected.begin(), expected.end(), [&](const auto& e) { return e.first == key; });
    };
    for (const khost::kestrel::Option& o : khost::kestrel::Options()) {
        const Override& r = o.render;
        if (r.kind == Override::kForcesOff && o.default_value == 0) {
            for (int32_t key : r.keys)
                if (!listed(key)) writes.push_back({key, Value(false)});
        } else if (r.kind == Override::kSetsEntry && !listed(r.keys.front())) {
            std::optional<int32_t> value = r.otherwise;
            for (const auto& [entry, mapped] : r.values)
                if (entry == o.default_value) value = mapped;
            if (value) writes.push_back({r.keys.front(), Value(*value)});
        }
    }
    return writes;
}

testing::AssertionResult SameEntries(const char* seen_text, const char* expected_text, const Entries& seen,
                                     const Entries& expected) {
    if (seen == expected) return testing::AssertionSuccess();
    std::ostringstream out;
    out << seen_text << " differs from " << expected_text << " (" << seen.size() << " entries seen, "
        << expected.size() << " expected):";
    auto keys = [](const Entries& e) {
        std::vector<int32_t> k;
        for (const auto& entry : e) k.push_back(entry.first);
        return k;
    };
    if (keys(seen) == keys(expected)) {
        for (std::size_t i = 0; i < seen.size(); ++i)
            if (seen[i].second != expected[i].second)
                out << "\n  entry " << i + 1 << ", " << KeyText(seen[i].first) << ": " << ValueText(expected[i].second)
                    << " expected, " << ValueText(seen[i].second) << " seen";
        return testing::AssertionFailure() << out.str();
    }
    const std::map<int32_t, Value> seen_by_key(seen.begin(), seen.end());
    const std::map<int32_t, Value> expected_by_key(expected.begin(), expected.end());
    for (const auto& [key, value] : expected_by_key) {
        const auto it = seen_by_key.find(key);
        if (it == seen_by_key.end())
            out << "\n  " << KeyText(key) << ": " << ValueText(value) << " expected, absent";
        else if (it->second != value)
            out << "\n  " << KeyText(key) << ": " << ValueText(value) << " expected, " << ValueText(it->second)
                << " seen";
    }
    for (const auto& [key, value] : seen_by_key)
        if (expected_by_key.count(key) == 0) out << "\n  " << KeyText(key) << ": not expected, " << ValueText(value) << " seen";
    if (seen_by_key.size() == seen.size() && expected_by_key.size() == expected.size() &&
        std::equal(seen_by_key.begin(), seen_by_key.end(), expected_by_key.begin(), expected_by_key.end(),
                   [](const auto& a, const auto& b) { return a.first == b.first; })) {
        out << "\n  the same keys in another order: seen";
        for (int32_t key : keys(seen)) out << " " << key;
        out << ", expected";
        for (int32_t key : keys(expected)) out << " " << key;
    }
    return testing::AssertionFailure() << out.str();
}

bool SameScene(const std::optional<Scene>& a, const std::optional<Scene>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    return khost::SceneToJson(*a) == khost::SceneToJson(*b);
}

RenderResult PressRender(HostRun& run) {
    RenderResult r;
    r.before = run.host().scene().Document();
    run.log().Clear();
    run.Lines("press 10032");
    r.after = run.host().scene().Document();
    for (const khost::Event& e : run.log().Events()) {
        if (const auto* data = std::get_if<event::SetData>(&e); data && r.writes.empty() && !r.command) {
            for (const khost::WriteRecord& w : data->writes.value()) {
                r.writes.emplace_back(w.key, w.value);
                r.written[w.key] = w.value;
            }
        } else if (const auto* command = std::get_if<event::HostCommand>(&e)) {
            r.command = *command;
            r.request_before_command = r.event_requests == 1;
        } else if (const auto* request = std::get_if<event::EventRequest>(&e)) {
            ++r.event_requests;
            EXPECT_EQ(request->flags, 0);
        } else if (const auto* message = std::get_if<event::NodeMessage>(&e)) {
            r.node_messages.push_back(*message);
        } else if (const auto* box = std::get_if<event::MessageBox>(&e)) {
            r.boxes.push_back(*box);
        }
    }
    return r;
}

int Count(const std::vector<event::NodeMessage>& messages, int id) {
    int n = 0;
    for (const auto& m : messages) n += m.id == id ? 1 : 0;
    return n;
}

// The checks every completed run must pass.
void ExpectCompletedRun(const RenderResult& r, const std::string& what) {
    ASSERT_TRUE(r.command.has_value()) << what;
    EXPECT_EQ(r.event_requests, 1) << what;
    EXPECT_TRUE(r.request_before_command) << what;
    EXPECT_EQ(Count(r.node_messages, 5), 2) << what;
    EXPECT_TRUE(SameScene(r.before, r.after)) << what << ": the scene must come back exactly";
}

Scene SceneWith(std::vector<std::pair<int32_t, int32_t>> effects) {
    Scene s = khost::SceneService::DefaultScene();
    s.post_effects.clear();
    for (auto [type, bits] : effects) s.post_effects.push_back({type, {}, bits});
    return s;
}

// A scene's post-effects: type and bits, in list order.
std::vector<std::pair<int32_t, int32_t>> Effects(const Scene& s) {
    std::vector<std::pair<int32_t, int32_t>> out;
    for (const auto& p : s.post_effects) out.emplace_back(p.type, p.bits);
    return out;
}

std::vector<int32_t> BitsDuring(const RenderResult& r) {
    std::vector<int32_t> bits;
    for (const auto& p : r.command.value().render.value().post_effects) bits.push_back(p.bits);
    return bits;
}

// The comparison's own report, on lists that differ as a wrong override
// makes them differ: only the entries that do, by key and option.
TEST(OverrideReport, NamesOnlyTheEntriesThatDiffer) {
    const Entries right = {{7004, true}, {5002, 0}, {5069, false}};
    struct Case {
        const char* what;
        Entries seen;
        std::vector<std::string> lines;  // the report's lines after its first
    };
    const Case cases[] = {
        {"one value", {{7004, true}, {5002, 0}, {5069, true}},
         {"  entry 3, key 5069 (volumetric lighting): false expected, true seen"}},
        {"a type", {{7004, true}, {5002, 0.0}, {5069, false}},
         {"  entry 2, key 5002 (anti-aliasing): 0 expected, 0.0 seen"}},
        {"one left out", {{7004, true}, {5069, false}}, {"  key 5002 (anti-aliasing): 0 expected, absent"}},
        {"one more", {{7004, true}, {5002, 0}, {5069, false}, {99999, 1}}, {"  key 99999: not expected, 1 seen"}},
        {"another order", {{5002, 0}, {7004, true}, {5069, false}},
         {"  the same keys in another order: seen 5002 7004 5069, expected 7004 5002 5069"}},
    };
    for (const Case& c : cases) {
        const testing::AssertionResult r = SameEntries("seen", "right", c.seen, right);
        ASSERT_FALSE(r) << c.what;
        std::istringstream report(r.message());
        std::string first;
        std::getline(report, first);
        EXPECT_EQ(first, "seen differs from right (" + std::to_string(c.seen.size()) + " entries seen, 3 expected):")
            << c.what;
        std::vector<std::string> lines;
        for (std::string line; std::getline(report, line);) lines.push_back(line);
        EXPECT_EQ(lines, c.lines) << c.what;
    }
    EXPECT_TRUE(SameEntries("seen", "right", right, right));
}

class Override : public EachVariant {
protected:
    // A run with the dialog open, and what the store holds when it starts.
    HostRun& Start(const std::string& setup = "", const std::optional<khost::ContainerData>& stored = {}) {
        run_ = std::make_unique<HostRun>(GetParam().library, Config());
        if (stored) run_->host().prefs().Set(1027069, *stored);
        run_->Lines("start\ninvoke");
        if (!setup.empty()) run_->Lines(setup);
        return *run_;
    }
    std::unique_ptr<HostRun> run_;
};

// The defaults as a first run has them, and as a stored container that a
// user edited down to its switches gives them: a missing choice key takes
// its default, not 0 (which would render into the Picture Viewer with the
// scene's own anti-aliasing).
TEST_P(Override, DefaultSettingsWriteTheOverridesInOrder) {
    // The switches as Save Settings stores them at their defaults, without
    // the choices' keys (7000 to 7004).
    khost::ContainerData switches;
    {
        HostRun saved(GetParam().library, Config());
        saved.Lines("start\ninvoke\npress 5055");
        switches = saved.host().prefs().Stored().at(1027069);
        for (int32_t key : ChoiceKeys()) ASSERT_TRUE(switches.Erase(key)) << "key " << key;
        ASSERT_EQ(switches.Size(), SwitchCount());
    }
    struct Case {
        const char* what;
        std::optional<khost::ContainerData> stored;
    };
    const Case cases[] = {{"nothing stored", std::nullopt}, {"only the switch keys stored", switches}};
    for (const Case& c : cases) {
        HostRun& run = Start("", c.stored);
        const khost::DialogObj* d = run.host().dialogs().Find(run.host().dialogs().OpenDialogOf(1027069));
        for (const auto& [gadget, value] : {std::pair{10008, 6000}, std::pair{10009, 6010}, std::pair{10002, 6020},
                                            std::pair{10003, 6030}, std::pair{10004, 6041}})
            EXPECT_EQ(d->FindGadget(gadget)->value, value) << c.what << ": gadget " << gadget;
        const RenderResult r = PressRender(run);
        ExpectCompletedRun(r, c.what);
        const Entries expected = {
            {7004, true},  {5002, 0},     {5070, 0},     {5016, 1},     {5076, false}, {5202, false}, {6016, false},
            {5052, false}, {5604, false}, {6018, false}, {6017, false}, {6020, false}, {5069, false}};
        // The writes of the keys above, in their order; those of any other
        // key are what the facts' rows say its option writes by default.
        Entries listed, beyond;
        for (const auto& w : r.writes)
            (std::any_of(expected.begin(), expected.end(), [&](const auto& e) { return e.first == w.first; })
                 ? listed
                 : beyond)
                .push_back(w);
        EXPECT_PRED_FORMAT2(SameEntries, listed, expected) << c.what;
        EXPECT_PRED_FORMAT2(SameEntries, beyond, DefaultWritesBeyond(expected)) << c.what;
        EXPECT_EQ((*r.command).id, 12163) << c.what;
        EXPECT_EQ((*r.command).sub, 0) << c.what;
        for (int key : {5021, 5064, 6019, 6021, 5401, 5008, 5009}) {
            const Value* v = r.before->render_settings.data.Find(key);
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(At(r.Seen(), key), *v) << c.what << ": key " << key << " keeps the scene's value";
        }
        // Default groups: only global illumination (10027) is kept.
        EXPECT_EQ(BitsDuring(r), (std::vector<int32_t>{0, 4, 6, 4, 4})) << c.what;
        EXPECT_TRUE(run.FinishAndViolations().empty()) << c.what;
    }
}

TEST_P(Override, EachStepWritesOnlyUnderItsCondition) {
    struct Case {
        const char* setup;
        std::map<int, std::optional<Value>> keys;  // nullopt: must not be written
    };
    const std::optional<Value> none;
    const Case cases[] = {
        {"set 10003 6031\nset 10012 off", {{7004, false}}},
        {"set 10003 6031\nset 10013 on\nset 10012 off", {{7004, false}}},
        {"set 10008 6001", {{5002, 1}}},
        {"set 10008 6002\nset 10009 6011", {{5002, 2}, {5070, 1}}},
        {"set 10002 6021", {{5016, 3}}},
        {"set 10002 6023", {{5016, 2}}},
        {"set 10003 6031\nset 10004 6043", {{5008, 640.0}, {5009, 360.0}}},
        {"set 10003 6031\nset 10004 6056", {{5008, 120.0}, {5009, 67.5}}},
        {"set 10003 6031", {{5008, 1920.0}, {5009, 1080.0}}},
        {"set 10003 6031\nset 10004 6044\nset 10003 6030", {{5008, none}, {5009, none}}},
        {"set 10006 on\nset 10005 on\nset 10021 on\nset 10022 on\nset 10019 on\nset 10018 on",
         {{5076, none}, {5202, none}, {6016, none}, {5052, none}, {5604, none}, {5069, none}}},
        {"set 10007 on", {{5021, true}}},
        {"set 10015 off", {{6019, false}, {6021, none}}},
        {"set 10017 on", {{6021, true}, {6019, none}}},
        {"set 10017 on\nset 10015 off", {{6021, none}, {6019, false}}},
        {"set 10020 off", {{5064, false}}},
        {"set 10014 on", {{6017, none}, {6018, none}, {6020, none}}},
        {"set 10014 on\nset 10016 on", {{6017, none}, {6018, none}, {6020, true}}},
        {"set 10014 on\nset 10016 on\nset 10014 off", {{6020, false}, {6017, false}, {6018, false}}},
        {"set 10023 off", {{5401, false}}},
    };
    for (const Case& c : cases) {
        HostRun& run = Start(c.setup);
        const RenderResult r = PressRender(run);
        ExpectCompletedRun(r, c.setup);
        for (const auto& [key, value] : c.keys) {
            if (value) {
                ASSERT_TRUE(r.written.count(key)) << c.setup << ": key " << key << " must be written";
                EXPECT_EQ(r.written.at(key), *value) << c.setup << ": key " << key;
                EXPECT_EQ(std::holds_alternative<double>(r.written.at(key)), std::holds_alternative<double>(*value))
                    << c.setup << ": type";
            } else {
                EXPECT_FALSE(r.written.count(key)) << c.setup << ": key " << key << " must not be written";
            }
        }
        EXPECT_EQ(Count(r.node_messages, 18), 0) << c.setup;
        EXPECT_TRUE(run.FinishAndViolations().empty()) << c.setup;
    }
}

TEST_P(Override, PairedSwitchesSendTheNodeCommandAndLaterStepsWriteOnTop) {
    HostRun& run = Start("set 10003 6031\nset 10013 on");
    const RenderResult r = PressRender(run);
    ExpectCompletedRun(r, "node command");
    ASSERT_EQ(r.node_messages.size(), 4u);
    EXPECT_EQ(r.node_messages[0].id, 18);
    EXPECT_EQ(r.node_messages[1].id, 17);
    EXPECT_EQ(r.node_messages[0].descid, (std::array<int32_t, 3>{28501, 8, 110304}));
    ASSERT_TRUE(r.node_messages[0].command.has_value());
    EXPECT_EQ(r.node_messages[0].command->id, 1648444244);
    EXPECT_EQ(r.node_messages[1].document, true);
    EXPECT_FALSE(r.written.count(7004)) << "7004 is left to the node command";
    // The working copy was refreshed from the node: the render sees the
    // command's effect, with steps 2 to 16 on top of it.
    EXPECT_EQ(At(r.Seen(), 28501), Value(int32_t{1440}));
    ASSERT_FALSE(r.writes.empty());
    EXPECT_EQ(r.writes.front().first, 5002);
    EXPECT_EQ(r.written.at(5016), Value(int32_t{1}));
    EXPECT_EQ(r.after->render_settings.data.Find(28501), nullptr) << "the restore takes the command's change back";
    EXPECT_TRUE(run.FinishAndViolations().empty());
}

TEST_P(Override, UnlistedChoiceValuesAndOutputTargets) {
    struct Case {
        int32_t target;
        int32_t ratio;
        int command;
        bool sized;  // whether the output size (5008, 5009) is written
    };
    // 6040, a divisor of 0, is a stored ratio the dialog cannot choose: the
    // size is left as it is.
    for (const Case c : {Case{6030, 6042, 12163, false}, Case{6031, 6042, 12099, true},
                         Case{6035, 6042, 12099, false}, Case{6031, 6040, 12099, false}}) {
        const std::string what = "target " + std::to_string(c.target) + ", ratio " + std::to_string(c.ratio);
        run_ = std::make_unique<HostRun>(GetParam().library, Config());
        khost::ContainerData stored;
        stored.Set(7000, Value(int32_t{6007}));
        stored.Set(7002, Value(int32_t{6022}));
        stored.Set(7003, Value(c.target));
        stored.Set(7004, Value(c.ratio));
        run_->host().prefs().Set(1027069, stored);
        run_->Lines("start\ninvoke");
        const RenderResult r = PressRender(*run_);
        ExpectCompletedRun(r, what);
        EXPECT_EQ((*r.command).id, c.command) << what;
        EXPECT_EQ(r.written.at(5002), Value(int32_t{2})) << what << ": any other anti-aliasing writes 2";
        EXPECT_FALSE(r.written.count(5016)) << what << ": an unlisted frame range leaves 5016";
        EXPECT_EQ(r.written.count(5008), c.sized ? 1u : 0u) << what << ": the size test is on 6031 exactly";
        EXPECT_EQ(r.written.count(5009), c.sized ? 1u : 0u) << what;
        if (!c.sized) {
            for (int key : {5008, 5009})
                EXPECT_EQ(At(r.Seen(), key), *r.before->render_settings.data.Find(key)) << what << ": key " << key;
        }
    }
}

// Every value a stored choice key can hold, as the render sees it: each
// entry, values no entry has (below, between and above them, 0, negative)
// and none (the default). The rest of the container puts the render into
// the Picture Viewer, where the output size counts.
TEST_P(Override, EveryValueAStoredChoiceKeyCanHoldRendersAsTheOverridesSay) {
    constexpr int32_t kLowest = std::numeric_limits<int32_t>::min();
    const std::optional<Value> unwritten;
    struct Case {
        int32_t key;
        std::optional<int32_t> stored;  // none: the key is missing
        int32_t render_key;             // 0: the render command tells
        std::optional<Value> written;   // none: the key keeps the scene's value
        int command = 12099;
    };
    const Case cases[] = {
        {7000, 6000, 5002, Value(int32_t{0})},   {7000, 6001, 5002, Value(int32_t{1})},
        {7000, 6002, 5002, Value(int32_t{2})},   {7000, 5999, 5002, Value(int32_t{2})},
        {7000, 6003, 5002, Value(int32_t{2})},   {7000, 0, 5002, Value(int32_t{2})},
        {7000, -1, 5002, Value(int32_t{2})},     {7000, kLowest, 5002, Value(int32_t{2})},
        {7000, std::nullopt, 5002, Value(int32_t{0})},
        {7001, 6010, 5070, Value(int32_t{0})},   {7001, 6011, 5070, Value(int32_t{1})},
        {7001, 6009, 5070, Value(int32_t{1})},   {7001, 0, 5070, Value(int32_t{1})},
        {7001, -1, 5070, Value(int32_t{1})},     {7001, std::nullopt, 5070, Value(int32_t{0})},
        {7002, 6020, 5016, Value(int32_t{1})},   {7002, 6021, 5016, Value(int32_t{3})},
        {7002, 6023, 5016, Value(int32_t{2})},   {7002, 6022, 5016, unwritten},
        {7002, 6024, 5016, unwritten},           {7002, 0, 5016, unwritten},
        {7002, kLowest, 5016, unwritten},        {7002, std::nullopt, 5016, Value(int32_t{1})},
        {7003, 6030, 0, unwritten, 12163},       {7003, 6029, 0, unwritten, 12099},
        {7003, 0, 0, unwritten, 12099},          {7003, -1, 0, unwritten, 12099},
        {7003, std::nullopt, 0, unwritten, 12163},
        {7004, 6041, 5008, Value(1920.0)},       {7004, 6044, 5008, Value(480.0)},
        {7004, 6056, 5009, Value(67.5)},         {7004, 6060, 5008, Value(96.0)},
        {7004, 6040, 5008, unwritten},           {7004, 0, 5008, unwritten},
        {7004, -1, 5009, unwritten},             {7004, kLowest, 5008, unwritten},
        {7004, std::nullopt, 5008, Value(1920.0)},
    };
    for (const Case& c : cases) {
        const std::string what =
            "key " + std::to_string(c.key) + (c.stored ? " holding " + std::to_string(*c.stored) : " missing");
        khost::ContainerData stored;
        stored.Set(7003, Value(int32_t{6031}));
        if (c.stored) stored.Set(c.key, Value(*c.stored));
        else stored.Erase(c.key);
        HostRun& run = Start("", stored);
        const RenderResult r = PressRender(run);
        ExpectCompletedRun(r, what);
        EXPECT_EQ((*r.command).id, c.command) << what;
        if (c.render_key == 0) continue;
        const auto it = r.written.find(c.render_key);
        if (c.written) {
            EXPECT_TRUE(it != r.written.end() && it->second == *c.written) << what << ": " << KeyText(c.render_key)
                                                                           << " " << ValueText(*c.written) << " expected";
        } else {
            EXPECT_TRUE(it == r.written.end()) << what << ": " << KeyText(c.render_key) << " must keep the scene's value";
        }
    }
}

// What a completed run tells the host, in order, whichever branch it takes:
// the overrides go in, message 5, one event request (flags 0), the render
// command, the kept copy goes back, message 5 again.
TEST_P(Override, ChangedMessagesAndTheEventRequestKeepTheirPlaces) {
    for (const char* setup : {"", "set 10003 6031", "set 10003 6031\nset 10013 on"}) {
        HostRun& run = Start(setup);
        run.log().Clear();
        run.Lines("press 10032");
        std::vector<std::string> order;
        for (const khost::Event& e : run.log().Events()) {
            if (std::holds_alternative<event::SetData>(e)) order.push_back("set-data");
            if (const auto* m = std::get_if<event::NodeMessage>(&e); m && m->id == 5) order.push_back("message 5");
            if (const auto* q = std::get_if<event::EventRequest>(&e))
                order.push_back("event request " + std::to_string(q->flags));
            if (std::holds_alternative<event::HostCommand>(e)) order.push_back("render command");
        }
        EXPECT_EQ(order, (std::vector<std::string>{"set-data", "message 5", "event request 0", "render command",
                                                   "set-data", "message 5"}))
            << "after '" << setup << "'";
        EXPECT_TRUE(run.FinishAndViolations().empty()) << setup;
    }
}

TEST_P(Override, PostEffectGroups) {
    const std::vector<int32_t> all = {1021096, 300001045, 1000970, 1001400, 1001401, 1001402,
                                      1001007, 1017325,   1001010, 1002008, 1001049};
    struct Case {
        const char* setup;
        std::set<int32_t> kept;  // types the run must leave on
    };
    const Case cases[] = {
        {"", {1021096}},
        {"set 10027 off", {}},
        {"set 10024 on", {1021096, 300001045}},
        {"set 10025 on\nset 10026 on", {1021096, 1000970, 1001400}},
        {"set 10028 on", {1021096, 1001401, 1001402, 1001007}},
        {"set 10029 on\nset 10030 on", {1021096, 1017325, 1001049}},
        {"set 10031 on", {1021096, 1001010, 1002008}},
        {"set 10023 off", {1021096, 300001045, 1000970, 1001400, 1001401, 1001402, 1001007, 1017325, 1001010,
                           1002008, 1001049}},
    };
    for (const Case& c : cases) {
        HostRun& run = Start();
        std::vector<std::pair<int32_t, int32_t>> effects;
        for (int32_t t : all) effects.push_back({t, 0});
        run.host().scene().SetDocument(SceneWith(effects));
        run.Lines(c.setup);
        const RenderResult r = PressRender(run);
        ExpectCompletedRun(r, c.setup);
        const std::vector<int32_t> bits = BitsDuring(r);
        for (std::size_t i = 0; i < all.size(); ++i)
            EXPECT_EQ(bits[i], c.kept.count(all[i]) ? 0 : 4) << c.setup << ": type " << all[i];
    }
}

TEST_P(Override, OnlyTheFirstOfATypeAndOnlyWhatTheRunSwitchedOff) {
    struct Case {
        const char* what;
        std::vector<std::pair<int32_t, int32_t>> scene;
        std::vector<int32_t> during;
    };
    const Case cases[] = {
        {"only 1001402 of its group", {{1001402, 0}}, {4}},
        {"two of a type: only the first", {{300001045, 0}, {300001045, 0}}, {4, 0}},
        {"first already off: the second is not touched", {{300001045, 4}, {300001045, 0}}, {4, 0}},
        {"other bits survive", {{1000970, 0x102}}, {0x106}},
        {"no listed type", {{1019397, 0}}, {0}},
    };
    for (const Case& c : cases) {
        HostRun& run = Start();
        run.host().scene().SetDocument(SceneWith(c.scene));
        run.log().Clear();
        const RenderResult r = PressRender(run);
        ExpectCompletedRun(r, c.what);
        EXPECT_EQ(BitsDuring(r), c.during) << c.what;
        // Bits other than 4 are never written differently.
        for (const auto& e : run.Events<event::SetBits>())
            EXPECT_EQ(e.before & ~4, e.after & ~4) << c.what;
    }
}

TEST_P(Override, RefusedForANonStandardRenderer) {
    HostRun& run = Start("render-key 5300 1023342");
    const RenderResult r = PressRender(run);
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0].text,
              "Kestrel only works with the standard renderer in Cinema 4D.\nThe current render engine is not the "
              "standard renderer; please change the engine and try again");
    EXPECT_EQ(r.boxes[0].style, 48);
    EXPECT_FALSE(r.command.has_value());
    EXPECT_EQ(r.event_requests, 0);
    EXPECT_TRUE(r.node_messages.empty());
    EXPECT_TRUE(run.Events<event::SetData>().empty());
    EXPECT_TRUE(run.Events<event::SetBits>().empty());
    EXPECT_TRUE(SameScene(r.before, r.after));
    EXPECT_TRUE(run.FinishAndViolations().empty());
}

TEST_P(Override, WithoutRenderSettingsNothingHappens) {
    HostRun& run = Start();
    Scene s = khost::SceneService::DefaultScene();
    s.render_settings.type = 0;  // the stand-in's way of saying: no active render settings
    run.host().scene().SetDocument(s);
    const RenderResult r = PressRender(run);
    EXPECT_FALSE(r.command.has_value());
    EXPECT_TRUE(r.boxes.empty());
    EXPECT_TRUE(r.node_messages.empty());
    EXPECT_TRUE(SameScene(r.before, r.after));
    EXPECT_TRUE(run.FinishAndViolations().empty());
}

// A render that switches a suppressed post-effect on again must not leave it
// switched off afterwards; and whatever it does to the render settings is
// taken back by the kept copy.
TEST_P(Override, RestoreSwitchesOnWhatTheRenderSwitchedOnToo) {
    HostRun& run = Start();
    run.host().scene().SetRenderHook([](Scene& s) {
        for (auto& p : s.post_effects)
            if (p.type == 300001045) p.bits &= ~4;
        s.render_settings.data.Set(5002, Value(int32_t{1}));
    });
    const RenderResult r = PressRender(run);
    ASSERT_TRUE(r.command.has_value());
    ASSERT_TRUE(r.after.has_value());
    for (const auto& p : r.after->post_effects) {
        if (p.type == 300001045) {
            EXPECT_EQ(p.bits & 4, 0) << "ambient occlusion must be on after the run";
        }
    }
    EXPECT_TRUE(SameScene(r.before, r.after));
    EXPECT_TRUE(run.FinishAndViolations().empty());
}

// The host fails a copy or a set-data: the scene is never damaged without
// the user being told, and a run that stops before the render says so in a
// message box as well as on the console. Faults set before the press hit
// the run's first operation of their kind, or with "at N" its N-th; faults
// queued during the render hit the restore.
TEST_P(Override, HostFailuresNeverDamageTheScene) {
    const std::string copy_line = "Kestrel: could not copy the render settings; nothing was rendered.";
    const std::string apply_line =
        "Kestrel: could not apply the overrides to the render settings; nothing was rendered.";
    const std::string restore_box =
        "Kestrel: the render settings could not be restored after the render.\nThey may still hold the overrides "
        "of that render; please check them before you save the scene.";
    const std::string not_restored_either =
        "\nThe render settings could not be put back as they were either; they may hold changes Kestrel made for "
        "the render. Please check them before you save the scene.";
    const std::string node_command = "set 10003 6031\nset 10013 on\n";
    struct Case {
        std::string what;
        std::string setup;
        int restore_faults;  // set-data faults queued while the render runs
        bool rendered;
        std::string console;  // the run's console line, if any
        std::string box;      // the run's message box, if any
        bool scene_back;
    };
    const Case cases[] = {
        {"no containers", "fail container", 0, false, copy_line, copy_line, true},
        {"kept copy fails", "fail copy", 0, false, copy_line, copy_line, true},
        {"kept copy fails before the node command", node_command + "fail copy", 0, false, copy_line, copy_line, true},
        {"the node command's fresh copy fails", node_command + "fail copy at 3", 0, false, copy_line, copy_line,
         true},
        {"pushing the overrides fails", "fail set-data", 0, false, apply_line, apply_line, true},
        {"pushing fails after the node command", node_command + "fail set-data", 0, false, apply_line, apply_line,
         true},
        {"pushing and both restores fail", "fail set-data\nfail set-data\nfail set-data", 0, false, apply_line,
         apply_line + not_restored_either, true},
        // The node's own change (key 28501) stays: nothing rendered, and the
        // box says both.
        {"pushing and both restores fail after the node command",
         node_command + "fail set-data\nfail set-data at 2\nfail set-data at 3", 0, false, apply_line,
         apply_line + not_restored_either, false},
        {"the restore fails once", "", 1, true, "", "", true},
        {"the restore's first try fails", "fail set-data at 2", 0, true, "", "", true},
        {"the restore fails twice", "", 2, true, "", restore_box, false},
        {"both tries of the restore fail", "fail set-data at 2\nfail set-data at 3", 0, true, "", restore_box, false},
    };
    for (const Case& c : cases) {
        HostRun& run = Start(c.setup);
        khost::Host& host = run.host();
        host.scene().SetRenderHook([&host, n = c.restore_faults](Scene&) {
            for (int i = 0; i < n; ++i) host.core().FailNext(khost::Fault::kSetData);
        });
        const RenderResult r = PressRender(run);  // the log holds this press only
        EXPECT_EQ(r.command.has_value(), c.rendered) << c.what;
        EXPECT_EQ(r.event_requests, c.rendered ? 1 : 0) << c.what;
        EXPECT_EQ(run.Console(), c.console.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.console})
            << c.what;
        ASSERT_EQ(r.boxes.size(), c.box.empty() ? 0u : 1u) << c.what;
        if (!c.box.empty()) {
            EXPECT_EQ(r.boxes[0].text, c.box) << c.what;
            EXPECT_EQ(r.boxes[0].style, 48) << c.what;
        }
        ASSERT_TRUE(r.before && r.after);
        EXPECT_EQ(SameScene(r.before, r.after), c.scene_back) << c.what;
        // Post-effects come back in every case; a restore the host refused
        // twice leaves the overrides in the render settings, and only them.
        EXPECT_EQ(Effects(*r.before), Effects(*r.after)) << c.what;
        if (!c.scene_back && c.rendered) {
            EXPECT_PRED_FORMAT2(SameEntries, r.after->render_settings.data.Entries(), r.Seen().Entries()) << c.what;
        }
        if (!c.scene_back && !c.rendered) {
            EXPECT_EQ(At(r.after->render_settings.data, 28501), Value(int32_t{1440}))
                << c.what << ": the node command's change is what stays";
        }
        if (!c.rendered && c.console == copy_line && c.setup.find("at 3") == std::string::npos) {
            EXPECT_TRUE(run.Events<event::SetBits>().empty()) << c.what << ": no post-effect touched";
            EXPECT_TRUE(r.node_messages.empty()) << c.what << ": no node command, no change message";
        }
        // The set-data the host refused changed nothing, and every change
        // message follows a set-data that went through.
        EXPECT_EQ(Count(r.node_messages, 5), static_cast<int>(run.Events<event::SetData>().size())) << c.what;
        EXPECT_TRUE(run.FinishAndViolations().empty()) << c.what;
        EXPECT_EQ(run.host().core().LiveModuleObjects(), 0u) << c.what;
    }
}

TEST_P(Override, RenderReadsTheGadgetsFirstAndLeavesTheRecordAlone) {
    TempDir prefs;
    const khost::HostConfig config = ConfigWithPrefs(prefs.Path());
    HostRun run(GetParam().library, config);
    run.Lines("start\ninvoke\ndocument none\nset 10002 6023\ndocument default");
    const RenderResult r = PressRender(run);
    EXPECT_EQ(r.written.at(5016), Value(int32_t{2})) << "a change made without a document reaches the render";
    EXPECT_TRUE(run.host().prefs().Stored().empty()) << "rendering stores nothing";
}

INSTANTIATE_TEST_SUITE_P(Both, Override, testing::ValuesIn(Variants()), VariantName);

}  // namespace
}  // namespace ktest

namespace ktest {
namespace {

// The plug-in built with an allocation failure at a chosen point: the one
// the environment names (the macOS build gives its .xlib), else the one
// built beside the tests, which only native builds make.
std::filesystem::path ThrowingFixture(const char* variable, const char* built) {
    if (const char* given = std::getenv(variable); given != nullptr && *given != 0)
        return khost::platform::PathFromUtf8(given);
    return built ? khost::platform::PathFromUtf8(built) : std::filesystem::path();
}

#if defined(KESTREL_TEST_THROW_MID_RENDER)
const char* const kBuiltThrowMidRender = KESTREL_TEST_THROW_MID_RENDER;
const char* const kBuiltThrowInDialog = KESTREL_TEST_THROW_IN_DIALOG;
#else
const char* const kBuiltThrowMidRender = nullptr;
const char* const kBuiltThrowInDialog = nullptr;
#endif

// An allocation that fails inside the plug-in after the overrides are in the
// render settings: the callback still answers, and the scene comes back.
TEST(Boundary, ThrowAfterTheOverridesArePushedStillRestoresTheScene) {
    const auto fixture = ThrowingFixture("KESTREL_TEST_THROW_MID_RENDER", kBuiltThrowMidRender);
    if (fixture.empty()) GTEST_SKIP() << "this build makes no throwing fixture";
    HostRun run(fixture);
    run.Lines("start\ninvoke");
    const auto before = run.host().scene().Document();
    run.log().Clear();
    run.Lines("press 10032");
    const auto commands = run.Events<event::Command>();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].answer, false) << "the dispatcher answers false for a callback that threw";
    EXPECT_TRUE(run.Events<event::HostCommand>().empty());
    EXPECT_EQ(khost::SceneToJson(*run.host().scene().Document()), khost::SceneToJson(*before));
    EXPECT_TRUE(run.FinishAndViolations().empty());
    EXPECT_EQ(run.host().core().LiveModuleObjects(), 0u);
}

// An allocation that fails while the command object is made: start answers
// 0 with its line, and nothing leaks.
TEST(Boundary, ThrowWhileConstructingTheCommandFailsTheStartCleanly) {
    const auto fixture = ThrowingFixture("KESTREL_TEST_THROW_IN_DIALOG", kBuiltThrowInDialog);
    if (fixture.empty()) GTEST_SKIP() << "this build makes no throwing fixture";
    HostRun run(fixture);
    run.Lines("start");
    EXPECT_EQ(run.Events<event::Entry>().back().answer, 0);
    const auto console = run.Console();
    ASSERT_GE(console.size(), 2u);
    EXPECT_EQ(console[console.size() - 2], "Corvane Software: Failed to register Kestrel");
    EXPECT_TRUE(run.FinishAndViolations().empty());
    EXPECT_EQ(run.host().core().LiveModuleObjects(), 0u);
}

}  // namespace
}  // namespace ktest
