// The render report of one dialog command that rendered: what the render saw
// against the scene as it was before the command, which post-effects were
// switched off for it, and whether the scene came back exactly. The scene
// service makes it; the transcript, the window, the validator and the tests
// read this one type.
#pragma once

#include "model/values.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace khost {

// A render-settings key whose value the render saw differ from the scene's:
// either side may be absent.
struct RenderChange {
    int32_t key = 0;
    std::optional<Value> scene;
    std::optional<Value> render;
    bool operator==(const RenderChange&) const = default;
};

// What message 18 of a node command changed: a parameter, from before to
// after.
struct ParameterChange {
    int32_t key = 0;
    std::optional<Value> before;
    std::optional<Value> after;
    bool operator==(const ParameterChange&) const = default;
};

// A message of the node command: 18 changed a parameter; 17 (an update)
// changed none.
struct NodeCommandMessage {
    int32_t message = 0;
    std::optional<ParameterChange> parameter;
    bool operator==(const NodeCommandMessage&) const = default;
};

struct RenderReport {
    static constexpr const char* kName = "render-report";
    using Change = RenderChange;
    using NodeMessage = NodeCommandMessage;

    int32_t command = 0;  // the render command
    std::string name;     // its name
    std::vector<Change> changed;        // in the order of the keys' text, as the snapshot lists them
    std::vector<int32_t> switched_off;  // post-effect types, in list order
    bool restored = false;
    std::optional<std::vector<NodeMessage>> node_command;  // when a node command was sent

    template <class E, class F>
    static void Fields(E& e, F&& f) {
        f("command", e.command);
        f("name", e.name);
        f("changed", e.changed);
        f("switched_off", e.switched_off);
        f("restored", e.restored);
        f("node_command", e.node_command);
    }
};

}  // namespace khost
