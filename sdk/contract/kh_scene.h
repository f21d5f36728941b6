/*
 * kh_scene.h: render settings, post-effects, node messages and description
 * identifiers.
 */
#ifndef KH_SCENE_H
#define KH_SCENE_H

#include "kh_base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The type id of render-settings nodes. */
#define KH_RENDER_SETTINGS_TYPE 110304

/* Node data flags. */
#define KH_SET_DATA_REPLACE 1

/* Node bit sets: a post-effect with this bit set is switched off. */
#define KH_POST_EFFECT_BIT_OFF 4

/* A description identifier by value: 16 bytes that name a host object made by
 * KhSceneTable.descid_create. The module owns the object behind it and frees
 * it with descid_free. */
typedef struct KhDescId {
    KhDescIdObject* object;
    uint64_t reserved; /* 0 */
} KhDescId;

/* Data of node message 18: a parameter command. */
typedef struct KhNodeCommandRecord {
    KhDescId id;           /* 0: the parameter */
    void* reserved0;       /* 16: 0 */
    KhContainer* command;  /* 24: the command container (module-owned) */
    void* reserved1;       /* 32: 0 */
    KhContainer* result;   /* 40: an empty container (module-owned) */
} KhNodeCommandRecord;

/* Data of node message 17: a parameter update. */
typedef struct KhNodeUpdateRecord {
    KhDocument* document;  /* 0: the active document (borrowed) */
    int32_t flags;         /* 8: 0, then 4 bytes of padding */
    const KhDescId* id;    /* 16: the identifier of a command record */
} KhNodeUpdateRecord;

#define KH_NODE_MESSAGE_UPDATE 17
#define KH_NODE_MESSAGE_COMMAND 18
#define KH_NODE_MESSAGE_CHANGED 5

/* The command container of message 18: its own id and its two keys. */
#define KH_COMMAND_CONTAINER_ID 1648444244 /* 'bACT' */
#define KH_COMMAND_KEY_ELEMENT 1835362660  /* 'meid': the element the command works */
#define KH_COMMAND_KEY_VALUE 1835365985    /* 'meva': its value */

/* The render settings' parameter that message 18 commands: the identifier's
 * level id and data type (its creator is the node's type), and the element
 * the command container names under KH_COMMAND_KEY_ELEMENT. */
#define KH_COMMAND_PARAMETER_LEVEL 28501
#define KH_COMMAND_PARAMETER_DATA_TYPE 8
#define KH_COMMAND_ELEMENT 1440

typedef struct KhSceneTable KhSceneTable;
struct KhSceneTable {
    uint32_t version;
    uint32_t size;
    void* host_data;
    /* [in-call] A document's active render settings (borrowed), or NULL. */
    KhNode* (*active_render_settings)(const KhSceneTable* self, KhDocument* document);
    /* [in-call] A node's own settings container (borrowed, live). */
    KhContainer* (*node_data)(const KhSceneTable* self, KhNode* node);
    /* [in-call] Sets a node's settings from a container (borrowed);
     * flags KH_SET_DATA_REPLACE replaces them whole. */
    KhBool (*node_set_data)(const KhSceneTable* self, KhNode* node, const KhContainer* container, int32_t flags);
    /* [in-call] A node's type id. */
    int32_t (*node_type)(const KhSceneTable* self, KhNode* node);
    /* [in-call] Sends a message to a node; data (borrowed) as the id asks. */
    KhBool (*node_message)(const KhSceneTable* self, KhNode* node, int32_t id, void* data);
    /* [in-call] The first post-effect below render settings (borrowed), or NULL. */
    KhNode* (*first_post_effect)(const KhSceneTable* self, KhNode* render_settings);
    /* [in-call] The next node in a node's list (borrowed), or NULL. */
    KhNode* (*next_node)(const KhSceneTable* self, KhNode* node);
    /* [in-call] Reads and writes a node's 32-bit bit set. */
    int32_t (*node_bits)(const KhSceneTable* self, KhNode* node);
    void (*set_node_bits)(const KhSceneTable* self, KhNode* node, int32_t bits);
    /* [in-call] Makes a one-level description identifier into *out; the
     * module owns it and frees it with descid_free. KH_FALSE on failure,
     * with *out zeroed. */
    KhBool (*descid_create)(const KhSceneTable* self, int32_t level_id, int32_t data_type, int32_t creator,
                            KhDescId* out);
    /* [in-call] Frees a description identifier and zeroes it. */
    void (*descid_free)(const KhSceneTable* self, KhDescId* id);
};

/* The layouts the host reads with node messages 17 and 18. */
KH_STATIC_ASSERT(sizeof(KhDescId) == 16, "description identifier is 16 bytes");
KH_STATIC_ASSERT(offsetof(KhNodeCommandRecord, id) == 0, "command record: identifier at 0");
KH_STATIC_ASSERT(offsetof(KhNodeCommandRecord, reserved0) == 16, "command record: zero at 16");
KH_STATIC_ASSERT(offsetof(KhNodeCommandRecord, command) == 24, "command record: container at 24");
KH_STATIC_ASSERT(offsetof(KhNodeCommandRecord, reserved1) == 32, "command record: zero at 32");
KH_STATIC_ASSERT(offsetof(KhNodeCommandRecord, result) == 40, "command record: empty container at 40");
KH_STATIC_ASSERT(offsetof(KhNodeUpdateRecord, document) == 0, "update record: document at 0");
KH_STATIC_ASSERT(offsetof(KhNodeUpdateRecord, flags) == 8, "update record: flags at 8");
KH_STATIC_ASSERT(offsetof(KhNodeUpdateRecord, id) == 16, "update record: identifier at 16");

#ifdef __cplusplus
}
#endif

#endif /* KH_SCENE_H */
