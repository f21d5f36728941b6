// The dialog picture onto a cairo context of the caller's: what DrawPng
// writes, for a host that shows the window live rather than as a file.
#pragma once

#include "dialog_picture.h"

#include <cairo.h>

namespace khost::picture {

// Draws the whole window (title bar, menu bar, gadgets) onto cr, its top left
// corner at the origin, one unit a pixel; layout receives where things lie.
bool Paint(const DialogObj& dialog, cairo_t* cr, Layout& layout, std::string& error);

}  // namespace khost::picture
