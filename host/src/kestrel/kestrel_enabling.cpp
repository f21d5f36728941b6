/*
 * Decides from a table which gadgets should be enabled given the values of others, and puts a
 * rule, or a mismatch with it, into words. KestrelEnablingRuleOf finds a gadget's row;
 * EnabledByRules tests that row's conditions against the values, and EnablingDifference words the
 * same row. The table is built on the first call and then stays unchanged, so references and
 * pointers into it remain valid.
 */
#include "kestrel/kestrel_enabling.h"

#include "kestrel/kestrel_facts.h"

namespace khost {

namespace {

std::string Join(const std::vector<std::string>& parts) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) text += (i == 0 ? "" : " and ") + parts[i];
    return text;
}

std::string Label(const DialogObj& d, int32_t gadget) {
    const Gadget* g = d.FindGadget(gadget);
    return g != nullptr && !g->label.empty() ? "\"" + g->label + "\"" : "gadget " + std::to_string(gadget);
}

// The switches that each keep a group of post-effects, from the options' rows.
std::vector<int32_t> GroupSwitches() {
    std::vector<int32_t> gadgets;
    for (const kestrel::Option& o : kestrel::Options())
        if (!o.group.empty()) gadgets.push_back(o.gadget);
    return gadgets;
}

}  // namespace

const std::vector<EnablingRule>& KestrelEnablingRules() {
    using C = EnablingCondition;
    // Conditions read values only, not whether the gadget they read is itself enabled, so a
    // dependent row must repeat what it inherits. With 10003 at 6030 and 10012 at 1, 10013 is
    // disabled only because its row names 10003 as well.
    static const std::vector<EnablingRule> kRules = {
        {{10009}, {{10008, C::kNot, 6000}}},  // the preset, unless anti-aliasing is None
        {{10004, 10012}, {{10003, C::kNot, 6030}}},  // the editor saves nothing
        {{10013}, {{10003, C::kNot, 6030}, {10012, C::kOn, 0}}},
        {{10016}, {{10014, C::kOn, 0}}},
        {{10017}, {{10015, C::kOn, 0}}},
        {GroupSwitches(), {{kestrel::kPostEffectsSwitch, C::kOn, 0}}},  // the post-effect groups, under their master switch
    };
    return kRules;
}

// The first row that lists the gadget wins, so a gadget belongs in one row, with all its
// conditions there; a second row for it would have no effect.
const EnablingRule* KestrelEnablingRuleOf(int32_t gadget) {
    for (const EnablingRule& rule : KestrelEnablingRules())
        for (int32_t g : rule.gadgets)
            if (g == gadget) return &rule;
    return nullptr;
}

bool ConditionHolds(const EnablingCondition& c, const GadgetValues& values) {
    const auto it = values.find(c.gadget);
    // A gadget without a value counts as 0: an on test then fails, while a not test holds unless
    // its entry is 0.
    const int value = it == values.end() ? 0 : it->second;
    return c.test == EnablingCondition::kOn ? value != 0 : value != c.entry;
}

bool EnabledByRules(const GadgetValues& values, int32_t gadget) {
    const EnablingRule* rule = KestrelEnablingRuleOf(gadget);
    if (rule == nullptr) return true;
    for (const EnablingCondition& c : rule->when)
        if (!ConditionHolds(c, values)) return false;
    return true;
}

std::string RuleText(const DialogObj& d, const EnablingRule& rule) {
    std::vector<std::string> parts;
    for (const EnablingCondition& c : rule.when)
        parts.push_back(GadgetName(d, c.gadget) + (c.test == EnablingCondition::kOn
                                                       ? std::string(" is on")
                                                       : " is not " + GadgetValueText(d, c.gadget, c.entry)));
    return "enabled when " + Join(parts);
}

std::string RuleStateText(const DialogObj& d, const EnablingRule& rule, const GadgetValues& values) {
    std::vector<std::string> parts;
    for (const EnablingCondition& c : rule.when) {
        const auto it = values.find(c.gadget);
        parts.push_back(Label(d, c.gadget) + " is " + GadgetValueText(d, c.gadget, it == values.end() ? 0 : it->second));
    }
    return Join(parts);
}

std::string EnablingDifference(const DialogObj& d, const GadgetValues& s, int gadget, bool enabled,
                               const std::map<int, int>& changed_at) {
    // The flag is the state seen, so true reads as enabled, with disabled expected.
    std::string line = GadgetName(d, gadget) + ": " + (enabled ? "enabled, disabled" : "disabled, enabled") + " expected";
    const EnablingRule* rule = KestrelEnablingRuleOf(gadget);
    if (rule == nullptr) return line + "; no rule disables it";
    line += "; " + RuleText(d, *rule) + ", and " + RuleStateText(d, *rule, s);
    // The change that matters is the last one of a gadget the rule reads,
    // not the last change made.
    int deciding = 0;
    int32_t decider = 0;
    for (const EnablingCondition& c : rule->when) {
        const auto it = changed_at.find(c.gadget);
        // Zero stands for no change found, so change numbers have to start at 1. For 10013 with
        // 10003 last set by change 2 and 10012 by change 5, the decider is 10012 at 5, even if
        // change 7 set some gadget the rule does not read.
        if (it != changed_at.end() && it->second > deciding) {
            deciding = it->second;
            decider = c.gadget;
        }
    }
    if (deciding == 0) return line + (rule->when.size() == 1 ? ", as it was" : ", as they were") + " when the window opened";
    // The lookup throws when the value is missing, so s must hold each gadget that the rule reads
    // and changed_at lists.
    return line + " since change " + std::to_string(deciding) + ", which set " + GadgetName(d, decider) + " to " +
           GadgetValueText(d, decider, s.at(decider));
}

}  // namespace khost
