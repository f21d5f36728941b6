// What makes the render report of a dialog command that rendered: the scene
// as it was before the command, what the render saw, and the node command's
// messages, compared when the command ends.
#pragma once

#include "core/transcript.h"
#include "model/render_report.h"
#include "model/scene_data.h"

#include <optional>
#include <string>
#include <vector>

namespace khost {

class RenderReporter {
public:
    // A user's command begins: the scene is taken at its first change.
    void Begin() {
        before_.reset();
        pending_ = true;
        seen_.reset();
        node_command_.clear();
        active_ = true;
    }
    // Called before anything changes the scene: the first call of a command
    // keeps the scene as it was.
    void BeforeChange(const std::optional<Scene>& scene) {
        if (!pending_) return;
        pending_ = false;
        before_ = scene;
    }
    // A render command saw this scene.
    void Seen(int32_t command, const Scene& scene) {
        seen_ = scene;
        command_ = command;
    }
    // The node took a parameter command (message 18 changed key from before
    // to after) or a parameter update (message 17, no key).
    void NodeCommand(int32_t message, std::optional<int32_t> key = std::nullopt,
                     std::optional<Value> before = std::nullopt, std::optional<Value> after = std::nullopt) {
        if (!active_) return;
        RenderReport::NodeMessage m{message, std::nullopt};
        if (key) m.parameter = ParameterChange{*key, before, after};
        node_command_.push_back(std::move(m));
    }
    // The command ended; writes the report when it rendered.
    void End(const std::optional<Scene>& now, Transcript& transcript);
    // What the last render command saw, if any.
    const std::optional<Scene>& LastSeen() const { return seen_; }
    // The report of the last command that rendered, if any.
    const std::optional<RenderReport>& LastReport() const { return last_; }

private:
    std::optional<Scene> before_;
    bool pending_ = false;
    std::optional<Scene> seen_;
    int32_t command_ = 0;
    std::vector<RenderReport::NodeMessage> node_command_;
    bool active_ = false;
    std::optional<RenderReport> last_;
};

}  // namespace khost
