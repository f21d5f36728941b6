// The Kestrel profile's checks across files: the registry lives in
// kestrel_checks.cpp; the checks of stored settings and endurance in
// kestrel_store_checks.cpp.
#pragma once

#include "validate/kestrel_profile.h"
#include "validate/probe.h"
#include "validate/validator.h"

namespace khost::validate {

// The open Kestrel dialog's gadgets as the settings hold them.
Settings Shown(Probe& p);

Outcome StoredStateReproduces(const Context& c);
Outcome Soak(const Context& c);
Outcome SharedFolder(const Context& c);

}  // namespace khost::validate
