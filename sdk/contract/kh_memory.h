/*
 * kh_memory.h: the host's allocator, for every block the module keeps.
 */
#ifndef KH_MEMORY_H
#define KH_MEMORY_H

#include "kh_base.h"

#ifdef __cplusplus
extern "C" {
#endif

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

#ifdef __cplusplus
}
#endif

#endif /* KH_MEMORY_H */
