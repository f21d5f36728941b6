// Kestrel's profile: its ids and an independent statement of what it must
// do (enabling rules, kept in kestrel/kestrel_enabling.h for the session to
// name them too; stored keys, overrides, post-effect groups), written
// from what the plug-in promises, not from its code; its options are the
// rows of kestrel/kestrel_facts.h. The Kestrel checks judge the module
// against it, and fail on a gadget, entry, stored key or written render key
// it does not list.
#pragma once

#include "kestrel/kestrel_facts.h"
#include "model/events.h"
#include "model/values.h"
#include "model/vocabulary.h"
#include "model/scene_data.h"
#include "validate/check.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace khost::validate {

// The plug-in id, and what the checks press.
constexpr int32_t kKestrel = kestrel::kPluginId;
using kestrel::kAboutMenu;
using kestrel::kCloseButton;
using kestrel::kHelpMenu;
using kestrel::kRenderButton;
using kestrel::kResetSettingsMenu;
using kestrel::kSaveSettingsMenu;

// The settings by gadget: choice entry ids, switches as 0 or 1.
using Settings = GadgetValues;

// The choice and switch gadgets whose fields are stored, in gadget order.
extern const std::vector<int> kChoiceGadgets;
extern const std::vector<int> kSwitchGadgets;
// Entries of each choice gadget, 10010 included.
extern const std::map<int, std::vector<int>> kEntries;
// Preference key of each gadget's field.
extern const std::map<int, int> kPrefKey;
// Post-effect types each group switch keeps.
extern const std::map<int, std::vector<int32_t>> kGroups;
// Every render-settings key an option may have the render see written.
extern const std::set<int32_t> kRenderKeys;
// Each stored option's default: what a fresh start shows, what Reset gives
// with nothing stored, and what a stored container missing its key loads.
extern const Settings kDefaults;

constexpr const char* kFailedToRegister = "Corvane Software: Failed to register Kestrel";
constexpr const char* kFailedResource = "Kestrel: failed to load resource file.";
constexpr const char* kCouldNotLoadResource = "Kestrel: could not load the resource file.";
// Written at a start and at each Reset while nothing is stored.
constexpr const char* kFailedToLoad = "Failed to load the Kestrel settings.";
constexpr const char* kFailedToSave = "Kestrel: failed to save the plugin preferences correctly.";
constexpr const char* kCouldNotCopy = "Kestrel: could not copy the render settings; nothing was rendered.";
constexpr const char* kCouldNotApply =
    "Kestrel: could not apply the overrides to the render settings; nothing was rendered.";
// The boxes that say the render settings may not be as they were: after a
// render, or after one of the two lines above.
constexpr const char* kCouldNotRestore =
    "Kestrel: the render settings could not be restored after the render.\n"
    "They may still hold the overrides of that render; please check them before you save the scene.";
constexpr const char* kNotRestoredEither =
    "\nThe render settings could not be put back as they were either; they may hold changes Kestrel made for the "
    "render. Please check them before you save the scene.";

bool IsChoice(int gadget);
// The enabling rules (kestrel/kestrel_enabling.h) on these settings.
bool ExpectedEnabled(const Settings& s, int gadget);
// What the render must see: the scene's render settings with the overrides
// the settings call for.
ContainerData ExpectedRender(const ContainerData& scene, const Settings& s);
// The bit sets the render must see.
std::vector<int32_t> ExpectedBits(const std::vector<SceneNode>& effects, const Settings& s);
// The scene the render must see: before, with the overrides and the bit
// sets the settings call for.
Scene ExpectedScene(const Scene& before, const Settings& s);
std::string Describe(const Settings& s);

// The record a load gives: from a stored container each option's key as it
// is (a missing key gives the option's default); with none, the defaults.
Settings ExpectedLoaded(const ContainerData* stored);
// The command ids after which the enabling rules run again: Reset settings
// and each gadget a rule reads. No other gadget or menu item runs them.
bool RerunsRules(int id);
// What a completed run owes the host, of the events from the press of
// Render on: the "changed" message (5) to the render settings after the
// overrides go in, one event request (flags 0) before the render command,
// and message 5 again after the restore. Each rule broken, in a sentence
// that names it; empty when the run kept them all.
std::vector<std::string> RunMessageFaults(const std::vector<Event>& events);

// True when the module is Kestrel (it registers its command); false
// with the reason otherwise.
bool KestrelProfileApplies(const Context& c, std::string& why);

}  // namespace khost::validate
