/*
 * kh_module.h: registration, resources, strings, bitmaps and the console.
 */
#ifndef KH_MODULE_H
#define KH_MODULE_H

#include "kh_command.h"

#ifdef __cplusplus
extern "C" {
#endif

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

#ifdef __cplusplus
}
#endif

#endif /* KH_MODULE_H */
