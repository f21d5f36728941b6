/*
 * Turns the scenes held for a user's command into a typed RenderReport and hands it to the
 * transcript. The scene kept before the command is compared with the rendered one to find changes,
 * and with the final one to decide whether everything was put back. A command that did not render
 * leaves the previous report in place.
 */
#include "services/render_reporter.h"

#include "kh_scene.h"
#include "model/render_report.h"
#include "services/host_commands.h"


namespace khost {

void RenderReporter::End(const std::optional<Scene>& now, Transcript& transcript) {
    pending_ = false;
    active_ = false;
    if (!seen_) return;
    RenderReport report;
    report.command = command_;
    report.name = HostCommandName(command_);
    if (before_) {
        const ContainerData& before = before_->render_settings.data;
        const ContainerData& during = seen_->render_settings.data;
        // Keys in the order the render snapshot's JSON object lists them.
        for (const auto* entry : during.EntriesInTextOrder()) {
            const Value* was = before.Find(entry->first);
            // An empty before value marks a key that the render had and the earlier scene lacked.
            if (was == nullptr || !(*was == entry->second))
                report.changed.push_back(
                    {entry->first, was ? std::optional<Value>(*was) : std::nullopt, entry->second});
        }
        for (const auto& [k, v] : before.Entries())
            if (during.Find(k) == nullptr) report.changed.push_back({k, v, std::nullopt});
        const auto& effects = before_->post_effects;
        for (std::size_t i = 0; i < effects.size() && i < seen_->post_effects.size(); ++i) {
            // Just a turn from on to off is listed, so an effect that was already off beforehand
            // is left out.
            const int32_t bits = seen_->post_effects[i].bits;
            if ((effects[i].bits & KH_POST_EFFECT_BIT_OFF) == 0 && (bits & KH_POST_EFFECT_BIT_OFF) != 0)
                report.switched_off.push_back(effects[i].type);
        }
    }
    bool restored = before_.has_value() == now.has_value();
    if (restored && now) {
        restored = now->render_settings.data == before_->render_settings.data &&
                   now->post_effects.size() == before_->post_effects.size();
        for (std::size_t i = 0; restored && i < now->post_effects.size(); ++i)
            restored = now->post_effects[i].type == before_->post_effects[i].type &&
                       now->post_effects[i].bits == before_->post_effects[i].bits;
    }
    report.restored = restored;
    if (!node_command_.empty()) report.node_command = node_command_;
    // The copy must come before the move empties report. seen_ stays set, so LastSeen still
    // answers until the next Begin.
    last_ = report;
    transcript.Add(std::move(report));
}

}  // namespace khost
