/*
 * Builds a column of GTK widgets once and refills them from the host link on demand. The
 * constructor lays out the sections and keeps pointers to the parts that change; Refresh
 * overwrites those from the link's current scene, last render report and session lines, so the
 * panel holds no copy of the model. A button click goes to the link, and when the link accepts it
 * the ran callback tells the owner, which then brings about the Refresh. The buttons, tables,
 * labels and text view refuse keyboard focus, so clicking them doesn't take the keys away from the
 * dialog.
 */
#include "side_panel.h"

#include "io/json_values.h"
#include "io/readable_names.h"

#include <algorithm>
#include <map>
#include <string>

namespace khost::window {

namespace {

constexpr int32_t kSwitchedOffBit = 4;  // a post-effect's bit that marks it switched off

SidePanel* Self(gpointer p) { return static_cast<SidePanel*>(p); }

// A titled section of the panel around child.
void Section(GtkWidget* box, const char* title, GtkWidget* child) {
    GtkWidget* frame = gtk_frame_new(nullptr);
    GtkWidget* label = gtk_label_new(nullptr);
    // The title goes into the markup unescaped, so it must hold no & or <; the callers pass plain
    // literals.
    const std::string markup = std::string("<b>") + title + "</b>";
    gtk_label_set_markup(GTK_LABEL(label), markup.c_str());
    gtk_frame_set_label_widget(GTK_FRAME(frame), label);
    GtkWidget* inner = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_set_border_width(GTK_CONTAINER(inner), 6);
    gtk_box_pack_start(GTK_BOX(inner), child, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(frame), inner);
    gtk_box_pack_start(GTK_BOX(box), frame, FALSE, FALSE, 0);
}

// A table of text columns over store.
GtkWidget* Table(GtkListStore* store, std::initializer_list<const char*> titles) {
    GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
    int column = 0;
    for (const char* title : titles) {
        GtkCellRenderer* cell = gtk_cell_renderer_text_new();
        // The nth title shows the nth store column, so store needs at least as many text columns
        // as there are titles.
        GtkTreeViewColumn* c = gtk_tree_view_column_new_with_attributes(title, cell, "text", column, nullptr);
        gtk_tree_view_append_column(GTK_TREE_VIEW(view), c);
        ++column;
    }
    gtk_tree_view_set_enable_search(GTK_TREE_VIEW(view), FALSE);
    gtk_tree_view_set_headers_clickable(GTK_TREE_VIEW(view), FALSE);
    gtk_widget_set_can_focus(view, FALSE);
    return view;
}

GtkWidget* Label() {
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);
    // Has to follow set_selectable, which makes a label focusable.
    gtk_widget_set_can_focus(label, FALSE);
    return label;
}

std::string Escaped(const std::string& text) {
    // Needed for text from the host that goes into a markup label: a bare & or < would make GTK
    // reject the whole string. The result is GLib's to free, so it is copied first.
    gchar* e = g_markup_escape_text(text.c_str(), -1);
    std::string out(e);
    g_free(e);
    return out;
}

}  // namespace

SidePanel::SidePanel(HostLink& link, std::function<void()> ran) : link_(link), ran_(std::move(ran)) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_container_set_border_width(GTK_CONTAINER(box), 8);

    GtkWidget* host = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    invoke_ = gtk_button_new_with_label("Invoke Kestrel");
    close_ = gtk_button_new_with_label("Close the dialog window");
    gtk_widget_set_can_focus(invoke_, FALSE);
    gtk_widget_set_can_focus(close_, FALSE);
    g_signal_connect(invoke_, "clicked", G_CALLBACK(OnInvoke), this);
    g_signal_connect(close_, "clicked", G_CALLBACK(OnClose), this);
    gtk_box_pack_start(GTK_BOX(buttons), invoke_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(buttons), close_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(host), buttons, FALSE, FALSE, 0);
    scene_ = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(scene_), 0);
    gtk_box_pack_start(GTK_BOX(host), scene_, FALSE, FALSE, 0);
    Section(box, "Host", host);

    report_ = Label();
    Section(box, "Last render", report_);
    // The column order is shared by three places: the store's types here, the titles given to
    // Table, and the column numbers Refresh writes.
    effects_ = gtk_list_store_new(4, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING);
    Section(box, "Post-effects", Table(effects_, {"Type", "Bits", "State", "The last render"}));
    settings_ = gtk_list_store_new(3, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING);
    Section(box, "Render settings", Table(settings_, {"Key", "Value", "The last render saw"}));

    GtkWidget* text = gtk_text_view_new();
    gtk_text_view_set_editable(GTK_TEXT_VIEW(text), FALSE);
    gtk_text_view_set_monospace(GTK_TEXT_VIEW(text), TRUE);
    gtk_widget_set_can_focus(text, FALSE);
    // Borrowed from the text view, not owned, so the destructor does not release it and Refresh
    // must not run once the view is gone.
    session_ = gtk_text_view_get_buffer(GTK_TEXT_VIEW(text));
    Section(box, "Session (what the clicks amount to)", text);

    // The window opens as tall as the panel's sections ask, so none is cut
    // off, up to the screen's height less room for the title bar; on a
    // screen shorter than that the panel scrolls, with a scroll bar that
    // shows it does.
    root_ = gtk_scrolled_window_new(nullptr, nullptr);
    // With no horizontal scrolling the panel is at least as wide as its contents need.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(root_), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(root_), FALSE);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(root_), TRUE);
    if (GdkDisplay* display = gdk_display_get_default()) {
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
        // Some displays name no primary monitor; the first one stands in. With no monitor at all,
        // no height limit is set.
        if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
        if (monitor != nullptr) {
            GdkRectangle area;
            gdk_monitor_get_workarea(monitor, &area);
            constexpr int kTitleBar = 64;
            // A work area 1080 high allows 1016; one 240 high would leave 176, so the floor of 200
            // applies.
            gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(root_), std::max(200, area.height - kTitleBar));
        }
    }
    gtk_widget_set_size_request(root_, 420, -1);
    gtk_container_add(GTK_CONTAINER(root_), box);
    // Takes a reference of the panel's own, so root_ outlives the window that contains it until
    // the destructor lets go.
    g_object_ref_sink(root_);
}

// The buttons go with the window, before the panel: nothing signals then.
SidePanel::~SidePanel() {
    // The stores came with a reference from gtk_list_store_new, and the tree views hold their own;
    // these calls give back the panel's share.
    g_object_unref(settings_);
    g_object_unref(effects_);
    g_object_unref(root_);
}

void SidePanel::OnInvoke(GtkButton*, gpointer p) {
    SidePanel& self = *Self(p);
    // By the time Invoke returns, the link is no longer busy, so the refresh that ran_ brings
    // about can enable the buttons again. A refused call changes nothing and skips it.
    if (self.link_.Invoke()) self.ran_();
}

void SidePanel::OnClose(GtkButton*, gpointer p) {
    SidePanel& self = *Self(p);
    if (self.link_.Close()) self.ran_();
}

void SidePanel::Refresh() {
    const bool open = link_.DialogOpen();
    // CanInvoke does not cover a running operation, so Busy is asked as well.
    gtk_widget_set_sensitive(invoke_, link_.CanInvoke() && !link_.Busy());
    gtk_widget_set_sensitive(close_, open && !link_.Busy());

    const SceneView scene = link_.Scene();
    const std::string where = scene.present ? "Document: " + scene.name + " (render settings type " +
                                                  std::to_string(scene.render_settings_type) + ")"
                                            : std::string("No document is open.");
    gtk_label_set_text(GTK_LABEL(scene_), where.c_str());

    // Each key with its value, and what the last render saw where that differed.
    std::map<int32_t, std::string> seen;
    // A change without a render value means the key was missing during the render. Values are
    // written with the same ToJson dump as the scene's, so both columns read alike.
    if (const auto& report = link_.LastRender())
        for (const auto& c : report->changed) seen[c.key] = c.render ? ToJson(*c.render).dump() : "(absent)";
    std::map<int32_t, std::string> values(scene.render_settings.begin(), scene.render_settings.end());
    // Adds the keys that the render saw but the document does not hold now. If the document has 5
    // = 10, and the render saw 5 = 20 and 8 = 1, the rows are 5, 10, 20 and 8, (absent), 1.
    for (const auto& [key, render] : seen) values.try_emplace(key, "(absent)");
    gtk_list_store_clear(settings_);
    for (const auto& [key, value] : values) {
        GtkTreeIter it;
        gtk_list_store_append(settings_, &it);
        auto s = seen.find(key);
        const char* name = RenderKeyName(key);
        const std::string label = std::to_string(key) + (name ? std::string(" ") + name : std::string());
        // The store copies the strings, so the temporaries may go after the call; the -1 ends the
        // column list.
        gtk_list_store_set(settings_, &it, 0, label.c_str(), 1, value.c_str(), 2,
                           s == seen.end() ? "" : s->second.c_str(), -1);
    }

    std::vector<int32_t> off;
    if (const auto& report = link_.LastRender()) off = report->switched_off;
    gtk_list_store_clear(effects_);
    for (const auto& effect : scene.post_effects) {
        GtkTreeIter it;
        gtk_list_store_append(effects_, &it);
        // Matched by type, not by position, so two effects of one type are both marked.
        const bool was_off = std::find(off.begin(), off.end(), effect.type) != off.end();
        const char* name = PostEffectName(effect.type);
        const std::string label = std::to_string(effect.type) + (name ? std::string(" ") + name : std::string());
        // The set bit means off: bits 5 contain 4 and show "off", bits 3 do not and show "on".
        // This column is the state now; the last one is about the render.
        gtk_list_store_set(effects_, &it, 0, label.c_str(), 1,
                           std::to_string(effect.bits).c_str(), 2, (effect.bits & kSwitchedOffBit) ? "off" : "on", 3,
                           was_off ? "switched off" : "", -1);
    }

    RefreshReport();

    std::string lines;
    // The whole text is rebuilt at each refresh, so it matches the link's lines without tracking
    // which were added.
    for (const auto& line : link_.Lines()) lines += line + "\n";
    gtk_text_buffer_set_text(session_, lines.c_str(), -1);
}

void SidePanel::RefreshReport() {
    GtkWidget* label = report_;
    const auto& report = link_.LastRender();
    if (!report) {
        // Plain text here, markup below; each call replaces whatever the label held before.
        gtk_label_set_text(GTK_LABEL(label), "No render yet: press Render in the dialog.");
        return;
    }
    // The name is the one piece of free text in this markup, so it is the one that gets escaped;
    // the rest is numbers and literals.
    std::string text = "<b>" + Escaped(report->name) + "</b> (host command " + std::to_string(report->command) + ")\n";
    text += "Render settings the render saw changed: ";
    text += report->changed.empty() ? std::string("none") : std::to_string(report->changed.size()) + " (see the table)";
    text += "\nPost-effects switched off for the render: ";
    if (report->switched_off.empty()) text += "none";
    // The separator goes before each entry but the first, so types 3 and 7 give "3, 7".
    for (std::size_t i = 0; i < report->switched_off.size(); ++i)
        text += (i ? ", " : "") + std::to_string(report->switched_off[i]);
    text += "\nScene after the run: ";
    text += report->restored ? "<span foreground='#1a7f37'><b>restored exactly</b></span>"
                             : "<span foreground='#c01c28'><b>NOT RESTORED</b></span>";
    gtk_label_set_markup(GTK_LABEL(label), text.c_str());
}

}  // namespace khost::window
