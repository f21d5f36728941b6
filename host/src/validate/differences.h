// What differed, for a failing check's details: two scenes key for key and
// post-effect for post-effect, or two sets of gadget values, each
// difference a line; the first few in full, then how many more.
#pragma once

#include "model/dialog.h"
#include "model/scene_data.h"
#include "model/vocabulary.h"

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
std::vector<std::string> GadgetDifferences(const DialogObj& d, const GadgetValues& expected,
                                           const GadgetValues& shown);

// "what: N differences" and below it the first few lines in full, then a
// count of the rest. Empty when lines is empty.
std::string Differences(const std::string& what, const std::vector<std::string>& lines);

// Fails the check when the scenes differ, naming what differs.
void ExpectSameScene(const Scene& before, const Scene& after, const std::string& where);

}  // namespace khost::validate
