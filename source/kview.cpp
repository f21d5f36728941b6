// Kestrel's command, its registration, the options dialog with its
// settings, and the override render. Every mapping the dialog and the run
// rely on is one table below, walked by the code that needs it.
#include "kview.h"

#include "kestrel_sdk/host_services.h"

#include <array>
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
constexpr int32_t kDisplacement = 10005;
constexpr int32_t kTextures = 10006;
constexpr int32_t kRenderAsEditor = 10007;
constexpr int32_t kAntiAliasing = 10008;
constexpr int32_t kAaPreset = 10009;
constexpr int32_t kFilter = 10010;
constexpr int32_t kSaveImage = 10012;
constexpr int32_t kSaveCommand = 10013;
constexpr int32_t kReflection = 10014;
constexpr int32_t kShadow = 10015;
constexpr int32_t kLimitReflections = 10016;
constexpr int32_t kLimitShadows = 10017;
constexpr int32_t kVolumetrics = 10018;
constexpr int32_t kHair = 10019;
constexpr int32_t kDetail = 10020;
constexpr int32_t kTransparency = 10021;
constexpr int32_t kBlurriness = 10022;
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

// --- Options: one row each -----------------------------------------------------------

using S = KestrelSettings;

// One field of KestrelSettings: a choice (entry id) or a switch.
struct Field {
    int32_t KestrelSettings::*choice = nullptr;
    bool KestrelSettings::*flag = nullptr;
};

struct ChoiceEntry {
    int32_t id;
    const char* label;
};

// What an option has the render see: the render-settings keys it writes
// into the working copy, and when.
struct Override {
    enum Kind {
        kNone,        // writes no key of its own
        kOffWrites,   // off: `value` under each key
        kOnWrites,    // on, and its gate on if it has one: `value` under each key
        kChoice,      // the value its entry maps to; an unmapped entry writes `otherwise`, if it has one
        kDivideSize,  // while the gate holds gateEntry: the size divided by the entry's divisor
        kSaveImage,   // off: false; on: the node command while the gate is on, else true
    };
    static constexpr int32_t kNoValue = -1;
    Kind kind = kNone;
    std::array<int32_t, 3> keys{};  // in the order written; 0 ends the list
    bool value = false;
    bool KestrelSettings::*gate = nullptr;
    std::array<std::array<int32_t, 2>, 3> values{};  // entry, value; entry 0 ends the list
    int32_t otherwise = kNoValue;
    int32_t KestrelSettings::*gateChoice = nullptr;  // kDivideSize: the choice it reads, and its entry
    int32_t gateEntry = 0;
};
// Most switches only force something off; a few force it on.
constexpr Override OffWrites(std::array<int32_t, 3> keys, bool value = false) {
    return {Override::kOffWrites, keys, value};
}
constexpr Override OnWrites(std::array<int32_t, 3> keys, bool S::*gate = nullptr) {
    return {Override::kOnWrites, keys, true, gate};
}
constexpr Override ChoiceWrites(int32_t key, std::array<std::array<int32_t, 2>, 3> values,
                                int32_t otherwise = Override::kNoValue) {
    return {Override::kChoice, {key}, false, nullptr, values, otherwise};
}
constexpr Override DividesSize(std::array<int32_t, 3> keys, int32_t S::*gateChoice, int32_t gateEntry) {
    return {Override::kDivideSize, keys, false, nullptr, {}, Override::kNoValue, gateChoice, gateEntry};
}

// An option: its gadget, its field, its preference key, its default (which
// is also the fallback for a missing key), a choice's entries in the order
// the layout adds them, and what it has the render see. The rows are in
// transfer order; a gadget without a field (10010) is shown and never
// transferred, stored or read.
struct Option {
    int32_t gadget;
    Field field;
    int32_t prefKey;   // 0: not stored
    int32_t fallback;  // entry id for a choice, 0 or 1 for a switch
    std::array<ChoiceEntry, 6> entries{};  // id 0 ends the list
    Override render{};
};
constexpr int32_t kOff = 0;
constexpr int32_t kOn = 1;
constexpr Option ChoiceOption(int32_t gadget, int32_t S::*field, int32_t prefKey, int32_t fallback,
                              std::array<ChoiceEntry, 6> entries, Override render = {}) {
    return {gadget, {field, nullptr}, prefKey, fallback, entries, render};
}
constexpr Option SwitchOption(int32_t gadget, bool S::*field, int32_t prefKey, int32_t fallback,
                              Override render = {}) {
    return {gadget, {nullptr, field}, prefKey, fallback, {}, render};
}

constexpr Option kOptions[] = {
    ChoiceOption(gadget::kAntiAliasing, &S::antiAliasing, 7000, entry::kAaNone,
                 {{{entry::kAaNone, "None"}, {entry::kAaGeometry, "Geometry"}, {entry::kAaBest, "Best"}}},
                 ChoiceWrites(key::kAntiAliasing, {{{entry::kAaNone, 0}, {entry::kAaGeometry, 1}}}, 2)),
    ChoiceOption(gadget::kAaPreset, &S::antiAliasingPreset, 7001, entry::kPresetStill,
                 {{{entry::kPresetStill, "Still"}, {entry::kPresetAnimation, "Animation"}}},
                 ChoiceWrites(key::kAaPreset, {{{entry::kPresetStill, 0}}}, 1)),
    // An unlisted frame range leaves the scene's.
    ChoiceOption(gadget::kFrameRange, &S::frameRange, 7002, entry::kFramesCurrent,
                 {{{entry::kFramesCurrent, "Current frame"}, {entry::kFramesPreview, "Preview range"},
                   {entry::kFramesAll, "All"}}},
                 ChoiceWrites(key::kFrameRange,
                              {{{entry::kFramesCurrent, 1}, {entry::kFramesPreview, 3}, {entry::kFramesAll, 2}}})),
    // Chooses the render command (RenderWithOverrides).
    ChoiceOption(gadget::kOutput, &S::outputTarget, 7003, entry::kOutputEditor,
                 {{{entry::kOutputEditor, "Editor"}, {entry::kOutputPictureViewer, "Picture Viewer"}}}),
    // The Picture Viewer's output size.
    ChoiceOption(gadget::kSizeRatio, &S::sizeRatio, 7004, entry::kSizeRatio1To1,
                 {{{entry::kSizeRatio1To1, "1:1"}, {6042, "1:2"}, {6043, "1:3"}, {6044, "1:4"}, {6048, "1:8"},
                   {6056, "1:16"}}},
                 DividesSize({key::kWidth, key::kHeight}, &S::outputTarget, entry::kOutputPictureViewer)),
    {gadget::kFilter, {}, 0, 0, {{{6070, "Low - no filter"}, {6073, "Low"}, {6075, "No change"}}}},
    SwitchOption(gadget::kDisplacement, &S::switch10005, 7005, kOff, OffWrites({key::kDisplacement})),
    SwitchOption(gadget::kTextures, &S::switch10006, 7006, kOff, OffWrites({key::kTextures})),
    SwitchOption(gadget::kRenderAsEditor, &S::switch10007, 7025, kOff, OnWrites({key::kRenderAsEditor})),
    SwitchOption(gadget::kSaveImage, &S::switch10012, 7026, kOn,
                 {Override::kSaveImage, {key::kSaveImage}, false, &S::switch10013}),
    SwitchOption(gadget::kSaveCommand, &S::switch10013, 7027, kOff),  // chooses the node command for 10012
    SwitchOption(gadget::kTransparency, &S::switch10021, 7007, kOff, OffWrites({key::kTransparency})),
    SwitchOption(gadget::kReflection, &S::switch10014, 7008, kOff,
                 OffWrites({key::kReflection, key::kRefraction, key::kLimitReflections})),
    SwitchOption(gadget::kLimitReflections, &S::switch10016, 7009, kOff, OnWrites({key::kLimitReflections}, &S::switch10014)),
    SwitchOption(gadget::kShadow, &S::switch10015, 7010, kOn, OffWrites({key::kShadow})),
    SwitchOption(gadget::kLimitShadows, &S::switch10017, 7024, kOff, OnWrites({key::kLimitShadows}, &S::switch10015)),
    SwitchOption(gadget::kVolumetrics, &S::switch10018, 7011, kOff, OffWrites({key::kVolumetrics})),
    SwitchOption(gadget::kDetail, &S::switch10020, 7012, kOn, OffWrites({key::kDetail})),
    SwitchOption(gadget::kBlurriness, &S::switch10022, 7013, kOff, OffWrites({key::kBlurriness})),
    SwitchOption(gadget::kHair, &S::switch10019, 7014, kOff, OffWrites({key::kHair})),
    // Also the gate of every post-effect group (kPostEffects).
    SwitchOption(gadget::kPostEffects, &S::switch10023, 7015, kOn, OffWrites({key::kPostEffects})),
    // The post-effect groups' switches; their types are in kPostEffects.
    SwitchOption(gadget::kPeGi, &S::switch10027, 7019, kOn),
    SwitchOption(gadget::kPeAo, &S::switch10024, 7016, kOff),
    SwitchOption(gadget::kPeCaustics, &S::switch10025, 7017, kOff),
    SwitchOption(gadget::kPeDof, &S::switch10026, 7018, kOff),
    SwitchOption(gadget::kPeLens, &S::switch10028, 7020, kOff),
    SwitchOption(gadget::kPeSketch, &S::switch10029, 7022, kOff),
    SwitchOption(gadget::kPeMotionBlur, &S::switch10031, 7023, kOff),
    SwitchOption(gadget::kPeCel, &S::switch10030, 7021, kOff),
};

constexpr std::size_t kOptionCount = std::size(kOptions);

// Rows taken in another order than the table's.
template <std::size_t N>
struct OptionOrder {
    std::array<std::size_t, N> rows{};
    std::size_t size = 0;
    constexpr auto begin() const { return rows.begin(); }
    constexpr auto end() const { return rows.begin() + size; }
};

// The stored options in key order, the order of containers stored in
// earlier runs.
constexpr OptionOrder<kOptionCount> kPrefOrder = []() consteval {
    OptionOrder<kOptionCount> order;
    for (std::size_t i = 0; i < kOptionCount; ++i) {
        if (kOptions[i].prefKey == 0) continue;
        std::size_t at = order.size++;
        for (; at > 0 && kOptions[order.rows[at - 1]].prefKey > kOptions[i].prefKey; --at)
            order.rows[at] = order.rows[at - 1];
        order.rows[at] = i;
    }
    return order;
}();

// The order in which the options write the working copy: the save setting
// first, since its node command replaces the whole copy and every later
// value lands on top of it. Each option that writes a key is in it once.
constexpr int32_t kOverrideGadgets[] = {
    gadget::kSaveImage, gadget::kAntiAliasing, gadget::kAaPreset, gadget::kFrameRange, gadget::kSizeRatio,
    gadget::kTextures, gadget::kDisplacement, gadget::kRenderAsEditor, gadget::kTransparency, gadget::kShadow,
    gadget::kLimitShadows, gadget::kDetail, gadget::kBlurriness, gadget::kHair, gadget::kReflection,
    gadget::kLimitReflections, gadget::kVolumetrics, gadget::kPostEffects};

// The first gadget that breaks the write order: one it names twice or that
// has no row, or one whose row writes a key and that it does not name; 0 for
// none.
consteval int32_t GadgetOutOfWriteOrder() {
    for (int32_t g : kOverrideGadgets) {
        int named = 0;
        for (int32_t h : kOverrideGadgets) named += h == g ? 1 : 0;
        bool found = false;
        for (const Option& o : kOptions) found = found || o.gadget == g;
        if (named > 1 || !found) return g;
    }
    for (const Option& o : kOptions) {
        if (o.render.kind == Override::kNone) continue;
        bool listed = false;
        for (int32_t g : kOverrideGadgets) listed = listed || g == o.gadget;
        if (!listed) return o.gadget;
    }
    return 0;
}
// Fails to compile once when the order is broken; the gadget is the
// argument in the message ("WriteOrderBrokenAt<10034>").
template <int32_t Gadget>
struct WriteOrderBrokenAt {
    static_assert(Gadget == 0,
                  "kOverrideGadgets must name each option that writes a render key once, and only options with a row: "
                  "the gadget of WriteOrderBrokenAt<...> is the one to add or remove");
    static constexpr bool kHolds = true;
};
static_assert(WriteOrderBrokenAt<GadgetOutOfWriteOrder()>::kHolds);

constexpr OptionOrder<kOptionCount> kOverrideOrder = []() consteval {
    OptionOrder<kOptionCount> order;
    for (int32_t g : kOverrideGadgets)
        for (std::size_t i = 0; i < kOptionCount; ++i)
            if (kOptions[i].gadget == g) order.rows[order.size++] = i;
    return order;
}();

// Reads one gadget into its field; a gadget the window lacks leaves its field
// alone.
void ReadOption(const GeDialog& dialog, const Option& o, KestrelSettings& settings) {
    int32_t value = 0;
    if (!dialog.GetInt32(o.gadget, value)) return;
    if (o.field.choice) {
        settings.*o.field.choice = value;
    } else {
        settings.*o.field.flag = value != 0;
    }
}

constexpr bool Transferred(const Option& o) { return o.field.choice || o.field.flag; }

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

// --- Menus ------------------------------------------------------------------------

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

}  // namespace

// Post-effects, in the order suppression and restore take them: each type
// with its bookkeeping flag and the switch of its group. While a group's
// switch is off (and the post-effects switch on), its post-effects are
// switched off for the render.
struct KestrelDialog::PostEffect {
    int32_t type;
    bool KestrelDialog::*flag;
    bool KestrelSettings::*keep;
};
constexpr KestrelDialog::PostEffect KestrelDialog::kPostEffects[] = {
    {1021096, &KestrelDialog::suppressed1021096, &S::switch10027},
    {300001045, &KestrelDialog::suppressed300001045, &S::switch10024},
    {1000970, &KestrelDialog::suppressed1000970, &S::switch10025},
    {1001400, &KestrelDialog::suppressed1001400, &S::switch10026},
    {1001401, &KestrelDialog::suppressed1001401, &S::switch10028},
    {1001402, &KestrelDialog::suppressed1001402, &S::switch10028},
    {1001007, &KestrelDialog::suppressed1001007, &S::switch10028},
    {1017325, &KestrelDialog::suppressed1017325, &S::switch10029},
    {1001010, &KestrelDialog::suppressed1001010, &S::switch10031},
    {1002008, &KestrelDialog::suppressed1002008, &S::switch10031},
    {1001049, &KestrelDialog::suppressed1001049, &S::switch10030},
};

// What one walk of the post-effect list looks for, by row of kPostEffects:
// whether a row's type is asked for and, once found, the first post-effect
// of that type in list order.
struct KestrelDialog::PostEffectSearch {
    static constexpr std::size_t kRows = std::size(kPostEffects);
    std::array<bool, kRows> asked{};
    std::array<NodeRef, kRows> found{};
    std::size_t open = 0;  // asked and not found yet

    void Ask(std::size_t row) {
        asked[row] = true;
        ++open;
    }
    // The row of a type, or kRows for a type no group holds. Asked of every
    // post-effect in the list; unrolled, the walk is one compare per row.
    static std::size_t RowOf(int32_t type) {
#pragma GCC unroll 16
        for (std::size_t row = 0; row < kRows; ++row)
            if (kPostEffects[row].type == type) return row;
        return kRows;
    }
    // A post-effect of type, met in list order: the answer for its row
    // unless an earlier one was.
    void Offer(int32_t type, NodeRef node) {
        const std::size_t row = RowOf(type);
        if (row == kRows || !asked[row] || found[row]) return;
        found[row] = node;
        --open;
    }
};

// --- KestrelDialog: settings ---------------------------------------------------------

KestrelDialog::KestrelDialog() {
    if (!LoadSettings()) SetDefaultSettings();
}

void KestrelDialog::SetDefaultSettings() {
    for (const Option& o : kOptions) {
        if (o.field.choice) {
            settings.*o.field.choice = o.fallback;
        } else if (o.field.flag) {
            settings.*o.field.flag = o.fallback != 0;
        }
    }
}

bool KestrelDialog::LoadSettings() {
    const ContainerView prefs = HostServices::PreferenceContainer(kKestrelPluginId);
    if (!prefs) {
        HostServices::Console("Failed to load the Kestrel settings.");
        return false;
    }
    for (std::size_t row : kPrefOrder) {
        const Option& o = kOptions[row];
        if (o.field.choice) {
            settings.*o.field.choice = prefs.GetInt32(o.prefKey, o.fallback);
        } else {
            settings.*o.field.flag = prefs.GetBool(o.prefKey, o.fallback != 0);
        }
    }
    return true;
}

bool KestrelDialog::SaveSettings() {
    Container prefs = Container::Create();
    bool stored = false;
    if (prefs) {
        for (std::size_t row : kPrefOrder) {
            const Option& o = kOptions[row];
            if (o.field.choice) {
                prefs.SetInt32(o.prefKey, settings.*o.field.choice);
            } else {
                prefs.SetBool(o.prefKey, settings.*o.field.flag);
            }
        }
        stored = HostServices::StorePreferences(kKestrelPluginId, prefs, 0);
    }
    if (!stored) HostServices::MessageBox("Kestrel: failed to save the plugin preferences correctly.",
                                          kMessageBoxExclamation);
    return stored;
}

void KestrelDialog::ReadGadget(int32_t gadget) {
    for (const Option& o : kOptions) {
        if (o.gadget == gadget && Transferred(o)) return ReadOption(*this, o, settings);
    }
}

void KestrelDialog::GadgetsToSettings() {
    for (const Option& o : kOptions)
        if (Transferred(o)) ReadOption(*this, o, settings);
}

void KestrelDialog::SettingsToGadgets() {
    for (const Option& o : kOptions) {
        if (o.field.choice) {
            SetInt32(o.gadget, settings.*o.field.choice);
        } else if (o.field.flag) {
            SetBool(o.gadget, settings.*o.field.flag);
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

    for (const Option& o : kOptions) {
        if (o.entries[0].id == 0) continue;  // not a choice
        ChoiceClear(o.gadget);
        for (const ChoiceEntry& e : o.entries)
            if (e.id != 0) ChoiceAdd(o.gadget, e.id, e.label);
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
    gadgetsUnread = false;
    return true;
}

bool KestrelDialog::AskClose() { return false; }

bool KestrelDialog::Command(int32_t id, const ContainerView& /*msg*/) {
    const DocumentRef document = HostServices::ActiveDocument();
    if (!document) {
        gadgetsUnread = true;
        return false;
    }
    // Gadget changes made while commands did nothing: read every gadget and
    // apply the rules, so the record and the enabling follow them again,
    // then act on the id.
    if (gadgetsUnread) {
        gadgetsUnread = false;
        GadgetsToSettings();
        ApplyEnablingRules();
    }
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
    for (std::size_t row : kOverrideOrder) {
        const Option& o = kOptions[row];
        const Override& r = o.render;
        switch (r.kind) {
            case Override::kNone:
                break;
            case Override::kOffWrites:
                if (!(s.*o.field.flag))
                    for (int32_t key : r.keys)
                        if (key != 0) working.SetBool(key, r.value);
                break;
            case Override::kOnWrites:
                if (s.*o.field.flag && (r.gate == nullptr || s.*r.gate))
                    for (int32_t key : r.keys)
                        if (key != 0) working.SetBool(key, r.value);
                break;
            case Override::kChoice: {
                int32_t value = r.otherwise;
                for (const auto& [entry, mapped] : r.values)
                    if (entry != 0 && entry == s.*o.field.choice) value = mapped;
                if (value != Override::kNoValue) working.SetInt32(r.keys[0], value);
                break;
            }
            case Override::kDivideSize: {
                const int32_t ratio = s.*o.field.choice;
                if (s.*r.gateChoice != r.gateEntry || ratio <= entry::kSizeRatioBase) break;
                const double width = working.GetFloat(r.keys[0], 0.0);
                const double height = working.GetFloat(r.keys[1], 0.0);
                const double divisor = static_cast<double>(ratio - entry::kSizeRatioBase);
                working.SetFloat(r.keys[0], width / divisor);
                working.SetFloat(r.keys[1], height / divisor);
                break;
            }
            case Override::kSaveImage:
                if (!(s.*o.field.flag)) {
                    working.SetBool(r.keys[0], false);
                } else if (s.*r.gate) {
                    if (!SendNodeCommand(document, renderSettings, working)) return false;
                } else {
                    working.SetBool(r.keys[0], true);
                }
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
// once each has its answer.
void KestrelDialog::FindPostEffect(NodeRef renderSettings, PostEffectSearch& search) {
    if (search.open == 0) return;
    for (NodeRef node = renderSettings.FirstPostEffect(); node; node = node.Next()) {
        search.Offer(node.Type(), node);
        if (search.open == 0) return;
    }
}

void KestrelDialog::ClearSuppressedFlags() {
    for (const PostEffect& e : kPostEffects) this->*e.flag = false;
}

void KestrelDialog::SuppressPostEffects(const KestrelSettings& s, NodeRef renderSettings) {
    ClearSuppressedFlags();
    if (!s.switch10023) return;
    PostEffectSearch search;
    for (std::size_t row = 0; row < PostEffectSearch::kRows; ++row)
        if (!(s.*kPostEffects[row].keep)) search.Ask(row);
    FindPostEffect(renderSettings, search);
    for (std::size_t row = 0; row < PostEffectSearch::kRows; ++row) {
        const NodeRef node = search.found[row];
        if (!node || (node.Bits() & kPostEffectOff) != 0) continue;  // not asked, absent, or already off
        this->*kPostEffects[row].flag = true;
        node.SetBits(node.Bits() | kPostEffectOff);
    }
}

void KestrelDialog::RestorePostEffects(NodeRef renderSettings) {
    PostEffectSearch search;
    for (std::size_t row = 0; row < PostEffectSearch::kRows; ++row)
        if (this->*kPostEffects[row].flag) search.Ask(row);
    FindPostEffect(renderSettings, search);
    for (const NodeRef& node : search.found) {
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
