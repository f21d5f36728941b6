// What the generic host knows of the plug-in it stands in for, and no more:
// the command a session works by default, names for people of the keys and
// post-effect types the plug-in uses, and what enables a gadget of its
// dialog. The program (app/) hands down the plug-in's wing (src/kestrel/),
// which implements it; below app/ no layer includes the wing, so the host
// stays generic and the wing stays the one statement of the product.
#pragma once

#include "model/dialog.h"

#include <cstdint>
#include <map>
#include <string>

namespace khost {

// Gadget values by id: a drop-down's entry id, a switch's 0 or 1.
using GadgetValues = std::map<int, int>;

class Vocabulary {
public:
    virtual ~Vocabulary() = default;

    // The command a session and the window work before the module has
    // registered one; 0 for none.
    virtual int32_t DefaultCommand() const { return 0; }
    // Names for people; null where the plug-in gives none.
    virtual const char* RenderKeyName(int32_t /*key*/) const { return nullptr; }
    virtual const char* PostEffectName(int32_t /*type*/) const { return nullptr; }
    virtual const char* PreferenceKeyName(int32_t /*key*/) const { return nullptr; }
    // What enables a gadget of the default command's dialog d, whose gadgets
    // hold values: "enabled when "Shadows" (10015) is on, and "Shadows" is
    // off"; empty for a gadget no rule governs.
    virtual std::string WhatEnables(const DialogObj& /*d*/, int32_t /*gadget*/, const GadgetValues& /*values*/) const {
        return {};
    }
};

// The vocabulary in force: the one the program handed down, else one that
// knows no plug-in.
const Vocabulary& PluginWords();
// Handed down once, by the program, before anything reads it; the object
// outlives every reader.
void UsePluginWords(const Vocabulary& words);

}  // namespace khost
