/*
 * Turns a scene into JSON and back, and loads one from a file. Loading runs from LoadSceneFile
 * through ParseScene to SceneFromJson; a failure at any step returns nothing and leaves a message
 * in error, which LoadSceneFile puts more context in front of. The writing half uses the same key
 * names as the reading half, so a key renamed on one side must change on the other. The scene's
 * name is not written.
 */
#include "io/scene_codec.h"

#include "io/files.h"
#include "io/json_values.h"
#include "kh_scene.h"
#include "platform/platform.h"

namespace khost {

namespace fs = std::filesystem;
using nlohmann::json;

json PostEffectsToJson(const Scene& scene) {
    json effects = json::array();
    for (const auto& p : scene.post_effects) effects.push_back({{"type", p.type}, {"bits", p.bits}});
    return effects;
}

json SceneToJson(const Scene& scene) {
    return {{"render_settings", EntriesToJson(scene.render_settings.data)},
            {"render_settings_type", scene.render_settings.type},
            {"post_effects", PostEffectsToJson(scene)}};
}

std::optional<Scene> ParseScene(const std::string& text, std::string& error) {
    auto parsed = ParseJson(text, error);
    if (!parsed) return std::nullopt;
    return SceneFromJson(*parsed, error);
}

std::optional<Scene> SceneFromJson(const json& j, std::string& error) {
    if (!j.is_object()) {
        error = "a scene is a JSON object";
        return std::nullopt;
    }
    Scene s;
    // The JSON form carries no name, so each scene read gets this one.
    s.name = "Scene file";
    s.render_settings.type = KH_RENDER_SETTINGS_TYPE;  // when the file names none
    if (j.contains("render_settings_type")) {
        const auto& t = j["render_settings_type"];
        // The unsigned test must come first: 18446744073709551615 would read as -1 through
        // get<int64_t>() and pass the range check.
        if (!t.is_number_integer() || (t.is_number_unsigned() && t.get<uint64_t>() > INT32_MAX) ||
            t.get<int64_t>() < INT32_MIN || t.get<int64_t>() > INT32_MAX) {
            error = "render_settings_type must be a 32-bit integer";
            return std::nullopt;
        }
        s.render_settings.type = static_cast<int32_t>(t.get<int64_t>());
    }
    // This key is required, unlike the other two. The contains() test guards the const operator[],
    // which is undefined for a missing key.
    if (!j.contains("render_settings") || !j["render_settings"].is_object()) {
        error = "render_settings must be an object from key to value";
        return std::nullopt;
    }
    if (!EntriesFromJson(j["render_settings"], s.render_settings.data, error)) {
        error = "render_settings " + error;
        return std::nullopt;
    }
    if (j.contains("post_effects")) {
        if (!j["post_effects"].is_array()) {
            error = "post_effects must be a list";
            return std::nullopt;
        }
        std::size_t index = 0;
        for (const auto& p : j["post_effects"]) {
            const std::string where = "post_effects[" + std::to_string(index++) + "]";
            // Catches unsigned values that could wrap in int64_t; a value that is not a number
            // gives false and is left to the integer tests.
            auto too_big = [](const json& v) {
                return v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(UINT32_MAX);
            };
            if (!p.is_object() || !p.contains("type") || !p["type"].is_number_integer() || too_big(p["type"]) ||
                (p.contains("bits") && too_big(p["bits"]))) {
                error = where + " needs an integer type";
                return std::nullopt;
            }
            const auto type = p["type"].get<int64_t>();
            int64_t bits = 0;
            if (p.contains("bits")) {
                if (!p["bits"].is_number_integer()) {
                    error = where + ": bits must be an integer";
                    return std::nullopt;
                }
                bits = p["bits"].get<int64_t>();
            }
            // bits may be given signed or unsigned, hence the higher upper limit, while type must
            // fit int32_t.
            if (type < INT32_MIN || type > INT32_MAX || bits < INT32_MIN || bits > UINT32_MAX) {
                error = where + ": type and bits are 32-bit";
                return std::nullopt;
            }
            // Going through uint32_t keeps the bit pattern: 4294967295 becomes -1.
            s.post_effects.push_back(
                {static_cast<int32_t>(type), {}, static_cast<int32_t>(static_cast<uint32_t>(bits))});
        }
    }
    return s;
}

std::optional<Scene> LoadSceneFile(const fs::path& file, std::string& error) {
    auto text = ReadTextFile(file, error);
    if (!text) {
        error = "cannot read scene file: " + error;
        return std::nullopt;
    }
    auto scene = ParseScene(*text, error);
    if (!scene) error = platform::Utf8(file) + ": " + error;
    return scene;
}

}  // namespace khost
