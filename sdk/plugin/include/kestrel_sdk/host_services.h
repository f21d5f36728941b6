// HostServices: every operation the plug-in asks of the host. The module
// entry binds it to the host's function tables at initialise; until then (and
// for a host that refused us) every operation is a safe no-op that answers
// false, zero or empty.
#pragma once

#include "kestrel_sdk/owners.h"
#include "kestrel_sdk/types.h"
#include "kh_command.h"
#include "kh_module.h"
#include "kh_dialog.h"
#include "kh_general.h"
#include "kh_scene.h"
#include "kh_entry.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kestrel::sdk {

class CommandData;

// Where a statement is, for console lines. The compiler fills it in at the
// call site; std::source_location would do the same, but clang 14 cannot
// build it with the standard library of our Linux builds.
struct SourceLocation {
    const char* file = "";
    int32_t line = 0;
    static constexpr SourceLocation Here(const char* file = __builtin_FILE(), int32_t line = __builtin_LINE()) {
        return {file, line};
    }
};

// The contract's numbers under the SDK's names.
constexpr int32_t kPluginTypeCommand = KH_PLUGIN_TYPE_COMMAND;
constexpr int32_t kDialogAsync = KH_DIALOG_ASYNC;
constexpr int32_t kMessageBoxExclamation = KH_MESSAGE_BOX_EXCLAMATION;
constexpr int32_t kCommandEnabled = KH_CMD_ENABLED;
constexpr int32_t kAudienceAll = KH_AUDIENCE_ALL;
constexpr int32_t kWriteMetaDefault = KH_WRITEMETA_DEFAULT;
constexpr int32_t kEventNone = KH_EVENT_NONE;
constexpr int32_t kSetDataReplace = KH_SET_DATA_REPLACE;
constexpr int32_t kNodeMessageChanged = KH_NODE_MESSAGE_CHANGED;
constexpr int32_t kNodeMessageUpdate = KH_NODE_MESSAGE_UPDATE;
constexpr int32_t kNodeMessageCommand = KH_NODE_MESSAGE_COMMAND;
constexpr int32_t kCommandContainerId = KH_COMMAND_CONTAINER_ID;
constexpr int32_t kCommandKeyElement = KH_COMMAND_KEY_ELEMENT;
constexpr int32_t kCommandKeyValue = KH_COMMAND_KEY_VALUE;
constexpr int32_t kCommandParameterLevel = KH_COMMAND_PARAMETER_LEVEL;
constexpr int32_t kCommandParameterDataType = KH_COMMAND_PARAMETER_DATA_TYPE;
constexpr int32_t kCommandElement = KH_COMMAND_ELEMENT;
constexpr int32_t kCommandRenderView = KH_COMMAND_RENDER_VIEW;
constexpr int32_t kCommandRenderToPictureViewer = KH_COMMAND_RENDER_TO_PICTURE_VIEWER;
constexpr int32_t kCommandCloseWindow = KH_COMMAND_CLOSE_WINDOW;
constexpr int32_t kPostEffectOff = KH_POST_EFFECT_BIT_OFF;
constexpr int32_t kImageLoaded = KH_IMAGE_LOADED;
constexpr int32_t kBitmapPropertyScale = KH_BITMAP_PROPERTY_SCALE;
constexpr std::string_view kDefaultLogger = KH_LOGGER_DEFAULT;

class HostServices {
public:
    // Module binding, done by the entry.
    static bool Bind(const KhHostRecord* record);
    static bool Bound();
    static int32_t HostApiVersion();
    // The folder that holds the library, from the path the host passed at
    // initialise.
    static Filename LibraryFolder();
    static void SetLibraryPath(std::string_view path);

    // Memory. New constructs an object in host memory and answers null when
    // the host has none or the constructor throws; Delete undoes New.
    static void* Alloc(std::size_t size);
    static void Free(void* block);
    template <class T, class... Args>
    static T* New(Args&&... args) noexcept {
        void* block = Alloc(sizeof(T));
        if (block == nullptr) return nullptr;
        try {
            return ::new (block) T(std::forward<Args>(args)...);
        } catch (...) {
            Free(block);
            return nullptr;
        }
    }
    template <class T>
    static void Delete(T* object) noexcept {
        if (object == nullptr) return;
        void* block = dynamic_cast<void*>(object);
        object->~T();
        Free(block);
    }

    // Registration: ownership of object passes to the host with the call.
    static bool RegisterCommand(int32_t id, const String& name, int32_t info, const Bitmap* icon,
                                const String& help, CommandData* object);

    // One console line to the default logger, to all audiences.
    static void Console(std::string_view text, SourceLocation where = SourceLocation::Here());

    // General.
    static DocumentRef ActiveDocument();
    static int32_t MessageBox(std::string_view text, int32_t style);
    static bool OpenFile(const Filename& file);
    static void EventRequest(int32_t flags);
    static bool HostCommand(int32_t id, int32_t sub_id);
    static ContainerView PreferenceContainer(int32_t plugin_id);
    static bool StorePreferences(int32_t plugin_id, const ContainerView& container, int32_t flags);
    static NodeRef ActiveRenderSettings(const DocumentRef& document);
};

// The module-wide plug-in resource, loaded by the first plug-in message 1.
class PluginResource {
public:
    // The first call opens the resource set of folder; later calls answer
    // from that outcome without trying again.
    static bool Init(const Filename& folder);
    static bool Loaded();
    // String id; empty while the resource is not loaded.
    static String LoadString(int32_t id);
    static const Filename& Folder();
    // Frees the set and forgets the attempt (the last end action).
    static void Free();
};

}  // namespace kestrel::sdk
