// Kestrel's command, its registration, the options dialog with its
// settings, and the override render. Every mapping the dialog and the run
// rely on is one table below, walked by the code that needs it.
#include "kview.h"

#include "kestrel_sdk/host_services.h"

#include <array>
#include <initializer_list>
#include <span>
#include <string_view>

namespace kestrel {

using namespace sdk;

namespace {

// --- Numbers the code relies on ---------------------------------------------------

constexpr int32_t kStringName = 20000;
constexpr int32_t kStringHelp = 20001;
constexpr int32_t kDialogResource = 10001;

// Gadgets of dialog resource 10001, named as in its symbols.
namespace gadget {
constexpr int32_t kFrameRange = 10002;
constexpr int32_t kOutput = 10003;
constexpr int32_t kSizeRatio = 10004;
constexpr int32_t kAntiAliasing = 10008;
constexpr int32_t kAaPreset = 10009;
constexpr int32_t kFilter = 10010;
constexpr int32_t kSaveImage = 10012;
constexpr int32_t kSaveCommand = 10013;
constexpr int32_t kReflection = 10014;
constexpr int32_t kShadow = 10015;
constexpr int32_t kLimitReflections = 10016;
constexpr int32_t kLimitShadows = 10017;
constexpr int32_t kPostEffects = 10023;
constexpr int32_t kPeAo = 10024;
constexpr int32_t kPeCaustics = 10025;
constexpr int32_t kPeDof = 10026;
constexpr int32_t kPeGi = 10027;
constexpr int32_t kPeLens = 10028;
constexpr int32_t kPeSketch = 10029;
constexpr int32_t kPeCel = 10030;
constexpr int32_t kPeMotionBlur = 10031;
constexpr int32_t kRender = 10032;
constexpr int32_t kClose = 10033;
}  // namespace gadget

// Choice entries: what the choice gadgets, the record and the preferences
// hold.
namespace entry {
constexpr int32_t kAaNone = 6000;
constexpr int32_t kAaGeometry = 6001;
constexpr int32_t kAaBest = 6002;
constexpr int32_t kPresetStill = 6010;
constexpr int32_t kPresetAnimation = 6011;
constexpr int32_t kFramesCurrent = 6020;
constexpr int32_t kFramesPreview = 6021;
constexpr int32_t kFramesAll = 6023;
constexpr int32_t kOutputEditor = 6030;
constexpr int32_t kOutputPictureViewer = 6031;
// A size-ratio entry is this plus the output size divisor.
constexpr int32_t kSizeRatioBase = 6040;
constexpr int32_t kSizeRatio1To1 = 6041;
}  // namespace entry

// Menu items of the dialog's menu bar.
namespace menu {
constexpr int32_t kResetSettings = 5050;
constexpr int32_t kSaveSettings = 5055;
constexpr int32_t kAbout = 5100;
constexpr int32_t kHelp = 5110;
constexpr int32_t kHostCommand = kCommandCloseWindow;  // the host's own command, in the File menu
}  // namespace menu

// Render-settings keys, named after the option that drives them.
namespace key {
constexpr int32_t kRenderEngine = 5300;
constexpr int32_t kSaveImage = 7004;
constexpr int32_t kAntiAliasing = 5002;
constexpr int32_t kAaPreset = 5070;
constexpr int32_t kFrameRange = 5016;
constexpr int32_t kWidth = 5008;
constexpr int32_t kHeight = 5009;
constexpr int32_t kTextures = 5076;
constexpr int32_t kDisplacement = 5202;
constexpr int32_t kRenderAsEditor = 5021;
constexpr int32_t kTransparency = 6016;
constexpr int32_t kShadow = 6019;
constexpr int32_t kLimitShadows = 6021;
constexpr int32_t kDetail = 5064;
constexpr int32_t kBlurriness = 5052;
constexpr int32_t kHair = 5604;
constexpr int32_t kReflection = 6018;
constexpr int32_t kRefraction = 6017;
constexpr int32_t kLimitReflections = 6020;
constexpr int32_t kVolumetrics = 5069;
constexpr int32_t kPostEffects = 5401;
}  // namespace key

constexpr int32_t kStandardRenderer = 0;  // key::kRenderEngine of the host's own renderer

// --- Settings fields, gadgets and preference keys --------------------------------

// One field of KestrelSettings: a choice (entry id) or a switch.
struct Field {
    int32_t KestrelSettings::*choice = nullptr;
    bool KestrelSettings::*flag = nullptr;
};
constexpr Field Choice(int32_t KestrelSettings::*m) { return {m, nullptr}; }
constexpr Field Switch(bool KestrelSettings::*m) { return {nullptr, m}; }

using S = KestrelSettings;

// The gadgets that edit a field, in transfer order. A switch's gadget is the
// number in its field's name. Gadget 10010 has no field and is never
// transferred.
struct GadgetBinding {
    int32_t gadget;
    Field field;
};
constexpr GadgetBinding kGadgets[] = {
    {gadget::kAntiAliasing, Choice(&S::antiAliasing)},
    {gadget::kAaPreset, Choice(&S::antiAliasingPreset)},
    {gadget::kFrameRange, Choice(&S::frameRange)},
    {gadget::kOutput, Choice(&S::outputTarget)},
    {gadget::kSizeRatio, Choice(&S::sizeRatio)},
    {10005, Switch(&S::switch10005)}, {10006, Switch(&S::switch10006)}, {10007, Switch(&S::switch10007)},
    {10012, Switch(&S::switch10012)}, {10013, Switch(&S::switch10013)}, {10021, Switch(&S::switch10021)},
    {10014, Switch(&S::switch10014)}, {10016, Switch(&S::switch10016)}, {10015, Switch(&S::switch10015)},
    {10017, Switch(&S::switch10017)}, {10018, Switch(&S::switch10018)}, {10020, Switch(&S::switch10020)},
    {10022, Switch(&S::switch10022)}, {10019, Switch(&S::switch10019)}, {10023, Switch(&S::switch10023)},
    {10027, Switch(&S::switch10027)}, {10024, Switch(&S::switch10024)}, {10025, Switch(&S::switch10025)},
    {10026, Switch(&S::switch10026)}, {10028, Switch(&S::switch10028)}, {10029, Switch(&S::switch10029)},
    {10031, Switch(&S::switch10031)}, {10030, Switch(&S::switch10030)},
};

// The preference container: key, field, and the default (which is also the
// fallback for a missing key). The key order is fixed by containers stored
// in earlier runs.
struct PrefBinding {
    int32_t key;
    Field field;
    int32_t fallback;  // entry id for a choice, 0 or 1 for a switch
};
constexpr PrefBinding kPrefs[] = {
    {7000, Choice(&S::antiAliasing), entry::kAaNone},
    {7001, Choice(&S::antiAliasingPreset), entry::kPresetStill},
    {7002, Choice(&S::frameRange), entry::kFramesCurrent},
    {7003, Choice(&S::outputTarget), entry::kOutputEditor},
    {7004, Choice(&S::sizeRatio), entry::kSizeRatio1To1},
    {7005, Switch(&S::switch10005), 0},         {7006, Switch(&S::switch10006), 0},
    {7007, Switch(&S::switch10021), 0},         {7008, Switch(&S::switch10014), 0},
    {7009, Switch(&S::switch10016), 0},         {7010, Switch(&S::switch10015), 1},
    {7011, Switch(&S::switch10018), 0},         {7012, Switch(&S::switch10020), 1},
    {7013, Switch(&S::switch10022), 0},         {7014, Switch(&S::switch10019), 0},
    {7015, Switch(&S::switch10023), 1},         {7016, Switch(&S::switch10024), 0},
    {7017, Switch(&S::switch10025), 0},         {7018, Switch(&S::switch10026), 0},
    {7019, Switch(&S::switch10027), 1},         {7020, Switch(&S::switch10028), 0},
    {7021, Switch(&S::switch10030), 0},         {7022, Switch(&S::switch10029), 0},
    {7023, Switch(&S::switch10031), 0},         {7024, Switch(&S::switch10017), 0},
    {7025, Switch(&S::switch10007), 0},         {7026, Switch(&S::switch10012), 1},
    {7027, Switch(&S::switch10013), 0},
};
static_assert(std::size(kPrefs) == 28 && std::size(kGadgets) == 28, "every field is stored and shown");

// Reads one gadget into its field; a gadget the window lacks leaves its field
// alone.
void ReadBinding(const GeDialog& dialog, const GadgetBinding& g, KestrelSettings& settings) {
    int32_t value = 0;
    if (!dialog.GetInt32(g.gadget, value)) return;
    if (g.field.choice) {
        settings.*g.field.choice = value;
    } else {
        settings.*g.field.flag = value != 0;
    }
}

// --- Enabling rules ---------------------------------------------------------------

// One rule, in the order the rules run: the gadgets it governs, the gadgets
// whose fields it reads, and whether it enables, disables or leaves its
// gadgets, from the record.
struct EnablingRule {
    enum State { kDisable, kEnable, kLeave };
    std::array<int32_t, 8> gadgets;  // 0 ends the list
    std::array<int32_t, 2> reads;    // 0 ends the list
    State (*state)(const S&);
};
constexpr EnablingRule::State EnabledWhen(bool on) { return on ? EnablingRule::kEnable : EnablingRule::kDisable; }

constexpr EnablingRule kEnablingRules[] = {
    {{gadget::kAaPreset}, {gadget::kAntiAliasing},
     [](const S& s) { return EnabledWhen(s.antiAliasing != entry::kAaNone); }},
    {{gadget::kLimitReflections}, {gadget::kReflection}, [](const S& s) { return EnabledWhen(s.switch10014); }},
    {{gadget::kSaveCommand}, {gadget::kSaveImage}, [](const S& s) { return EnabledWhen(s.switch10012); }},
    // The editor saves nothing: its output size and saving are not offered.
    {{gadget::kSizeRatio, gadget::kSaveImage}, {gadget::kOutput},
     [](const S& s) { return EnabledWhen(s.outputTarget != entry::kOutputEditor); }},
    // Nor is the save command; elsewhere it comes back only while saving is
    // on, and otherwise keeps what the rule on saving gave it.
    {{gadget::kSaveCommand}, {gadget::kOutput, gadget::kSaveImage},
     [](const S& s) {
         if (s.outputTarget == entry::kOutputEditor) return EnablingRule::kDisable;
         return s.switch10012 ? EnablingRule::kEnable : EnablingRule::kLeave;
     }},
    {{gadget::kLimitShadows}, {gadget::kShadow}, [](const S& s) { return EnabledWhen(s.switch10015); }},
    {{gadget::kPeGi, gadget::kPeAo, gadget::kPeCaustics, gadget::kPeDof, gadget::kPeLens, gadget::kPeSketch,
      gadget::kPeMotionBlur, gadget::kPeCel},
     {gadget::kPostEffects},
     [](const S& s) { return EnabledWhen(s.switch10023); }},
};

// The gadgets whose change runs the rules again: every gadget a rule reads.
struct GadgetSet {
    std::array<int32_t, std::size(kEnablingRules) * 2> ids{};
    std::size_t size = 0;
    constexpr bool Has(int32_t id) const {
        for (std::size_t i = 0; i < size; ++i)
            if (ids[i] == id) return true;
        return false;
    }
};
constexpr GadgetSet kRuleGadgets = [] {
    GadgetSet set;
    for (const EnablingRule& rule : kEnablingRules)
        for (int32_t id : rule.reads)
            if (id != 0 && !set.Has(id)) set.ids[set.size++] = id;
    return set;
}();
static_assert(kRuleGadgets.size == 6, "the rules read six fields");

// --- Choice entries and menus --------------------------------------------------------

struct ChoiceEntry {
    int32_t id;
    const char* label;
};
struct ChoiceGadget {
    int32_t gadget;
    std::initializer_list<ChoiceEntry> entries;
};
// In the order the layout fills them.
const ChoiceGadget kChoices[] = {
    {gadget::kAntiAliasing, {{entry::kAaNone, "None"}, {entry::kAaGeometry, "Geometry"}, {entry::kAaBest, "Best"}}},
    {gadget::kAaPreset, {{entry::kPresetStill, "Still"}, {entry::kPresetAnimation, "Animation"}}},
    {gadget::kFrameRange,
     {{entry::kFramesCurrent, "Current frame"}, {entry::kFramesPreview, "Preview range"}, {entry::kFramesAll, "All"}}},
    {gadget::kOutput, {{entry::kOutputEditor, "Editor"}, {entry::kOutputPictureViewer, "Picture Viewer"}}},
    {gadget::kSizeRatio,
     {{entry::kSizeRatio1To1, "1:1"}, {6042, "1:2"}, {6043, "1:3"}, {6044, "1:4"}, {6048, "1:8"}, {6056, "1:16"}}},
    {gadget::kFilter, {{6070, "Low - no filter"}, {6073, "Low"}, {6075, "No change"}}},
};

struct MenuStep {
    enum Op { kBegin, kItem, kSeparator, kHostCommand, kEnd } op;
    int32_t id;
    const char* label;
};
constexpr MenuStep kMenus[] = {
    {MenuStep::kBegin, 0, "File"},
    {MenuStep::kItem, menu::kSaveSettings, "Save Settings"},
    {MenuStep::kItem, menu::kResetSettings, "Reset settings"},
    {MenuStep::kSeparator, 0, nullptr},
    {MenuStep::kHostCommand, menu::kHostCommand, nullptr},
    {MenuStep::kEnd, 0, nullptr},
    {MenuStep::kBegin, 0, "Help"},
    {MenuStep::kItem, menu::kAbout, "About Kestrel..."},
    {MenuStep::kItem, menu::kHelp, "Show Help File (.PDF)..."},
    {MenuStep::kEnd, 0, nullptr},
};

// The version is the build's (the project's one version).
constexpr std::string_view kAboutText =
    "Kestrel v" KESTREL_VERSION " for Cinema 4D R2025\n"
    "Written by Corvane Software. All rights reserved.\n"
    "The latest version is on the Kestrel page of the Corvane Software website.";

// --- Override render -----------------------------------------------------------------

constexpr std::string_view kNotStandardRenderer =
    "Kestrel only works with the standard renderer in Cinema 4D.\n"
    "The current render engine is not the standard renderer; please change the engine and try again";
// When the host fails the run: a copy of the render settings could not be
// made, the overrides could not be pushed, or the kept copy not put back.
// The first two stop the run before the render; each goes to the console
// and, since whoever pressed Render waits for a picture, into a message box.
constexpr std::string_view kCouldNotCopy = "Kestrel: could not copy the render settings; nothing was rendered.";
constexpr std::string_view kCouldNotApply =
    "Kestrel: could not apply the overrides to the render settings; nothing was rendered.";
constexpr std::string_view kCouldNotRestore =
    "Kestrel: the render settings could not be restored after the render.\n"
    "They may still hold the overrides of that render; please check them before you save the scene.";
// Follows the reason a run stopped when the kept copy did not go back either.
constexpr std::string_view kNotRestoredEither =
    "\nThe render settings could not be put back as they were either; they may hold changes Kestrel made for the "
    "render. Please check them before you save the scene.";

// Two texts as one, made by the compiler (and ended by a NUL, as literals
// are): a message box shown while the scene is put back must not allocate.
template <const std::string_view& First, const std::string_view& Second>
struct Joined {
    static constexpr std::array<char, First.size() + Second.size() + 1> kChars = [] {
        std::array<char, First.size() + Second.size() + 1> chars{};
        std::size_t n = 0;
        for (char c : First) chars[n++] = c;
        for (char c : Second) chars[n++] = c;
        return chars;
    }();
    static constexpr std::string_view kText{kChars.data(), kChars.size() - 1};
};

// Why a run stopped before the render: what the console line and the box
// say, and what the box says when the kept copy did not go back either.
struct StopReason {
    std::string_view text;
    std::string_view textNotRestored;
};
constexpr StopReason kStopCopy{kCouldNotCopy, Joined<kCouldNotCopy, kNotRestoredEither>::kText};
constexpr StopReason kStopApply{kCouldNotApply, Joined<kCouldNotApply, kNotRestoredEither>::kText};

// The host's values for the keys the choices drive.
int32_t AntiAliasingValue(const S& s) {
    return s.antiAliasing == entry::kAaNone ? 0 : (s.antiAliasing == entry::kAaGeometry ? 1 : 2);
}
int32_t PresetValue(const S& s) { return s.antiAliasingPreset == entry::kPresetStill ? 0 : 1; }
int32_t FrameRangeValue(const S& s) {
    return s.frameRange == entry::kFramesCurrent ? 1 : (s.frameRange == entry::kFramesPreview ? 3 : 2);
}

// One step of ApplyRenderOverrides: when it applies, and what it writes.
struct OverrideStep {
    bool (*applies)(const S&);
    enum Action { kWriteBool, kWriteInt, kDivideSize, kNodeCommand } action;
    std::array<int32_t, 3> keys;  // 0 ends the list
    bool boolValue;
    int32_t (*intValue)(const S&);
};
// The first steps come first: the node command replaces the whole working
// copy, and every later step writes on top of it.
const OverrideStep kOverrideSteps[] = {
    {[](const S& s) { return !s.switch10012; }, OverrideStep::kWriteBool, {key::kSaveImage}, false, nullptr},
    {[](const S& s) { return s.switch10012 && s.switch10013; }, OverrideStep::kNodeCommand, {}, false, nullptr},
    {[](const S& s) { return s.switch10012 && !s.switch10013; }, OverrideStep::kWriteBool, {key::kSaveImage}, true,
     nullptr},
    {[](const S&) { return true; }, OverrideStep::kWriteInt, {key::kAntiAliasing}, false, AntiAliasingValue},
    {[](const S&) { return true; }, OverrideStep::kWriteInt, {key::kAaPreset}, false, PresetValue},
    {[](const S& s) {
         return s.frameRange == entry::kFramesCurrent || s.frameRange == entry::kFramesPreview ||
                s.frameRange == entry::kFramesAll;
     },
     OverrideStep::kWriteInt, {key::kFrameRange}, false, FrameRangeValue},
    {[](const S& s) { return s.outputTarget == entry::kOutputPictureViewer && s.sizeRatio > entry::kSizeRatioBase; },
     OverrideStep::kDivideSize, {key::kWidth, key::kHeight}, false, nullptr},
    {[](const S& s) { return !s.switch10006; }, OverrideStep::kWriteBool, {key::kTextures}, false, nullptr},
    {[](const S& s) { return !s.switch10005; }, OverrideStep::kWriteBool, {key::kDisplacement}, false, nullptr},
    {[](const S& s) { return s.switch10007; }, OverrideStep::kWriteBool, {key::kRenderAsEditor}, true, nullptr},
    {[](const S& s) { return !s.switch10021; }, OverrideStep::kWriteBool, {key::kTransparency}, false, nullptr},
    {[](const S& s) { return !s.switch10015; }, OverrideStep::kWriteBool, {key::kShadow}, false, nullptr},
    {[](const S& s) { return s.switch10015 && s.switch10017; }, OverrideStep::kWriteBool, {key::kLimitShadows}, true,
     nullptr},
    {[](const S& s) { return !s.switch10020; }, OverrideStep::kWriteBool, {key::kDetail}, false, nullptr},
    {[](const S& s) { return !s.switch10022; }, OverrideStep::kWriteBool, {key::kBlurriness}, false, nullptr},
    {[](const S& s) { return !s.switch10019; }, OverrideStep::kWriteBool, {key::kHair}, false, nullptr},
    {[](const S& s) { return !s.switch10014; }, OverrideStep::kWriteBool,
     {key::kReflection, key::kRefraction, key::kLimitReflections}, false, nullptr},
    {[](const S& s) { return s.switch10014 && s.switch10016; }, OverrideStep::kWriteBool, {key::kLimitReflections},
     true, nullptr},
    {[](const S& s) { return !s.switch10018; }, OverrideStep::kWriteBool, {key::kVolumetrics}, false, nullptr},
    {[](const S& s) { return !s.switch10023; }, OverrideStep::kWriteBool, {key::kPostEffects}, false, nullptr},
};

}  // namespace

namespace {

// The post-effect groups, in the order suppression handles them: while a
// group's switch is off, its post-effects are switched off for the render.
// Read in this order, the types are also the order restore takes them.
struct PostEffectGroup {
    bool KestrelSettings::*keep;
    std::array<int32_t, 3> types;  // 0 ends the list
};
constexpr PostEffectGroup kPostEffectGroups[] = {
    {&S::switch10027, {1021096}},
    {&S::switch10024, {300001045}},
    {&S::switch10025, {1000970}},
    {&S::switch10026, {1001400}},
    {&S::switch10028, {1001401, 1001402, 1001007}},
    {&S::switch10029, {1017325}},
    {&S::switch10031, {1001010, 1002008}},
    {&S::switch10030, {1001049}},
};

}  // namespace

// The bookkeeping flag of each post-effect type a group holds.
struct PostEffectFlags {
    // Null for any other type. A switch, which compilers turn into a few
    // compares: FindPostEffect asks it of every node it passes.
    static constexpr bool KestrelDialog::*Of(int32_t type) {
        switch (type) {
            case 1021096: return &KestrelDialog::suppressed1021096;
            case 300001045: return &KestrelDialog::suppressed300001045;
            case 1000970: return &KestrelDialog::suppressed1000970;
            case 1001400: return &KestrelDialog::suppressed1001400;
            case 1001401: return &KestrelDialog::suppressed1001401;
            case 1001402: return &KestrelDialog::suppressed1001402;
            case 1001007: return &KestrelDialog::suppressed1001007;
            case 1017325: return &KestrelDialog::suppressed1017325;
            case 1001010: return &KestrelDialog::suppressed1001010;
            case 1002008: return &KestrelDialog::suppressed1002008;
            case 1001049: return &KestrelDialog::suppressed1001049;
            default: return nullptr;
        }
    }
};

namespace {

struct SuppressibleType {
    int32_t type;
    bool KestrelDialog::*flag;
    bool KestrelSettings::*keep;  // its group's switch
};
constexpr std::size_t kSuppressibleCount = 11;
// Every type of the groups with its flag and its group's switch, in group
// order; the compiler checks that each has a flag of its own.
constexpr std::array<SuppressibleType, kSuppressibleCount> kSuppressible = [] {
    std::array<SuppressibleType, kSuppressibleCount> types{};
    std::size_t count = 0;
    for (const PostEffectGroup& group : kPostEffectGroups)
        for (const int32_t type : group.types)
            if (type != 0) types[count++] = {type, PostEffectFlags::Of(type), group.keep};
    return types;
}();
static_assert([] {
    for (std::size_t i = 0; i < kSuppressibleCount; ++i) {
        if (kSuppressible[i].flag == nullptr) return false;
        for (std::size_t j = 0; j < i; ++j)
            if (kSuppressible[j].flag == kSuppressible[i].flag) return false;
    }
    return true;
}());

// The low six bits of each of those types, as a set: a type whose low bits
// are not in it is none of them, and most types are passed over on that
// one test, before the switch.
constexpr uint64_t kSuppressibleLowBits = [] {
    uint64_t bits = 0;
    for (const SuppressibleType& t : kSuppressible) bits |= uint64_t{1} << (static_cast<uint32_t>(t.type) & 63);
    return bits;
}();

}  // namespace

// The types one walk of the post-effect list looks for, in the order asked,
// each with the first post-effect of that type in list order, once found.
struct KestrelDialog::PostEffectSearch {
    struct Entry {
        SuppressibleType type;
        NodeRef node;
    };
    std::array<Entry, kSuppressibleCount> entries;
    std::size_t asked = 0;
    std::size_t open = 0;  // asked and not found yet

    void Ask(const SuppressibleType& type) {
        entries[asked++] = {type, NodeRef()};
        ++open;
    }
    // A post-effect of type, met in list order: the answer for that type
    // unless an earlier one was.
    void Offer(int32_t type, NodeRef node) {
        for (std::size_t i = 0; i < asked; ++i) {
            if (entries[i].type.type != type || entries[i].node) continue;
            entries[i].node = node;
            --open;
            return;
        }
    }
    std::span<const Entry> Found() const { return {entries.data(), asked}; }
};

// --- KestrelDialog: settings ---------------------------------------------------------

KestrelDialog::KestrelDialog() {
    if (!LoadSettings()) SetDefaultSettings();
}

void KestrelDialog::SetDefaultSettings() {
    for (const PrefBinding& p : kPrefs) {
        if (p.field.choice) {
            settings.*p.field.choice = p.fallback;
        } else {
            settings.*p.field.flag = p.fallback != 0;
        }
    }
}

bool KestrelDialog::LoadSettings() {
    const ContainerView prefs = HostServices::PreferenceContainer(kKestrelPluginId);
    if (!prefs) {
        HostServices::Console("Failed to load the Kestrel settings.");
        return false;
    }
    for (const PrefBinding& p : kPrefs) {
        if (p.field.choice) {
            settings.*p.field.choice = prefs.GetInt32(p.key, p.fallback);
        } else {
            settings.*p.field.flag = prefs.GetBool(p.key, p.fallback != 0);
        }
    }
    return true;
}

bool KestrelDialog::SaveSettings() {
    Container prefs = Container::Create();
    bool stored = false;
    if (prefs) {
        for (const PrefBinding& p : kPrefs) {
            if (p.field.choice) {
                prefs.SetInt32(p.key, settings.*p.field.choice);
            } else {
                prefs.SetBool(p.key, settings.*p.field.flag);
            }
        }
        stored = HostServices::StorePreferences(kKestrelPluginId, prefs, 0);
    }
    if (!stored) HostServices::MessageBox("Kestrel: failed to save the plugin preferences correctly.",
                                          kMessageBoxExclamation);
    return stored;
}

void KestrelDialog::ReadGadget(int32_t gadget) {
    for (const GadgetBinding& g : kGadgets) {
        if (g.gadget == gadget) return ReadBinding(*this, g, settings);
    }
}

void KestrelDialog::GadgetsToSettings() {
    for (const GadgetBinding& g : kGadgets) ReadBinding(*this, g, settings);
}

void KestrelDialog::SettingsToGadgets() {
    for (const GadgetBinding& g : kGadgets) {
        if (g.field.choice) {
            SetInt32(g.gadget, settings.*g.field.choice);
        } else {
            SetBool(g.gadget, settings.*g.field.flag);
        }
    }
}

void KestrelDialog::ApplyEnablingRules() {
    for (const EnablingRule& rule : kEnablingRules) {
        const EnablingRule::State state = rule.state(settings);
        if (state == EnablingRule::kLeave) continue;
        for (int32_t id : rule.gadgets) {
            if (id == 0) break;
            Enable(id, state == EnablingRule::kEnable);
        }
    }
}

// --- KestrelDialog: window callbacks -------------------------------------------------

bool KestrelDialog::CreateLayout() {
    GeDialog::CreateLayout();
    const Filename folder = HostServices::LibraryFolder();
    ResourceSet resource = ResourceSet::Open(folder);
    HostServices::Console(folder.Text());
    const bool loaded = LoadDialogResource(kDialogResource, resource, 0);

    for (const ChoiceGadget& c : kChoices) {
        ChoiceClear(c.gadget);
        for (const ChoiceEntry& e : c.entries) ChoiceAdd(c.gadget, e.id, e.label);
    }

    MenuClear();
    for (const MenuStep& m : kMenus) {
        switch (m.op) {
            case MenuStep::kBegin: MenuBegin(m.label); break;
            case MenuStep::kItem: MenuItem(m.id, m.label); break;
            case MenuStep::kSeparator: MenuSeparator(); break;
            case MenuStep::kHostCommand: MenuCommand(m.id); break;
            case MenuStep::kEnd: MenuEnd(); break;
        }
    }
    MenuFinish();

    if (!loaded) HostServices::Console("Kestrel: could not load the resource file.");
    resource.Reset();
    return loaded;
}

bool KestrelDialog::InitValues() {
    GeDialog::InitValues();
    SettingsToGadgets();
    ApplyEnablingRules();
    return true;
}

bool KestrelDialog::AskClose() { return false; }

bool KestrelDialog::Command(int32_t id, const ContainerView& /*msg*/) {
    const DocumentRef document = HostServices::ActiveDocument();
    if (!document) return false;
    switch (id) {
        case menu::kResetSettings:
            if (!LoadSettings()) SetDefaultSettings();
            SettingsToGadgets();
            ApplyEnablingRules();
            return true;
        case menu::kSaveSettings:
            GadgetsToSettings();
            SaveSettings();
            return true;
        case menu::kAbout:
            ShowAbout();
            return true;
        case menu::kHelp:
            ShowHelp();
            return true;
        case gadget::kRender:
            GadgetsToSettings();
            RunOverrideRender(document);
            return true;
        case gadget::kClose:
            Close();
            return true;
        default:
            break;
    }
    ReadGadget(id);
    if (kRuleGadgets.Has(id)) ApplyEnablingRules();
    return true;
}

void KestrelDialog::ShowAbout() { HostServices::MessageBox(kAboutText, kMessageBoxExclamation); }

void KestrelDialog::ShowHelp() { HostServices::OpenFile(HostServices::LibraryFolder() + "Kestrel.pdf"); }

// --- KestrelDialog: override render --------------------------------------------------

struct KestrelDialog::RunOutcome {
    const StopReason* stopped = nullptr;  // why it stopped before the render
    bool rendered = false;
    bool restored = false;
};

bool KestrelDialog::RunOverrideRender(DocumentRef document) {
    Container kept = Container::Create();
    Container working = Container::Create();
    const NodeRef renderSettings = HostServices::ActiveRenderSettings(document);
    if (!renderSettings) return false;  // nothing has been changed
    // Without both copies there is nothing to render from or to put back:
    // stop before anything in the scene is touched.
    if (!kept.CopyFrom(renderSettings.Data()) || !working.CopyFrom(renderSettings.Data())) {
        HostServices::Console(kCouldNotCopy);
        HostServices::MessageBox(kCouldNotCopy, kMessageBoxExclamation);
        return false;
    }

    if (kept.GetInt32(key::kRenderEngine, kStandardRenderer) != kStandardRenderer) {
        HostServices::MessageBox(kNotStandardRenderer, kMessageBoxExclamation);
        return false;
    }

    // From the first change on, the scene is put back on every way out, and
    // then the user hears in one message box what went wrong, if anything.
    // The flags are cleared first, so an early way out restores nothing an
    // earlier run switched off.
    ClearSuppressedFlags();
    RunOutcome outcome;
    {
        struct Restore {
            KestrelDialog& dialog;
            const NodeRef& node;
            const Container& kept;
            RunOutcome& outcome;
            ~Restore() {
                dialog.RestorePostEffects(node);
                outcome.restored = dialog.RestoreRenderSettings(node, kept);
                TellOutcome(outcome);
            }
        } restore{*this, renderSettings, kept, outcome};
        RenderWithOverrides(document, renderSettings, working, outcome);
    }
    // True only when the render was started and everything was put back.
    return outcome.rendered && outcome.restored;
}

void KestrelDialog::RenderWithOverrides(DocumentRef document, NodeRef renderSettings, ContainerView working,
                                        RunOutcome& outcome) {
    if (!ApplyRenderOverrides(settings, document, renderSettings, working)) {
        HostServices::Console(kCouldNotCopy);
        outcome.stopped = &kStopCopy;
        return;
    }
    SuppressPostEffects(settings, renderSettings);
    if (!renderSettings.SetData(working, kSetDataReplace)) {
        HostServices::Console(kCouldNotApply);
        outcome.stopped = &kStopApply;
        return;
    }
    renderSettings.Message(kNodeMessageChanged, nullptr);
    HostServices::EventRequest(kEventNone);
    HostServices::HostCommand(
        settings.outputTarget == entry::kOutputEditor ? kCommandRenderView : kCommandRenderToPictureViewer, 0);
    outcome.rendered = true;
}

// One message box at most: why the run stopped, and whether the render
// settings may not be as they were.
void KestrelDialog::TellOutcome(const RunOutcome& outcome) {
    if (outcome.stopped == nullptr) {
        if (!outcome.restored) HostServices::MessageBox(kCouldNotRestore, kMessageBoxExclamation);
    } else {
        HostServices::MessageBox(outcome.restored ? outcome.stopped->text : outcome.stopped->textNotRestored,
                                 kMessageBoxExclamation);
    }
}

// The kept copy goes back, once more if the host refuses it; true when it
// went back and the node was told.
bool KestrelDialog::RestoreRenderSettings(NodeRef renderSettings, const ContainerView& kept) {
    if (!renderSettings.SetData(kept, kSetDataReplace) && !renderSettings.SetData(kept, kSetDataReplace))
        return false;
    renderSettings.Message(kNodeMessageChanged, nullptr);
    return true;
}

bool KestrelDialog::ApplyRenderOverrides(const KestrelSettings& s, DocumentRef document, NodeRef renderSettings,
                                         ContainerView working) {
    for (const OverrideStep& step : kOverrideSteps) {
        if (!step.applies(s)) continue;
        switch (step.action) {
            case OverrideStep::kWriteBool:
                for (int32_t key : step.keys)
                    if (key != 0) working.SetBool(key, step.boolValue);
                break;
            case OverrideStep::kWriteInt:
                working.SetInt32(step.keys[0], step.intValue(s));
                break;
            case OverrideStep::kDivideSize: {
                const double width = working.GetFloat(key::kWidth, 0.0);
                const double height = working.GetFloat(key::kHeight, 0.0);
                const double divisor = static_cast<double>(s.sizeRatio - entry::kSizeRatioBase);
                working.SetFloat(key::kWidth, width / divisor);
                working.SetFloat(key::kHeight, height / divisor);
                break;
            }
            case OverrideStep::kNodeCommand:
                if (!SendNodeCommand(document, renderSettings, working)) return false;
                break;
        }
    }
    return true;
}

// The node command stands in for key::kSaveImage when both of its switches
// are on; the working copy is then taken afresh from the node.
bool KestrelDialog::SendNodeCommand(DocumentRef document, NodeRef renderSettings, ContainerView working) {
    {
        Container command = Container::Create(kCommandContainerId);
        command.SetInt32(kCommandKeyElement, kCommandElement);
        command.SetInt32(kCommandKeyValue, 1);
        const DescId parameter =
            DescId::Create(kCommandParameterLevel, kCommandParameterDataType, renderSettings.Type());
        renderSettings.SendParameterCommand(parameter, command, document);
        // Freed in reverse: the identifier, then the command container.
    }
    return working.CopyFrom(renderSettings.Data());
}

// One walk from the head of the list answers every type asked for and stops
// once each has its answer. Only types with a bookkeeping flag can be asked
// for, so any other is passed over as soon as it is known to be none of them.
void KestrelDialog::FindPostEffect(NodeRef renderSettings, PostEffectSearch& search) {
    if (search.open == 0) return;
    for (NodeRef node = renderSettings.FirstPostEffect(); node; node = node.Next()) {
        const int32_t type = node.Type();
        if ((kSuppressibleLowBits >> (static_cast<uint32_t>(type) & 63) & 1) == 0) continue;
        if (PostEffectFlags::Of(type) == nullptr) continue;
        search.Offer(type, node);
        if (search.open == 0) return;
    }
}

void KestrelDialog::ClearSuppressedFlags() {
    for (const SuppressibleType& t : kSuppressible) this->*t.flag = false;
}

void KestrelDialog::SuppressPostEffects(const KestrelSettings& s, NodeRef renderSettings) {
    ClearSuppressedFlags();
    if (!s.switch10023) return;
    PostEffectSearch search;
    for (const SuppressibleType& t : kSuppressible)
        if (!(s.*t.keep)) search.Ask(t);
    FindPostEffect(renderSettings, search);
    for (const auto& [type, node] : search.Found()) {
        if (!node || (node.Bits() & kPostEffectOff) != 0) continue;  // absent, or already off
        this->*type.flag = true;
        node.SetBits(node.Bits() | kPostEffectOff);
    }
}

void KestrelDialog::RestorePostEffects(NodeRef renderSettings) {
    PostEffectSearch search;
    for (const SuppressibleType& t : kSuppressible)
        if (this->*t.flag) search.Ask(t);
    FindPostEffect(renderSettings, search);
    for (const auto& [type, node] : search.Found()) {
        // Switch it on, whatever happened to it during the render: a flip
        // would switch off an effect that something turned on.
        if (node) node.SetBits(node.Bits() & ~kPostEffectOff);
    }
}

// --- KestrelCommand and registration -------------------------------------------------

bool KestrelCommand::Execute(DocumentRef /*document*/, void* /*parent_manager*/) {
    if (!dialog.HasHostDialog()) return false;
    dialog.Bind(kKestrelPluginId, 0);
    return dialog.Open(kDialogAsync, -1, -1, 0, 0);
}

int32_t KestrelCommand::GetState(DocumentRef /*document*/) { return kCommandEnabled; }

bool KestrelCommand::RestoreLayout(void* layout_data) {
    dialog.Bind(kKestrelPluginId, 0);
    return dialog.RestoreFromLayout(layout_data);
}

bool RegisterKestrel() {
    const String name = PluginResource::LoadString(kStringName);
    const String help = PluginResource::LoadString(kStringHelp);

    KestrelCommand* command = HostServices::New<KestrelCommand>();

    Bitmap icon = Bitmap::Create();
    if (icon.Load(HostServices::LibraryFolder() + "res" + "kestrel.tif", -1, 0) == kImageLoaded) {
        icon.SetProperty(kBitmapPropertyScale, 1.0);
    } else {
        icon.Reset();
    }

    if (command == nullptr) return false;
    return HostServices::RegisterCommand(kKestrelPluginId, name, 0, icon ? &icon : nullptr, help, command);
}

}  // namespace kestrel
