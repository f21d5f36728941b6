// The host's statement of Kestrel (its facts) against the plug-in's dialog
// and the stand-in's own documents: every gadget the dialog shows has a row
// and every row a gadget, and a render in the default document or in
// examples/scene.json shows every option at work, so each holds every
// render-settings key an option writes and, but for those a scene rarely
// has, every post-effect type a group keeps.
#include "harness.h"

#include "io/readable_names.h"
#include "kestrel/kestrel_facts.h"
#include "platform/platform.h"

#include <algorithm>
#include <set>

namespace ktest {
namespace {

// Types the documents leave out on purpose: a render there shows the
// plug-in passing over a group whose post-effects the scene does not have.
const std::set<int32_t> kTypesLeftOut = {1001400, 1001402, 1001007, 1017325, 1001010, 1002008};

TEST(Facts, EveryGadgetOfTheDialogHasARowAndEveryRowAGadget) {
    HostRun run(Variants().front().library);
    run.Lines("start\ninvoke");
    const khost::DialogObj* d =
        run.host().dialogs().Find(run.host().dialogs().OpenDialogOf(khost::kestrel::kPluginId));
    ASSERT_NE(d, nullptr) << "the dialog did not open";
    std::set<int32_t> rows;
    for (const khost::kestrel::Option& o : khost::kestrel::Options()) rows.insert(o.gadget);
    std::set<int32_t> shown;
    for (const khost::Gadget& g : d->gadgets) {
        if (!g.HoldsValue() && g.kind != khost::GadgetKind::kButton) continue;
        shown.insert(g.id);
        EXPECT_EQ(rows.count(g.id), 1u)
            << "the dialog shows " << khost::GadgetName(*d, g.id)
            << ", which no row of the host's facts lists: add its row to host/src/kestrel/kestrel_facts.cpp "
               "(docs/adding-an-option.md)";
    }
    for (int32_t gadget : rows)
        EXPECT_EQ(shown.count(gadget), 1u)
            << "the host's facts list gadget " << gadget
            << ", which the dialog does not show: give it its line in res/c4d_symbols.h, "
               "res/dialogs/dlg_kestrel.res and res/strings_en-US/dialogs/dlg_kestrel.str (docs/adding-an-option.md)";
    EXPECT_TRUE(run.FinishAndViolations().empty());
}

TEST(Facts, TheDocumentsHoldEveryRenderKeyAndPostEffectTypeTheFactsList) {
    std::string error;
    const auto example =
        khost::LoadSceneFile(khost::platform::PathFromUtf8(KESTREL_SOURCE_DIR) / "examples" / "scene.json", error);
    ASSERT_TRUE(example) << error;
    const std::pair<const char*, khost::Scene> documents[] = {
        {"the stand-in's default document (services/scene_service.cpp)", khost::SceneService::DefaultScene()},
        {"examples/scene.json", *example},
    };
    std::set<int32_t> keys;
    for (const khost::kestrel::Option& o : khost::kestrel::Options())
        keys.insert(o.render.keys.begin(), o.render.keys.end());
    ASSERT_FALSE(keys.empty());
    for (const auto& [name, scene] : documents) {
        for (int32_t key : keys)
            EXPECT_NE(scene.render_settings.data.Find(key), nullptr)
                << name << " lacks render-settings key " << key << " (" << khost::RenderKeyName(key)
                << "); add it with the scene's own value";
        for (int32_t type : khost::kestrel::PostEffectTypes()) {
            if (kTypesLeftOut.count(type) != 0) continue;
            EXPECT_TRUE(std::any_of(scene.post_effects.begin(), scene.post_effects.end(),
                                    [&](const khost::SceneNode& p) { return p.type == type; }))
                << name << " lacks post-effect type " << type << " (" << khost::PostEffectName(type) << ")";
        }
    }
}

}  // namespace
}  // namespace ktest
