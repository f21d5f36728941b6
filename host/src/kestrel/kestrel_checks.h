// The Kestrel profile's checks across files: the registry lives in
// kestrel_checks.cpp; the checks of stored settings and endurance in
// kestrel_store_checks.cpp; the sweep of faults over a render's every call
// in kestrel_fault_sweep.cpp; the checks of defaults, Reset and the enabling
// rules in kestrel_rule_checks.cpp.
#pragma once

#include "kestrel/kestrel_profile.h"
#include "validate/probe.h"
#include "validate/check.h"

namespace khost::validate {

// Kestrel's profile for the validator: its checks, for a module that
// registers Kestrel's command.
const Profile& KestrelProfile();

// One of from, at random; from is not empty.
template <class T>
const T& Any(std::mt19937_64& rng, const std::vector<T>& from) {
    return from[static_cast<std::size_t>(Pick(rng, 0, static_cast<int>(from.size()) - 1))];
}

// The open Kestrel dialog's gadgets as the settings hold them.
Settings Shown(Probe& p);
// A random scene: containers of every size and type, post-effect lists with
// repeats, absent types and effects already off.
Scene RandomScene(std::mt19937_64& rng);
// Random settings, now and then with a choice value no entry has.
Settings RandomSettings(std::mt19937_64& rng);
// Stores s as Kestrel's preferences and has the open dialog reset to them,
// so the record and the gadgets hold s.
void UseSettings(Probe& p, const Settings& s);

Outcome FaultSweep(const Context& c);

Outcome SettingsDefaults(const Context& c);
Outcome SettingsReset(const Context& c);
Outcome EnablingEveryCase(const Context& c);
Outcome EnablingNoDocument(const Context& c);

Outcome StoredStateReproduces(const Context& c);
Outcome Soak(const Context& c);
Outcome SharedFolder(const Context& c);

}  // namespace khost::validate
