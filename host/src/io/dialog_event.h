// The "dialog" transcript event: a window's gadgets with their labels,
// values, entries and enabled states, and its menus.
#pragma once

#include "model/dialog.h"

#include <nlohmann/json.hpp>

namespace khost {

// null: no dialog.
nlohmann::json DialogEvent(const DialogObj* dialog);

}  // namespace khost
