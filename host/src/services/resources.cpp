/*
 * Gives a plug-in module its resource sets, strings and bitmaps through C function pointers, each
 * object living in a handle table until it is freed or the module unloads. Every table function
 * first finds the service from the table pointer with Enter, then checks the handle it was given.
 * Opening a resource set parses the symbols and then the strings, and the parsed files are shared
 * by later opens of the same folder. Injected faults let an open, a string or an image load fail
 * on request.
 */
#include "services/resources.h"

#include "kh_module.h"
#include "model/events_scene.h"

#include <algorithm>
#include <cstring>

namespace khost {

namespace fs = std::filesystem;
void ResourceService::Fill(KhModuleTable& t) const {
    t.resource_open = ResourceOpen;
    t.resource_free = ResourceFree;
    t.resource_string = ResourceString;
    t.string_create = StringCreate;
    t.string_text = StringText;
    t.string_free = StringFree;
    t.bitmap_create = BitmapCreate;
    t.bitmap_load = BitmapLoad;
    t.bitmap_set_float = BitmapSetFloat;
    t.bitmap_free = BitmapFree;
}

const StringObj* ResourceService::String(const KhString* h, const char* op) { return core_.Check(strings_, h, op); }
const BitmapObj* ResourceService::Bitmap(const KhBitmap* h, const char* op) { return core_.Check(bitmaps_, h, op); }
const ResourceObj* ResourceService::Resource(const KhResource* h, const char* op) {
    return core_.Check(resources_, h, op);
}

// --- Resource sets -----------------------------------------------------------

// A missing folder or a file the reader cannot parse makes the open fail;
// a resource-error event says why, with file and line.
KhResource* ResourceService::ResourceOpen(const KhModuleTable* self, const char* folder) {
    // The count goes up before any check, so OpenCount includes opens that fail.
    ResourceService& s = Enter<ResourceService>(self);
    ++s.opens_;
    if (folder == nullptr) {
        s.core_.Violation("resource_open without a folder");
        return nullptr;
    }
    // The fault is taken before the lookup below, so an injected failure also hits a folder that
    // was already read.
    if (s.core_.TakeFault(Fault::kResource)) return nullptr;
    ResourceObj res;
    res.folder = platform::PathFromUtf8(folder);
    // A second open of a folder gets a new handle but shares the parsed files, so edits on disk go
    // unseen until ReclaimAtUnload clears the map. The key is the path as given: two spellings of
    // one folder are read separately.
    if (auto known = s.read_.find(res.folder); known != s.read_.end()) {
        res.files = known->second;
        return s.resources_.Insert<KhResource>(std::move(res));
    }
    const fs::path dir = res.folder / "res";
    // Failures are logged but not remembered, so the next open of the same folder tries the disk
    // again.
    auto fail = [&](const std::string& why) -> KhResource* {
        s.core_.Log().Add(event::ResourceError{platform::Utf8(res.folder), why});
        return nullptr;
    };
    std::error_code ec;
    // With the error code overload a file system error answers false rather than throwing an
    // exception towards the module.
    if (!fs::is_directory(dir, ec)) return fail("no resource folder " + platform::Utf8(dir));
    // A file that cannot be read says why: missing, too large, a folder, a
    // device, no permission.
    std::string why;
    const fs::path symbols_file = dir / "c4d_symbols.h";
    auto symbols_text = ReadTextFile(symbols_file, why);
    if (!symbols_text) return fail(why);
    ResourceError error;
    // The symbols must be parsed first, because the string table parser takes them as input.
    auto symbols = ParseSymbols(*symbols_text, platform::Utf8(symbols_file), error);
    if (!symbols) return fail(error.Describe());
    const fs::path strings_file = dir / "strings_en-US" / "c4d_strings.str";
    auto strings_text = ReadTextFile(strings_file, why);
    if (!strings_text) return fail(why);
    auto strings = ParseStringTable(*strings_text, platform::Utf8(strings_file), *symbols, error);
    if (!strings) return fail(error.Describe());
    // Both tables are moved into one immutable object held by the map and by each open set, so
    // freeing a set does not take the files from the others.
    res.files = std::make_shared<const ResourceFiles>(ResourceFiles{std::move(*symbols), std::move(*strings)});
    s.read_[res.folder] = res.files;
    return s.resources_.Insert<KhResource>(std::move(res));
}

void ResourceService::ResourceFree(const KhModuleTable* self, KhResource* r) {
    ResourceService& s = Enter<ResourceService>(self);
    if (r == nullptr) return;
    if (s.core_.Check(s.resources_, r, "resource_free")) s.resources_.Erase(r);
}

// An unknown id loads as empty.
KhString* ResourceService::ResourceString(const KhModuleTable* self, const KhResource* r, int32_t id) {
    ResourceService& s = Enter<ResourceService>(self);
    const ResourceObj* res = s.core_.Check(s.resources_, r, "resource_string");
    // A null result means an injected fault and nothing else; a handle that fails the check still
    // yields a new, empty string that the caller has to free.
    if (s.core_.TakeFault(Fault::kString)) return nullptr;
    std::string text;
    if (res) {
        auto it = res->strings().find(id);
        if (it != res->strings().end()) text = it->second;
    }
    return s.strings_.Insert<KhString>(StringObj{text});
}

// --- Strings -------------------------------------------------------------------

KhString* ResourceService::StringCreate(const KhModuleTable* self, const char* text) {
    ResourceService& s = Enter<ResourceService>(self);
    if (s.core_.TakeFault(Fault::kString)) return nullptr;
    return s.strings_.Insert<KhString>(StringObj{TextFrom(text)});
}

// Returns the full length without the terminator, whatever was copied, so a caller can pass a null
// buffer to learn the size and then allocate one byte more. With the text "render" and a capacity
// of 4, the buffer gets "ren" and a terminator, and the answer is 6.
uint64_t ResourceService::StringText(const KhModuleTable* self, const KhString* str, char* buffer, uint64_t capacity) {
    ResourceService& s = Enter<ResourceService>(self);
    const StringObj* obj = s.core_.Check(s.strings_, str, "string_text");
    const std::string empty;
    const std::string& text = obj ? obj->text : empty;
    // The capacity test also keeps capacity - 1 from wrapping around at zero, which would let the
    // copy run past the buffer.
    if (buffer && capacity > 0) {
        const auto n = static_cast<std::size_t>(std::min<uint64_t>(capacity - 1, text.size()));
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return text.size();
}

void ResourceService::StringFree(const KhModuleTable* self, KhString* str) {
    ResourceService& s = Enter<ResourceService>(self);
    if (str == nullptr) return;
    if (s.core_.Check(s.strings_, str, "string_free")) s.strings_.Erase(str);
}

// --- Bitmaps -------------------------------------------------------------------

KhBitmap* ResourceService::BitmapCreate(const KhModuleTable* self) {
    ResourceService& s = Enter<ResourceService>(self);
    return s.bitmaps_.Insert<KhBitmap>(BitmapObj{});
}

// "Loaded" (1) only when the image really decodes; 2 for a missing file, 3
// for a damaged one.
int32_t ResourceService::BitmapLoad(const KhModuleTable* self, KhBitmap* b, const char* path, int32_t frame,
                                    int32_t flags) {
    // Past the handle and path checks, each outcome is logged as one event, injected failures
    // included.
    ResourceService& s = Enter<ResourceService>(self);
    BitmapObj* bmp = s.core_.Check(s.bitmaps_, b, "bitmap_load");
    if (bmp == nullptr) return KH_IMAGE_DAMAGED;
    if (path == nullptr) {
        s.core_.Violation("bitmap_load without a path");
        return KH_IMAGE_NOT_FOUND;
    }
    (void)frame;
    (void)flags;
    int32_t answer = KH_IMAGE_LOADED;
    std::string error;
    if (s.core_.TakeFault(Fault::kBitmap)) {
        answer = KH_IMAGE_NO_MEMORY;
        error = "injected failure";
    } else if (bool missing = false; auto text = ReadTextFile(platform::PathFromUtf8(path), error, missing)) {
        if (!platform::DecodeImage(*text, bmp->image, error)) answer = KH_IMAGE_DAMAGED;
    } else if (missing) {
        answer = KH_IMAGE_NOT_FOUND;
        error = "no such file";
    } else {
        // A folder, a FIFO or device, too large, unreadable: never waited on.
        answer = KH_IMAGE_DAMAGED;
    }
    // Set on each attempt, so a failed reload clears the mark left by an earlier success.
    bmp->loaded = answer == KH_IMAGE_LOADED;
    event::BitmapLoad e{path, answer, std::nullopt, std::nullopt};
    if (!error.empty()) e.error = error;
    if (bmp->loaded) e.size = event::Size{bmp->image.width, bmp->image.height};
    s.core_.Log().Add(std::move(e));
    return answer;
}

KhBool ResourceService::BitmapSetFloat(const KhModuleTable* self, KhBitmap* b, int32_t property, double value) {
    ResourceService& s = Enter<ResourceService>(self);
    BitmapObj* obj = s.core_.Check(s.bitmaps_, b, "bitmap_set_float");
    if (obj == nullptr) return KH_FALSE;
    // Setting a property again replaces its value; no property number is refused.
    obj->properties[property] = value;
    return KH_TRUE;
}

void ResourceService::BitmapFree(const KhModuleTable* self, KhBitmap* b) {
    ResourceService& s = Enter<ResourceService>(self);
    if (b == nullptr) return;
    if (s.core_.Check(s.bitmaps_, b, "bitmap_free")) s.bitmaps_.Erase(b);
}

// --- Ledger --------------------------------------------------------------------

std::size_t ResourceService::Held() const {
    // Counts handles the module still holds; the parsed files kept in read_ are the host's own and
    // are not included.
    return strings_.Live().size() + bitmaps_.Live().size() + resources_.Live().size();
}

void ResourceService::ReclaimAtUnload() {
    // The counts must be reported before the tables are cleared, or they would all be zero.
    core_.ReportUnfreed(strings_.Live().size(), "strings");
    core_.ReportUnfreed(bitmaps_.Live().size(), "bitmaps");
    core_.ReportUnfreed(resources_.Live().size(), "resource sets");
    strings_.Live().clear();
    bitmaps_.Live().clear();
    resources_.Live().clear();
    // Dropping the parsed files makes the next module load read its folders afresh.
    read_.clear();
}

}  // namespace khost
