// Kestrel's command, its options dialog, the settings record and the
// override render.
#pragma once

#include "kestrel_sdk/command_data.h"
#include "kestrel_sdk/ge_dialog.h"
#include "kestrel_sdk/owners.h"

#include <cstdint>

namespace kestrel {

using sdk::ContainerView;
using sdk::DocumentRef;
using sdk::NodeRef;

constexpr int32_t kKestrelPluginId = 1027069;

// Every option the user sets in the dialog. Choice fields hold the id of the
// chosen entry, never its position.
struct KestrelSettings {
    int32_t antiAliasing;
    int32_t antiAliasingPreset;
    int32_t frameRange;
    int32_t outputTarget;
    int32_t sizeRatio;
    bool switch10005;
    bool switch10006;
    bool switch10007;
    bool switch10012;
    bool switch10013;
    bool switch10021;
    bool switch10014;
    bool switch10016;
    bool switch10015;
    bool switch10017;
    bool switch10018;
    bool switch10020;
    bool switch10022;
    bool switch10019;
    bool switch10023;
    bool switch10024;
    bool switch10025;
    bool switch10026;
    bool switch10027;
    bool switch10028;
    bool switch10030;
    bool switch10029;
    bool switch10031;
};

// The options dialog. Lives as long as the command that holds it, across
// any number of openings of its window.
class KestrelDialog : public sdk::GeDialog {
public:
    KestrelDialog();

    bool CreateLayout() override;
    bool InitValues() override;
    bool Command(int32_t id, const ContainerView& msg) override;
    bool AskClose() override;

private:
    // Settings and their persistence.
    void SetDefaultSettings();
    bool LoadSettings();
    bool SaveSettings();
    void GadgetsToSettings();
    void SettingsToGadgets();
    void ApplyEnablingRules();
    void ReadGadget(int32_t gadget);

    // The override render of the active document: true when the render was
    // started and everything was put back.
    bool RunOverrideRender(DocumentRef document);
    // How far a run got, for the one message box its end may owe.
    struct RunOutcome;
    void RenderWithOverrides(DocumentRef document, NodeRef renderSettings, ContainerView working,
                             RunOutcome& outcome);
    static void TellOutcome(const RunOutcome& outcome);
    // Both answer false when the node command's fresh copy of the render
    // settings could not be taken: the working copy must not be pushed.
    bool ApplyRenderOverrides(const KestrelSettings& settings, DocumentRef document, NodeRef renderSettings,
                              ContainerView working);
    bool SendNodeCommand(DocumentRef document, NodeRef renderSettings, ContainerView working);
    bool RestoreRenderSettings(NodeRef renderSettings, const ContainerView& kept);
    void SuppressPostEffects(const KestrelSettings& settings, NodeRef renderSettings);
    void RestorePostEffects(NodeRef renderSettings);
    // The post-effect types a group can switch off, each with its flag
    // below.
    struct PostEffect;
    static const PostEffect kPostEffects[];
    // For each type the search asks for, the first post-effect of that type
    // in list order, or none.
    struct PostEffectSearch;
    static void FindPostEffect(NodeRef renderSettings, PostEffectSearch& search);
    void ClearSuppressedFlags();

    void ShowAbout();
    void ShowHelp();

    KestrelSettings settings{};
    // Which post-effects the current run switched off itself.
    bool suppressed300001045 = false;
    bool suppressed1000970 = false;
    bool suppressed1001400 = false;
    bool suppressed1021096 = false;
    bool suppressed1001401 = false;
    bool suppressed1001007 = false;
    bool suppressed1001402 = false;
    bool suppressed1017325 = false;
    bool suppressed1001010 = false;
    bool suppressed1002008 = false;
    bool suppressed1001049 = false;
    // Set when a command came with no document and did nothing: the gadgets
    // may hold changes that neither the record nor the enabling followed.
    // The next command with a document takes them in first; a window's
    // initial values, which show the record, clear it.
    bool gadgetsUnread = false;
};

// The command: opens the options dialog.
class KestrelCommand : public sdk::CommandData {
public:
    bool Execute(DocumentRef document, void* parent_manager) override;
    int32_t GetState(DocumentRef document) override;
    bool RestoreLayout(void* layout_data) override;

    KestrelDialog dialog;
};

// Creates and registers the command; true when the host accepted it.
bool RegisterKestrel();

}  // namespace kestrel
