/*
 * Holds the active scene and lets a plug-in module reach it through handles: the document leads to
 * the render settings, and those to the chain of post-effects. A node handle is a number built
 * from kind, generation and slot, and NodeOf decodes it again on each call. Changes made by the
 * table functions here first pass through BeforeSceneChange, so that the reporter can keep the
 * scene as it was. A render command records a snapshot and then runs the hook, and the end of the
 * user's command compares the results.
 */
#include "services/scene_service.h"

#include "model/events_scene.h"
#include "services/host_commands.h"
#include "kh_general.h"
#include "kh_scene.h"

namespace khost {

SceneService::SceneService(Core& core, ContainerAccess& containers) : core_(core), containers_(containers) {
    // SetDocument drops the node handles even this first time, so the generation moves from 1 to 2
    // before any handle is made.
    SetDocument(DefaultScene());
}

void SceneService::Fill(KhGeneralTable& t) const {
    t.active_document = ActiveDocument;
    t.event_request = EventRequest;
    t.host_command = HostCommand;
}

void SceneService::Fill(KhSceneTable& t) const {
    t.active_render_settings = ActiveRenderSettings;
    t.node_data = NodeData;
    t.node_set_data = NodeSetData;
    t.node_type = NodeType;
    t.node_message = NodeMessage;
    t.first_post_effect = FirstPostEffect;
    t.next_node = NextNode;
    t.node_bits = NodeBits;
    t.set_node_bits = SetNodeBits;
}

Scene SceneService::DefaultScene() {
    Scene s;
    s.name = "Default";
    // The type has to be set: ActiveRenderSettings treats type 0 as a scene without render
    // settings.
    s.render_settings.type = KH_RENDER_SETTINGS_TYPE;
    ContainerData& d = s.render_settings.data;
    d.Set(5300, Value(int32_t{0}));    // standard renderer
    d.Set(5008, Value(1920.0));        // width
    d.Set(5009, Value(1080.0));        // height
    d.Set(5002, Value(int32_t{2}));    // anti-aliasing: best
    d.Set(5070, Value(int32_t{1}));    // anti-aliasing preset: animation
    d.Set(5016, Value(int32_t{2}));    // frame range: all frames
    d.Set(7004, Value(false));
    d.Set(5076, Value(true));
    d.Set(5202, Value(true));
    d.Set(5021, Value(false));
    d.Set(6016, Value(true));
    d.Set(6017, Value(true));
    d.Set(6018, Value(true));
    d.Set(6019, Value(true));
    d.Set(6020, Value(true));
    d.Set(6021, Value(false));
    d.Set(5064, Value(true));
    d.Set(5052, Value(true));
    d.Set(5604, Value(true));
    d.Set(5069, Value(true));
    d.Set(5401, Value(true));
    d.Set(5030, Value(25.0));          // frame rate; no override touches it
    s.post_effects = {
        {1021096, {}, 0},     // on
        {300001045, {}, 0},   // on
        {1001401, {}, 2},     // on, with another bit set that must survive
        {1001049, {}, KH_POST_EFFECT_BIT_OFF},  // already switched off by the user
        {1000970, {}, 0},     // on
    };
    return s;
}

// --- Documents and node handles -------------------------------------------------

namespace {
// Slot and generation fill the low 48 bits, 20 and 28 of them, and the kind sits above. In
// generation 3 the post-effect at index 1 has slot 2, so its low part is 3 * 1048576 + 2 =
// 3145730, the number a violation message shows.
constexpr unsigned kSlotBits = 20;
constexpr unsigned kGenerationBits = 28;
constexpr uint64_t kSlotMask = (uint64_t{1} << kSlotBits) - 1;
constexpr uint64_t kGenerationMask = (uint64_t{1} << kGenerationBits) - 1;
}  // namespace

void SceneService::DropNodeHandles() {
    // The views go first, while the containers they were made for still exist; callers replace or
    // edit the scene after this.
    for (NodeLoc& loc : nodes_)
        if (loc.data_handle) containers_.DropView(loc.data_handle);
    nodes_.clear();
    // The generation wraps within its 28 bits and skips 0, which NodeOf never takes for an older
    // handle.
    generation_ = (generation_ + 1) & kGenerationMask;
    if (generation_ == 0) generation_ = 1;
}

void SceneService::SetDocument(std::optional<Scene> scene) {
    // This has to come before scene_ is replaced, since the container views belong to the old
    // scene's nodes.
    DropNodeHandles();
    if (document_handle_) documents_.Erase(document_handle_);
    document_handle_ = nullptr;
    scene_ = std::move(scene);
    // Without a scene the document handle stays null, and that is what ActiveDocument then
    // returns.
    if (scene_) document_handle_ = documents_.Insert<KhDocument>(0);
}

// Within one generation the same index gives the same handle value, so a module can compare node
// pointers. Growing nodes_ may move its elements: a NodeLoc pointer from NodeOf must not be used
// after this call.
KhNode* SceneService::NodeHandle(int index) {
    const auto slot = static_cast<std::size_t>(index + 1);
    if (slot >= nodes_.size()) nodes_.resize(slot + 1);
    nodes_[slot].index = index;
    nodes_[slot].made = true;
    const uint64_t raw = (static_cast<uint64_t>(Kind::kNode) << 48) | (generation_ << kSlotBits) | slot;
    return reinterpret_cast<KhNode*>(static_cast<uintptr_t>(raw));
}

SceneNode* SceneService::NodeOf(KhNode* node, const char* op, NodeLoc** where) {
    const uint64_t raw = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(node));
    const uint64_t generation = (raw >> kSlotBits) & kGenerationMask;
    const uint64_t slot = raw & kSlotMask;
    NodeLoc* loc = nullptr;
    if ((raw >> 48) == static_cast<uint64_t>(Kind::kNode) && generation == generation_ && slot < nodes_.size() &&
        nodes_[slot].made)
        loc = &nodes_[slot];
    if (loc == nullptr) {
        // The generation number separates a handle that has gone stale from one this service never
        // made, which changes just the wording of the violation.
        const bool older = (raw >> 48) == static_cast<uint64_t>(Kind::kNode) && generation != 0 && generation < generation_;
        core_.Violation(node == nullptr ? std::string("null node passed to ") + op
                                        : std::string(older ? "freed" : "unknown") + " node #" +
                                              std::to_string(raw & ((uint64_t{1} << 48) - 1)) + " passed to " + op);
        return nullptr;
    }
    if (!scene_) return nullptr;
    if (where) *where = loc;
    if (loc->index < 0) return &scene_->render_settings;
    // The render hook can shorten the list without starting a new generation, so a handle that is
    // still current may point past its end.
    if (static_cast<std::size_t>(loc->index) >= scene_->post_effects.size()) {
        core_.Violation(std::string("node that is no longer in the scene passed to ") + op);
        return nullptr;
    }
    return &scene_->post_effects[static_cast<std::size_t>(loc->index)];
}

void SceneService::UserCommandBegins() {
    // With the transcript off the reporter is not started, which spares the copy of the scene at
    // the first change.
    if (core_.Log().Enabled()) report_.Begin();
}

void SceneService::UserCommandEnds() { report_.End(scene_, core_.Log()); }

// --- The general table: document, event requests, host commands ------------------

KhDocument* SceneService::ActiveDocument(const KhGeneralTable* self) {
    return Enter<SceneService>(self).document_handle_;
}

void SceneService::EventRequest(const KhGeneralTable* self, int32_t flags) {
    SceneService& s = Enter<SceneService>(self);
    if (s.core_.Log().Enabled()) s.core_.Log().Add(event::EventRequest{flags});
}

// The render commands record a snapshot of what the render would use and
// return at once; the render hook then stands in for the render itself.
KhBool SceneService::HostCommand(const KhGeneralTable* self, int32_t id, int32_t sub) {
    SceneService& s = Enter<SceneService>(self);
    const bool record = s.core_.Log().Enabled();
    const bool render = IsRenderCommand(id);
    // Keeps the scene even if the command changed nothing before rendering, so the report has
    // something to compare with. After an earlier change this call does nothing.
    if (render) s.BeforeSceneChange();
    const bool failed = s.core_.TakeFault(Fault::kHostCommand);
    if (record) {
        // A failed command is recorded too, with its snapshot and a false result.
        event::HostCommand e{id, sub, HostCommandName(id), std::nullopt, !failed};
        if (render && s.scene_) {
            e.render = *s.scene_;
            s.report_.Seen(id, *s.scene_);
        }
        s.core_.Log().Add(std::move(e));
    }
    if (failed) return KH_FALSE;
    // The hook runs after the snapshot, so what it changes is absent from the event but can make
    // the report say the scene was not restored.
    if (render && s.scene_ && s.render_hook_) s.render_hook_(*s.scene_);
    return KH_TRUE;
}

// --- The scene table -------------------------------------------------------------

KhNode* SceneService::ActiveRenderSettings(const KhSceneTable* self, KhDocument* doc) {
    SceneService& s = Enter<SceneService>(self);
    if (s.core_.Check(s.documents_, doc, "active_render_settings") == nullptr) return nullptr;
    if (!s.scene_ || s.scene_->render_settings.type == 0) return nullptr;
    return s.NodeHandle(-1);
}

// The node's own container, live: writes through it change the scene.
KhContainer* SceneService::NodeData(const KhSceneTable* self, KhNode* node) {
    SceneService& s = Enter<SceneService>(self);
    NodeLoc* loc = nullptr;
    SceneNode* n = s.NodeOf(node, "node_data", &loc);
    if (n == nullptr) return nullptr;
    // The view is made once and kept in the slot, so repeated calls return the same handle until
    // the node handles are dropped.
    if (loc->data_handle == nullptr) loc->data_handle = s.containers_.HostView(n->data);
    return loc->data_handle;
}

KhBool SceneService::NodeSetData(const KhSceneTable* self, KhNode* node, const KhContainer* c, int32_t flags) {
    SceneService& s = Enter<SceneService>(self);
    // Both arguments are looked up before either result is tested, so each gets its own check even
    // when both are bad.
    SceneNode* n = s.NodeOf(node, "node_set_data");
    const ContainerData* src = s.containers_.Data(c, "node_set_data (container)");
    if (n == nullptr || src == nullptr) return KH_FALSE;
    if (s.core_.TakeFault(Fault::kSetData)) return KH_FALSE;  // the node keeps its settings
    // Setting a node's own live container on itself changes nothing, so it succeeds without an
    // event. It also keeps the merge below from writing to the container it is walking.
    if (src == &n->data) return KH_TRUE;
    s.BeforeSceneChange();
    if (flags == KH_SET_DATA_REPLACE) {
        n->data.AssignFrom(*src);
    } else {
        // Any flag value other than replace merges: keys missing from the source stay. If the node
        // has 5008 = 1920 and the source only 5009 = 720, the width is kept and the height becomes
        // 720.
        for (const auto& [k, v] : src->Entries()) n->data.Set(k, v);
    }
    if (s.core_.Log().Enabled()) {
        event::SetData e{flags, static_cast<int64_t>(src->Size()), std::nullopt};
        if (s.core_.Config().journal) e.writes = src->Journal();
        s.core_.Log().Add(std::move(e));
    }
    return KH_TRUE;
}

int32_t SceneService::NodeType(const KhSceneTable* self, KhNode* node) {
    SceneService& s = Enter<SceneService>(self);
    SceneNode* n = s.NodeOf(node, "node_type");
    return n ? n->type : 0;
}

KhNode* SceneService::FirstPostEffect(const KhSceneTable* self, KhNode* rs) {
    SceneService& s = Enter<SceneService>(self);
    NodeLoc* loc = nullptr;
    if (s.NodeOf(rs, "first_post_effect", &loc) == nullptr) return nullptr;
    if (loc->index != -1) {
        s.core_.Violation("first_post_effect on a node that is not render settings");
        return nullptr;
    }
    if (s.scene_->post_effects.empty()) return nullptr;
    return s.NodeHandle(0);
}

KhNode* SceneService::NextNode(const KhSceneTable* self, KhNode* node) {
    SceneService& s = Enter<SceneService>(self);
    NodeLoc* loc = nullptr;
    // Render settings have no next node, so this returns null without a violation; the way to the
    // post-effects is FirstPostEffect.
    if (s.NodeOf(node, "next_node", &loc) == nullptr || loc->index < 0) return nullptr;
    const auto next = static_cast<std::size_t>(loc->index) + 1;
    // The default scene has five post-effects, so from index 4 next is 5 and the walk ends with
    // null.
    if (next >= s.scene_->post_effects.size()) return nullptr;
    return s.NodeHandle(static_cast<int>(next));
}

int32_t SceneService::NodeBits(const KhSceneTable* self, KhNode* node) {
    SceneService& s = Enter<SceneService>(self);
    SceneNode* n = s.NodeOf(node, "node_bits");
    // A bad handle also answers 0, the same as a node without any bits set.
    return n ? n->bits : 0;
}

void SceneService::SetNodeBits(const KhSceneTable* self, KhNode* node, int32_t bits) {
    SceneService& s = Enter<SceneService>(self);
    SceneNode* n = s.NodeOf(node, "set_node_bits");
    if (n == nullptr) return;
    s.BeforeSceneChange();
    // The event needs the old bits, so it is written before the assignment. The new value replaces
    // all bits: a caller that wants to change one must combine it with what NodeBits returned.
    if (s.core_.Log().Enabled())
        s.core_.Log().Add(event::SetBits{n->type, n->bits, bits});
    n->bits = bits;
}

}  // namespace khost
