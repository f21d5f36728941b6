// The linker's tables for the loader (LC_DYLD_INFO_ONLY's compressed ones,
// or LC_DYLD_CHAINED_FIXUPS and LC_DYLD_EXPORTS_TRIE): the pointers to slide
// by where the image lands (rebases), the pointers to fill with other
// libraries' symbols (binds, lazy binds included), and the trie of the
// image's exports. Each is decoded with every address checked against the
// segments, so a damaged table is refused, never followed.
#pragma once

#include "platform/macho/image_file.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace khost::platform::macho {

// Pointers of a table: count of them, the first at address (a vm address
// of the file, unslid), each stride bytes after the one before.
struct PointerRun {
    uint64_t address = 0;
    uint64_t count = 0;
    uint64_t stride = 0;
};

// What pointers the image needs filled with a symbol of a library.
struct BindTarget {
    int ordinal = 0;  // the library: 1 for the first LC_LOAD_DYLIB; 0 and below are dyld's specials
    std::string_view symbol;
    int64_t addend = 0;
    bool weak_import = false;  // the pointer may stay null when the symbol is missing
};
struct BindRun {
    PointerRun where;
    BindTarget target;
};

// A pointer that chained fix-ups set to an address in the image: value is
// a vm address of the file (unslid), to which the slide is added.
struct ImagePointer {
    uint64_t address = 0;
    uint64_t value = 0;
};

// What the tables ask of the loader, decoded once, each run checked to lie
// in a writable segment: the pointers to slide, and the pointers to bind,
// those dyld binds at load first, then the lazy ones it would bind at a
// stub's first call (this loader binds them at load too). Its size follows
// the tables' bytes, not the count of pointers they set. An image with
// chained fix-ups instead gives one entry per pointer (each a distinct
// pointer in the file's bytes): pointers set to an address in the image,
// and binds of one pointer each; and its imports, each of which must
// resolve as dyld resolves them all, bound or not.
struct FixupPlan {
    std::vector<PointerRun> rebases;
    std::vector<BindRun> binds;
    std::vector<ImagePointer> image_pointers;
    std::vector<BindTarget> imports;
};
// False with a message at the first malformed entry.
bool DecodeFixups(const ImageFile& image, FixupPlan& plan, std::string& error);
// The chained fix-ups' part of the plan (chained_fixups.cpp); nothing when
// the image has none.
bool DecodeChainedFixups(const ImageFile& image, FixupPlan& plan, std::string& error);

// The initialiser at index of an __init_offsets section (S_INIT_FUNC_OFFSETS),
// which holds 32-bit offsets from the header, as a vm address of the file.
// Read from the file: the linker fixes none of them up, and an offset past
// its segment's part of the file is 0, as mapped there.
uint64_t InitialiserByOffset(const ImageFile& image, const Section& section, uint64_t index);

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
