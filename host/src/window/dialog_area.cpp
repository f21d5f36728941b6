/*
 * Shows the dialog's picture in a GTK drawing area and turns pointer and keyboard input into
 * operations on the host link. Input is matched against view_, the copy of the dialog last read by
 * Refresh; the action found goes through Work, which calls the link and then ran_. Drop-downs and
 * menus are GTK popups, at most one held at a time, and what is chosen in them runs later from an
 * idle callback. Drawing reuses a cached picture until the link's revision or the screen scale
 * changes, and paints focus, press and open-menu marks over it.
 */
#include "dialog_area.h"

#include <iostream>
#include <memory>

namespace khost::window {

namespace {

// Holds because each signal and the idle callback are registered with this as their data.
DialogArea* Self(gpointer p) { return static_cast<DialogArea*>(p); }

// A menu item carries what it stands for: a menu item's or an entry's id,
// and an entry's gadget (a popup has gone before its item's "activate").
int32_t Get(GtkMenuItem* item, const char* what) { return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), what)); }

// The number is stored in the pointer itself, so nothing is allocated or freed. An item without
// the key reads as 0 in Get.
void Put(GtkWidget* item, const char* what, int32_t value) {
    g_object_set_data(G_OBJECT(item), what, GINT_TO_POINTER(value));
}

}  // namespace

DialogArea::DialogArea(HostLink& link, std::function<void()> ran) : link_(link), ran_(std::move(ran)) {
    area_ = gtk_drawing_area_new();
    // Takes over the floating reference, so the area stays valid until the destructor's unref even
    // if its container drops it first.
    g_object_ref_sink(area_);
    gtk_widget_set_can_focus(area_, TRUE);
    // Start alignment keeps the widget from being stretched or centred in a larger window, so the
    // picture stays at its top left corner.
    gtk_widget_set_halign(area_, GTK_ALIGN_START);
    gtk_widget_set_valign(area_, GTK_ALIGN_START);
    // A drawing area does not ask for these events by itself; without the mask the handlers below
    // would not hear them.
    gtk_widget_add_events(area_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                     GDK_KEY_PRESS_MASK | GDK_FOCUS_CHANGE_MASK);
    g_signal_connect(area_, "draw", G_CALLBACK(OnDraw), this);
    g_signal_connect(area_, "button-press-event", G_CALLBACK(OnButtonPress), this);
    g_signal_connect(area_, "button-release-event", G_CALLBACK(OnButtonRelease), this);
    g_signal_connect(area_, "motion-notify-event", G_CALLBACK(OnMotion), this);
    g_signal_connect(area_, "key-press-event", G_CALLBACK(OnKeyPress), this);
}

// Everything that could call back into this object is cut off before it goes: the waiting idle
// callback, the popup, then the area's own signals. The area is released last, since the popup's
// handlers use it and a container may keep the widget alive beyond this object.
DialogArea::~DialogArea() {
    if (pending_source_ != 0) g_source_remove(pending_source_);
    DropPopup();
    if (picture_) cairo_surface_destroy(picture_);
    g_signal_handlers_disconnect_by_data(area_, this);
    g_object_unref(area_);
}

void DialogArea::Refresh() {
    view_ = link_.Dialog();
    if (view_.open && view_.layout.width > 0) {
        gtk_widget_set_size_request(area_, view_.layout.width, view_.layout.height);
    } else if (picture_ == nullptr) {
        // The default size is for an area with no picture yet. After a dialog closes its picture
        // is kept, so the area keeps the dialog's size and the closed message appears in the same
        // place.
        gtk_widget_set_size_request(area_, 480, 320);
    }
    gtk_widget_queue_draw(area_);
}

// --- Drawing ---------------------------------------------------------------------

bool DialogArea::EnsurePicture() {
    if (!view_.open || view_.layout.width <= 0) return false;
    const int scale = gtk_widget_get_scale_factor(area_);
    // GTK asks for a draw on every focus or hover change, so the layout engine paints again only
    // for a new revision or another scale, as when the window moves to a denser screen.
    if (picture_ && picture_revision_ == link_.Revision() && picture_scale_ == scale) return true;
    if (picture_) cairo_surface_destroy(picture_);
    // Drawn at the screen's scale, one unit a pixel at scale 1: then the
    // window shows exactly the pixels show dialog --png writes.
    picture_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, view_.layout.width * scale, view_.layout.height * scale);
    // Lets Paint work in layout units whatever the scale: a 300 by 200 dialog at scale 2 fills a
    // 600 by 400 pixel surface, and still covers 300 by 200 units when it is used as a source.
    cairo_surface_set_device_scale(picture_, scale, scale);
    cairo_t* cr = cairo_create(picture_);
    std::string error;
    const bool ok = link_.Paint(cr, error);
    cairo_destroy(cr);
    if (!ok) {
        std::cerr << "kestrel-host: " << error << "\n";
        cairo_surface_destroy(picture_);
        // With no picture cached, the next draw tries again instead of taking the failed one as
        // current.
        picture_ = nullptr;
        return false;
    }
    picture_revision_ = link_.Revision();
    picture_scale_ = scale;
    return true;
}

gboolean DialogArea::OnDraw(GtkWidget* widget, cairo_t* cr, gpointer p) {
    DialogArea& self = *Self(p);
    if (!self.EnsurePicture()) {
        // The window is closed (or has nothing to draw): say so where it was.
        std::string text = "The options dialog is closed.\nInvoke the command (Invoke Kestrel) to open it again.";
        if (!self.link_.CanInvoke()) text = "The plug-in has no command registered: there is no dialog to open.";
        // The last test that holds decides the text, so an open dialog that failed to draw is
        // never called closed.
        if (self.view_.open) text = "The dialog cannot be drawn: " + self.view_.layout_error;
        PangoLayout* layout = gtk_widget_create_pango_layout(widget, text.c_str());
        // Leaves a margin of 20 on both sides, so a 480 wide area wraps its text at 440. Pango
        // counts in units of PANGO_SCALE.
        pango_layout_set_width(layout, (gtk_widget_get_allocated_width(widget) - 40) * PANGO_SCALE);
        GtkStyleContext* style = gtk_widget_get_style_context(widget);
        gtk_render_layout(style, cr, 20, 40, layout);
        g_object_unref(layout);
        return TRUE;
    }
    cairo_set_source_surface(cr, self.picture_, 0, 0);
    cairo_paint(cr);
    self.PaintOverlays(cr);
    return TRUE;
}

// What only the live window shows, over the picture: the menu whose list is
// open, the button held down, and the keyboard focus.
void DialogArea::PaintOverlays(cairo_t* cr) const {
    const auto& boxes = view_.layout.gadgets;
    // The view may have been read again since the menu opened, so the index is checked against the
    // present layout. The gadget lookups below guard against vanished gadgets likewise.
    if (open_menu_ && *open_menu_ < view_.layout.menus.size()) {
        const picture::Box& b = view_.layout.menus[*open_menu_];
        cairo_set_source_rgba(cr, 0.09, 0.36, 0.78, 0.22);
        cairo_rectangle(cr, b.x, b.y, b.w, b.h);
        cairo_fill(cr);
    }
    if (pressed_ != 0 && pressed_inside_) {
        const GadgetView* g = view_.Find(pressed_);
        auto it = boxes.find(pressed_);
        if (g && g->kind == GadgetView::Kind::kButton && it != boxes.end()) {
            cairo_set_source_rgba(cr, 0, 0, 0, 0.14);
            cairo_rectangle(cr, it->second.x + 1, it->second.y + 1, it->second.w - 2, it->second.h - 2);
            cairo_fill(cr);
        }
    }
    // The ring needs all three: the keyboard was used last, a gadget is chosen, and the area
    // itself holds the window's focus.
    if (focus_visible_ && focus_ != 0 && gtk_widget_has_focus(area_)) {
        const GadgetView* g = view_.Find(focus_);
        auto it = boxes.find(focus_);
        if (g && g->enabled && it != boxes.end()) {
            const picture::Box& b = it->second;
            const double dash[] = {2.0, 2.0};
            cairo_set_dash(cr, dash, 2, 0);
            cairo_set_line_width(cr, 1);
            cairo_set_source_rgb(cr, 0.09, 0.36, 0.78);
            // The half units put a line of width 1 on whole pixels, so it stays sharp. A box at
            // 10, 20 sized 100 by 16 gets a ring from 7.5, 18.5 to 112.5, 37.5, just outside its
            // edge.
            cairo_rectangle(cr, b.x - 2.5, b.y - 1.5, b.w + 5, b.h + 3);
            cairo_stroke(cr);
            // The dash belongs to the context, so it is cleared for whatever is drawn next.
            cairo_set_dash(cr, nullptr, 0, 0);
        }
    }
}

// --- Pointer -----------------------------------------------------------------------

gboolean DialogArea::OnButtonPress(GtkWidget* widget, GdkEventButton* event, gpointer p) {
    DialogArea& self = *Self(p);
    // GTK sends a double click as an extra event after the ordinary presses; the type test drops
    // it, so that one click is not counted twice.
    if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY || self.link_.Busy()) return FALSE;
    gtk_widget_grab_focus(widget);
    const Hit hit = HitTest(self.view_, event->x, event->y);
    if (hit.kind == Hit::Kind::kMenu) {
        self.OpenMenu(hit.menu, reinterpret_cast<GdkEvent*>(event));
        return TRUE;
    }
    // A click on bare ground is still consumed, and has already given the area the keyboard focus.
    if (hit.kind != Hit::Kind::kGadget) return TRUE;
    self.focus_ = hit.gadget;
    self.focus_visible_ = false;
    // Only works out what the gadget would do; nothing happens until Work gets the action.
    const Action action = Activate(self.view_, hit.gadget);
    if (action.kind == Action::Kind::kOpenEntries) {
        self.Work(action, reinterpret_cast<GdkEvent*>(event));
    } else {
        // Switches and buttons act when the pointer is let go over them.
        self.pressed_ = hit.gadget;
        self.pressed_inside_ = true;
    }
    gtk_widget_queue_draw(widget);
    return TRUE;
}

gboolean DialogArea::OnMotion(GtkWidget* widget, GdkEventMotion* event, gpointer p) {
    DialogArea& self = *Self(p);
    if (self.pressed_ == 0) return FALSE;
    auto it = self.view_.layout.gadgets.find(self.pressed_);
    // GTK keeps sending motion here while the button is held, even outside the widget, so sliding
    // off lifts the shading and sliding back restores it. Only a crossing of the edge causes a
    // redraw.
    const bool inside = it != self.view_.layout.gadgets.end() && Inside(it->second, event->x, event->y);
    if (inside != self.pressed_inside_) {
        self.pressed_inside_ = inside;
        gtk_widget_queue_draw(widget);
    }
    return TRUE;
}

gboolean DialogArea::OnButtonRelease(GtkWidget* widget, GdkEventButton* event, gpointer p) {
    DialogArea& self = *Self(p);
    if (event->button != GDK_BUTTON_PRIMARY || self.pressed_ == 0) return FALSE;
    const int32_t gadget = self.pressed_;
    // Cleared before Work, whose ran_ callback may refresh the view or draw again; the press must
    // be over by then.
    self.pressed_ = 0;
    gtk_widget_queue_draw(widget);
    const Hit hit = HitTest(self.view_, event->x, event->y);
    // Hit and action are worked out afresh from the present view, not from the time of the press.
    // Pressing gadget 5 and letting go over gadget 6 does nothing, which is how a press is called
    // off.
    if (hit.kind == Hit::Kind::kGadget && hit.gadget == gadget) self.Work(Activate(self.view_, gadget), nullptr);
    return TRUE;
}

// --- Keyboard ----------------------------------------------------------------------

gboolean DialogArea::OnKeyPress(GtkWidget* widget, GdkEventKey* event, gpointer p) {
    DialogArea& self = *Self(p);
    // Keys are swallowed while the host is busy; passed on, Tab would move the focus out of the
    // area.
    if (self.link_.Busy()) return TRUE;
    const bool shift = (event->state & GDK_SHIFT_MASK) != 0;
    switch (event->keyval) {
        case GDK_KEY_Tab:
        case GDK_KEY_KP_Tab:
        case GDK_KEY_ISO_Left_Tab:
            // Tab stays among the dialog's gadgets, as in a dialog window.
            self.focus_ = NextInTabOrder(self.view_, self.focus_, shift || event->keyval == GDK_KEY_ISO_Left_Tab);
            self.focus_visible_ = true;
            gtk_widget_queue_draw(widget);
            return TRUE;
        case GDK_KEY_space:
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
            self.focus_visible_ = true;
            // A focus of 0 means no gadget has been chosen yet.
            if (self.focus_ != 0) self.Work(Activate(self.view_, self.focus_), reinterpret_cast<GdkEvent*>(event));
            return TRUE;
        case GDK_KEY_Escape: {
            // The host's window control: the close query first, then the close.
            const bool ran = self.link_.Close();
            // Unlike the operations that end in Report, closing calls ran_ only if Close answers
            // that it ran.
            if (ran) self.ran_();
            return TRUE;
        }
        case GDK_KEY_F10:
            // The key is consumed even without menus, so it does not reach a binding of the
            // surrounding window.
            if (!self.view_.menus.empty()) self.OpenMenu(0, reinterpret_cast<GdkEvent*>(event));
            return TRUE;
        default:
            return FALSE;
    }
}

// --- Working the dialog ---------------------------------------------------------------

void DialogArea::Report(bool ok, const std::string& error) {
    // A failed operation is printed but still reaches ran_.
    if (!ok) std::cerr << "kestrel-host: " << error << "\n";
    ran_();
}

void DialogArea::Work(const Action& action, const GdkEvent* trigger) {
    std::string error;
    switch (action.kind) {
        // Report takes error by reference, so it sees the text the call wrote, whichever argument
        // is evaluated first.
        case Action::Kind::kSet: Report(link_.SetGadget(action.gadget, action.value, error), error); break;
        case Action::Kind::kPress: Report(link_.Press(action.gadget, error), error); break;
        case Action::Kind::kOpenEntries: OpenEntries(action.gadget, trigger); break;
        case Action::Kind::kNone: break;
    }
}

void DialogArea::OpenEntries(int32_t gadget, const GdkEvent* trigger) {
    const GadgetView* g = view_.Find(gadget);
    auto box = view_.layout.gadgets.find(gadget);
    if (g == nullptr || box == view_.layout.gadgets.end()) return;
    GtkWidget* menu = gtk_menu_new();
    for (const auto& [id, label] : g->entries) {
        GtkWidget* item = gtk_check_menu_item_new_with_label(label.c_str());
        gtk_check_menu_item_set_draw_as_radio(GTK_CHECK_MENU_ITEM(item), TRUE);
        // Setting a check item active emits "activate"; with the handler already connected, merely
        // opening the list would count as a choice.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), id == g->value);  // before "activate" is heard
        Put(item, "kestrel-id", id);
        Put(item, "kestrel-gadget", gadget);
        g_signal_connect(item, "activate", G_CALLBACK(OnEntryChosen), this);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    // The list is at least as wide as its box; -1 leaves the height to GTK.
    gtk_widget_set_size_request(menu, static_cast<int>(box->second.w), -1);
    Popup(menu, box->second, trigger);
}

void DialogArea::OpenMenu(std::size_t index, const GdkEvent* trigger) {
    // The entries come from one list and the place on screen from another, so the index must fit
    // both.
    if (index >= view_.menus.size() || index >= view_.layout.menus.size()) return;
    GtkWidget* menu = gtk_menu_new();
    for (const MenuEntryView& entry : view_.menus[index].entries) {
        GtkWidget* item = entry.kind == MenuEntryView::Kind::kSeparator ? gtk_separator_menu_item_new()
                                                                        : gtk_menu_item_new_with_label(entry.label.c_str());
        if (entry.kind != MenuEntryView::Kind::kSeparator) {
            Put(item, "kestrel-id", entry.id);
            g_signal_connect(item, "activate", G_CALLBACK(OnMenuItem), this);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    // The handler runs before the menu's own key handling, so Left and Right can be taken over and
    // other keys still work as usual.
    g_signal_connect(menu, "key-press-event", G_CALLBACK(OnMenuKey), this);
    open_menu_ = index;
    Popup(menu, view_.layout.menus[index], trigger);
}

// Left and Right move to the neighbouring menu, as in a menu bar.
gboolean DialogArea::OnMenuKey(GtkWidget* menu, GdkEventKey* event, gpointer p) {
    DialogArea& self = *Self(p);
    const int step = event->keyval == GDK_KEY_Right ? 1 : event->keyval == GDK_KEY_Left ? -1 : 0;
    if (step == 0 || !self.open_menu_ || self.view_.menus.empty()) return FALSE;
    const std::size_t n = self.view_.menus.size();
    // Wraps at both ends: of 3 menus, Right from 2 gives 0 and Left from 0 gives (0 + 3 - 1) % 3 =
    // 2. Adding n first keeps the unsigned subtraction from going below zero.
    const std::size_t next = step > 0 ? (*self.open_menu_ + 1) % n : (*self.open_menu_ + n - 1) % n;
    gtk_menu_popdown(GTK_MENU(menu));
    // The key opens the next menu too (its grab takes the key's time).
    std::shared_ptr<GdkEvent> trigger(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)), gdk_event_free);
    // Opening the next menu destroys this one, which must not happen inside its own key handler.
    // GTK's event ends with the handler, so the function holds a copy, shared because a
    // std::function must be copyable.
    self.Later([&self, next, trigger] { self.OpenMenu(next, trigger.get()); });
    return TRUE;
}

// A popup lives until the next one opens; one attached to the area also
// goes with it, and the weak pointer notes that.
void DialogArea::DropPopup() {
    if (popup_ == nullptr) return;
    // Must name the same address Popup registered. Left in place, it could let GLib clear popup_
    // when the old menu goes, though it holds a newer one by then.
    g_object_remove_weak_pointer(G_OBJECT(popup_), reinterpret_cast<gpointer*>(&popup_));
    gtk_widget_destroy(popup_);
    popup_ = nullptr;
}

void DialogArea::Popup(GtkWidget* menu, const picture::Box& at, const GdkEvent* trigger) {
    DropPopup();
    popup_ = menu;
    g_object_add_weak_pointer(G_OBJECT(popup_), reinterpret_cast<gpointer*>(&popup_));
    gtk_menu_attach_to_widget(GTK_MENU(menu), area_, nullptr);
    g_signal_connect(menu, "deactivate", G_CALLBACK(OnPopupDone), this);
    gtk_widget_show_all(menu);
    // The rectangle is relative to the area's own window, so layout coordinates serve directly,
    // with fractions cut off.
    const GdkRectangle rect{static_cast<int>(at.x), static_cast<int>(at.y), static_cast<int>(at.w),
                            static_cast<int>(at.h)};
    // Puts the menu's top left corner at the box's bottom left, so it opens just below.
    gtk_menu_popup_at_rect(GTK_MENU(menu), gtk_widget_get_window(area_), &rect, GDK_GRAVITY_SOUTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, trigger);
    gtk_widget_queue_draw(area_);
}

void DialogArea::OnPopupDone(GtkMenuShell*, gpointer p) {
    DialogArea& self = *Self(p);
    // Only the highlight ends here. The menu stays in popup_, as an item's "activate" may still
    // follow.
    self.open_menu_.reset();
    gtk_widget_queue_draw(self.area_);
}

void DialogArea::OnEntryChosen(GtkMenuItem* item, gpointer p) {
    DialogArea& self = *Self(p);
    // Both numbers are copied out now, since the item may be destroyed with its popup before the
    // operation runs.
    const int32_t gadget = Get(item, "kestrel-gadget"), value = Get(item, "kestrel-id");
    const GadgetView* g = self.view_.Find(gadget);
    // Choosing the entry already shown changes nothing, as with any drop-down.
    if (g == nullptr || g->value == value) return;
    self.Later([&self, gadget, value] {
        std::string error;
        self.Report(self.link_.SetGadget(gadget, value, error), error);
    });
}

void DialogArea::OnMenuItem(GtkMenuItem* item, gpointer p) {
    DialogArea& self = *Self(p);
    const int32_t id = Get(item, "kestrel-id");
    // Menu items go through the same Press as buttons, with the item's id in place of a gadget's.
    // Capturing self by reference holds because the destructor removes the idle source.
    self.Later([&self, id] {
        std::string error;
        self.Report(self.link_.Press(id, error), error);
    });
}

void DialogArea::Later(std::function<void()> operation) {
    // There is one slot: a second request before the idle callback replaces the first, and both
    // share the source already waiting.
    pending_ = std::move(operation);
    if (pending_source_ == 0) pending_source_ = g_idle_add(RunPending, this);
}

gboolean DialogArea::RunPending(gpointer p) {
    DialogArea& self = *Self(p);
    // Cleared first, since this source ends on return: an operation that calls Later then gets a
    // new source, and the destructor does not remove one already gone.
    self.pending_source_ = 0;
    auto operation = std::move(self.pending_);
    // The operation runs from a local, so a Later inside it can fill the slot without destroying
    // the running function. The slot is emptied by hand because a moved-from std::function has no
    // defined content.
    self.pending_ = nullptr;
    if (operation) operation();
    return G_SOURCE_REMOVE;
}

}  // namespace khost::window
