// Module hooks: start registers the command, message 1 loads the plug-in
// resource, end has nothing to undo.
#include "kview.h"

#include "kestrel_sdk/host_services.h"
#include "kestrel_sdk/module.h"

namespace kestrel::sdk {

bool PluginStart() {
    const bool registered = kestrel::RegisterKestrel();
    HostServices::Console(registered ? "Corvane Software: Kestrel successfully loaded."
                                     : "Corvane Software: Failed to register Kestrel");
    HostServices::Console(" ");
    return registered;
}

void PluginEnd() {}

bool PluginMessage(int32_t id, void* /*data*/) {
    switch (id) {
        case kPluginMessagePing:
            return true;
        case kPluginMessageLoadResources:
            if (PluginResource::Init(HostServices::LibraryFolder())) return true;
            HostServices::Console("Kestrel: failed to load resource file.");
            return false;
        default:
            return false;
    }
}

}  // namespace kestrel::sdk
