// The window's one way into the host model. It runs the session the window
// stands for: starts the module, works the dialog through the host's
// user-side operations exactly as a session's lines do, records the lines
// those amount to, and hands out copies of what the window shows. Nothing
// else in the window touches the host.
#pragma once

#include "model/render_report.h"
#include "picture/dialog_picture.h"
#include "window.h"

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _cairo cairo_t;

namespace khost {
class Host;
class Session;
class Transcript;
}  // namespace khost

namespace khost::window {

struct GadgetView {
    enum class Kind { kChoice, kSwitch, kButton, kOther };
    int32_t id = 0;
    Kind kind = Kind::kOther;
    std::string label;
    int32_t value = 0;
    bool enabled = true;
    std::vector<std::pair<int32_t, std::string>> entries;  // a choice's, in order
};

struct MenuEntryView {
    enum class Kind { kItem, kSeparator, kHostCommand };
    Kind kind = Kind::kItem;
    int32_t id = 0;
    std::string label;
};

struct MenuView {
    std::string title;
    std::vector<MenuEntryView> entries;
};

// The open dialog: its gadgets in the resource's order, its menus, and where
// the layout engine put everything.
struct DialogView {
    bool open = false;
    std::string title;
    std::vector<GadgetView> gadgets;
    std::vector<MenuView> menus;
    picture::Layout layout;
    std::string layout_error;  // why there is no layout, when there is none

    const GadgetView* Find(int32_t id) const;
};

struct SceneView {
    bool present = false;  // false: no document is open
    std::string name;
    int32_t render_settings_type = 0;
    std::vector<std::pair<int32_t, std::string>> render_settings;  // key, value as the transcript writes it
    struct PostEffect {
        int32_t type = 0;
        int32_t bits = 0;
    };
    std::vector<PostEffect> post_effects;
};

class HostLink {
public:
    explicit HostLink(const Options& options);
    ~HostLink();
    HostLink(const HostLink&) = delete;
    HostLink& operator=(const HostLink&) = delete;

    // Opens the transcript and the record, sets the document, starts the
    // module and invokes the command. False with a message when the session
    // cannot go on (the transcript then says so, as a script's would).
    bool Start(std::string& error);
    // Ends the module and the session (end, destroy, unload, session end).
    void Finish();

    // The user's side, as the session lines invoke, set, press and close. A
    // refused operation changes nothing and records nothing.
    bool CanInvoke() const;
    bool Invoke();
    bool SetGadget(int32_t gadget, int32_t value, std::string& error);
    bool Press(int32_t id, std::string& error);
    bool Close();
    // True while an operation is running (a message box is up, say): the
    // window takes no other input then.
    bool Busy() const { return busy_; }

    // Shows the module's message boxes; without it they answer at once.
    void OnMessageBox(std::function<void(const std::string& text, int32_t style)> show);

    bool DialogOpen() const;
    DialogView Dialog() const;
    // Draws the open dialog exactly as show dialog --png does.
    bool Paint(cairo_t* cr, std::string& error) const;
    SceneView Scene() const;
    // The host's report of the last render.
    const std::optional<RenderReport>& LastRender() const { return last_render_; }
    // The session lines so far (without the record's header).
    const std::vector<std::string>& Lines() const { return lines_; }
    // Grows with every operation that ran; what is shown may have changed.
    uint64_t Revision() const { return revision_; }

private:
    // The open dialog when a person can work it now; null with the reason.
    KhDialog* Workable(std::string& error) const;
    void Record(const std::string& line);
    void Ran();  // after an operation: picks the render report out of the new events
    struct BusyScope;

    Options options_;
    std::ofstream transcript_file_;
    std::ofstream record_;
    std::unique_ptr<Transcript> transcript_;
    std::unique_ptr<Host> host_;
    std::unique_ptr<Session> session_;
    std::vector<std::string> lines_;
    int line_number_ = 0;  // lines of the record so far, header included, as a script counts them
    std::size_t events_seen_ = 0;
    std::optional<RenderReport> last_render_;
    uint64_t revision_ = 0;
    bool busy_ = false;
    bool finished_ = false;
    bool complete_ = true;
};

}  // namespace khost::window
