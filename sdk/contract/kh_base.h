/*
 * kh_base.h: what every header of the contract shares: its version, the
 * boolean, the opaque host objects, and the rules below.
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
 *   - Host function tables start with their version and size; host_data is
 *     the host's own and is opaque to the module.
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
#ifndef KH_BASE_H
#define KH_BASE_H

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

/* Layout checks of records whose offsets the host reads. */
#ifdef __cplusplus
#define KH_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define KH_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
KH_STATIC_ASSERT(sizeof(void*) == 8, "the contract is defined for 64-bit hosts");

#ifdef __cplusplus
}
#endif

#endif /* KH_BASE_H */
