// Names for people: what the host calls its render-settings parameters and
// post-effects (the keys Kestrel's options write by those options, from
// Kestrel's facts); null where no name is known.
#pragma once

#include <cstdint>

namespace khost {

const char* RenderKeyName(int32_t key);
const char* PostEffectName(int32_t type);

}  // namespace khost
