// Node messages (node_message of KhSceneTable). Messages 18 and 17 are
// checked against their record layouts; a well-formed message 18 makes the
// render-settings node take the command's element id under the parameter's
// level (KH_COMMAND_PARAMETER_LEVEL = KH_COMMAND_ELEMENT), so a test can see
// that a working copy was refreshed from the node and that a restore took it
// back.
#include "services/scene_service.h"

#include "kh_scene.h"
#include "model/events_scene.h"

namespace khost {

namespace {
constexpr int32_t kCommandLevel = KH_COMMAND_PARAMETER_LEVEL;
constexpr int32_t kCommandDataType = KH_COMMAND_PARAMETER_DATA_TYPE;
constexpr int32_t kCommandElement = KH_COMMAND_ELEMENT;
}  // namespace

// Checks one message, applies it if it is well formed, and logs it with its answer. A command
// message stores its identifier object in last_command_object_, and the update message that
// follows must name that same object, so the two have to arrive in this order. A bad node handle
// returns before any event is logged here.
KhBool SceneService::NodeMessage(const KhSceneTable* self, KhNode* node, int32_t id, void* data) {
    SceneService& s = Enter<SceneService>(self);
    SceneNode* n = s.NodeOf(node, "node_message");
    if (n == nullptr) return KH_FALSE;
    const bool record = s.core_.Log().Enabled();
    event::NodeMessage e;
    e.id = id;
    e.type = n->type;
    bool ok = true;
    // Reports a fault in the message and carries on, so one malformed message can give several
    // violations; ok stays false from the first one.
    auto bad = [&](const std::string& what) {
        s.core_.Violation("node message " + std::to_string(id) + ": " + what);
        ok = false;
    };
    if (id == KH_NODE_MESSAGE_COMMAND) {
        auto* rec = static_cast<const KhNodeCommandRecord*>(data);
        if (rec == nullptr) {
            bad("no command record");
        } else {
            // The Peek lookups do not report a dead handle themselves, so the violation comes from
            // bad and carries the message number.
            const DescIdObj* did = s.containers_.PeekDescId(rec->id.object);
            if (did == nullptr) {
                bad("the record's description identifier is not a live identifier");
            } else {
                // Recorded before it is judged, so the transcript also shows an identifier that is
                // then refused.
                if (record) e.descid = std::array<int32_t, 3>{did->level, did->data_type, did->creator};
                if (did->level != kCommandLevel || did->data_type != kCommandDataType || did->creator != n->type)
                    bad("the identifier must be level " + std::to_string(kCommandLevel) + ", data type " +
                        std::to_string(kCommandDataType) + ", creator the node's type");
            }
            if (rec->id.reserved != 0 || rec->reserved0 != nullptr || rec->reserved1 != nullptr)
                bad("the reserved fields must be zero");
            const ContainerData* cmd = s.containers_.Peek(rec->command);
            if (cmd == nullptr) {
                bad("the command container is not a live container");
            } else {
                if (record) e.command = event::CommandContainer{cmd->OwnId(), *cmd};
                const Value* meid = cmd->Find(KH_COMMAND_KEY_ELEMENT);
                const Value* meva = cmd->Find(KH_COMMAND_KEY_VALUE);
                // The match is exact: a container with the right id, meid and meva but a third
                // entry has size 3 and is refused.
                if (cmd->OwnId() != KH_COMMAND_CONTAINER_ID || meid == nullptr || meva == nullptr ||
                    *meid != Value(kCommandElement) || *meva != Value(int32_t{1}) || cmd->Size() != 2)
                    bad("the command container must be 'bACT' holding meid " + std::to_string(kCommandElement) +
                        " and meva 1");
            }
            const ContainerData* result = s.containers_.Peek(rec->result);
            if (result == nullptr || result->Size() != 0) bad("the result container must be a live, empty one");
            if (ok) {
                s.BeforeSceneChange();
                // was points into the node's own data, so the old value is copied into the report
                // before Set changes it. It is null when the level was not set yet, which is
                // reported as no old value.
                const Value* was = n->data.Find(kCommandLevel);
                s.report_.NodeCommand(id, kCommandLevel, was ? std::optional<Value>(*was) : std::nullopt,
                                      Value(kCommandElement));
                n->data.Set(kCommandLevel, Value(kCommandElement));
                // Set only for an accepted command; a refused one leaves the previous object as
                // the one an update must name.
                s.last_command_object_ = rec->id.object;
            }
        }
    } else if (id == KH_NODE_MESSAGE_UPDATE) {
        auto* rec = static_cast<const KhNodeUpdateRecord*>(data);
        if (rec == nullptr) {
            bad("no update record");
        } else {
            if (rec->document != s.document_handle_) bad("the record must name the active document");
            if (rec->flags != 0) bad("the flags must be 0");
            // Only the object's address is compared, so an equal identifier at another address is
            // refused. The null test stands apart so that a null object cannot match a
            // last_command_object_ that is itself null.
            if (rec->id == nullptr || rec->id->object == nullptr || rec->id->object != s.last_command_object_)
                bad("the record must point to the identifier of the command just sent");
            if (record) {
                e.document = rec->document == s.document_handle_;
                e.flags = rec->flags;
            }
            if (ok) s.report_.NodeCommand(id);
        }
    } else if (data != nullptr && id == KH_NODE_MESSAGE_CHANGED) {
        // Ids other than the three named here get no check of their data and are answered true
        // unless a fault is set.
        bad("message 5 carries no data");
    }
    // The fault is taken after the message was handled, so it changes the answer only: a
    // well-formed command has already set the level by then.
    if (s.core_.TakeFault(Fault::kNodeMessage)) ok = false;
    if (record) {
        e.answer = ok;
        s.core_.Log().Add(std::move(e));
    }
    return ok ? KH_TRUE : KH_FALSE;
}

}  // namespace khost
