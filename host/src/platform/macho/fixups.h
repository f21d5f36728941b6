// The linker's compressed tables for the loader (LC_DYLD_INFO_ONLY): the
// pointers to slide by where the image lands (rebases), the pointers to
// fill with other libraries' symbols (binds, lazy binds included), and the
// trie of the image's exports. Each is decoded with every address checked
// against the segments, so a damaged table is refused, never followed.
#pragma once

#include "platform/macho/image_file.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace khost::platform::macho {

// One pointer the image needs filled with a symbol of a library.
struct BindTarget {
    uint64_t address = 0;  // vm address of the pointer (unslid)
    int ordinal = 0;       // the library: 1 for the first LC_LOAD_DYLIB; 0 and below are dyld's specials
    std::string_view symbol;
    int64_t addend = 0;
    bool weak_import = false;  // the pointer may stay null when the symbol is missing
};

// Calls slide(address) for each pointer to slide; false with a message at
// the first malformed entry, or when slide answers false.
bool ForEachRebase(const ImageFile& image, const std::function<bool(uint64_t address)>& slide, std::string& error);

// The two tables of binds: the ones dyld makes at load, and the lazy ones it
// would make at a stub's first call (this loader makes them at load too).
enum class BindTable { kAtLoad, kLazy };

// Calls bind(target) for each entry of a table.
bool ForEachBind(const ImageFile& image, BindTable table, const std::function<bool(const BindTarget& target)>& bind,
                 std::string& error);

// An exported symbol, found in the export trie by its Mach-O name
// ("_c4d_main").
struct Export {
    uint64_t offset = 0;    // from the image's header
    bool absolute = false;  // offset is an absolute value, not an address in the image
};
// Not found, or found as a kind the loader does not model (a re-export, a
// resolver, a thread-local variable): false, and why says which.
bool FindExport(const ImageFile& image, std::string_view name, Export& found, std::string& why);

}  // namespace khost::platform::macho
