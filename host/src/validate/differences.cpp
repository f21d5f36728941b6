/*
 * Words the mismatches between two scenes or two sets of gadget values for a failure message.
 * SceneDifferences and GadgetDifferences gather one line per mismatch, Differences folds such
 * lines into a single text of limited length, and ExpectSameScene chains these steps and throws
 * the result. The functions keep no state between calls.
 */
#include "validate/differences.h"

#include "io/json_values.h"
#include "io/readable_names.h"
#include "validate/probe.h"

#include <algorithm>
#include <map>

namespace khost::validate {

namespace {

// Enough to see the pattern of a fault; the count says how much more.
constexpr std::size_t kShownInFull = 5;

// Null stands for a key the scene does not hold, which keeps a missing key apart from a stored
// value such as false or 0.
std::string Text(const Value* v) { return v ? ToJson(*v).dump() : "absent"; }

// PostEffectName may give null for a type; the number is printed either way, so an unnamed effect
// can still be identified.
std::string Effect(int32_t type) {
    const char* name = PostEffectName(type);
    return std::string(name ? name : "post-effect") + " (" + std::to_string(type) + ")";
}

}  // namespace

std::vector<std::string> SceneDifferences(const Scene& before, const Scene& after, const std::string& before_label,
                                          const std::string& after_label) {
    // The spaces and the comma sit in the labels, so a line reads "render settings type 1 before,
    // 2 after".
    const std::string b4 = " " + before_label + ", ";
    const std::string af = " " + after_label;
    std::vector<std::string> lines;
    if (before.render_settings.type != after.render_settings.type)
        lines.push_back("render settings type " + std::to_string(before.render_settings.type) + b4 +
                        std::to_string(after.render_settings.type) + af);
    if (before.render_settings.data.OwnId() != after.render_settings.data.OwnId())
        lines.push_back("render settings own id " + std::to_string(before.render_settings.data.OwnId()) + b4 +
                        std::to_string(after.render_settings.data.OwnId()) + af);
    // Merges the keys of both scenes. A side that lacks a key keeps the null pointer its new map
    // entry started with.
    std::map<int32_t, std::pair<const Value*, const Value*>> keys;
    for (const auto& [k, v] : before.render_settings.data.Entries()) keys[k].first = &v;
    for (const auto& [k, v] : after.render_settings.data.Entries()) keys[k].second = &v;
    for (const auto& [k, values] : keys) {
        // Only a key present on both sides with equal values is skipped, so one that was added or
        // removed is reported with "absent" on the other side.
        if (values.first && values.second && *values.first == *values.second) continue;
        const char* name = RenderKeyName(k);
        lines.push_back("render-settings key " + std::to_string(k) + (name ? std::string(" (") + name + ")" : "") +
                        ": " + Text(values.first) + b4 + Text(values.second) + af);
    }
    // Effects are compared by position, up to the shorter list's length. One inserted at the front
    // therefore shifts the rest, and its neighbours may be reported as changed types too.
    const std::size_t common = std::min(before.post_effects.size(), after.post_effects.size());
    for (std::size_t i = 0; i < common; ++i) {
        const SceneNode& a = before.post_effects[i];
        const SceneNode& b = after.post_effects[i];
        // Bits are compared only when the types match, since the bits of two different effects say
        // nothing about a change.
        if (a.type != b.type)
            lines.push_back("post-effect " + std::to_string(i + 1) + ": " + Effect(a.type) + b4 +
                            Effect(b.type) + af);
        else if (a.bits != b.bits)
            lines.push_back("post-effect " + std::to_string(i + 1) + " " + Effect(a.type) + ": bits " +
                            std::to_string(a.bits) + b4 + std::to_string(b.bits) + af);
    }
    if (before.post_effects.size() != after.post_effects.size())
        lines.push_back(std::to_string(before.post_effects.size()) + " post-effects before, " +
                        std::to_string(after.post_effects.size()) + af);
    return lines;
}

std::vector<std::string> GadgetDifferences(const DialogObj& d, const GadgetValues& expected,
                                           const GadgetValues& shown) {
    std::vector<std::string> lines;
    // Walks the expected values only: a gadget that is in shown but not in expected is not
    // reported.
    for (const auto& [g, v] : expected) {
        const auto it = shown.find(g);
        if (it != shown.end() && it->second == v) continue;
        lines.push_back(GadgetName(d, g) + ": " +
                        (it == shown.end() ? std::string("missing") : GadgetValueText(d, g, it->second) + " shown") +
                        ", " + GadgetValueText(d, g, v) + " expected");
    }
    return lines;
}

// The count covers every line, the listing at most five: 7 lines give "7 differences", five of
// them in full and "and 2 more", while exactly 5 get no closing line.
std::string Differences(const std::string& what, const std::vector<std::string>& lines) {
    if (lines.empty()) return {};
    std::string text = what + ": " + std::to_string(lines.size()) + (lines.size() == 1 ? " difference" : " differences");
    for (std::size_t i = 0; i < lines.size() && i < kShownInFull; ++i) text += "\n  " + lines[i];
    if (lines.size() > kShownInFull) text += "\n  and " + std::to_string(lines.size() - kShownInFull) + " more";
    return text;
}

// SameScene decides; the lines are built only once it has said no. Failure is thrown, so code
// after the call can rely on equal scenes.
void ExpectSameScene(const Scene& before, const Scene& after, const std::string& where) {
    if (SameScene(before, after)) return;
    throw Failure(Differences(where + ": the scene changed", SceneDifferences(before, after)));
}

}  // namespace khost::validate
