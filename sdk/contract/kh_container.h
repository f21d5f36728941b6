/*
 * kh_container.h: settings containers: typed values under integer keys.
 */
#ifndef KH_CONTAINER_H
#define KH_CONTAINER_H

#include "kh_base.h"

#ifdef __cplusplus
extern "C" {
#endif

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

#ifdef __cplusplus
}
#endif

#endif /* KH_CONTAINER_H */
