/*
 * kestrel_host_abi.h: the binary contract between the host application and a
 * plug-in module. Plain C, fixed-width types only; the host side and the
 * plug-in side share this header and nothing else.
 *
 * Rules that hold for every function below:
 *   - Nothing is thrown across the contract. Every answer is an integer or a
 *     pointer; KhBool is 0 (false) or 1 (true).
 *   - Every table passes itself as the first argument, so the host can find
 *     its own state without globals.
 *   - Every root record starts with a version (or, for KhHostRecord, the host
 *     API version) so either side can tell what the other was built against.
 *   - Handles (KhContainer*, KhString*, ...) are opaque. The host hands them
 *     out and checks every handle it gets back; the module never dereferences
 *     one. "Owned by the module" means the module must free it with the
 *     matching free function; "borrowed" means the host keeps it and the
 *     module must not free it or keep it past the current callback.
 *
 * State tags, used on every function:
 *   [gui-thread]  Called by the host on its GUI thread, one call at a time.
 *   [in-call]     Called by the module, only while the host is inside a call
 *                 into the module (the entry, a command operation, a dialog
 *                 dispatch), from the first initialise until the module is
 *                 unloaded. All host functions carry this tag.
 *   [layout]      Like [in-call], and only meaningful while the dialog it
 *                 names is inside its layout callback.
 */
#ifndef KESTREL_HOST_ABI_H
#define KESTREL_HOST_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KH_ABI_VERSION 1u

typedef int32_t KhBool;
#define KH_FALSE 0
#define KH_TRUE 1

/* Opaque host objects. */
typedef struct KhString_ KhString;
typedef struct KhContainer_ KhContainer;
typedef struct KhBitmap_ KhBitmap;
typedef struct KhResource_ KhResource;
typedef struct KhDialog_ KhDialog;
typedef struct KhDocument_ KhDocument;
typedef struct KhNode_ KhNode;
typedef struct KhDescIdObject_ KhDescIdObject;

/* ---------------------------------------------------------------------------
 * Numbers the host and the module agree on.
 * ------------------------------------------------------------------------- */

/* c4d_main actions. */
#define KH_ACTION_INITIALISE 1
#define KH_ACTION_START 2
#define KH_ACTION_END 3
#define KH_ACTION_QUERY 4
#define KH_ACTION_MESSAGE 6

/* c4d_main answers. */
#define KH_ANSWER_OK 1
#define KH_ANSWER_FAILED 0
#define KH_ANSWER_UNKNOWN (-1)
#define KH_ANSWER_REFUSED (-3)
#define KH_ANSWER_QUERY 5

/* Plug-in messages sent with KH_ACTION_MESSAGE. */
#define KH_PLUGIN_MESSAGE_PING 0
#define KH_PLUGIN_MESSAGE_LOAD_RESOURCES 1

/* Plug-in types for registration. */
#define KH_PLUGIN_TYPE_COMMAND 4

/* Command state flags. */
#define KH_CMD_ENABLED 0x40000000

/* Console: audiences and write flags. */
#define KH_AUDIENCE_DEBUGGER 2
#define KH_AUDIENCE_DEVELOPERS 4
#define KH_AUDIENCE_USERS 8
#define KH_AUDIENCE_ALL 14
#define KH_WRITEMETA_DEFAULT 1
#define KH_LOGGER_DEFAULT "net.maxon.core.logger.default"

/* Bitmap loading. */
#define KH_IMAGE_LOADED 1
#define KH_IMAGE_NOT_FOUND 2
#define KH_IMAGE_DAMAGED 3
#define KH_IMAGE_NO_MEMORY 4
#define KH_BITMAP_PROPERTY_SCALE 100

/* Dialog types and message-box styles. */
#define KH_DIALOG_ASYNC 20
#define KH_MESSAGE_BOX_EXCLAMATION 48

/* Event-request flags. */
#define KH_EVENT_NONE 0

/* Node data flags. */
#define KH_SET_DATA_REPLACE 1

/* Node bit sets: a post-effect with this bit set is switched off. */
#define KH_POST_EFFECT_BIT_OFF 4

/* ---------------------------------------------------------------------------
 * Records.
 * ------------------------------------------------------------------------- */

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

/* ---------------------------------------------------------------------------
 * Host function tables. Each starts with its version and size; host_data is
 * the host's own and is opaque to the module.
 * ------------------------------------------------------------------------- */

typedef struct KhMemoryTable KhMemoryTable;
struct KhMemoryTable {
    uint32_t version;
    uint32_t size;
    void* host_data;
    /* [in-call] Allocates size bytes aligned for any type; NULL on failure.
     * The module owns the block and frees it with free_block. */
    void* (*alloc)(const KhMemoryTable* self, uint64_t size);
    /* [in-call] Frees a block from alloc; NULL is ignored. */
    void (*free_block)(const KhMemoryTable* self, void* block);
};

typedef struct KhCommandRegistration KhCommandRegistration;

typedef struct KhModuleTable KhModuleTable;
struct KhModuleTable {
    uint32_t version;
    uint32_t size;
    void* host_data;
    /* [in-call] Registers a command plug-in. The host copies name, help and
     * icon during the call (they stay the module's). Ownership of
     * registration->object passes to the host with the call, accepted or
     * not: a refused object is destroyed at once through
     * registration->destroy. Answers KH_TRUE when accepted. */
    KhBool (*register_command)(const KhModuleTable* self, const KhCommandRegistration* registration);
    /* [in-call] Opens the resource set of a plug-in folder (the folder that
     * holds the "res" folder), UTF-8. NULL when the folder cannot be read.
     * The module owns the set and frees it with resource_free. */
    KhResource* (*resource_open)(const KhModuleTable* self, const char* folder);
    /* [in-call] Frees a resource set; NULL is ignored. */
    void (*resource_free)(const KhModuleTable* self, KhResource* resource);
    /* [in-call] Loads string id from a resource set (borrowed). An unknown id
     * gives an empty string. NULL only when no string could be made. The
     * module owns the string. */
    KhString* (*resource_string)(const KhModuleTable* self, const KhResource* resource, int32_t id);
    /* [in-call] Makes a string from UTF-8 text; the module owns it. */
    KhString* (*string_create)(const KhModuleTable* self, const char* text);
    /* [in-call] Copies the UTF-8 text of a string (borrowed) into buffer,
     * NUL-terminated and cut to capacity; answers the full length in bytes
     * without the NUL. */
    uint64_t (*string_text)(const KhModuleTable* self, const KhString* string, char* buffer, uint64_t capacity);
    /* [in-call] Frees a string; NULL is ignored. */
    void (*string_free)(const KhModuleTable* self, KhString* string);
    /* [in-call] Makes an empty bitmap; NULL on failure. The module owns it. */
    KhBitmap* (*bitmap_create)(const KhModuleTable* self);
    /* [in-call] Loads an image file (UTF-8 path) into a bitmap (borrowed).
     * frame -1 and flags 0 load the whole still image. Answers
     * KH_IMAGE_LOADED or another KH_IMAGE_ code. */
    int32_t (*bitmap_load)(const KhModuleTable* self, KhBitmap* bitmap, const char* path, int32_t frame, int32_t flags);
    /* [in-call] Sets a floating-point property of a bitmap (borrowed). */
    KhBool (*bitmap_set_float)(const KhModuleTable* self, KhBitmap* bitmap, int32_t property, double value);
    /* [in-call] Frees a bitmap; NULL is ignored. */
    void (*bitmap_free)(const KhModuleTable* self, KhBitmap* bitmap);
    /* [in-call] Writes one console line to the logger named by logger (a
     * core object id, UTF-8) with audience and write flags, and the source
     * location of the statement that writes it. All text is borrowed for the
     * call. Answers KH_FALSE when the line could not be written. */
    KhBool (*console_write)(const KhModuleTable* self, const char* logger, int32_t audience, int32_t flags,
                            const char* text, const char* source_file, int32_t source_line);
};

/* Messages a host-side dialog sends to its module-side dispatcher. */
#define KH_DLG_LAYOUT 1          /* build the window's layout; answer KhBool */
#define KH_DLG_INIT_VALUES 2     /* fill the gadgets; answer KhBool */
#define KH_DLG_NOTIFY 3          /* a core notification (arg: its id); answer KhBool */
#define KH_DLG_COMMAND 4         /* a gadget or menu item was worked (arg: its id); answer KhBool */
#define KH_DLG_CLOSE_QUERY 5     /* may the window close? answer KhBool, true objects */
#define KH_DLG_WINDOW_DESTROYED 6 /* the window is gone; answer ignored */
#define KH_DLG_PERIODIC 10020    /* the host's periodic dialog message; answer ignored */

typedef struct KhDialogMessage {
    int32_t id;                /* one of KH_DLG_ */
    int32_t arg;               /* gadget, menu or notification id, else 0 */
    const KhContainer* data;   /* the message container (borrowed), may be NULL */
} KhDialogMessage;

/* The module's side of a host-side dialog, handed over at dialog_create. */
typedef struct KhDialogCallbacks {
    uint32_t version;
    uint32_t size;
    /* [gui-thread] Dispatches one dialog message to the module's dialog
     * object (user, as given to dialog_create). */
    int32_t (*dispatch)(void* user, KhDialog* dialog, const KhDialogMessage* message);
} KhDialogCallbacks;

typedef struct KhDialogTable KhDialogTable;
struct KhDialogTable {
    uint32_t version;
    uint32_t size;
    void* host_data;
    /* [in-call] Creates a host-side dialog whose messages go to
     * callbacks->dispatch with user. callbacks must outlive the dialog. The
     * module owns the dialog and frees it with dialog_free. NULL on failure. */
    KhDialog* (*dialog_create)(const KhDialogTable* self, const KhDialogCallbacks* callbacks, void* user);
    /* [in-call] Closes the window if open and frees the dialog. */
    void (*dialog_free)(const KhDialogTable* self, KhDialog* dialog);
    /* [in-call] Binds the dialog to a plug-in id and sub-id for layouts. */
    KhBool (*dialog_bind)(const KhDialogTable* self, KhDialog* dialog, int32_t plugin_id, int32_t sub_id);
    /* [in-call] Opens the window (type KH_DIALOG_ASYNC: non-modal). */
    KhBool (*dialog_open)(const KhDialogTable* self, KhDialog* dialog, int32_t type, int32_t x, int32_t y,
                          int32_t width, int32_t height);
    /* [in-call] Rebuilds the window from host layout data (borrowed). */
    KhBool (*dialog_restore)(const KhDialogTable* self, KhDialog* dialog, void* layout_data);
    /* [in-call] Closes the window; the dialog object stays. */
    KhBool (*dialog_close)(const KhDialogTable* self, KhDialog* dialog);
    /* [layout] Loads dialog resource id from a resource set (borrowed) into
     * the window. */
    KhBool (*load_dialog_resource)(const KhDialogTable* self, KhDialog* dialog, int32_t id,
                                   const KhResource* resource, int32_t flags);
    /* [layout] Removes every entry of a choice gadget. */
    KhBool (*choice_clear)(const KhDialogTable* self, KhDialog* dialog, int32_t gadget);
    /* [layout] Appends an entry (id, UTF-8 label) to a choice gadget. */
    KhBool (*choice_add)(const KhDialogTable* self, KhDialog* dialog, int32_t gadget, int32_t entry,
                         const char* label);
    /* [layout] Menu bar: remove all menus. */
    KhBool (*menu_clear)(const KhDialogTable* self, KhDialog* dialog);
    /* [layout] Opens a sub-menu with a UTF-8 title. */
    KhBool (*menu_begin)(const KhDialogTable* self, KhDialog* dialog, const char* title);
    /* [layout] Adds an item (id, UTF-8 label) to the open sub-menu. */
    KhBool (*menu_item)(const KhDialogTable* self, KhDialog* dialog, int32_t id, const char* label);
    /* [layout] Adds a separator to the open sub-menu. */
    KhBool (*menu_separator)(const KhDialogTable* self, KhDialog* dialog);
    /* [layout] Adds a host command by id; the host names and runs it. */
    KhBool (*menu_command)(const KhDialogTable* self, KhDialog* dialog, int32_t command);
    /* [layout] Closes the open sub-menu. */
    KhBool (*menu_end)(const KhDialogTable* self, KhDialog* dialog);
    /* [layout] Completes the menu bar. */
    KhBool (*menu_finish)(const KhDialogTable* self, KhDialog* dialog);
    /* [in-call] Reads a gadget's value as a signed 32-bit integer into *value.
     * KH_FALSE, with *value untouched, when the gadget does not exist. */
    KhBool (*gadget_get_int32)(const KhDialogTable* self, KhDialog* dialog, int32_t gadget, int32_t* value);
    /* [in-call] Sets a gadget's integer value, optionally in tri-state mode. */
    KhBool (*gadget_set_int32)(const KhDialogTable* self, KhDialog* dialog, int32_t gadget, int32_t value,
                               KhBool tristate);
    /* [in-call] Sets a gadget's boolean value, optionally in tri-state mode. */
    KhBool (*gadget_set_bool)(const KhDialogTable* self, KhDialog* dialog, int32_t gadget, KhBool value,
                              KhBool tristate);
    /* [in-call] Enables or disables a gadget. */
    KhBool (*gadget_enable)(const KhDialogTable* self, KhDialog* dialog, int32_t gadget, KhBool enabled);
};

typedef struct KhGeneralTable KhGeneralTable;
struct KhGeneralTable {
    uint32_t version;
    uint32_t size;
    void* host_data;
    /* [in-call] The active document (borrowed), or NULL when none is open. */
    KhDocument* (*active_document)(const KhGeneralTable* self);
    /* [in-call] Shows a modal message box with UTF-8 text and a style;
     * answers the button the user chose. */
    int32_t (*message_box)(const KhGeneralTable* self, const char* text, int32_t style);
    /* [in-call] Opens a file (UTF-8 path) with the system's default
     * application; never through a shell. */
    KhBool (*open_file)(const KhGeneralTable* self, const char* path);
    /* [in-call] Asks the host to process pending changes. */
    void (*event_request)(const KhGeneralTable* self, int32_t flags);
    /* [in-call] Starts a host command; returns without waiting for a render. */
    KhBool (*host_command)(const KhGeneralTable* self, int32_t id, int32_t sub_id);
    /* [in-call] The stored preference container of a plug-in id (borrowed,
     * valid until the next store or the end of the callback), or NULL. */
    KhContainer* (*prefs_get)(const KhGeneralTable* self, int32_t plugin_id);
    /* [in-call] Stores a copy of container (borrowed) as the preference
     * container of a plug-in id; flags 0. Answers KH_TRUE when stored. */
    KhBool (*prefs_store)(const KhGeneralTable* self, int32_t plugin_id, const KhContainer* container,
                          int32_t flags);
};

typedef struct KhContainerTable KhContainerTable;
struct KhContainerTable {
    uint32_t version;
    uint32_t size;
    void* host_data;
    /* [in-call] Makes an empty container with an own id; NULL on failure.
     * The module owns it and must free it with free_container in the same
     * callback. */
    KhContainer* (*create)(const KhContainerTable* self, int32_t own_id);
    /* [in-call] Frees a container the module made; NULL is ignored. */
    void (*free_container)(const KhContainerTable* self, KhContainer* container);
    /* [in-call] Replaces everything in target (own id included) with a copy
     * of source (borrowed). */
    KhBool (*copy)(const KhContainerTable* self, KhContainer* target, const KhContainer* source);
    /* [in-call] The container's own id. */
    int32_t (*own_id)(const KhContainerTable* self, const KhContainer* container);
    /* [in-call] Typed reads: the value under key, or fallback when the key
     * is missing or holds another type. */
    int32_t (*get_int32)(const KhContainerTable* self, const KhContainer* container, int32_t key, int32_t fallback);
    KhBool (*get_bool)(const KhContainerTable* self, const KhContainer* container, int32_t key, KhBool fallback);
    double (*get_float)(const KhContainerTable* self, const KhContainer* container, int32_t key, double fallback);
    /* [in-call] Typed writes; the entry takes the written type. */
    KhBool (*set_int32)(const KhContainerTable* self, KhContainer* container, int32_t key, int32_t value);
    KhBool (*set_bool)(const KhContainerTable* self, KhContainer* container, int32_t key, KhBool value);
    KhBool (*set_float)(const KhContainerTable* self, KhContainer* container, int32_t key, double value);
};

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

/* What initialise (action 1) receives in p1. Borrowed; the tables it points
 * to stay valid until the module is unloaded. */
typedef struct KhHostRecord {
    int32_t api_version;            /* the host's API version: first, always */
    uint32_t size;                  /* sizeof(KhHostRecord) as the host knows it */
    const KhMemoryTable* memory;
    const KhModuleTable* module;
    const KhDialogTable* dialog;
    const KhGeneralTable* general;
    const KhContainerTable* container;
    const KhSceneTable* scene;
} KhHostRecord;

/* A command plug-in: what register_command receives. Every operation gets
 * the command object first and is called [gui-thread]. */
struct KhCommandRegistration {
    uint32_t version;
    uint32_t size;
    int32_t api_version;  /* the API version the module was built for */
    int32_t type;         /* KH_PLUGIN_TYPE_COMMAND */
    int32_t id;
    int32_t info;
    const KhString* name; /* borrowed for the call */
    const KhString* help; /* borrowed for the call */
    const KhBitmap* icon; /* borrowed for the call, may be NULL */
    void* object;         /* passes to the host with the call */
    /* Runs the object's destructor and returns its storage to the host's
     * allocator. Called once, by the host. */
    void (*destroy)(void* object);
    KhBool (*execute)(void* object, KhDocument* document, void* parent_manager);
    KhBool (*execute_sub_id)(void* object, KhDocument* document, int32_t sub_id);
    KhBool (*execute_option_id)(void* object, KhDocument* document, int32_t sub_id);
    int32_t (*get_state)(void* object, KhDocument* document);
    KhBool (*get_sub_container)(void* object, KhDocument* document, KhContainer* submenu);
    KhBool (*restore_layout)(void* object, void* layout_data);
    /* Answers a new string (owned by the host) or NULL for an empty name. */
    KhString* (*get_script_name)(void* object);
    KhBool (*message)(void* object, int32_t type, void* data);
};

/* Exported as g_maxon: the module's identity, declared to the host's core. */
typedef struct KhModuleRecord {
    uint32_t version;
    uint32_t size;
    int32_t api_version;   /* the API version the module was built for */
    int32_t reserved;
    const char* module_id; /* reverse-domain identity, UTF-8 */
} KhModuleRecord;

/* Exported as g_CpuYieldDelegate: the host may install a yield function
 * that long-running module code calls. This module never calls it. */
typedef struct KhCpuYieldDelegate {
    uint32_t version;
    uint32_t size;
    void* host_data;
    void (*yield)(void* host_data);
} KhCpuYieldDelegate;

/* The exported entry: int32_t c4d_main(int32_t action, void* p1, void* p2, void* p3).
 * [gui-thread] action 1: p1 is a KhHostRecord*, p3 the library's own path
 * (UTF-8, borrowed). action 6: the low 32 bits of p1 are the message id, p2
 * its data. */
typedef int32_t (*KhEntryFunction)(int32_t action, void* p1, void* p2, void* p3);

#define KH_ENTRY_SYMBOL "c4d_main"
#define KH_MODULE_SYMBOL "g_maxon"
#define KH_YIELD_SYMBOL "g_CpuYieldDelegate"

/* The layouts the host reads with node messages 17 and 18. */
#ifdef __cplusplus
#define KH_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define KH_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
KH_STATIC_ASSERT(sizeof(void*) == 8, "the contract is defined for 64-bit hosts");
KH_STATIC_ASSERT(sizeof(KhDescId) == 16, "description identifier is 16 bytes");
KH_STATIC_ASSERT(offsetof(KhNodeCommandRecord, id) == 0, "command record: identifier at 0");
KH_STATIC_ASSERT(offsetof(KhNodeCommandRecord, reserved0) == 16, "command record: zero at 16");
KH_STATIC_ASSERT(offsetof(KhNodeCommandRecord, command) == 24, "command record: container at 24");
KH_STATIC_ASSERT(offsetof(KhNodeCommandRecord, reserved1) == 32, "command record: zero at 32");
KH_STATIC_ASSERT(offsetof(KhNodeCommandRecord, result) == 40, "command record: empty container at 40");
KH_STATIC_ASSERT(offsetof(KhNodeUpdateRecord, document) == 0, "update record: document at 0");
KH_STATIC_ASSERT(offsetof(KhNodeUpdateRecord, flags) == 8, "update record: flags at 8");
KH_STATIC_ASSERT(offsetof(KhNodeUpdateRecord, id) == 16, "update record: identifier at 16");
KH_STATIC_ASSERT(offsetof(KhHostRecord, api_version) == 0, "host record: API version first");

#ifdef __cplusplus
}
#endif

#endif /* KESTREL_HOST_ABI_H */
