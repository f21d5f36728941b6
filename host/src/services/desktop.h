// What the host shows the user outside dialogs: console lines
// (console_write of KhModuleTable), message boxes and opening files with
// the system's default application (KhGeneralTable).
#pragma once

#include "core/core.h"
#include "core/links.h"
#include "kh_base.h"

#include <functional>
#include <string>

// Contract types named here only by pointer; the unit that uses one
// includes its header.
struct KhModuleTable;
struct KhGeneralTable;

namespace khost {

class DesktopService {
public:
    static constexpr Slot kSlot = Slot::kDesktop;
    explicit DesktopService(Core& core) : core_(core) {}

    void Fill(KhModuleTable& table) const;   // console_write
    void Fill(KhGeneralTable& table) const;  // message_box, open_file

    // Answers the module's message boxes (after they are recorded) in place
    // of the host's own answer 1 (OK): a desktop window shows them to a person.
    void SetMessageBoxHook(std::function<int32_t(const std::string& text, int32_t style)> hook) {
        message_box_hook_ = std::move(hook);
    }

private:
    static KhBool ConsoleWrite(const KhModuleTable* self, const char* logger, int32_t audience, int32_t flags,
                               const char* text, const char* file, int32_t line);
    static int32_t MessageBox(const KhGeneralTable* self, const char* text, int32_t style);
    static KhBool OpenFile(const KhGeneralTable* self, const char* path);

    Core& core_;
    std::function<int32_t(const std::string&, int32_t)> message_box_hook_;
};

}  // namespace khost
