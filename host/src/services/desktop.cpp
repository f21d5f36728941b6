#include "services/desktop.h"

#include "model/events_dialog.h"
#include "model/events_module.h"
#include "platform/platform.h"
#include "kh_module.h"
#include "kh_general.h"

namespace khost {

namespace fs = std::filesystem;

void DesktopService::Fill(KhModuleTable& t) const { t.console_write = ConsoleWrite; }

void DesktopService::Fill(KhGeneralTable& t) const {
    t.message_box = MessageBox;
    t.open_file = OpenFile;
}

// One line with its logger, audience, flags and the statement's source file
// (its base name) and line.
KhBool DesktopService::ConsoleWrite(const KhModuleTable* self, const char* logger, int32_t audience, int32_t flags,
                                    const char* text, const char* file, int32_t line) {
    DesktopService& d = Enter<DesktopService>(self);
    if (text == nullptr) {
        d.core_.Violation("console line without text");
        return KH_FALSE;
    }
    if (!d.core_.Log().Enabled()) return KH_TRUE;
    const std::string path = TextFrom(file);
    const std::size_t cut = path.find_last_of("/\\");
    d.core_.Log().Add(event::Console{.text = TextFrom(text),
                                     .logger = TextFrom(logger),
                                     .audience = audience,
                                     .flags = flags,
                                     .file = cut == std::string::npos ? path : path.substr(cut + 1),
                                     .line = line});
    return KH_TRUE;
}

// A message box answers 1 (OK) at once, unless a person is shown it.
int32_t DesktopService::MessageBox(const KhGeneralTable* self, const char* text, int32_t style) {
    DesktopService& d = Enter<DesktopService>(self);
    d.core_.Log().Add(event::MessageBox{TextFrom(text), style});
    return d.message_box_hook_ ? d.message_box_hook_(TextFrom(text), style) : 1;
}

// Recorded; the default application is started (never through a shell) only
// when the host was asked to launch files.
KhBool DesktopService::OpenFile(const KhGeneralTable* self, const char* path) {
    DesktopService& d = Enter<DesktopService>(self);
    if (path == nullptr) {
        d.core_.Violation("open_file without a path");
        return KH_FALSE;
    }
    std::error_code ec;
    const bool exists = fs::is_regular_file(platform::PathFromUtf8(path), ec);
    event::OpenFile e{path, exists, std::nullopt, std::nullopt};
    bool ok = exists;
    if (exists && d.core_.Config().launch_files) {
        std::string error;
        ok = platform::OpenWithDefaultApplication(platform::PathFromUtf8(path), error);
        e.launched = ok;
        if (!ok) e.error = error;
    }
    d.core_.Log().Add(std::move(e));
    return ok ? KH_TRUE : KH_FALSE;
}

}  // namespace khost
