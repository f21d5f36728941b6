// The sweep of faults over a render: every host operation that can fail,
// failing at each call of its kind that one render makes (and at that call
// and the next one or two, which reaches the restore's second try), on
// random scenes with the node command on and off. After each run the scene
// is key for key and bit for bit as before, or a message box told the user
// it may not be; a run that stopped before the render said why.
#include "validate/differences.h"
#include "model/events_dialog.h"
#include "model/events_module.h"
#include "model/events_scene.h"
#include "kestrel/kestrel_checks.h"
#include "kh_general.h"

#include <array>

namespace khost::validate {

namespace {

// What one press of Render told the user, and whether it rendered.
struct Told {
    bool rendered = false;
    bool said_stopped = false;       // a box with the console line of a run that stopped
    bool said_not_restored = false;  // a box saying the render settings may not be as they were
};

Told WhatTheUserWasTold(const Probe& p) {
    Told told;
    told.rendered = !p.Events<event::HostCommand>().empty();
    const std::string either = kNotRestoredEither;
    for (const auto& box : p.Events<event::MessageBox>()) {
        if (box.style != KH_MESSAGE_BOX_EXCLAMATION) continue;
        const std::string& text = box.text;
        const bool ends_either = text.size() > either.size() && text.ends_with(either);
        const std::string first = ends_either ? text.substr(0, text.size() - either.size()) : text;
        if (first == kCouldNotCopy || first == kCouldNotApply) told.said_stopped = true;
        if (ends_either || text == kCouldNotRestore) told.said_not_restored = true;
    }
    return told;
}

struct SweepCount {
    int runs = 0;
    int changed_and_told = 0;
};

// One settings and scene: a render without faults counts the calls of each
// kind, then a render for each fault placed on them.
void SweepOne(Probe& p, const Settings& s, const Scene& before, SweepCount& count) {
    Core& core = p.host->core();
    UseSettings(p, s);
    std::array<uint64_t, kFaultKinds> calls{};
    p.host->scene().SetDocument(before);
    for (const FaultInfo& f : Faults()) calls[static_cast<std::size_t>(f.fault)] = core.FaultableCalls(f.fault);
    p.Press(kKestrel, kRenderButton);
    for (const FaultInfo& f : Faults())
        calls[static_cast<std::size_t>(f.fault)] = core.FaultableCalls(f.fault) - calls[static_cast<std::size_t>(f.fault)];
    ExpectSameScene(before, *p.host->scene().Document(), "a render without faults");

    for (const FaultInfo& f : Faults()) {
        const uint64_t reached = calls[static_cast<std::size_t>(f.fault)];
        for (uint64_t at = 1; at <= reached; ++at) {
            for (uint64_t length = 1; length <= 3; ++length) {
                std::string which;
                for (uint64_t k = 0; k < length; ++k) which += (k == 0 ? "" : ", ") + std::to_string(at + k);
                const std::string where =
                    std::string(f.name) + " failing at call " + which + " of " + std::to_string(reached);
                p.host->scene().SetDocument(before);
                p.log.Clear();
                for (uint64_t k = 0; k < length; ++k) core.FailAt(f.fault, at + k);
                const std::size_t violations = core.ViolationCount();
                const std::size_t held = core.LiveModuleObjects();
                p.Press(kKestrel, kRenderButton);
                core.ClearFaults();
                const auto broken = p.Events<event::Violation>();
                Expect(core.ViolationCount() == violations,
                       where + ": the module broke the contract" +
                           (broken.empty() ? std::string() : ": " + broken[0].what));
                Expect(core.LiveModuleObjects() == held, where + ": the render left host objects held");
                const Told told = WhatTheUserWasTold(p);
                const auto& after = p.host->scene().Document();
                Expect(after.has_value(), where + ": the document is gone");
                if (!SameScene(*after, before)) {
                    Expect(told.said_not_restored,
                           Differences(where + ": the scene changed and no message box said the render settings may "
                                               "not be as they were",
                                       SceneDifferences(before, *after)));
                    ++count.changed_and_told;
                }
                Expect(told.rendered || told.said_stopped, where + ": nothing was rendered and no message box said why");
                ++count.runs;
            }
        }
    }
}

}  // namespace

Outcome FaultSweep(const Context& c) {
    auto rng = Stream(c, "faults.every-call");
    Probe p(c, c.plugin);
    p.Lines("start\ninvoke");
    SweepCount count;
    for (int round = 0; round < c.rounds; ++round) {
        for (const bool node_command : {false, true}) {
            // Each round draws its settings and scenes afresh, so a round
            // picked alone draws those before it and runs only itself.
            Settings s = RandomSettings(rng);
            s[10012] = node_command ? 1 : Pick(rng, 0, 1);
            s[10013] = node_command ? 1 : (s[10012] ? 0 : Pick(rng, 0, 1));
            const Scene before = RandomScene(rng);
            if (c.round != 0 && round + 1 != c.round) continue;
            c.Progress(round + 1, c.rounds);
            try {
                SweepOne(p, s, before, count);
            } catch (const Failure& f) {
                throw Failure("round " + std::to_string(round + 1) + ": " + f.what() +
                                  "\nthe round's settings: " + Describe(s),
                              round + 1);
            }
        }
    }
    p.FinishClean("faults.every-call");
    return {Status::kPassed, std::to_string(count.runs) + " renders, each with a fault at one call, two or three in a " +
                                 "row (" + std::to_string(count.changed_and_told) + " left the scene changed and said so)"};
}

}  // namespace khost::validate
