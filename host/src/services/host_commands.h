// The host's own commands the stand-in knows by name: the render commands
// and the command a dialog's menu can place.
#pragma once

#include <cstdint>
#include <string>

namespace khost {

constexpr int32_t kCommandRenderView = 12163;
constexpr int32_t kCommandRenderToPictureViewer = 12099;

inline bool IsRenderCommand(int32_t id) { return id == kCommandRenderView || id == kCommandRenderToPictureViewer; }

inline std::string HostCommandName(int32_t id) {
    switch (id) {
        case 12097: return "Close Window";
        case kCommandRenderToPictureViewer: return "Render to Picture Viewer";
        case kCommandRenderView: return "Render View";
        default: return "Command " + std::to_string(id);
    }
}

}  // namespace khost
