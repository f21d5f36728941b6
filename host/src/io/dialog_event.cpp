/*
 * Builds one JSON object from the dialog in a single pass, gadgets first and then menus, both in
 * the model's order.
 */
#include "io/dialog_event.h"

namespace khost {

using nlohmann::json;

json DialogEvent(const DialogObj* d) {
    json j = {{"event", "dialog"}};
    // With null the result has just the keys event and open, so a consumer must test open before
    // reading the rest.
    if (d == nullptr) {
        j["open"] = false;
        return j;
    }
    j["open"] = d->open;
    j["id"] = d->plugin_id;
    j["title"] = d->title;
    json gadgets = json::array();
    for (const auto& g : d->gadgets) {
        // Other kinds, such as kText and kGroup, leave no entry.
        if (g.kind != GadgetKind::kChoice && g.kind != GadgetKind::kSwitch && g.kind != GadgetKind::kButton) continue;
        json o = {{"id", g.id}, {"kind", GadgetKindName(g.kind)}, {"label", g.label}, {"enabled", g.enabled}};
        // A switch is written as a boolean: 0 gives false, any other number true.
        if (g.kind == GadgetKind::kSwitch) o["value"] = g.value != 0;
        if (g.kind == GadgetKind::kChoice) {
            o["value"] = g.value;
            json entries = json::array();
            // Each entry becomes a pair such as [2, "Soft"].
            for (const auto& [id, label] : g.entries) entries.push_back({id, label});
            o["entries"] = entries;
        }
        // The key is left out when false.
        if (g.kind != GadgetKind::kButton && g.tristate) o["tristate"] = true;
        gadgets.push_back(std::move(o));
    }
    j["gadgets"] = gadgets;
    json menus = json::array();
    for (const auto& m : d->menus) {
        json items = json::array();
        for (const auto& item : m.items) {
            if (item.kind == MenuItem::kSeparator) {
                items.push_back({{"separator", true}});
            } else if (item.kind == MenuItem::kCommand) {
                items.push_back({{"command", item.id}, {"label", item.label}});
            } else {
                items.push_back({{"id", item.id}, {"label", item.label}});
            }
        }
        menus.push_back({{"title", m.title}, {"items", items}});
    }
    j["menus"] = menus;
    return j;
}

}  // namespace khost
