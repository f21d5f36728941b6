// Names for people: what the host calls its render-settings parameters and
// post-effects, and the options Kestrel stores under its preference keys.
// Only the readable transcript uses them; null where no name is known.
#pragma once

#include <cstdint>

namespace khost {

const char* RenderKeyName(int32_t key);
const char* PostEffectName(int32_t type);
const char* PreferenceKeyName(int32_t key);

}  // namespace khost
