/*
 * kh_dialog.h: host-side dialogs: windows, gadgets, menus and their messages.
 */
#ifndef KH_DIALOG_H
#define KH_DIALOG_H

#include "kh_base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Dialog types. */
#define KH_DIALOG_ASYNC 20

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

#ifdef __cplusplus
}
#endif

#endif /* KH_DIALOG_H */
