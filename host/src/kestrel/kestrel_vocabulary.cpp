/*
 * Answers the generic host's questions about the plug-in by forwarding each to Kestrel's own
 * tables and rules, through one shared stateless object, and holds the demo session's text.
 */
#include "kestrel/kestrel_vocabulary.h"

#include "kestrel/kestrel_enabling.h"
#include "kestrel/kestrel_facts.h"

namespace khost::kestrel {

namespace {

class Words final : public Vocabulary {
public:
    int32_t DefaultCommand() const override { return kPluginId; }
    // The kestrel:: prefix is needed here and below: unqualified, the name would find this member
    // first and call itself without end.
    const char* RenderKeyName(int32_t key) const override { return kestrel::RenderKeyName(key); }
    const char* PostEffectName(int32_t type) const override { return kestrel::PostEffectName(type); }
    const char* PreferenceKeyName(int32_t key) const override { return kestrel::PreferenceKeyName(key); }
    std::string WhatEnables(const DialogObj& d, int32_t gadget, const GadgetValues& values) const override {
        const EnablingRule* rule = KestrelEnablingRuleOf(gadget);
        // Empty text tells the caller that no rule governs the gadget.
        if (rule == nullptr) return {};
        return RuleText(d, *rule) + ", and " + RuleStateText(d, *rule, values);
    }
};

}  // namespace

const Vocabulary& KestrelVocabulary() {
    // Built on the first call; the reference stays good until program exit.
    static const Words words;
    return words;
}

const char* DemoScript() {
    return "# Kestrel demo: load the plug-in, open its options dialog, render twice\n"
           "# with overrides, and check that the scene comes back as it was.\n"
           "start\n"
           "invoke\n"
           "show dialog\n"
           "press 10032\n"
           "set 10003 6031\n"
           "set 10004 6043\n"
           "press 10032\n"
           "end\n";
}

}  // namespace khost::kestrel
