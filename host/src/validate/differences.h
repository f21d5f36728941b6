// What differed, for a failing check's details: two scenes key for key and
// post-effect for post-effect, or two sets of gadget values, each
// difference a line; the first few in full, then how many more.
#pragma once

#include "model/dialog.h"
#include "model/scene_data.h"
#include "validate/kestrel_profile.h"

#include <string>
#include <vector>

namespace khost::validate {

// Every difference between two scenes, one readable line each: the render
// settings' type, each key that differs (with the option that drives it)
// and its value in each, each post-effect whose type or bits differ. The
// labels say what each scene is.
std::vector<std::string> SceneDifferences(const Scene& before, const Scene& after, const std::string& before_label = "before",
                                          const std::string& after_label = "after");

// Each gadget whose value is not the one expected, by its label in d, with
// the value shown and the one expected.
std::vector<std::string> GadgetDifferences(const DialogObj& d, const Settings& expected, const Settings& shown);

// A gadget of d enabled against its rule, with settings s: its label, the
// state seen and the one expected, the rule, the deciding gadgets' states
// and the change that gave them (changed_at: the number of the change that
// last set each gadget; none of them: as the window opened).
std::string EnablingDifference(const DialogObj& d, const Settings& s, int gadget, bool enabled,
                               const std::map<int, int>& changed_at);

// "what: N differences" and below it the first few lines in full, then a
// count of the rest. Empty when lines is empty.
std::string Differences(const std::string& what, const std::vector<std::string>& lines);

// Fails the check when the scenes differ, naming what differs.
void ExpectSameScene(const Scene& before, const Scene& after, const std::string& where);

}  // namespace khost::validate
