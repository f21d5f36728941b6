// The dialog as a person sees and works it: the layout engine's picture,
// painted pixel for pixel, with clicks, Tab, Space and Escape turned into
// the host's user-side operations.
#pragma once

#include "dialog_input.h"
#include "host_link.h"

#include <gtk/gtk.h>

#include <functional>
#include <optional>

namespace khost::window {

class DialogArea {
public:
    // ran is called after every host operation the area started.
    DialogArea(HostLink& link, std::function<void()> ran);
    ~DialogArea();
    DialogArea(const DialogArea&) = delete;
    DialogArea& operator=(const DialogArea&) = delete;

    GtkWidget* Widget() const { return area_; }
    // Reads the dialog again after any host operation.
    void Refresh();

private:
    static gboolean OnDraw(GtkWidget* widget, cairo_t* cr, gpointer self);
    static gboolean OnButtonPress(GtkWidget* widget, GdkEventButton* event, gpointer self);
    static gboolean OnButtonRelease(GtkWidget* widget, GdkEventButton* event, gpointer self);
    static gboolean OnMotion(GtkWidget* widget, GdkEventMotion* event, gpointer self);
    static gboolean OnKeyPress(GtkWidget* widget, GdkEventKey* event, gpointer self);
    static void OnEntryChosen(GtkMenuItem* item, gpointer self);
    static void OnMenuItem(GtkMenuItem* item, gpointer self);
    static gboolean OnMenuKey(GtkWidget* menu, GdkEventKey* event, gpointer self);
    static void OnPopupDone(GtkMenuShell* menu, gpointer self);
    static gboolean RunPending(gpointer self);

    void Work(const Action& action, const GdkEvent* trigger);
    void OpenEntries(int32_t gadget, const GdkEvent* trigger);
    void OpenMenu(std::size_t index, const GdkEvent* trigger);
    void Popup(GtkWidget* menu, const picture::Box& at, const GdkEvent* trigger);
    void DropPopup();
    // Runs a host operation once the popup that chose it has gone.
    void Later(std::function<void()> operation);
    void Report(bool ok, const std::string& error);
    bool EnsurePicture();
    void PaintOverlays(cairo_t* cr) const;

    HostLink& link_;
    std::function<void()> ran_;
    GtkWidget* area_ = nullptr;
    GtkWidget* popup_ = nullptr;
    DialogView view_;
    cairo_surface_t* picture_ = nullptr;  // the dialog as the layout engine draws it
    uint64_t picture_revision_ = 0;
    int picture_scale_ = 0;
    int32_t focus_ = 0;            // the gadget Space works
    bool focus_visible_ = false;   // shown once the keyboard moved it, as toolkits do
    int32_t pressed_ = 0;          // a button or switch held down by the pointer
    bool pressed_inside_ = false;
    std::optional<std::size_t> open_menu_;
    std::function<void()> pending_;
    guint pending_source_ = 0;
};

}  // namespace khost::window
