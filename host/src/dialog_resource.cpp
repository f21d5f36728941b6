// Dialog resources: read from the plug-in's res/dialogs folder into a
// host-side dialog.
#include "dialog_model.h"
#include "host.h"
#include "host_impl.h"

namespace khost {

bool Host::LoadDialogInto(DialogObj& dialog, const ResourceObj& resource, int32_t id) {
    (void)dialog;
    (void)resource;
    (void)id;
    return false;
}

}  // namespace khost
