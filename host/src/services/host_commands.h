// The host's own commands the stand-in knows by name: the render commands
// and the command a dialog's menu can place.
#pragma once

#include "kh_general.h"

#include <cstdint>
#include <string>

namespace khost {

inline bool IsRenderCommand(int32_t id) {
    return id == KH_COMMAND_RENDER_VIEW || id == KH_COMMAND_RENDER_TO_PICTURE_VIEWER;
}

inline std::string HostCommandName(int32_t id) {
    switch (id) {
        case KH_COMMAND_CLOSE_WINDOW: return "Close Window";
        case KH_COMMAND_RENDER_TO_PICTURE_VIEWER: return "Render to Picture Viewer";
        case KH_COMMAND_RENDER_VIEW: return "Render View";
        default: return "Command " + std::to_string(id);
    }
}

}  // namespace khost
