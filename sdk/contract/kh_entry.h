/*
 * kh_entry.h: the exported entry, the records the host and the module exchange
 * through it, and the module's exported records.
 */
#ifndef KH_ENTRY_H
#define KH_ENTRY_H

#include "kh_base.h"

#ifdef __cplusplus
extern "C" {
#endif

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

/* The tables, each declared in its own header; the record only points to
 * them, so a unit that reads one table includes that table's header alone. */
struct KhMemoryTable;
struct KhModuleTable;
struct KhDialogTable;
struct KhGeneralTable;
struct KhContainerTable;
struct KhSceneTable;

/* What initialise (action 1) receives in p1. Borrowed; the tables it points
 * to stay valid until the module is unloaded. */
typedef struct KhHostRecord {
    int32_t api_version;            /* the host's API version: first, always */
    uint32_t size;                  /* sizeof(KhHostRecord) as the host knows it */
    const struct KhMemoryTable* memory;
    const struct KhModuleTable* module;
    const struct KhDialogTable* dialog;
    const struct KhGeneralTable* general;
    const struct KhContainerTable* container;
    const struct KhSceneTable* scene;
} KhHostRecord;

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

KH_STATIC_ASSERT(offsetof(KhHostRecord, api_version) == 0, "host record: API version first");

#ifdef __cplusplus
}
#endif

#endif /* KH_ENTRY_H */
