// Kestrel's command, its registration and its options dialog.
#include "kview.h"

#include "kestrel_sdk/host_services.h"

namespace kestrel {

using namespace kestrel::sdk;

namespace {
constexpr int32_t kStringName = 20000;
constexpr int32_t kStringHelp = 20001;
}  // namespace

bool KestrelCommand::Execute(DocumentRef /*document*/, void* /*parent_manager*/) {
    if (!dialog.HasHostDialog()) return false;
    dialog.Bind(kKestrelPluginId, 0);
    return dialog.Open(kDialogAsync, -1, -1, 0, 0);
}

int32_t KestrelCommand::GetState(DocumentRef /*document*/) { return kCommandEnabled; }

bool KestrelCommand::RestoreLayout(void* layout_data) {
    dialog.Bind(kKestrelPluginId, 0);
    return dialog.RestoreFromLayout(layout_data);
}

bool RegisterKestrel() {
    const String name = PluginResource::LoadString(kStringName);
    const String help = PluginResource::LoadString(kStringHelp);

    KestrelCommand* command = HostServices::New<KestrelCommand>();

    Bitmap icon = Bitmap::Create();
    if (icon.Load(HostServices::LibraryFolder() + "res" + "kestrel.tif", -1, 0) == kImageLoaded) {
        icon.SetProperty(kBitmapPropertyScale, 1.0);
    } else {
        icon.Reset();
    }

    if (command == nullptr) return false;
    return HostServices::RegisterCommand(kKestrelPluginId, name, 0, icon ? &icon : nullptr, help, command);
}

}  // namespace kestrel
