// A macOS arm64 bundle (or dylib) as read from its file, before anything of
// it is mapped: the header and load commands checked, the segments and
// sections laid out, and where the linker's tables for the loader lie.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace khost::platform::macho {

// Bytes of the file: [offset, offset + size).
struct FileRange {
    uint64_t offset = 0;
    uint64_t size = 0;
};

struct Segment {
    std::string name;
    uint64_t vmaddr = 0;
    uint64_t vmsize = 0;
    uint64_t fileoff = 0;
    uint64_t filesize = 0;
    int initprot = 0;    // VM_PROT_* bits
    uint32_t flags = 0;  // SG_* bits
};

struct Section {
    std::string segment;
    std::string name;
    uint64_t addr = 0;
    uint64_t size = 0;
    uint32_t type = 0;        // S_* (the low byte of its flags)
    uint32_t attributes = 0;  // S_ATTR_* (the rest of its flags)
};

// A library the file binds symbols from, by ordinal (the first is 1).
struct Dylib {
    std::string path;
    bool weak = false;  // LC_LOAD_WEAK_DYLIB: its absence is not an error
};

struct ImageFile {
    std::string bytes;  // the whole file
    uint32_t filetype = 0;
    std::vector<Segment> segments;
    std::vector<Section> sections;
    std::vector<Dylib> dylibs;
    // The linker's compressed tables (LC_DYLD_INFO_ONLY), each empty when absent.
    FileRange rebase;
    FileRange bind;
    FileRange weak_bind;
    FileRange lazy_bind;
    FileRange exports;  // or LC_DYLD_EXPORTS_TRIE's
    FileRange chained_fixups;  // LC_DYLD_CHAINED_FIXUPS
    FileRange signature;  // LC_CODE_SIGNATURE
    // The address range the segments span (vmaddr of the first to the end of the last).
    uint64_t vm_start = 0;
    uint64_t vm_end = 0;

    const Section* FindSection(const char* segment, const char* name) const;
    const Segment* SegmentAt(uint64_t vmaddr) const;
    const Section* SectionAt(uint64_t vmaddr) const;
    // Whether code may be entered at vmaddr: inside a section that holds
    // instructions (S_ATTR_PURE_INSTRUCTIONS or S_ATTR_SOME_INSTRUCTIONS),
    // in an executable segment; not the header, not a segment's padding.
    bool EntersCode(uint64_t vmaddr) const;
};

// Reads bytes as an arm64 Mach-O bundle or dylib built for macOS: refuses anything else,
// and any structure the loader would have to guess at, with one sentence
// that says what is wrong. The code signature is checked separately
// (code_signature.h), before anything is mapped.
bool ReadImageFile(std::string bytes, ImageFile& image, std::string& error);

}  // namespace khost::platform::macho
