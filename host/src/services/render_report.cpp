/*
 * Compares three scenes around a user's command: the one kept before it, the one a render saw and
 * the one left at the end. Settings and post-effects are compared from before to render, while the
 * restored flag compares before with now. The result goes to the transcript as one JSON event,
 * followed by any node messages gathered meanwhile. A command that never rendered adds no event.
 */
#include "services/render_report.h"

#include "io/json_values.h"
#include "kestrel_host_abi.h"
#include "services/host_commands.h"

#include <algorithm>

namespace khost {

using nlohmann::json;

void RenderReport::End(const std::optional<Scene>& now, Transcript& transcript) {
    pending_ = false;
    active_ = false;
    if (!seen_) return;
    json changed = json::array();
    json switched_off = json::array();
    if (before_) {
        const ContainerData& before = before_->render_settings.data;
        const ContainerData& during = seen_->render_settings.data;
        // Keys in the order the render snapshot's JSON object lists them.
        std::vector<std::pair<std::string, const std::pair<int32_t, Value>*>> keys;
        // Text order is not numeric order: 10000 comes before 900, because the character 1 sorts
        // before 9. The pointers refer to entries of the seen scene, which must stay unchanged
        // until the loop below is done.
        for (const auto& entry : during.Entries()) keys.emplace_back(std::to_string(entry.first), &entry);
        std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [text, entry] : keys) {
            const Value* was = before.Find(entry->first);
            if (was == nullptr || !(*was == entry->second))
                changed.push_back({entry->first, was ? ToJson(*was) : json(nullptr), ToJson(entry->second)});
        }
        // Keys the render no longer had come last, with null as the after value; a key new to the
        // render has null as the before value instead.
        for (const auto& [k, v] : before.Entries())
            if (during.Find(k) == nullptr) changed.push_back({k, ToJson(v), nullptr});
        const auto& effects = before_->post_effects;
        for (std::size_t i = 0; i < effects.size() && i < seen_->post_effects.size(); ++i) {
            const int32_t bits = seen_->post_effects[i].bits;
            if ((effects[i].bits & KH_POST_EFFECT_BIT_OFF) == 0 && (bits & KH_POST_EFFECT_BIT_OFF) != 0)
                switched_off.push_back(effects[i].type);
        }
    }
    // No scene before and none now also counts as restored. Equal presence also guarantees that
    // before_ holds a scene wherever now does.
    bool restored = before_.has_value() == now.has_value();
    if (restored && now) {
        restored = now->render_settings.data == before_->render_settings.data &&
                   now->post_effects.size() == before_->post_effects.size();
        for (std::size_t i = 0; restored && i < now->post_effects.size(); ++i)
            restored = now->post_effects[i].type == before_->post_effects[i].type &&
                       now->post_effects[i].bits == before_->post_effects[i].bits;
    }
    json report = {{"event", "render-report"},
                   {"command", command_},
                   {"name", HostCommandName(command_)},
                   {"changed", changed},
                   {"switched_off", switched_off},
                   {"restored", restored}};
    if (!node_command_.empty()) {
        json messages = json::array();
        for (const NodeMessage& m : node_command_) {
            json j = {{"message", m.message}};
            if (m.key) {
                j["key"] = *m.key;
                j["before"] = m.before ? ToJson(*m.before) : json(nullptr);
                j["after"] = m.after ? ToJson(*m.after) : json(nullptr);
            }
            messages.push_back(std::move(j));
        }
        report["node_command"] = std::move(messages);
    }
    transcript.Add(std::move(report));
}

}  // namespace khost
