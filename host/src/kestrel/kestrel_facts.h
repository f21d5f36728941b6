// What the host knows of Kestrel's options, one row each, written from what
// the plug-in promises and not from its code: the gadget that shows an
// option, what it holds, its preference key and how people name it, the
// render-settings keys it may have the render see written, and a group
// switch's post-effect types. The validator's Kestrel profile judges the
// plug-in against these rows, and the readable transcript names Kestrel's
// keys from them.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace khost::kestrel {

// The plug-in id: its command, the dialog's binding and its preference
// container.
constexpr int32_t kPluginId = 1027069;

// What the checks press: the dialog's two buttons and its menu commands.
constexpr int32_t kRenderButton = 10032;
constexpr int32_t kCloseButton = 10033;
constexpr int32_t kResetSettingsMenu = 5050;
constexpr int32_t kSaveSettingsMenu = 5055;
constexpr int32_t kAboutMenu = 5100;
constexpr int32_t kHelpMenu = 5110;

// The switch under which the post-effect groups work: off, no post-effect
// is switched off.
constexpr int32_t kPostEffectsSwitch = 10023;

// A post-effect type a group switch keeps, with what the host calls it.
struct PostEffectType {
    int32_t type;
    const char* name;
};

enum class Kind {
    kChoice,  // holds an entry id
    kSwitch,  // holds 0 or 1
    kButton,
    kShown,   // a choice the plug-in fills and never reads
};

// What an option has the render see: the render-settings keys it writes
// into the render's copy, and when. The keys of different options differ,
// but for one written by two switches that never write it together.
struct Override {
    enum Kind {
        kNone,
        kForcesOff,    // a switch: off, false under each key; on, nothing
        kForcesOn,     // a switch: on, and its gate on if it has one, true under each key
        kSetsEntry,    // a choice: the value its entry maps to, else `otherwise` if it has one
        kDividesSize,  // a choice: while the gate holds gate_entry, each key's value divided by
                       // (entry - base), for entries above base
        kSaves,        // a switch: off, false; on, the node command while the gate is on, else true
    };
    Kind kind = kNone;
    std::vector<int32_t> keys{};  // in the order written
    int32_t gate = 0;             // the gadget it also reads; 0 for none
    int32_t gate_entry = 0;
    std::vector<std::pair<int32_t, int32_t>> values{};  // kSetsEntry: entry, value
    std::optional<int32_t> otherwise{};
    int32_t base = 0;
};

struct Option {
    int32_t gadget;
    Kind kind;
    int32_t pref_key = 0;            // 0: not stored
    const char* pref_name = nullptr; // the stored option, for people
    std::vector<int32_t> entries{};  // a choice's entries, in the order shown
    Override render{};
    std::vector<PostEffectType> group{};  // the post-effect types a group switch keeps
    // On a fresh start, after a Reset with nothing stored, and for its key
    // missing from a stored container: a choice's entry id, a switch's 0 or
    // 1.
    int32_t default_value = 0;
};

// Every gadget of the dialog that takes input, in gadget order.
const std::vector<Option>& Options();
// Null for a gadget no row lists.
const Option* OptionOfGadget(int32_t gadget);
// The stored option's name; null for a key no row lists.
const char* PreferenceKeyName(int32_t key);
// A render-settings key an option writes, named by the option that drives
// it; null for any other key.
const char* RenderKeyName(int32_t key);
// A post-effect type of a group, by the host's name for it; null for any
// other type.
const char* PostEffectName(int32_t type);
// Every post-effect type of the groups, in the groups' gadget order.
std::vector<int32_t> PostEffectTypes();

}  // namespace khost::kestrel
