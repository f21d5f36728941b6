/*
 * kh_general.h: the application: the active document, message boxes, files, host
 * commands and the preference store.
 */
#ifndef KH_GENERAL_H
#define KH_GENERAL_H

#include "kh_base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Message-box styles. */
#define KH_MESSAGE_BOX_EXCLAMATION 48

/* Event-request flags. */
#define KH_EVENT_NONE 0

/* Host commands: the two renders (host_command), and the command a dialog's
 * menu places (KhDialogTable.menu_command). */
#define KH_COMMAND_RENDER_VIEW 12163
#define KH_COMMAND_RENDER_TO_PICTURE_VIEWER 12099
#define KH_COMMAND_CLOSE_WINDOW 12097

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

#ifdef __cplusplus
}
#endif

#endif /* KH_GENERAL_H */
