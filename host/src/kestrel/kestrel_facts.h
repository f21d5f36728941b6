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
    std::vector<int32_t> group{};  // the post-effect types a group switch keeps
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

}  // namespace khost::kestrel
