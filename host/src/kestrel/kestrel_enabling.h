// Kestrel's enabling rules as the plug-in promises them: which gadgets each
// rule governs and the states of the gadgets that decide it, and their words
// in the dialog's own labels. The validator's profile judges the dialog by
// them; a session names the rule when the user works a disabled gadget.
#pragma once

#include "model/dialog.h"
#include "model/vocabulary.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace khost {

// A gadget's state as a rule reads it: a switch on, or a drop-down at any
// entry but one.
struct EnablingCondition {
    int32_t gadget = 0;
    enum Test { kOn, kNot } test = kOn;
    int32_t entry = 0;  // kNot: the entry that disables
};

struct EnablingRule {
    std::vector<int32_t> gadgets;         // governed: enabled exactly when every condition holds
    std::vector<EnablingCondition> when;  // all of them
};

const std::vector<EnablingRule>& KestrelEnablingRules();
// The rule that governs a gadget, or null for one that is always enabled.
const EnablingRule* KestrelEnablingRuleOf(int32_t gadget);
bool ConditionHolds(const EnablingCondition& c, const GadgetValues& values);
// Whether the rules enable a gadget with these values.
bool EnabledByRules(const GadgetValues& values, int32_t gadget);

// "enabled when "Render into" (10003) is not "Editor" (6030) and ..."
std::string RuleText(const DialogObj& d, const EnablingRule& rule);
// The deciding gadgets' states: ""Render into" is "Editor" (6030)".
std::string RuleStateText(const DialogObj& d, const EnablingRule& rule, const GadgetValues& values);

// A gadget of d enabled against its rule, with values s: its label, the
// state seen and the one expected, the rule, the deciding gadgets' states
// and the change that gave them (changed_at: the number of the change that
// last set each gadget; none of them: as the window opened).
std::string EnablingDifference(const DialogObj& d, const GadgetValues& s, int gadget, bool enabled,
                               const std::map<int, int>& changed_at);

}  // namespace khost
