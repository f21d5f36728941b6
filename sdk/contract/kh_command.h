/*
 * kh_command.h: a command plug-in as the module registers it: its
 * identity, its icon, and the operations the host calls on it.
 */
#ifndef KH_COMMAND_H
#define KH_COMMAND_H

#include "kh_base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Plug-in types for registration. */
#define KH_PLUGIN_TYPE_COMMAND 4

/* Command state flags. */
#define KH_CMD_ENABLED 0x40000000

/* A command plug-in: what register_command receives. Every operation gets
 * the command object first and is called [gui-thread]. */
typedef struct KhCommandRegistration {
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
} KhCommandRegistration;

#ifdef __cplusplus
}
#endif

#endif /* KH_COMMAND_H */
