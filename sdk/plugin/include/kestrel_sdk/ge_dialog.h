// GeDialog: base class of a plug-in dialog. Constructing it creates the
// host-side dialog, whose messages reach Message(); the default Message()
// turns them into the virtual callbacks below (slot order as listed).
#pragma once

#include "kestrel_sdk/owners.h"
#include "kestrel_sdk/types.h"
#include "kh_dialog.h"

#include <cstdint>
#include <string_view>

namespace kestrel::sdk {

// One message from the host-side dialog.
struct DialogMessage {
    int32_t id = 0;   // DialogMessage::kLayout, ...
    int32_t arg = 0;  // gadget, menu or notification id
    // Borrowed from the host for this one message, so it must not be kept; the contract also
    // allows a message without a container.
    ContainerView data;

    static constexpr int32_t kLayout = KH_DLG_LAYOUT;
    static constexpr int32_t kInitValues = KH_DLG_INIT_VALUES;
    static constexpr int32_t kNotify = KH_DLG_NOTIFY;
    static constexpr int32_t kCommand = KH_DLG_COMMAND;
    static constexpr int32_t kCloseQuery = KH_DLG_CLOSE_QUERY;
    static constexpr int32_t kWindowDestroyed = KH_DLG_WINDOW_DESTROYED;
    static constexpr int32_t kPeriodic = KH_DLG_PERIODIC;
};

class GeDialog {
public:
    GeDialog();
    // A copy would hold the same host handle, and both destructors would free it.
    GeDialog(const GeDialog&) = delete;
    GeDialog& operator=(const GeDialog&) = delete;

    virtual ~GeDialog();                                            // 1 frees the host-side dialog
    virtual bool CreateLayout();                                    // 2
    virtual bool InitValues();                                      // 3
    virtual bool CoreMessage(int32_t id, const ContainerView& msg); // 4
    virtual bool Command(int32_t id, const ContainerView& msg);     // 5
    // The answer runs against intuition: true objects and keeps the window open, false lets it
    // close.
    virtual bool AskClose();                                        // 6
    virtual void Periodic(const ContainerView& msg);                // 7 host dialog message 10020
    virtual void DestroyWindow();                                   // 8
    // An override must hand what it does not handle to this default, or the callbacks above are no
    // longer reached.
    virtual int32_t Message(const DialogMessage& message);          // 9

    // False when the host could not create its dialog; a constructor cannot return that failure,
    // so ask here before opening.
    bool HasHostDialog() const { return dialog_ != nullptr; }

    // Window.
    bool Bind(int32_t plugin_id, int32_t sub_id);
    bool Open(int32_t type, int32_t x, int32_t y, int32_t width, int32_t height);
    bool RestoreFromLayout(void* layout_data);
    bool Close();
    bool LoadDialogResource(int32_t id, const ResourceSet& resource, int32_t flags);

    // Gadgets: one call through the table each.
    bool GetInt32(int32_t gadget, int32_t& value) const {
        // The null test comes first, so without a host dialog the table is never touched. For a
        // missing gadget the host leaves value alone: a caller that set it to 7 gets false and
        // still has 7.
        return dialog_ && Table()->gadget_get_int32(Table(), dialog_, gadget, &value) == KH_TRUE;
    }
    bool SetInt32(int32_t gadget, int32_t value, bool tristate = false) {
        return dialog_ && Table()->gadget_set_int32(Table(), dialog_, gadget, value, tristate ? KH_TRUE : KH_FALSE) ==
                              KH_TRUE;
    }
    bool SetBool(int32_t gadget, bool value, bool tristate = false) {
        return dialog_ && Table()->gadget_set_bool(Table(), dialog_, gadget, value ? KH_TRUE : KH_FALSE,
                                                   tristate ? KH_TRUE : KH_FALSE) == KH_TRUE;
    }
    bool Enable(int32_t gadget, bool enabled) {
        return dialog_ && Table()->gadget_enable(Table(), dialog_, gadget, enabled ? KH_TRUE : KH_FALSE) == KH_TRUE;
    }
    // Use before refilling a choice gadget, since ChoiceAdd appends to the entries already there.
    bool ChoiceClear(int32_t gadget);
    bool ChoiceAdd(int32_t gadget, int32_t entry, std::string_view label);

    // Menu bar.
    bool MenuClear();
    // Menus are built inside the layout callback in a fixed order: MenuClear, then MenuBegin, its
    // entries and MenuEnd for each sub-menu, and MenuFinish last.
    bool MenuBegin(std::string_view title);
    bool MenuItem(int32_t id, std::string_view label);
    bool MenuSeparator();
    // Takes no label because the host names and runs the command itself.
    bool MenuCommand(int32_t command);
    bool MenuEnd();
    bool MenuFinish();

private:
    friend struct detail::Bridge;
    // Read afresh on each call, so the table must be set before a dialog is used.
    static const KhDialogTable* Table() { return detail::g_tables.dialog; }
    KhDialog* dialog_ = nullptr;
};

}  // namespace kestrel::sdk
