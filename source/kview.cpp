// Kestrel's command, its registration, the options dialog with its
// settings, and the override render. Every mapping the dialog and the run
// rely on is one table below, walked by the code that needs it.
#include "kview.h"

#include "kestrel_sdk/host_services.h"

#include <array>
#include <initializer_list>
#include <string_view>

namespace kestrel {

using namespace sdk;

namespace {

constexpr int32_t kStringName = 20000;
constexpr int32_t kStringHelp = 20001;
constexpr int32_t kDialogResource = 10001;

// --- Settings fields, gadgets and preference keys --------------------------------

// One field of KestrelSettings: a choice (entry id) or a switch.
struct Field {
    int32_t KestrelSettings::*choice = nullptr;
    bool KestrelSettings::*flag = nullptr;
};
constexpr Field Choice(int32_t KestrelSettings::*m) { return {m, nullptr}; }
constexpr Field Switch(bool KestrelSettings::*m) { return {nullptr, m}; }

using S = KestrelSettings;

// The gadgets that edit a field, in transfer order. Gadget 10010 has no
// field and is never transferred.
struct GadgetBinding {
    int32_t gadget;
    Field field;
};
constexpr GadgetBinding kGadgets[] = {
    {10008, Choice(&S::antiAliasing)}, {10009, Choice(&S::antiAliasingPreset)}, {10002, Choice(&S::frameRange)},
    {10003, Choice(&S::outputTarget)}, {10004, Choice(&S::sizeRatio)},          {10005, Switch(&S::switch10005)},
    {10006, Switch(&S::switch10006)},  {10007, Switch(&S::switch10007)},        {10012, Switch(&S::switch10012)},
    {10013, Switch(&S::switch10013)},  {10021, Switch(&S::switch10021)},        {10014, Switch(&S::switch10014)},
    {10016, Switch(&S::switch10016)},  {10015, Switch(&S::switch10015)},        {10017, Switch(&S::switch10017)},
    {10018, Switch(&S::switch10018)},  {10020, Switch(&S::switch10020)},        {10022, Switch(&S::switch10022)},
    {10019, Switch(&S::switch10019)},  {10023, Switch(&S::switch10023)},        {10027, Switch(&S::switch10027)},
    {10024, Switch(&S::switch10024)},  {10025, Switch(&S::switch10025)},        {10026, Switch(&S::switch10026)},
    {10028, Switch(&S::switch10028)},  {10029, Switch(&S::switch10029)},        {10031, Switch(&S::switch10031)},
    {10030, Switch(&S::switch10030)},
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
    {7000, Choice(&S::antiAliasing), 6000},     {7001, Choice(&S::antiAliasingPreset), 6010},
    {7002, Choice(&S::frameRange), 6020},       {7003, Choice(&S::outputTarget), 6030},
    {7004, Choice(&S::sizeRatio), 6041},        {7005, Switch(&S::switch10005), 0},
    {7006, Switch(&S::switch10006), 0},         {7007, Switch(&S::switch10021), 0},
    {7008, Switch(&S::switch10014), 0},         {7009, Switch(&S::switch10016), 0},
    {7010, Switch(&S::switch10015), 1},         {7011, Switch(&S::switch10018), 0},
    {7012, Switch(&S::switch10020), 1},         {7013, Switch(&S::switch10022), 0},
    {7014, Switch(&S::switch10019), 0},         {7015, Switch(&S::switch10023), 1},
    {7016, Switch(&S::switch10024), 0},         {7017, Switch(&S::switch10025), 0},
    {7018, Switch(&S::switch10026), 0},         {7019, Switch(&S::switch10027), 1},
    {7020, Switch(&S::switch10028), 0},         {7021, Switch(&S::switch10030), 0},
    {7022, Switch(&S::switch10029), 0},         {7023, Switch(&S::switch10031), 0},
    {7024, Switch(&S::switch10017), 0},         {7025, Switch(&S::switch10007), 0},
    {7026, Switch(&S::switch10012), 1},         {7027, Switch(&S::switch10013), 0},
};
static_assert(std::size(kPrefs) == 28 && std::size(kGadgets) == 28, "every field is stored and shown");

// The fields the enabling rules read: changing one of their gadgets runs the
// rules again.
constexpr int32_t kRuleGadgets[] = {10003, 10008, 10012, 10014, 10015, 10023};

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
    {10008, {{6000, "None"}, {6001, "Geometry"}, {6002, "Best"}}},
    {10009, {{6010, "Still"}, {6011, "Animation"}}},
    {10002, {{6020, "Current frame"}, {6021, "Preview range"}, {6023, "All"}}},
    {10003, {{6030, "Editor"}, {6031, "Picture Viewer"}}},
    {10004, {{6041, "1:1"}, {6042, "1:2"}, {6043, "1:3"}, {6044, "1:4"}, {6048, "1:8"}, {6056, "1:16"}}},
    {10010, {{6070, "Low - no filter"}, {6073, "Low"}, {6075, "No change"}}},
};

struct MenuStep {
    enum Op { kBegin, kItem, kSeparator, kHostCommand, kEnd } op;
    int32_t id;
    const char* label;
};
constexpr MenuStep kMenus[] = {
    {MenuStep::kBegin, 0, "File"},
    {MenuStep::kItem, 5055, "Save Settings"},
    {MenuStep::kItem, 5050, "Reset settings"},
    {MenuStep::kSeparator, 0, nullptr},
    {MenuStep::kHostCommand, 12097, nullptr},
    {MenuStep::kEnd, 0, nullptr},
    {MenuStep::kBegin, 0, "Help"},
    {MenuStep::kItem, 5100, "About Kestrel..."},
    {MenuStep::kItem, 5110, "Show Help File (.PDF)..."},
    {MenuStep::kEnd, 0, nullptr},
};

constexpr int32_t kMenuReset = 5050;
constexpr int32_t kMenuSave = 5055;
constexpr int32_t kMenuAbout = 5100;
constexpr int32_t kMenuHelp = 5110;
constexpr int32_t kButtonRender = 10032;
constexpr int32_t kButtonClose = 10033;

constexpr std::string_view kAboutText =
    "Kestrel v1.21 for Cinema 4D R2025\n"
    "Written by Corvane Software. All rights reserved.\n"
    "The latest version is on the Kestrel page of the Corvane Software website.";

// --- Override render -----------------------------------------------------------------

constexpr int32_t kKeyRenderEngine = 5300;
constexpr int32_t kKeyWidth = 5008;
constexpr int32_t kKeyHeight = 5009;
constexpr int32_t kOutputEditor = 6030;
constexpr int32_t kOutputPictureViewer = 6031;
constexpr int32_t kRenderEditorCommand = 12163;
constexpr int32_t kRenderPictureViewerCommand = 12099;

constexpr std::string_view kNotStandardRenderer =
    "Kestrel only works with the standard renderer in Cinema 4D.\n"
    "The current render engine is not the standard renderer; please change the engine and try again";

int32_t AntiAliasingValue(const S& s) { return s.antiAliasing == 6000 ? 0 : (s.antiAliasing == 6001 ? 1 : 2); }
int32_t PresetValue(const S& s) { return s.antiAliasingPreset == 6010 ? 0 : 1; }
int32_t FrameRangeValue(const S& s) { return s.frameRange == 6020 ? 1 : (s.frameRange == 6021 ? 3 : 2); }

// One step of ApplyRenderOverrides: when it applies, and what it writes.
struct OverrideStep {
    const char* name;
    bool (*applies)(const S&);
    enum Action { kWriteBool, kWriteInt, kDivideSize, kNodeCommand } action;
    std::array<int32_t, 3> keys;  // 0 ends the list
    bool boolValue;
    int32_t (*intValue)(const S&);
};
// Step 1 comes first: its node command replaces the whole working copy, and
// every later step writes on top of it.
const OverrideStep kOverrideSteps[] = {
    {"1a", [](const S& s) { return !s.switch10012; }, OverrideStep::kWriteBool, {7004}, false, nullptr},
    {"1b", [](const S& s) { return s.switch10012 && s.switch10013; }, OverrideStep::kNodeCommand, {}, false, nullptr},
    {"1c", [](const S& s) { return s.switch10012 && !s.switch10013; }, OverrideStep::kWriteBool, {7004}, true, nullptr},
    {"2", [](const S&) { return true; }, OverrideStep::kWriteInt, {5002}, false, AntiAliasingValue},
    {"3", [](const S&) { return true; }, OverrideStep::kWriteInt, {5070}, false, PresetValue},
    {"4", [](const S& s) { return s.frameRange == 6020 || s.frameRange == 6021 || s.frameRange == 6023; },
     OverrideStep::kWriteInt, {5016}, false, FrameRangeValue},
    {"5", [](const S& s) { return s.outputTarget == kOutputPictureViewer && s.sizeRatio > 6040; },
     OverrideStep::kDivideSize, {kKeyWidth, kKeyHeight}, false, nullptr},
    {"6", [](const S& s) { return !s.switch10006; }, OverrideStep::kWriteBool, {5076}, false, nullptr},
    {"7", [](const S& s) { return !s.switch10005; }, OverrideStep::kWriteBool, {5202}, false, nullptr},
    {"8", [](const S& s) { return s.switch10007; }, OverrideStep::kWriteBool, {5021}, true, nullptr},
    {"9", [](const S& s) { return !s.switch10021; }, OverrideStep::kWriteBool, {6016}, false, nullptr},
    {"10a", [](const S& s) { return !s.switch10015; }, OverrideStep::kWriteBool, {6019}, false, nullptr},
    {"10b", [](const S& s) { return s.switch10015 && s.switch10017; }, OverrideStep::kWriteBool, {6021}, true, nullptr},
    {"11", [](const S& s) { return !s.switch10020; }, OverrideStep::kWriteBool, {5064}, false, nullptr},
    {"12", [](const S& s) { return !s.switch10022; }, OverrideStep::kWriteBool, {5052}, false, nullptr},
    {"13", [](const S& s) { return !s.switch10019; }, OverrideStep::kWriteBool, {5604}, false, nullptr},
    {"14a", [](const S& s) { return !s.switch10014; }, OverrideStep::kWriteBool, {6018, 6017, 6020}, false, nullptr},
    {"14b", [](const S& s) { return s.switch10014 && s.switch10016; }, OverrideStep::kWriteBool, {6020}, true, nullptr},
    {"15", [](const S& s) { return !s.switch10018; }, OverrideStep::kWriteBool, {5069}, false, nullptr},
    {"16", [](const S& s) { return !s.switch10023; }, OverrideStep::kWriteBool, {5401}, false, nullptr},
};

// The node command of step 1b.
constexpr int32_t kCommandContainerId = 1648444244;  // 'bACT'
constexpr int32_t kCommandKeyElement = 1835362660;   // 'meid'
constexpr int32_t kCommandKeyValue = 1835365985;     // 'meva'
constexpr int32_t kCommandElement = 1440;
constexpr int32_t kCommandLevel = 28501;
constexpr int32_t kCommandDataType = 8;

}  // namespace

// The post-effect groups, in the order suppression handles them; restore
// takes the same types in the same order. Each type has its bookkeeping flag.
struct PostEffectTable {
    struct Effect {
        int32_t type;
        bool KestrelDialog::*flag;
    };
    struct Group {
        bool KestrelSettings::*keep;  // the group is switched off while this switch is off
        std::initializer_list<Effect> effects;
    };
    static const Group kGroups[8];
};

const PostEffectTable::Group PostEffectTable::kGroups[8] = {
    {&S::switch10027, {{1021096, &KestrelDialog::suppressed1021096}}},
    {&S::switch10024, {{300001045, &KestrelDialog::suppressed300001045}}},
    {&S::switch10025, {{1000970, &KestrelDialog::suppressed1000970}}},
    {&S::switch10026, {{1001400, &KestrelDialog::suppressed1001400}}},
    {&S::switch10028,
     {{1001401, &KestrelDialog::suppressed1001401},
      {1001402, &KestrelDialog::suppressed1001402},
      {1001007, &KestrelDialog::suppressed1001007}}},
    {&S::switch10029, {{1017325, &KestrelDialog::suppressed1017325}}},
    {&S::switch10031,
     {{1001010, &KestrelDialog::suppressed1001010}, {1002008, &KestrelDialog::suppressed1002008}}},
    {&S::switch10030, {{1001049, &KestrelDialog::suppressed1001049}}},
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
        if (g.gadget != gadget) continue;
        int32_t value = 0;
        if (!GetInt32(gadget, value)) return;  // a gadget the window lacks leaves its field alone
        if (g.field.choice) {
            settings.*g.field.choice = value;
        } else {
            settings.*g.field.flag = value != 0;
        }
        return;
    }
}

void KestrelDialog::GadgetsToSettings() {
    for (const GadgetBinding& g : kGadgets) ReadGadget(g.gadget);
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
    const S& s = settings;
    Enable(10009, s.antiAliasing != 6000);
    Enable(10016, s.switch10014);
    Enable(10013, s.switch10012);
    if (s.outputTarget == kOutputEditor) {
        Enable(10004, false);
        Enable(10012, false);
        Enable(10013, false);
    } else {
        Enable(10004, true);
        Enable(10012, true);
        if (s.switch10012) Enable(10013, true);
    }
    Enable(10017, s.switch10015);
    for (int32_t gadget : {10027, 10024, 10025, 10026, 10028, 10029, 10031, 10030}) Enable(gadget, s.switch10023);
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
        case kMenuReset:
            if (!LoadSettings()) SetDefaultSettings();
            SettingsToGadgets();
            ApplyEnablingRules();
            return true;
        case kMenuSave:
            GadgetsToSettings();
            SaveSettings();
            return true;
        case kMenuAbout:
            ShowAbout();
            return true;
        case kMenuHelp:
            ShowHelp();
            return true;
        case kButtonRender:
            GadgetsToSettings();
            RunOverrideRender(document);
            return true;
        case kButtonClose:
            Close();
            return true;
        default:
            break;
    }
    ReadGadget(id);
    for (int32_t gadget : kRuleGadgets) {
        if (gadget == id) ApplyEnablingRules();
    }
    return true;
}

void KestrelDialog::ShowAbout() { HostServices::MessageBox(kAboutText, kMessageBoxExclamation); }

void KestrelDialog::ShowHelp() { HostServices::OpenFile(HostServices::LibraryFolder() + "Kestrel.pdf"); }

// --- KestrelDialog: override render --------------------------------------------------

bool KestrelDialog::RunOverrideRender(DocumentRef document) {
    Container kept = Container::Create();
    Container working = Container::Create();
    const NodeRef renderSettings = HostServices::ActiveRenderSettings(document);
    if (!renderSettings || !kept || !working) return false;  // nothing has been changed
    kept.CopyFrom(renderSettings.Data());
    working.CopyFrom(renderSettings.Data());

    if (kept.GetInt32(kKeyRenderEngine, 0) != 0) {
        HostServices::MessageBox(kNotStandardRenderer, kMessageBoxExclamation);
        return false;
    }

    // From the first change on, the scene is put back on every way out. The
    // flags are cleared first, so an early way out restores nothing an
    // earlier run switched off.
    ClearSuppressedFlags();
    struct Restore {
        KestrelDialog& dialog;
        const NodeRef& node;
        const Container& kept;
        ~Restore() {
            dialog.RestorePostEffects(node);
            node.SetData(kept, kSetDataReplace);
            node.Message(kNodeMessageChanged, nullptr);
        }
    } restore{*this, renderSettings, kept};

    ApplyRenderOverrides(settings, document, renderSettings, working);
    SuppressPostEffects(settings, renderSettings);
    renderSettings.SetData(working, kSetDataReplace);
    renderSettings.Message(kNodeMessageChanged, nullptr);
    HostServices::EventRequest(kEventNone);
    HostServices::HostCommand(settings.outputTarget == kOutputEditor ? kRenderEditorCommand
                                                                     : kRenderPictureViewerCommand,
                              0);
    return true;
}

void KestrelDialog::ApplyRenderOverrides(const KestrelSettings& s, DocumentRef document, NodeRef renderSettings,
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
                const double width = working.GetFloat(kKeyWidth, 0.0);
                const double height = working.GetFloat(kKeyHeight, 0.0);
                const double divisor = static_cast<double>(s.sizeRatio - 6040);
                working.SetFloat(kKeyWidth, width / divisor);
                working.SetFloat(kKeyHeight, height / divisor);
                break;
            }
            case OverrideStep::kNodeCommand:
                SendNodeCommand(document, renderSettings, working);
                break;
        }
    }
}

void KestrelDialog::SendNodeCommand(DocumentRef document, NodeRef renderSettings, ContainerView working) {
    {
        Container command = Container::Create(kCommandContainerId);
        command.SetInt32(kCommandKeyElement, kCommandElement);
        command.SetInt32(kCommandKeyValue, 1);
        const DescId parameter = DescId::Create(kCommandLevel, kCommandDataType, renderSettings.Type());
        renderSettings.SendParameterCommand(parameter, command, document);
        // Freed in reverse: the identifier, then the command container.
    }
    working.CopyFrom(renderSettings.Data());
}

NodeRef KestrelDialog::FindPostEffect(NodeRef renderSettings, int32_t type) {
    for (NodeRef node = renderSettings.FirstPostEffect(); node; node = node.Next()) {
        if (node.Type() == type) return node;
    }
    return {};
}

void KestrelDialog::ClearSuppressedFlags() {
    for (const PostEffectTable::Group& g : PostEffectTable::kGroups)
        for (const PostEffectTable::Effect& e : g.effects) this->*e.flag = false;
}

void KestrelDialog::SuppressPostEffects(const KestrelSettings& s, NodeRef renderSettings) {
    ClearSuppressedFlags();
    if (!s.switch10023) return;
    for (const PostEffectTable::Group& g : PostEffectTable::kGroups) {
        if (s.*g.keep) continue;
        for (const PostEffectTable::Effect& e : g.effects) {
            const NodeRef node = FindPostEffect(renderSettings, e.type);
            if (!node || (node.Bits() & kPostEffectOff) != 0) continue;
            this->*e.flag = true;
            node.SetBits(node.Bits() | kPostEffectOff);
        }
    }
}

void KestrelDialog::RestorePostEffects(NodeRef renderSettings) {
    for (const PostEffectTable::Group& g : PostEffectTable::kGroups) {
        for (const PostEffectTable::Effect& e : g.effects) {
            if (!(this->*e.flag)) continue;
            const NodeRef node = FindPostEffect(renderSettings, e.type);
            // Switch it on, whatever happened to it during the render: a
            // flip would switch off an effect that something turned on.
            if (node) node.SetBits(node.Bits() & ~kPostEffectOff);
        }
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
