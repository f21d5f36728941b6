// Names for people: what the host calls its render-settings parameters, and
// the plug-in's words for the keys it writes and its post-effect types;
// null where no name is known.
#pragma once

#include <cstdint>

namespace khost {

const char* RenderKeyName(int32_t key);
const char* PostEffectName(int32_t type);
const char* PreferenceKeyName(int32_t key);

}  // namespace khost
