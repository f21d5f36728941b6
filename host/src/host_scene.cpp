// The active document, its render settings and post-effects, and the host
// commands and messages that act on them.
#include "host.h"
#include "host_impl.h"

namespace khost {

using nlohmann::json;

namespace {
constexpr int32_t kRenderSettingsType = 110304;
// Used in two ways: as the level a command's description identifier must have, and as the key
// under which the node then stores the command's element id.
constexpr int32_t kCommandLevel = 28501;
constexpr int32_t kCommandDataType = 8;
// The four characters are packed with the first in the highest byte: 'b' 0x62, 'A' 0x41, 'C' 0x43,
// 'T' 0x54 give 0x62414354 = 1648444244. The two keys below are built the same way.
constexpr int32_t kCommandContainerId = 1648444244;  // 'bACT'
constexpr int32_t kCommandKeyId = 1835362660;        // 'meid'
constexpr int32_t kCommandKeyValue = 1835365985;     // 'meva'
}  // namespace

Scene Host::DefaultScene() {
    Scene s;
    s.name = "Default";
    s.render_settings.type = kRenderSettingsType;
    ContainerData& d = s.render_settings.data;
    // The int32_t{...} spelling fixes which type Value holds. It matters because the container
    // getters match types exactly.
    d.Set(5300, Value(int32_t{0}));    // standard renderer
    // Width and height are floats, so get_int32 on 5008 would return the caller's fallback, not
    // 1920.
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
    // The order here is the order in which first_post_effect and next_node walk the effects, and a
    // node handle refers to its effect by position in this list. The fields are type, settings and
    // bits.
    s.post_effects = {
        {1021096, {}, 0},     // on; its group's switch is on by default
        {300001045, {}, 0},   // on
        {1001401, {}, 2},     // on, with another bit set that must survive
        {1001049, {}, 4},     // already switched off by the user
        {1000970, {}, 0},     // on
    };
    return s;
}

json Host::SceneToJson(const Scene& scene) {
    // For effects only type and bits are written; their data containers are left out.
    json effects = json::array();
    for (const auto& p : scene.post_effects) effects.push_back({{"type", p.type}, {"bits", p.bits}});
    return {{"render_settings", scene.render_settings.data.ToJson()},
            {"render_settings_type", scene.render_settings.type},
            {"post_effects", effects}};
}

void Host::InitScene() { SetDocument(DefaultScene()); }

void Host::DropNodeHandles() {
    for (auto& [serial, loc] : nodes_.Live()) {
        // Containers handed out by NodeData point into the scene. Their handles are recorded only
        // in these node entries, so they must be erased before the entries are cleared.
        if (loc.data_handle) containers_.Erase(loc.data_handle);
    }
    nodes_.Live().clear();
    // The cache has to go together with the table, or NodeHandle would keep returning handles that
    // are no longer live.
    node_handles_.clear();
}

void Host::DropDocumentHandles() {
    DropNodeHandles();
    if (document_handle_) documents_.Erase(document_handle_);
    // With the pointer reset, ActiveDocument answers null while there is no scene.
    document_handle_ = nullptr;
}

void Host::SetDocument(std::optional<Scene> scene) {
    // Handles are dropped while the old scene still exists, since their containers point into it.
    // After this the module's old document, node and settings handles are no longer live, even if
    // the new scene is identical.
    DropDocumentHandles();
    scene_ = std::move(scene);
    // The stored 0 is a mere placeholder: the document handle only has to be live, and the data is
    // in scene_. Without a scene no handle is made.
    if (scene_) document_handle_ = documents_.Insert<KhDocument>(0);
}

KhNode* Host::NodeHandle(int index) {
    // Render settings have index -1, so everything moves up by one: render settings use slot 0,
    // the first effect slot 1.
    const auto slot = static_cast<std::size_t>(index + 1);
    // A node keeps one handle for as long as the scene stays, so the module can compare node
    // pointers to tell nodes apart.
    if (slot < node_handles_.size() && node_handles_[slot] != nullptr) return node_handles_[slot];
    NodeLoc loc;
    loc.document = HandleTable<int>::SerialOf(document_handle_);
    loc.index = index;
    KhNode* h = nodes_.Insert<KhNode>(loc);
    // Slots skipped on the way are filled with null and get their handle on first use: asking for
    // index 2 first makes 4 slots, of which only slot 3 is set.
    if (slot >= node_handles_.size()) node_handles_.resize(slot + 1, nullptr);
    node_handles_[slot] = h;
    return h;
}

SceneNode* Host::NodeOf(KhNode* node, const char* op) {
    NodeLoc* loc = Impl::Check(*this, nodes_, node, op);
    if (loc == nullptr || !scene_) return nullptr;
    // A negative index stands for the render settings, so it must be sorted out before the index
    // is cast to an unsigned type and compared with the effect count.
    if (loc->index < 0) return &scene_->render_settings;
    // The handle stores a position, not a pointer, so a shorter effect list is noticed here and
    // not read past its end.
    if (static_cast<std::size_t>(loc->index) >= scene_->post_effects.size()) {
        Violation(std::string("node that is no longer in the scene passed to ") + op);
        return nullptr;
    }
    return &scene_->post_effects[static_cast<std::size_t>(loc->index)];
}

KhDocument* Host::Impl::ActiveDocument(const KhGeneralTable* self) { return Of(self).document_handle_; }

KhNode* Host::Impl::ActiveRenderSettings(const KhSceneTable* self, KhDocument* doc) {
    Host& h = Of(self);
    if (Check(h, h.documents_, doc, "active_render_settings") == nullptr) return nullptr;
    // Type 0 means the document has no render settings. That is a normal answer, so nothing is
    // reported.
    if (!h.scene_ || h.scene_->render_settings.type == 0) return nullptr;
    return h.NodeHandle(-1);
}

KhContainer* Host::Impl::NodeData(const KhSceneTable* self, KhNode* node) {
    Host& h = Of(self);
    SceneNode* n = h.NodeOf(node, "node_data");
    if (n == nullptr) return nullptr;
    Lookup why = Lookup::kLive;
    // NodeOf gives the scene node, but the cached container handle sits in the table entry, so the
    // handle is looked up a second time.
    NodeLoc* loc = h.nodes_.Find(node, why);
    if (loc == nullptr) return nullptr;
    // The container handle is made on the first request and then reused. It points at the node's
    // own data, so writes through it take effect without node_set_data.
    if (loc->data_handle == nullptr) {
        ContainerObj obj;
        obj.data = &n->data;
        obj.module_owned = false;
        loc->data_handle = h.containers_.Insert<KhContainer>(std::move(obj));
    }
    return loc->data_handle;
}

KhBool Host::Impl::NodeSetData(const KhSceneTable* self, KhNode* node, const KhContainer* c, int32_t flags) {
    Host& h = Of(self);
    SceneNode* n = h.NodeOf(node, "node_set_data");
    ContainerData* src = Data(h, c, "node_set_data (container)");
    if (n == nullptr || src == nullptr) return KH_FALSE;
    if (h.TakeFault(Fault::kSetData)) return KH_FALSE;  // the node keeps its settings
    // Setting a node's own container changes nothing, so it succeeds without BeforeSceneChange and
    // without a transcript entry. This also keeps the loop below from writing into the entries it
    // is reading.
    if (src == &n->data) return KH_TRUE;
    // This must come before the write, while the scene still holds its old values.
    h.BeforeSceneChange();
    if (flags == KH_SET_DATA_REPLACE) {
        n->data.AssignFrom(*src);
    } else {
        // Any flags value other than replace merges: keys absent from the source keep their value.
        // With 5008 = 1920.0 and 5009 = 1080.0 in the node, a source holding only 5008 = 1280.0
        // leaves 5009 at 1080.0.
        for (const auto& [k, v] : src->Entries()) n->data.Set(k, v);
    }
    if (h.transcript_.Enabled()) {
        json e = {{"event", "set-data"}, {"flags", flags}, {"keys", static_cast<int64_t>(src->Size())}};
        if (h.config_.journal) e["writes"] = src->JournalJson();
        h.transcript_.Add(std::move(e));
    }
    return KH_TRUE;
}

int32_t Host::Impl::NodeType(const KhSceneTable* self, KhNode* node) {
    Host& h = Of(self);
    SceneNode* n = h.NodeOf(node, "node_type");
    return n ? n->type : 0;
}

KhNode* Host::Impl::FirstPostEffect(const KhSceneTable* self, KhNode* rs) {
    Host& h = Of(self);
    Lookup why = Lookup::kLive;
    SceneNode* n = h.NodeOf(rs, "first_post_effect");
    NodeLoc* loc = n ? h.nodes_.Find(rs, why) : nullptr;
    if (loc == nullptr) return nullptr;
    // Effects are listed under the render settings only. Calling this on an effect is a contract
    // violation, unlike an empty list, which simply gives null.
    if (loc->index != -1) {
        h.Violation("first_post_effect on a node that is not render settings");
        return nullptr;
    }
    if (h.scene_->post_effects.empty()) return nullptr;
    return h.NodeHandle(0);
}

KhNode* Host::Impl::NextNode(const KhSceneTable* self, KhNode* node) {
    Host& h = Of(self);
    Lookup why = Lookup::kLive;
    SceneNode* n = h.NodeOf(node, "next_node");
    NodeLoc* loc = n ? h.nodes_.Find(node, why) : nullptr;
    // Render settings are not part of the effect list, so they have no next node. A walk has to
    // start with first_post_effect.
    if (loc == nullptr || loc->index < 0) return nullptr;
    const auto next = static_cast<std::size_t>(loc->index) + 1;
    // Null ends the walk: with five effects, the node at index 4 gives next = 5 and stops here.
    if (next >= h.scene_->post_effects.size()) return nullptr;
    return h.NodeHandle(static_cast<int>(next));
}

int32_t Host::Impl::NodeBits(const KhSceneTable* self, KhNode* node) {
    Host& h = Of(self);
    SceneNode* n = h.NodeOf(node, "node_bits");
    return n ? n->bits : 0;
}

void Host::Impl::SetNodeBits(const KhSceneTable* self, KhNode* node, int32_t bits) {
    Host& h = Of(self);
    SceneNode* n = h.NodeOf(node, "set_node_bits");
    if (n == nullptr) return;
    h.BeforeSceneChange();
    if (h.transcript_.Enabled())
        h.transcript_.Add({{"event", "set-bits"}, {"type", n->type}, {"before", n->bits}, {"after", bits}});
    // The whole value is replaced. To add 4 to a node whose bits are 2, the module must read them
    // with node_bits and pass 6; passing 4 alone would lose the 2.
    n->bits = bits;
}

KhBool Host::Impl::NodeMessage(const KhSceneTable* self, KhNode* node, int32_t id, void* data) {
    Host& h = Of(self);
    SceneNode* n = h.NodeOf(node, "node_message");
    if (n == nullptr) return KH_FALSE;
    json e;
    // A changed message needs no JSON while the transcript is off, so the object is not built. The
    // other branches fill in e whether or not it will be recorded.
    if (h.transcript_.Enabled() || id != KH_NODE_MESSAGE_CHANGED)
        e = {{"event", "node-message"}, {"id", id}, {"type", n->type}};
    bool ok = true;
    // Reports a problem and carries on, so one message can report several faults in its record.
    // The cleared ok then stops the command from being applied.
    auto bad = [&](const std::string& what) {
        h.Violation("node message " + std::to_string(id) + ": " + what);
        ok = false;
    };
    if (id == KH_NODE_MESSAGE_COMMAND) {
        auto* rec = static_cast<const KhNodeCommandRecord*>(data);
        if (rec == nullptr) {
            bad("no command record");
        } else {
            Lookup why = Lookup::kLive;
            // Find is used in place of Check so that a bad handle is reported once, by bad, with
            // the message id in the text.
            const DescIdObj* did = rec->id.object ? h.descids_.Find(rec->id.object, why) : nullptr;
            if (did == nullptr) {
                bad("the record's description identifier is not a live identifier");
            } else {
                e["descid"] = {did->level, did->data_type, did->creator};
                // The creator has to equal the type of the node that receives the message, so an
                // identifier made for one node type is refused by another.
                if (did->level != kCommandLevel || did->data_type != kCommandDataType || did->creator != n->type)
                    bad("the identifier must be level 28501, data type 8, creator the node's type");
            }
            if (rec->id.reserved != 0 || rec->reserved0 != nullptr || rec->reserved1 != nullptr)
                bad("the reserved fields must be zero");
            const ContainerObj* cmd = rec->command ? h.containers_.Find(rec->command, why) : nullptr;
            if (cmd == nullptr) {
                bad("the command container is not a live container");
            } else {
                e["command"] = {{"id", cmd->data->OwnId()}, {"values", cmd->data->ToJson()}};
                const Value* meid = cmd->data->Find(kCommandKeyId);
                const Value* meva = cmd->data->Find(kCommandKeyValue);
                // The null tests come before the values are read. Comparing Values compares the
                // type as well, so 1440 stored as a float fails, and the size test refuses extra
                // keys beside the two.
                if (cmd->data->OwnId() != kCommandContainerId || meid == nullptr || meva == nullptr ||
                    *meid != Value(int32_t{1440}) || *meva != Value(int32_t{1}) || cmd->data->Size() != 2)
                    bad("the command container must be 'bACT' holding meid 1440 and meva 1");
            }
            const ContainerObj* result = rec->result ? h.containers_.Find(rec->result, why) : nullptr;
            if (result == nullptr || result->data->Size() != 0) bad("the result container must be a live, empty one");
            if (ok) {
                // The stand-in's parameter command: the node takes the
                // command's element id under the parameter's level.
                h.BeforeSceneChange();
                n->data.Set(kCommandLevel, Value(int32_t{1440}));
                // The update message is checked against this identifier, so the command has to be
                // sent first, and the update must name the same identifier object.
                h.last_command_id_ = rec->id;
            }
        }
    } else if (id == KH_NODE_MESSAGE_UPDATE) {
        auto* rec = static_cast<const KhNodeUpdateRecord*>(data);
        if (rec == nullptr) {
            bad("no update record");
        } else {
            if (rec->document != h.document_handle_) bad("the record must name the active document");
            if (rec->flags != 0) bad("the flags must be 0");
            // Null identifiers are refused before the comparison, so they cannot pass by both
            // sides being null.
            if (rec->id == nullptr || rec->id->object == nullptr || rec->id->object != h.last_command_id_.object)
                bad("the record must point to the identifier of the command just sent");
            e["document"] = rec->document == h.document_handle_;
            e["flags"] = rec->flags;
        }
    } else if (data != nullptr && id == KH_NODE_MESSAGE_CHANGED) {
        bad("message 5 carries no data");
    }
    // The fault is taken last, so it changes only the answer: a valid command has already written
    // to the node by then.
    if (h.TakeFault(Fault::kNodeMessage)) ok = false;
    if (h.transcript_.Enabled()) {
        e["answer"] = ok;
        h.transcript_.Add(std::move(e));
    }
    return ok ? KH_TRUE : KH_FALSE;
}

void Host::Impl::EventRequest(const KhGeneralTable* self, int32_t flags) {
    Host& h = Of(self);
    // The request is only recorded; nothing else happens in response.
    if (h.transcript_.Enabled()) h.transcript_.Add({{"event", "event-request"}, {"flags", flags}});
}

KhBool Host::Impl::HostCommand(const KhGeneralTable* self, int32_t id, int32_t sub) {
    Host& h = Of(self);
    const bool record = h.transcript_.Enabled();
    json e;
    if (record) e = {{"event", "host-command"}, {"id", id}, {"sub", sub}, {"name", HostCommandName(id)}};
    // Only these two ids count as render commands. Others are recorded and answered without
    // touching the scene.
    const bool render = id == 12163 || id == 12099;
    if (render) h.BeforeSceneChange();
    if (render && h.scene_ && record) {
        // The snapshot copies the settings as they stand when the command arrives, so a later
        // restore by the module does not alter what the transcript shows.
        json snapshot = SceneToJson(*h.scene_);
        e["render_settings"] = std::move(snapshot["render_settings"]);
        e["post_effects"] = std::move(snapshot["post_effects"]);
    }
    const bool failed = h.TakeFault(Fault::kHostCommand);
    if (record) {
        e["answer"] = !failed;
        // e must be copied before the next line moves it away. A render command that fails through
        // the fault is remembered too, with answer false.
        if (render && h.scene_) h.render_seen_ = e;
        h.transcript_.Add(std::move(e));
    }
    if (failed) return KH_FALSE;
    // The hook comes after the transcript entry and runs only when the command succeeds, with or
    // without recording.
    if (render && h.scene_ && h.render_hook_) h.render_hook_(*h.scene_);
    return KH_TRUE;
}

}  // namespace khost
