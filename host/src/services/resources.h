// Resource sets, strings and bitmaps (the resource and image part of
// KhModuleTable). A resource set is opened on a plug-in folder and reads the
// symbols header and the global string table with the host's own reader.
#pragma once

#include "core/core.h"
#include "core/links.h"
#include "services/ports.h"
#include "kh_base.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>

// Contract types named here only by pointer; the unit that uses one
// includes its header.
struct KhModuleTable;

namespace khost {

class ResourceService : public ResourceLookup, public Ledger {
public:
    static constexpr Slot kSlot = Slot::kResources;
    explicit ResourceService(Core& core) : core_(core) {}

    void Fill(KhModuleTable& table) const;
    int OpenCount() const { return opens_; }

    const StringObj* String(const KhString* handle, const char* op) override;
    const BitmapObj* Bitmap(const KhBitmap* handle, const char* op) override;
    const ResourceObj* Resource(const KhResource* handle, const char* op) override;

    std::size_t Held() const override;
    void ReclaimAtUnload() override;

private:
    static KhResource* ResourceOpen(const KhModuleTable* self, const char* folder);
    static void ResourceFree(const KhModuleTable* self, KhResource* r);
    static KhString* ResourceString(const KhModuleTable* self, const KhResource* r, int32_t id);
    static KhString* StringCreate(const KhModuleTable* self, const char* text);
    static uint64_t StringText(const KhModuleTable* self, const KhString* s, char* buffer, uint64_t capacity);
    static void StringFree(const KhModuleTable* self, KhString* s);
    static KhBitmap* BitmapCreate(const KhModuleTable* self);
    static int32_t BitmapLoad(const KhModuleTable* self, KhBitmap* b, const char* path, int32_t frame, int32_t flags);
    static KhBool BitmapSetFloat(const KhModuleTable* self, KhBitmap* b, int32_t property, double value);
    static void BitmapFree(const KhModuleTable* self, KhBitmap* b);

    Core& core_;
    HandleTable<StringObj> strings_{Kind::kString};
    HandleTable<BitmapObj> bitmaps_{Kind::kBitmap};
    HandleTable<ResourceObj> resources_{Kind::kResource};
    int opens_ = 0;
    // A folder's files are read once while the module is loaded, as the host
    // application reads a plug-in's resources once per run.
    std::map<std::filesystem::path, std::shared_ptr<const ResourceFiles>> read_;
};

}  // namespace khost
