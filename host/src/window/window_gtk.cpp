// The window with GTK 3: the dialog on the left, the side panel on the
// right, the module's message boxes as modal message dialogs.
#include "dialog_area.h"
#include "host_link.h"
#include "side_panel.h"
#include "window.h"

#include <gtk/gtk.h>
#include <xcb/xcb.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

namespace khost::window {

namespace {

constexpr const char* kProgram = "kestrel-host";

class App {
public:
    // The callbacks capture this, which is why App cannot be copied. They use window_, so they
    // must not fire before the body below has made it.
    explicit App(HostLink& link)
        : link_(link), area_(link, [this] { Ran(); }), panel_(link, [this] { Ran(); }) {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window_), kProgram);
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_box_pack_start(GTK_BOX(box), area_.Widget(), FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), gtk_separator_new(GTK_ORIENTATION_VERTICAL), FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), panel_.Widget(), TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(window_), box);
        g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);
        g_signal_connect(window_, "key-press-event", G_CALLBACK(OnKey), this);
        // Start can already invoke the command and raise a message box, so the hook is in place as
        // soon as the App exists.
        link_.OnMessageBox([this](const std::string& text, int32_t style) { MessageBox(text, style); });
    }
    // Runs before area_ and panel_ are destroyed, so their widgets stop signalling while the
    // objects behind the handlers still exist.
    ~App() { gtk_widget_destroy(window_); }
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    void Show() {
        // Fills the widgets before they are first shown, so the window opens at a size that fits
        // its contents.
        Ran();
        gtk_widget_show_all(window_);
        gtk_widget_grab_focus(area_.Widget());
    }

private:
    // After every host operation: everything shown may have changed.
    void Ran() {
        area_.Refresh();
        panel_.Refresh();
        const DialogView dialog = link_.Dialog();
        const std::string title = dialog.open ? std::string(kProgram) + ": " + dialog.title : std::string(kProgram);
        gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
    }

    // The stand-in's message boxes have one button; the icon follows the
    // style's icon bits (16 stop, 32 question, 48 exclamation, 64 information).
    void MessageBox(const std::string& text, int32_t style) {
        GtkMessageType type = GTK_MESSAGE_OTHER;
        // The mask drops the low button bits: style 49 is 0x31, which leaves 48 and gives the
        // warning icon.
        switch (style & 0xF0) {
            case 16: type = GTK_MESSAGE_ERROR; break;
            case 32: type = GTK_MESSAGE_QUESTION; break;
            case 48: type = GTK_MESSAGE_WARNING; break;
            case 64: type = GTK_MESSAGE_INFO; break;
            default: break;
        }
        // The text is passed through "%s", so a percent sign in the module's message is not taken
        // as a format.
        GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(window_),
                                                static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                                type, GTK_BUTTONS_OK, "%s", text.c_str());
        gtk_window_set_title(GTK_WINDOW(box), "Message from the plug-in");
        // Runs a nested main loop until the box is answered, so the host operation that raised it
        // stays suspended and Busy holds.
        gtk_dialog_run(GTK_DIALOG(box));
        gtk_widget_destroy(box);
    }

    static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer p) {
        App& self = *static_cast<App*>(p);
        // While an operation runs, the request is dropped, not kept for later; the person has to
        // close the window again.
        if (!self.link_.Busy()) gtk_main_quit();
        return TRUE;  // the window goes once the session has ended
    }

    // Ctrl+Q quits the host, as closing its window does.
    static gboolean OnKey(GtkWidget* widget, GdkEventKey* event, gpointer p) {
        // The keyval is Q instead of q with Shift or Caps Lock, so both are accepted. OnDelete
        // ignores its event, so null will do.
        if ((event->state & GDK_CONTROL_MASK) && (event->keyval == GDK_KEY_q || event->keyval == GDK_KEY_Q))
            return OnDelete(widget, nullptr, p);
        // Lets other keys go on to the focused widget.
        return FALSE;
    }

    HostLink& link_;
    DialogArea area_;
    SidePanel panel_;
    GtkWidget* window_ = nullptr;
};

// What libxcb writes to standard error while connecting: a server that
// refuses a client gives its reason, which libxcb writes there itself.
class ErrorsCaught {
public:
    ErrorsCaught() {
        if (pipe(pipe_) != 0) return;
        fcntl(pipe_[0], F_SETFL, O_NONBLOCK);
        saved_ = dup(STDERR_FILENO);
        if (saved_ < 0 || dup2(pipe_[1], STDERR_FILENO) < 0) {
            for (const int fd : {saved_, pipe_[0], pipe_[1]})
                if (fd >= 0) close(fd);
            saved_ = -1;
        }
    }
    ~ErrorsCaught() { Text(); }
    ErrorsCaught(const ErrorsCaught&) = delete;
    ErrorsCaught& operator=(const ErrorsCaught&) = delete;

    // Standard error back as it was, and what was written to it meanwhile.
    std::string Text() {
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            saved_ = -1;
            close(pipe_[1]);
            char buffer[512];
            for (ssize_t n; (n = read(pipe_[0], buffer, sizeof buffer)) > 0;) text_.append(buffer, std::size_t(n));
            close(pipe_[0]);
        }
        return text_;
    }

private:
    int pipe_[2] = {-1, -1};
    int saved_ = -1;
    std::string text_;
};

// Why the X display that DISPLAY names cannot be opened, in libxcb's and
// the X server's words, from a connection of its own (GTK says nothing).
std::string DisplayProblem() {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') {
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        if (wayland != nullptr && *wayland != '\0')
            return std::string("DISPLAY is not set, and GTK could not open the Wayland display '") + wayland + "'";
        return "neither DISPLAY nor WAYLAND_DISPLAY is set";
    }
    const std::string display = std::string("'") + name + "'";
    ErrorsCaught errors;
    int screen = 0;
    errno = 0;
    xcb_connection_t* connection = xcb_connect(name, &screen);
    const int cause = errno;
    const int error = xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    std::string refusal = errors.Text();
    while (!refusal.empty() && (refusal.back() == '\n' || refusal.back() == ' ')) refusal.pop_back();
    switch (error) {
        case 0:
            return display + " answers now, but did not when GTK tried (an X server that was starting, or "
                             "resetting after its last client left)";
        case XCB_CONN_CLOSED_PARSE_ERR: return display + " is not a display name (such as :0)";
        case XCB_CONN_CLOSED_INVALID_SCREEN:
            return display + " has no screen " + std::to_string(screen);
        default: break;
    }
    if (!refusal.empty()) return "the X server at " + display + " refused the connection: " + refusal;
    if (cause != 0) return "no X server at " + display + " takes connections: " + std::strerror(cause);
    return "the connection to the X server at " + display + " broke off (libxcb's error " + std::to_string(error) + ")";
}

}  // namespace

int Run(const Options& options) {
    g_set_prgname(kProgram);
    if (!gtk_init_check(nullptr, nullptr)) {
        std::cerr << "kestrel-host: cannot open the display: " << DisplayProblem() << "\n";
        return 1;
    }
    HostLink link(options);
    auto app = std::make_unique<App>(link);
    std::string error;
    if (!link.Start(error)) {
        std::cerr << "kestrel-host: " << error << "\n";
        return 1;
    }
    app->Show();
    gtk_main();
    link.Finish();
    app.reset();
    return 0;
}

}  // namespace khost::window
