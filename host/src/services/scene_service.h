// The active document, its render settings and post-effects, node messages,
// event requests and host commands (KhSceneTable but for identifiers, and the
// document part of KhGeneralTable). Node handles are borrowed for one
// callback: editing the scene between callbacks drops them.
#pragma once

#include "core/core.h"
#include "core/links.h"
#include "model/scene_data.h"
#include "services/ports.h"
#include "services/render_reporter.h"
#include "kh_base.h"

#include <functional>
#include <optional>
#include <vector>

// Contract types named here only by pointer; the unit that uses one
// includes its header.
struct KhGeneralTable;
struct KhSceneTable;
struct KhDescId;

namespace khost {

class SceneService : public DocumentSource, public UserCommandObserver {
public:
    static constexpr Slot kSlot = Slot::kScene;
    SceneService(Core& core, ContainerAccess& containers);

    void Fill(KhGeneralTable& table) const;  // active_document, event_request, host_command
    void Fill(KhSceneTable& table) const;    // everything but identifiers

    // The default document: a 1920 by 1080 scene on the standard renderer.
    static Scene DefaultScene();
    // Replaces the active document (nullopt: no document open).
    void SetDocument(std::optional<Scene> scene);
    const std::optional<Scene>& Document() const { return scene_; }
    // Changes the scene between callbacks; node handles the module may still
    // hold become stale.
    template <class F>
    void EditDocument(F&& edit) {
        DropNodeHandles();
        if (scene_) edit(*scene_);
    }
    // Runs while a render command is being started, after the snapshot: a
    // stand-in for whatever the host's render does to the scene.
    void SetRenderHook(std::function<void(Scene&)> hook) { render_hook_ = std::move(hook); }
    // What the last render command saw (kept while the transcript is on).
    const std::optional<Scene>& LastRender() const { return report_.LastSeen(); }
    // The last render's report, as the transcript showed it.
    const std::optional<RenderReport>& LastReport() const { return report_.LastReport(); }

    KhDocument* ActiveDocumentHandle() override { return document_handle_; }
    void UserCommandBegins() override;
    void UserCommandEnds() override;

private:
    // A node handle holds its kind, the generation of the scene it was made
    // for and the node's place (-1: the render settings, else the index of
    // a post-effect). Every change of the scene between callbacks starts a
    // new generation, so an older handle reads as freed, and finding a node
    // is arithmetic, not a search.
    struct NodeLoc {
        int index = -1;
        bool made = false;
        KhContainer* data_handle = nullptr;  // the node's own container, made on first use
    };

    static KhDocument* ActiveDocument(const KhGeneralTable* self);
    static void EventRequest(const KhGeneralTable* self, int32_t flags);
    static KhBool HostCommand(const KhGeneralTable* self, int32_t id, int32_t sub);
    static KhNode* ActiveRenderSettings(const KhSceneTable* self, KhDocument* doc);
    static KhContainer* NodeData(const KhSceneTable* self, KhNode* node);
    static KhBool NodeSetData(const KhSceneTable* self, KhNode* node, const KhContainer* c, int32_t flags);
    static int32_t NodeType(const KhSceneTable* self, KhNode* node);
    static KhBool NodeMessage(const KhSceneTable* self, KhNode* node, int32_t id, void* data);  // node_messages.cpp
    static KhNode* FirstPostEffect(const KhSceneTable* self, KhNode* rs);
    static KhNode* NextNode(const KhSceneTable* self, KhNode* node);
    static int32_t NodeBits(const KhSceneTable* self, KhNode* node);
    static void SetNodeBits(const KhSceneTable* self, KhNode* node, int32_t bits);

    // The node behind a handle and where it lies, or null (a bad handle is
    // a violation).
    SceneNode* NodeOf(KhNode* node, const char* op, NodeLoc** where = nullptr);
    KhNode* NodeHandle(int index);
    void DropNodeHandles();
    void BeforeSceneChange() { report_.BeforeChange(scene_); }

    Core& core_;
    ContainerAccess& containers_;
    std::optional<Scene> scene_;
    std::function<void(Scene&)> render_hook_;
    RenderReporter report_;
    KhDescIdObject* last_command_object_ = nullptr;  // the identifier of the last parameter command, for message 17
    KhDocument* document_handle_ = nullptr;
    HandleTable<int> documents_{Kind::kDocument};
    uint64_t generation_ = 1;
    std::vector<NodeLoc> nodes_;  // index + 1 -> the node's handle state (0: render settings)
};

}  // namespace khost
