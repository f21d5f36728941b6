// Mach-O files with chained fix-ups (LC_DYLD_CHAINED_FIXUPS) made and
// damaged as an attacker would, then signed again, for the loader's tests
// and the fuzz target's seeds: a small bundle that the reader takes whole,
// and the shapes of damage the loader must refuse, applied to it or to the
// plug-in linked with chained fix-ups alike. The format is read here by
// its byte offsets as Apple publishes it, not through the loader's
// definitions, so that a mistake in those shows.
#pragma once

#include "macho_edit.h"

namespace macho_edit {

// dyld_chained_fixups_header's fields.
constexpr std::size_t kStartsOffset = 4, kImportsOffset = 8, kSymbolsOffset = 12, kImportsCount = 16,
                      kImportsFormat = 20;
// dyld_chained_starts_in_segment's.
constexpr std::size_t kStartsSize = 0, kStartsPageSize = 4, kStartsPointerFormat = 6, kStartsSegmentOffset = 8,
                      kStartsPageCount = 20, kStartsPageStart = 22;
constexpr uint16_t kNoChain = 0xffff;
// A 64-bit chained pointer: next (in 4-byte steps) in bits 51 to 62, bind in
// bit 63; a bind's import in bits 0 to 23 and addend in 24 to 31; a
// rebase's target in bits 0 to 35 and top byte in 36 to 43.
constexpr unsigned kNext = 51, kBind = 63, kBindAddend = 24, kHigh8 = 36;
constexpr uint16_t kPointer64 = 2, kPointer64Offset = 6, kPointerArm64e = 1;

inline std::size_t ChainedFixups(const std::string& bytes) {
    return Get<linkedit_data_command>(bytes, Command(bytes, LC_DYLD_CHAINED_FIXUPS)).dataoff;
}
// dyld_chained_starts_in_image: its segment count, then the offsets.
inline std::size_t ImageStarts(const std::string& bytes) {
    const std::size_t fixups = ChainedFixups(bytes);
    return fixups + Get<uint32_t>(bytes, fixups + kStartsOffset);
}
// Where segment index's starts lie in the file; 0 when it has no chains.
inline std::size_t SegmentStarts(const std::string& bytes, uint32_t index) {
    const uint32_t offset = Get<uint32_t>(bytes, ImageStarts(bytes) + 4 + 4 * std::size_t{index});
    return offset == 0 ? 0 : ImageStarts(bytes) + offset;
}
inline uint32_t FirstChainedSegment(const std::string& bytes) {
    for (uint32_t i = 0, n = Get<uint32_t>(bytes, ImageStarts(bytes)); i < n; ++i)
        if (SegmentStarts(bytes, i) != 0) return i;
    throw std::runtime_error("the file has no chains");
}
inline segment_command_64 SegmentByIndex(const std::string& bytes, uint32_t index) {
    const auto header = Get<mach_header_64>(bytes, 0);
    std::size_t at = sizeof header;
    for (uint32_t i = 0, n = 0; i < header.ncmds; ++i) {
        const auto lc = Get<load_command>(bytes, at);
        if (lc.cmd == LC_SEGMENT_64 && n++ == index) return Get<segment_command_64>(bytes, at);
        at += lc.cmdsize;
    }
    throw std::runtime_error("the file has no such segment");
}

// Calls visit(where the pointer is in the file, its page's size, its offset
// in the page) for each pointer of every chain in order, until one returns
// true; then true.
template <typename F>
bool EachChainedPointer(const std::string& bytes, F&& visit) {
    for (uint32_t i = 0, n = Get<uint32_t>(bytes, ImageStarts(bytes)); i < n; ++i) {
        const std::size_t starts = SegmentStarts(bytes, i);
        if (starts == 0) continue;
        const uint64_t fileoff = SegmentByIndex(bytes, i).fileoff;
        const auto page_size = Get<uint16_t>(bytes, starts + kStartsPageSize);
        for (uint16_t page = 0; page < Get<uint16_t>(bytes, starts + kStartsPageCount); ++page) {
            const auto start = Get<uint16_t>(bytes, starts + kStartsPageStart + 2 * std::size_t{page});
            for (uint64_t in_page = start; start != kNoChain;) {
                const std::size_t at = fileoff + uint64_t{page} * page_size + in_page;
                if (visit(at, page_size, in_page)) return true;
                const uint64_t next = (Get<uint64_t>(bytes, at) >> kNext) & 0xfff;
                if (next == 0) break;
                in_page += 4 * next;
            }
        }
    }
    return false;
}

// The last pointer of the first chain that can reach its page's end given a
// next to the first byte after the page; signed again.
inline void ChainLeavesPage(std::string& bytes) {
    const bool done = EachChainedPointer(bytes, [&](std::size_t at, uint64_t page_size, uint64_t in_page) {
        const auto raw = Get<uint64_t>(bytes, at);
        const uint64_t steps = (page_size - in_page) / 4;
        if (((raw >> kNext) & 0xfff) != 0 || steps > 0xfff) return false;
        Put<uint64_t>(bytes, at, raw | steps << kNext);
        return true;
    });
    if (!done) throw std::runtime_error("no chain can be sent out of its page");
    ReSign(bytes);
}

// Segment 0 (__TEXT) given the chains of the first segment that has some; signed again.
inline void ChainsInText(std::string& bytes) {
    const std::size_t offsets = ImageStarts(bytes) + 4;
    Put(bytes, offsets, Get<uint32_t>(bytes, offsets + 4 * std::size_t{FirstChainedSegment(bytes)}));
    ReSign(bytes);
}

// The first bind sent to the import after the last; signed again. Returns
// the count of imports.
inline uint32_t ImportPastTheLast(std::string& bytes) {
    const auto count = Get<uint32_t>(bytes, ChainedFixups(bytes) + kImportsCount);
    const bool done = EachChainedPointer(bytes, [&](std::size_t at, uint64_t, uint64_t) {
        const auto raw = Get<uint64_t>(bytes, at);
        if ((raw >> kBind) == 0) return false;
        Put<uint64_t>(bytes, at, (raw & ~uint64_t{0xffffff}) | count);
        return true;
    });
    if (!done) throw std::runtime_error("the file binds nothing");
    ReSign(bytes);
    return count;
}

// The first segment's chains said to be of another pointer format; signed again.
inline void ChainedPointerFormat(std::string& bytes, uint16_t format) {
    Put(bytes, SegmentStarts(bytes, FirstChainedSegment(bytes)) + kStartsPointerFormat, format);
    ReSign(bytes);
}

// The first import's name (imports format 1) made _nope, which no library
// has, written over the start of its own; signed again.
inline void UnknownFirstImport(std::string& bytes) {
    const std::size_t fixups = ChainedFixups(bytes);
    const auto import = Get<uint32_t>(bytes, fixups + Get<uint32_t>(bytes, fixups + kImportsOffset));
    const std::size_t name = fixups + Get<uint32_t>(bytes, fixups + kSymbolsOffset) + (import >> 9);
    if (std::strlen(bytes.c_str() + name) < 5) throw std::runtime_error("the first import's name is too short");
    bytes.replace(name, 6, "_nope", 6);
    ReSign(bytes);
}

// The first initialiser offset (from the header) set; signed again.
inline void PointFirstInitOffset(std::string& bytes, uint32_t offset) {
    Put(bytes, SectionOfType(bytes, S_INIT_FUNC_OFFSETS).offset, offset);
    ReSign(bytes);
}

// The small chained bundle's header is at this vm address, so that the two
// pointer formats (a vm address, an offset from the header) differ.
constexpr uint64_t kChainedBase = uint64_t{1} << 32;
constexpr uint64_t kChainedPage = 0x4000, kChainedCode = kChainedPage - 0x10;
// The addend of its bind, and the top byte of its second rebase; its
// import's addend, in the imports formats that have one.
constexpr uint64_t kChainedAddend = 8, kChainedHigh8 = 0x5a;
constexpr int64_t kChainedImportAddend = 16;
// Where its fix-ups' parts are, from their start.
constexpr std::size_t kChainedImageStarts = 32, kChainedDataStarts = 48, kChainedImports = 72, kChainedNames = 96;

// A small signed bundle with chained fix-ups that the reader takes whole:
// __TEXT with two instructions near its end and __init_offsets pointing at
// them, __DATA with one chain of three pointers (the code; _free from
// libSystem plus an addend; the code with a top byte), in pointer format
// 64 or 64 offset, and __LINKEDIT with the fix-ups (the import in any of
// the three imports formats), the export trie (_c4d_main, the code) and the
// signature.
inline std::string SmallChainedBundle(uint16_t pointer_format = kPointer64, uint32_t imports_format = 1) {
    constexpr uint64_t kPage = kChainedPage, kCode = kChainedCode, kInit = kCode - 8, kBase = kChainedBase;
    // The fix-ups: the header; the image's starts (three segments, only
    // __DATA with chains); __DATA's (one page, its chain from byte 0); one
    // import (library 1, its name at 0); the names.
    constexpr std::size_t kImage = kChainedImageStarts, kData = kChainedDataStarts;
    std::string fixups(128, '\0');
    Put<uint32_t>(fixups, kStartsOffset, kImage);
    Put<uint32_t>(fixups, kImportsOffset, kChainedImports);
    Put<uint32_t>(fixups, kSymbolsOffset, kChainedNames);
    Put<uint32_t>(fixups, kImportsCount, 1);
    Put<uint32_t>(fixups, kImportsFormat, imports_format);
    Put<uint32_t>(fixups, kImage, 3);
    Put<uint32_t>(fixups, kImage + 4 + 4, kData - kImage);
    Put<uint32_t>(fixups, kData + kStartsSize, 24);
    Put<uint16_t>(fixups, kData + kStartsPageSize, static_cast<uint16_t>(kPage));
    Put<uint16_t>(fixups, kData + kStartsPointerFormat, pointer_format);
    Put<uint64_t>(fixups, kData + kStartsSegmentOffset, kPage);
    Put<uint16_t>(fixups, kData + kStartsPageCount, 1);
    Put<uint16_t>(fixups, kData + kStartsPageStart, 0);
    if (imports_format == 3) {
        Put<uint64_t>(fixups, kChainedImports, 1);  // the name at bit 32 on, 0
        Put<int64_t>(fixups, kChainedImports + 8, kChainedImportAddend);
    } else {
        Put<uint32_t>(fixups, kChainedImports, 1);  // the name at bit 9 on, 0
        if (imports_format == 2) Put<int32_t>(fixups, kChainedImports + 4, kChainedImportAddend);
    }
    fixups.replace(kChainedNames, 6, "_free", 6);
    std::string exports("\0\1_c4d_main\0\15\3\0", 15);
    Uleb(exports, kCode);
    exports += '\0';

    const uint64_t linkedit = 2 * kPage;
    const auto fixups_at = static_cast<uint32_t>(linkedit);
    const uint32_t exports_at = fixups_at + static_cast<uint32_t>(fixups.size());
    const uint32_t signature_at = (exports_at + static_cast<uint32_t>(exports.size()) + 15) & ~15u;
    const std::string signature = AdHocSignature(signature_at);
    const uint64_t linkedit_size = signature_at + signature.size() - linkedit;

    std::string commands;
    uint32_t ncmds = 0;
    auto add = [&](const auto& command, const std::string& after = {}) {
        commands.append(reinterpret_cast<const char*>(&command), sizeof command);
        commands += after;
        ++ncmds;
    };
    auto data = [](uint32_t cmd, uint32_t offset, std::size_t size) {
        linkedit_data_command c{cmd, sizeof(linkedit_data_command), offset, static_cast<uint32_t>(size)};
        return c;
    };
    add(SegmentCommand(SEG_TEXT, kBase, 0, kPage, VM_PROT_READ | VM_PROT_EXECUTE, 2),
        SectionCommand(SEG_TEXT, SECT_TEXT, kBase + kCode, kCode, 8,
                       S_REGULAR | S_ATTR_PURE_INSTRUCTIONS | S_ATTR_SOME_INSTRUCTIONS) +
            SectionCommand(SEG_TEXT, "__init_offsets", kBase + kInit, kInit, 4, S_INIT_FUNC_OFFSETS));
    add(SegmentCommand(SEG_DATA, kBase + kPage, kPage, kPage, VM_PROT_READ | VM_PROT_WRITE, 1),
        SectionCommand(SEG_DATA, SECT_DATA, kBase + kPage, kPage, 24, S_REGULAR));
    segment_command_64 tables = SegmentCommand(SEG_LINKEDIT, kBase + linkedit, linkedit, kPage, VM_PROT_READ, 0);
    tables.filesize = linkedit_size;
    add(tables);
    add(data(LC_DYLD_CHAINED_FIXUPS, fixups_at, fixups.size()));
    add(data(LC_DYLD_EXPORTS_TRIE, exports_at, exports.size()));
    build_version_command version{LC_BUILD_VERSION, sizeof(build_version_command), PLATFORM_MACOS, 0xb0000, 0xb0000, 0};
    add(version);
    const auto [dylib, libsystem] = LibSystemCommand();
    add(dylib, libsystem);
    add(data(LC_CODE_SIGNATURE, signature_at, signature.size()));

    std::string bytes = BundleBytes(ncmds, commands, linkedit + linkedit_size, kCode, kPage);
    Put(bytes, kInit, static_cast<uint32_t>(kCode));
    // The chain: each pointer's next two steps (8 bytes) on, the last's none.
    const uint64_t code = pointer_format == kPointer64Offset ? kCode : kBase + kCode;
    Put<uint64_t>(bytes, kPage, code | uint64_t{2} << kNext);
    Put<uint64_t>(bytes, kPage + 8, uint64_t{1} << kBind | kChainedAddend << kBindAddend | uint64_t{2} << kNext);
    Put<uint64_t>(bytes, kPage + 16, code | kChainedHigh8 << kHigh8);
    bytes.replace(fixups_at, fixups.size(), fixups);
    bytes.replace(exports_at, exports.size(), exports);
    bytes.replace(signature_at, signature.size(), signature);
    ReSign(bytes);
    return bytes;
}

}  // namespace macho_edit
