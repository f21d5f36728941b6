// Beside the dialog: the host's own controls (invoke the command, close the
// dialog window), the scene's render settings and post-effects, the report
// of the last render, and the session the clicks so far amount to.
#pragma once

#include "host_link.h"

#include <gtk/gtk.h>

#include <functional>

namespace khost::window {

class SidePanel {
public:
    // ran is called after every host operation the panel started.
    SidePanel(HostLink& link, std::function<void()> ran);
    ~SidePanel();
    SidePanel(const SidePanel&) = delete;
    SidePanel& operator=(const SidePanel&) = delete;

    GtkWidget* Widget() const { return root_; }
    // Reads the scene, the report and the session again.
    void Refresh();

private:
    static void OnInvoke(GtkButton* button, gpointer self);
    static void OnClose(GtkButton* button, gpointer self);
    void RefreshReport();

    HostLink& link_;
    std::function<void()> ran_;
    GtkWidget* root_ = nullptr;
    GtkWidget* invoke_ = nullptr;
    GtkWidget* close_ = nullptr;
    GtkWidget* scene_ = nullptr;
    GtkListStore* settings_ = nullptr;
    GtkListStore* effects_ = nullptr;
    GtkWidget* report_ = nullptr;
    GtkTextBuffer* session_ = nullptr;
};

}  // namespace khost::window
