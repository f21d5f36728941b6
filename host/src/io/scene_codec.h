// Scene files and the scene's JSON form (the "scene" event and the render
// snapshot have the same shape): one codec for both directions.
#pragma once

#include "model/scene_data.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace khost {

// {"render_settings": {...}, "render_settings_type": N, "post_effects": [{"type", "bits"}, ...]}
nlohmann::json SceneToJson(const Scene& scene);
nlohmann::json PostEffectsToJson(const Scene& scene);
// The reverse; nullopt with a message naming what is wrong.
std::optional<Scene> ParseScene(const std::string& text, std::string& error);
std::optional<Scene> SceneFromJson(const nlohmann::json& j, std::string& error);
std::optional<Scene> LoadSceneFile(const std::filesystem::path& file, std::string& error);

}  // namespace khost
