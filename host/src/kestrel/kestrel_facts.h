// What the host knows of Kestrel's options, one row each, written from what
// the plug-in promises and not from its code: the gadget that shows an
// option, what it holds, its preference key and how people name it, the
// render-settings keys it may have the render see written, and a group
// switch's post-effect types. The validator's Kestrel profile judges the
// plug-in against these rows, and the readable transcript names Kestrel's
// keys from them.
#pragma once

#include <cstdint>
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

struct Option {
    int32_t gadget;
    Kind kind;
    int32_t pref_key = 0;            // 0: not stored
    const char* pref_name = nullptr; // the stored option, for people
    std::vector<int32_t> entries{};  // a choice's entries, in the order shown
    // The render-settings keys it may have the render see written.
    std::vector<int32_t> render_keys{};
    // Off, it writes false under each of its render keys, and on nothing
    // (most switches); the others' overrides are stated in the profile.
    bool forces_off = false;
    std::vector<PostEffectType> group{};  // the post-effect types a group switch keeps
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
