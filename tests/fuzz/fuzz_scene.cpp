// Fuzzes the scene-file reader; an accepted scene must read back the same.
#include "io/scene_codec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string error;
    auto scene = khost::ParseScene(std::string(reinterpret_cast<const char*>(data), size), error);
    if (scene) {
        const auto shown = khost::SceneToJson(*scene);
        auto again = khost::ParseScene(shown.dump(), error);
        if (!again || khost::SceneToJson(*again) != shown) std::abort();
    }
    return 0;
}
