// The dialog picture with cairo and the DejaVu Sans font. The layout takes
// every position from the dialog resource (columns, spacing, border sizes,
// alignment flags) and the measured text; only the look of each kind of
// gadget (box sizes, paddings, colours) is the host's own.
#include "dialog_picture_cairo.h"

#include "platform/platform.h"

#include <cairo-pdf.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <numeric>

namespace khost::picture {

namespace {

// Measures a dialog's resource tree bottom-up, places it top-down and then draws it with cairo.
// Build runs the first two steps, and Paint calls it before drawing with the same Painter, because
// boxes of elements without an id are kept in the Painter and not in the Layout. DrawPng and
// DrawPdf first call LayOut to learn the picture's size, then create a surface of that size and
// lay out again on it. Arranging and drawing visit groups in the same order, which is how a drawn
// group finds its frame.
constexpr const char* kFont = "DejaVu Sans";
constexpr double kFontSize = 12.0;
constexpr double kTitleBar = 28.0;
constexpr double kMenuBar = 22.0;
constexpr double kMargin = 10.0;
constexpr double kCheck = 13.0;
constexpr double kGroupTitle = 16.0;  // room a titled border takes above its content
constexpr double kMenuPad = 6.0;      // a menu title's clickable room on each side of its text
constexpr const char* kPdfDate = "2025-01-01T00:00:00Z";

struct Size {
    double w = 0, h = 0;
};

bool Has(const ResItem& item, const char* flag) { return item.flags.count(flag) > 0; }

// Holds the measuring, arranging and drawing steps for one dialog on one cairo context. It owns
// neither, so both must outlive it, and Arrange must have run on this object before Draw.
class Painter {
public:
    Painter(cairo_t* cr, const DialogObj& d) : cr_(cr), dialog_(d) {
        // Unhinted metrics: text measures the same on every kind of surface,
        // so a PNG and a PDF of one dialog have one layout.
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_set_font_options(cr_, options);
        cairo_font_options_destroy(options);
        cairo_select_font_face(cr_, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr_, kFontSize);
    }

    // Uses the advance, not the inked width, so leading and trailing spaces count. It measures
    // with whatever face the context has selected, so code that switches to bold has to switch
    // back.
    double TextWidth(const std::string& text) {
        cairo_text_extents_t e;
        cairo_text_extents(cr_, text.c_str(), &e);
        return e.x_advance;
    }

    // Finds the gadget that holds an element's live value and enabled state. Null means the
    // element has no id or no gadget carries it; callers then treat it as enabled and without a
    // value.
    const Gadget* GadgetOf(const ResItem& item) const {
        if (item.id == 0) return nullptr;
        for (const auto& g : dialog_.gadgets)
            if (g.id == item.id) return &g;
        return nullptr;
    }

    // Goes by the border style alone: a bordered group with an empty label still gets the title's
    // room, in measuring and arranging alike.
    bool Titled(const ResItem& item) const { return !item.border_style.empty() && item.border_style != "BORDER_NONE"; }

    // Gives the smallest size an element needs, before any stretching. Types not named in the
    // chain, groups and the dialog root among them, are measured from their children, so this
    // recurses through MeasureGroup and ColumnsOf.
    Size Measure(const ResItem& item) {
        Size s;
        if (item.type == "STATICTEXT") {
            s = {TextWidth(item.label), 18};
        } else if (item.type == "CHECKBOX") {
            s = {kCheck + 6 + TextWidth(item.label), 18};
        } else if (item.type == "COMBOBOX") {
            // Sized for the widest entry, not the chosen one, so the layout does not depend on the
            // value. With a widest entry of 100 the box is 130: text runs from 8 to 108 and the
            // arrow from 114 to 122. With no wider entry, 40 is taken.
            double widest = 40;
            if (const Gadget* g = GadgetOf(item))
                for (const auto& [id, label] : g->entries) widest = std::max(widest, TextWidth(label));
            s = {widest + 30, 22};
        } else if (item.type == "BUTTON") {
            s = {TextWidth(item.label) + 28, 24};
        } else if (item.type == "SEPARATOR") {
            s = {10, 9};
        } else {
            s = MeasureGroup(item);
        }
        // The resource's size is a minimum: it can enlarge an element but not cut off its text.
        s.w = std::max(s.w, static_cast<double>(item.size[0]));
        s.h = std::max(s.h, static_cast<double>(item.size[1]));
        return s;
    }

    // Adds up columns, rows, the gaps between them, the borders and the title's room. Three
    // columns of 50 with a space of 4 give 150 + 8 = 158 before borders. Arrange subtracts the
    // same borders and title room again, so the two must change together.
    Size MeasureGroup(const ResItem& item) {
        Columns c = ColumnsOf(item);
        Size s;
        // There is at least one column, so the gap count cannot go below zero here; rows can be
        // absent, which is why the height below checks for that.
        s.w = std::accumulate(c.width.begin(), c.width.end(), 0.0) + item.space[0] * (c.width.size() - 1.0);
        s.h = std::accumulate(c.height.begin(), c.height.end(), 0.0) +
              item.space[1] * (c.height.empty() ? 0.0 : c.height.size() - 1.0);
        s.w += item.border[0] + item.border[2];
        s.h += item.border[1] + item.border[3] + (Titled(item) ? kGroupTitle : 0);
        if (Titled(item) && !item.label.empty()) s.w = std::max(s.w, TextWidth(item.label) + 24);
        return s;
    }

    // Children in rows of `columns`, with each column's and row's size.
    struct Columns {
        std::vector<double> width, height;
        std::vector<Size> sizes;
        std::vector<bool> scales;  // a column that takes extra width
    };
    // Fills the grid row by row: with two columns, the fifth child (index 4) lands in column 0 of
    // row 2. A column is as wide as its widest child and a row as high as its highest. One child
    // with SCALE_H makes its whole column stretchable.
    Columns ColumnsOf(const ResItem& item) {
        Columns c;
        // At least one column, since the count is a divisor below.
        const std::size_t cols = static_cast<std::size_t>(std::max(1, item.columns));
        c.width.assign(cols, 0);
        c.scales.assign(cols, false);
        for (std::size_t i = 0; i < item.children.size(); ++i) {
            const Size s = Measure(item.children[i]);
            c.sizes.push_back(s);
            const std::size_t col = i % cols, row = i / cols;
            if (row >= c.height.size()) c.height.push_back(0);
            c.width[col] = std::max(c.width[col], s.w);
            c.height[row] = std::max(c.height[row], s.h);
            if (Has(item.children[i], "SCALE_H")) c.scales[col] = true;
        }
        return c;
    }

    // `open` holds the indices of the groups being arranged (indices, since
    // nested groups grow out.groups as they are met).
    void Arrange(const ResItem& item, Box area, Layout& out, std::vector<std::size_t>& open) {
        if (item.type != "GROUP" && item.type != "DIALOG") {
            if (item.id != 0) {
                out.gadgets[item.id] = area;
                // A gadget is listed in every group around it, not just the innermost, because
                // open holds the whole chain of enclosing groups.
                for (std::size_t g : open) out.groups[g].members.push_back(item.id);
            } else {
                // Without an id there is no key for the layout's map, so the element's address
                // serves as the key for Draw.
                statics_[&item] = area;
            }
            return;
        }
        // Taken before the push, so it is this group's own index; nested groups get later ones.
        // That makes the groups' order parent first, then children, which Draw repeats.
        std::size_t group_index = out.groups.size();
        if (item.type == "GROUP") {
            Layout::Group g;
            g.bordered = Titled(item);
            g.title = item.label;
            g.frame = area;
            // The border line starts halfway down the title's 16 units of room, so the title sits
            // across it; the bottom edge stays where it was.
            if (g.bordered) g.frame = {area.x, area.y + kGroupTitle / 2, area.w, area.h - kGroupTitle / 2};
            out.groups.push_back(g);
        }
        Box inner{area.x + item.border[0], area.y + item.border[1] + (Titled(item) ? kGroupTitle : 0),
                  area.w - item.border[0] - item.border[2],
                  area.h - item.border[1] - item.border[3] - (Titled(item) ? kGroupTitle : 0)};
        Columns c = ColumnsOf(item);
        const double used = std::accumulate(c.width.begin(), c.width.end(), 0.0) + item.space[0] * (c.width.size() - 1.0);
        // Only surplus width is shared out; columns never shrink below their measured width. With
        // 300 available, 200 used and two stretchable columns, each gains 50. Without a
        // stretchable column the surplus stays empty at the right.
        const double extra = std::max(0.0, inner.w - used);
        const auto scaling = static_cast<double>(std::count(c.scales.begin(), c.scales.end(), true));
        for (std::size_t col = 0; col < c.width.size(); ++col)
            if (scaling > 0 && c.scales[col]) c.width[col] += extra / scaling;
        const std::size_t cols = c.width.size();
        double y = inner.y;
        for (std::size_t row = 0; row < c.height.size(); ++row) {
            double x = inner.x;
            for (std::size_t col = 0; col < cols; ++col) {
                const std::size_t i = row * cols + col;
                // The last row may have fewer children than columns.
                if (i >= item.children.size()) break;
                const ResItem& child = item.children[i];
                Size s = c.sizes[i];
                Box cell{x, y, c.width[col], c.height[row]};
                // A group with SCALE_H fills its cell, but another element with SCALE_H only
                // widens its column and keeps its own width unless it also has FIT_H.
                if (Has(child, "FIT_H") || ((child.type == "GROUP") && Has(child, "SCALE_H"))) s.w = cell.w;
                Box box{cell.x, cell.y, s.w, s.h};
                // Without flags a child sits at the cell's top left. In a cell 100 wide, a child
                // of 60 moves by 40 when right-aligned and by 20 when centred. The tests run in
                // order, so CENTER_H overrides ALIGN_RIGHT and ALIGN_BOTTOM overrides CENTER_V.
                if (Has(child, "ALIGN_RIGHT")) box.x = cell.x + cell.w - s.w;
                if (Has(child, "CENTER_H")) box.x = cell.x + (cell.w - s.w) / 2;
                if (Has(child, "CENTER_V")) box.y = cell.y + (cell.h - s.h) / 2;
                if (Has(child, "ALIGN_BOTTOM")) box.y = cell.y + cell.h - s.h;
                // Only a GROUP has an entry in out.groups; for the dialog root the index would
                // point at some other group or past the end.
                if (item.type == "GROUP") open.push_back(group_index);
                Arrange(child, box, out, open);
                if (item.type == "GROUP") open.pop_back();
                x += c.width[col] + item.space[0];
            }
            y += c.height[row] + item.space[1];
        }
    }

    // --- Drawing ---------------------------------------------------------------

    struct Rgb {
        double r, g, b;
    };
    void Color(double r, double g, double b) { cairo_set_source_rgb(cr_, r, g, b); }
    // A disabled gadget is drawn in its greyed colour.
    void Color(bool enabled, Rgb on, Rgb off) {
        const Rgb& c = enabled ? on : off;
        Color(c.r, c.g, c.b);
    }
    // The white field of a check box or drop-down, greyed when disabled.
    void Field(Box box, double radius, bool enabled, Rgb border, Rgb greyed_border) {
        Rounded(box, radius);
        Color(enabled, {1, 1, 1}, {0.95, 0.95, 0.95});
        // Keeps the path after filling, so that the stroke below outlines the same shape.
        cairo_fill_preserve(cr_);
        Color(enabled, border, greyed_border);
        cairo_set_line_width(cr_, 1);
        cairo_stroke(cr_);
    }
    void Text(double x, double baseline, const std::string& text, bool enabled, bool bold = false) {
        cairo_select_font_face(cr_, kFont, CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
        Color(enabled, {0.11, 0.11, 0.12}, {0.62, 0.62, 0.64});
        cairo_move_to(cr_, x, baseline);
        cairo_show_text(cr_, text.c_str());
        // Back to normal weight, because Draw measures button labels with TextWidth after earlier
        // text has been drawn.
        cairo_select_font_face(cr_, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    }
    // Leaves a closed path for the caller to fill or stroke. The arcs run clockwise from the top
    // right corner, as y points down, and cairo joins them with the straight sides. The new
    // sub-path prevents a line from an earlier current point to the first arc.
    void Rounded(Box b, double r) {
        cairo_new_sub_path(cr_);
        cairo_arc(cr_, b.x + b.w - r, b.y + r, r, -1.5708, 0);
        cairo_arc(cr_, b.x + b.w - r, b.y + b.h - r, r, 0, 1.5708);
        cairo_arc(cr_, b.x + r, b.y + b.h - r, r, 1.5708, 3.14159);
        cairo_arc(cr_, b.x + r, b.y + r, r, 3.14159, 4.71239);
        cairo_close_path(cr_);
    }

    // Walks the tree in Arrange's order and draws a group's frame before its children, so they lie
    // on top of it. The caller starts group_index at 0, and it must go up once for each GROUP,
    // bordered or not, or later groups would get the wrong frames.
    void Draw(const ResItem& item, const Layout& layout, std::size_t& group_index) {
        if (item.type == "GROUP") {
            const Layout::Group& g = layout.groups[group_index++];
            if (g.bordered) {
                // The half-unit inset puts a line of width 1 on one row of pixels instead of half
                // on each of two, when the frame has whole coordinates.
                Rounded({g.frame.x + 0.5, g.frame.y + 0.5, g.frame.w - 1, g.frame.h - 1}, 4);
                Color(0.64, 0.65, 0.68);
                cairo_set_line_width(cr_, 1);
                cairo_stroke(cr_);
                if (!g.title.empty()) {
                    const double w = TextWidth(g.title);
                    // Covers the border line behind the title. This must stay the window
                    // background colour that Paint uses, or the patch would show.
                    Color(0.925, 0.925, 0.93);
                    cairo_rectangle(cr_, g.frame.x + 8, g.frame.y - 8, w + 8, 16);
                    cairo_fill(cr_);
                    Text(g.frame.x + 12, g.frame.y + 4, g.title, true, true);
                }
            }
        }
        for (const ResItem& child : item.children) Draw(child, layout, group_index);
        if (item.type == "GROUP" || item.type == "DIALOG") return;
        const Gadget* g = GadgetOf(item);
        const bool enabled = g == nullptr || g->enabled;
        Box b;
        if (item.id != 0) {
            // Arrange has stored a box for each element with an id; at() would throw for one it
            // had not met.
            b = layout.gadgets.at(item.id);
        } else {
            b = Static(item);
        }
        if (item.type == "STATICTEXT") {
            Text(b.x, b.y + b.h / 2 + 4, item.label, true);
        } else if (item.type == "CHECKBOX") {
            Box box{b.x + 0.5, b.y + (b.h - kCheck) / 2 + 0.5, kCheck, kCheck};
            Field(box, 2, enabled, {0.38, 0.39, 0.42}, {0.75, 0.75, 0.77});
            // Any value other than zero draws the tick.
            if (g && g->value != 0) {
                cairo_move_to(cr_, box.x + 3, box.y + 7);
                cairo_line_to(cr_, box.x + 5.5, box.y + 10);
                cairo_line_to(cr_, box.x + 10.5, box.y + 3);
                Color(enabled, {0.09, 0.36, 0.78}, {0.66, 0.71, 0.80});
                cairo_set_line_width(cr_, 2);
                cairo_stroke(cr_);
            }
            Text(b.x + kCheck + 6, b.y + b.h / 2 + 4, item.label, enabled);
        } else if (item.type == "COMBOBOX") {
            Field({b.x + 0.5, b.y + 0.5, b.w - 1, b.h - 1}, 3, enabled, {0.52, 0.53, 0.56}, {0.78, 0.78, 0.80});
            Text(b.x + 8, b.y + b.h / 2 + 4, g ? ShownEntry(*g) : std::string(), enabled);
            const double ax = b.x + b.w - 16, ay = b.y + b.h / 2 - 2;
            cairo_move_to(cr_, ax, ay);
            cairo_line_to(cr_, ax + 8, ay);
            cairo_line_to(cr_, ax + 4, ay + 5);
            cairo_close_path(cr_);
            Color(enabled, {0.3, 0.3, 0.33}, {0.75, 0.75, 0.77});
            cairo_fill(cr_);
        } else if (item.type == "BUTTON") {
            Box box{b.x + 0.5, b.y + 0.5, b.w - 1, b.h - 1};
            Rounded(box, 4);
            // Pattern coordinates are those of the picture, not of the button, so the gradient has
            // to start at the button's own top.
            cairo_pattern_t* p = cairo_pattern_create_linear(0, b.y, 0, b.y + b.h);
            cairo_pattern_add_color_stop_rgb(p, 0, 0.99, 0.99, 0.99);
            cairo_pattern_add_color_stop_rgb(p, 1, 0.90, 0.90, 0.91);
            cairo_set_source(cr_, p);
            cairo_fill_preserve(cr_);
            // The context holds its own reference to the pattern while it is the source, so this
            // releases only the one from its creation.
            cairo_pattern_destroy(p);
            Color(0.55, 0.56, 0.59);
            cairo_set_line_width(cr_, 1);
            cairo_stroke(cr_);
            Text(b.x + (b.w - TextWidth(item.label)) / 2, b.y + b.h / 2 + 4, item.label, enabled);
        } else if (item.type == "SEPARATOR") {
            Color(0.7, 0.7, 0.72);
            cairo_rectangle(cr_, b.x, b.y + b.h / 2, b.w, 1);
            cairo_fill(cr_);
        }
    }

    // Where an element without an id was put.
    Box Static(const ResItem& item) {
        auto it = statics_.find(&item);
        return it == statics_.end() ? Box{} : it->second;
    }
    // Filled by Arrange and read by Draw. The keys are addresses within the dialog's resource
    // tree, so the tree must not be copied or changed between the two.
    std::map<const ResItem*, Box> statics_;

    cairo_t* cr_;
    const DialogObj& dialog_;
};

// Measures the tree, sets the picture's size and places everything below the title and menu bars.
// Returns false, with error set and layout untouched, when the dialog has no resource layout.
bool Build(const DialogObj& dialog, Painter& painter, Layout& layout, std::string& error) {
    if (!dialog.layout) {
        error = "the dialog has no resource layout to draw";
        return false;
    }
    const ResItem& root = *dialog.layout;
    const Size content = painter.Measure(root);
    // Narrow dialogs are widened to 260: content 200 wide and 100 high gives a picture of 280 by
    // 170, with the margins and bars added. The root is arranged at the widened size, so
    // stretchable columns take up the difference.
    const double width = std::max(content.w, 260.0);
    layout.width = static_cast<int>(width + 2 * kMargin + 0.5);
    layout.height = static_cast<int>(kTitleBar + kMenuBar + content.h + 2 * kMargin + 0.5);
    std::vector<std::size_t> open;
    painter.Arrange(root, {kMargin, kTitleBar + kMenuBar + kMargin, width, content.h}, layout, open);
    double mx = kMargin;
    for (const auto& m : dialog.menus) {
        const double w = painter.TextWidth(m.title);
        // The box reaches 6 beyond the text on both sides. A first title 40 wide gives a box from
        // 4 to 56; the next text starts at 68 and its box at 62, so neighbouring boxes stay 6
        // apart.
        layout.menus.push_back({mx - kMenuPad, kTitleBar, w + 2 * kMenuPad, kMenuBar});
        mx += w + 18;
    }
    return true;
}

}  // namespace

bool Available(std::string&) { return true; }

bool LayOut(const DialogObj& dialog, Layout& layout, std::string& error) {
    // Measuring text needs a context, but nothing is painted here, so a single pixel is enough.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(surface);
    Painter painter(cr, dialog);
    const bool ok = Build(dialog, painter, layout, error);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return ok;
}

// Paints the whole window (title bar, menu bar, groups and gadgets); the
// caller sets the surface's antialiasing.
bool Paint(const DialogObj& dialog, cairo_t* cr, Layout& layout, std::string& error) {
    Painter painter(cr, dialog);
    // Build appends groups and menus, and Draw counts groups from 0, so entries left from an
    // earlier use would shift the frames.
    layout = Layout{};
    if (!Build(dialog, painter, layout, error)) return false;
    // Window, title bar, menu bar.
    cairo_set_source_rgb(cr, 0.925, 0.925, 0.93);
    // Covers the whole surface, so it has to come before everything else.
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.20, 0.21, 0.24);
    cairo_rectangle(cr, 0, 0, layout.width, kTitleBar);
    cairo_fill(cr);
    cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_source_rgb(cr, 0.96, 0.96, 0.97);
    cairo_move_to(cr, kMargin, kTitleBar / 2 + 4);
    cairo_show_text(cr, dialog.title.c_str());
    cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_source_rgb(cr, 0.86, 0.86, 0.875);
    cairo_rectangle(cr, 0, kTitleBar, layout.width, kMenuBar);
    cairo_fill(cr);
    for (std::size_t i = 0; i < dialog.menus.size(); ++i) {
        cairo_set_source_rgb(cr, 0.11, 0.11, 0.12);
        // Adds back the padding that Build took off, so the text starts where it was measured;
        // menus and boxes share one index.
        cairo_move_to(cr, layout.menus[i].x + kMenuPad, kTitleBar + kMenuBar / 2 + 4);
        cairo_show_text(cr, dialog.menus[i].title.c_str());
    }
    std::size_t group_index = 0;
    painter.Draw(*dialog.layout, layout, group_index);
    return true;
}

namespace {

// True means failure, and only then is error written, so an earlier message survives a successful
// status.
bool Failed(cairo_status_t status, const std::filesystem::path& file, std::string& error) {
    if (status == CAIRO_STATUS_SUCCESS) return false;
    error = std::string("cannot write ") + platform::Utf8(file) + ": " + cairo_status_to_string(status);
    return true;
}

// cairo marks each page object with a comment ("/Type /Page % 1") that
// gropdf's reader of embedded PDF files takes for a key. Blanking it with as
// many spaces keeps every byte offset, so the cross-reference table holds.
bool BlankPageComments(const std::filesystem::path& file, std::string& error) {
    std::string pdf;
    {
        // The inner block closes the reader before the same file is opened again and truncated.
        std::ifstream in(file, std::ios::binary);
        pdf.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) {
            error = "cannot read back " + platform::Utf8(file);
            return false;
        }
    }
    const std::string mark = "/Type /Page %";
    for (std::size_t at = pdf.find(mark); at != std::string::npos; at = pdf.find(mark, at)) {
        // Steps to the percent sign itself, then blanks up to the line's end, which stays. The
        // page tree's "/Type /Pages" does not match the mark.
        at += mark.size() - 1;
        while (at < pdf.size() && pdf[at] != '\n' && pdf[at] != '\r') pdf[at++] = ' ';
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << pdf;
    // Flushing here brings out write errors while they can still be reported; the destructor would
    // drop them.
    if (!out.flush()) {
        error = "cannot write " + platform::Utf8(file);
        return false;
    }
    return true;
}

}  // namespace

bool DrawPng(const DialogObj& dialog, const std::filesystem::path& file, Layout& layout, std::string& error) {
    Layout measured;
    // Gives the size for the surface, and returns before a file is touched if the dialog cannot be
    // laid out.
    if (!LayOut(dialog, measured, error)) return false;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, measured.width, measured.height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
    const bool painted = Paint(dialog, cr, layout, error);
    cairo_surface_flush(surface);
    // A cairo surface keeps its first error, so this status also covers a failure to create the
    // surface.
    const cairo_status_t status = cairo_surface_write_to_png(surface, platform::Utf8(file).c_str());
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return painted && !Failed(status, file, error);
}

// One page of the window's size, a pixel to a point, with the text as text.
// The metadata's dates are fixed so that the same dialog gives the same file.
bool DrawPdf(const DialogObj& dialog, const std::filesystem::path& file, Layout& layout, std::string& error) {
    Layout measured;
    if (!LayOut(dialog, measured, error)) return false;
    cairo_surface_t* surface = cairo_pdf_surface_create(platform::Utf8(file).c_str(), measured.width, measured.height);
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, dialog.title.c_str());
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "kestrel-host");
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATE_DATE, kPdfDate);
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_MOD_DATE, kPdfDate);
    cairo_t* cr = cairo_create(surface);
    const bool painted = Paint(dialog, cr, layout, error);
    cairo_show_page(cr);
    cairo_destroy(cr);
    // Finishing writes out the rest of the PDF, so the status is read after it and before the
    // surface is destroyed.
    cairo_surface_finish(surface);
    const cairo_status_t status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    // The order matters: a paint error keeps its message, and the file is reread only once cairo
    // has completed it without error.
    return painted && !Failed(status, file, error) && BlankPageComments(file, error);
}

}  // namespace khost::picture
