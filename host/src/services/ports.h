// The small interfaces through which one service asks another, and the
// records that cross them. A service implements the ports it serves and
// takes the ports it needs, so no service header includes another's.
#pragma once

#include "io/resource_reader.h"
#include "kh_base.h"
#include "model/values.h"
#include "platform/platform.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace khost {

// --- Resources, strings and bitmaps (served by the resource service) --------

struct StringObj {
    std::string text;
};

struct BitmapObj {
    platform::Image image;
    bool loaded = false;
    std::map<int32_t, double> properties;
};

// What a plug-in folder's resource files say: its symbols and its global
// string table.
struct ResourceFiles {
    Symbols symbols;
    std::map<int32_t, std::string> strings;
};

struct ResourceObj {
    std::filesystem::path folder;  // the plug-in folder, which holds res/
    std::shared_ptr<const ResourceFiles> files;
    const Symbols& symbols() const { return files->symbols; }
    const std::map<int32_t, std::string>& strings() const { return files->strings; }
};

// What other services may ask of the module's strings, bitmaps and
// resource sets: checked lookups (a bad handle is a violation).
class ResourceLookup {
public:
    virtual const StringObj* String(const KhString* handle, const char* op) = 0;
    virtual const BitmapObj* Bitmap(const KhBitmap* handle, const char* op) = 0;
    virtual const ResourceObj* Resource(const KhResource* handle, const char* op) = 0;

    virtual ~ResourceLookup() = default;
};

// --- Containers and identifiers (served by the container service) -----------

struct DescIdObj {
    int32_t level = 0;
    int32_t data_type = 0;
    int32_t creator = 0;
};

// What other services may ask of containers and identifiers.
class ContainerAccess {
public:
    // The data behind a handle; a bad handle is a violation naming op.
    virtual ContainerData* Data(const KhContainer* handle, const char* op) = 0;
    // The same without reporting: null unless the handle is live.
    virtual const ContainerData* Peek(const void* handle) = 0;
    // A handle onto data the host keeps; the module must not free it.
    virtual KhContainer* HostView(ContainerData& data) = 0;
    virtual void DropView(KhContainer* handle) = 0;
    // A live identifier, or null.
    virtual const DescIdObj* PeekDescId(const void* object) = 0;

    virtual ~ContainerAccess() = default;
};

// --- The active document (served by the scene service) -----------------------

// Where a command finds the active document it is called with.
class DocumentSource {
public:
    virtual KhDocument* ActiveDocumentHandle() = 0;

    virtual ~DocumentSource() = default;
};

// Told when a user's command on a dialog begins and ends, so what it did to
// the scene can be reported.
class UserCommandObserver {
public:
    virtual void UserCommandBegins() = 0;
    virtual void UserCommandEnds() = 0;

    virtual ~UserCommandObserver() = default;
};

}  // namespace khost
