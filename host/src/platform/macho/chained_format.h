// The layout of chained fix-ups (LC_DYLD_CHAINED_FIXUPS), as Apple
// publishes it in <mach-o/fixup-chains.h>, which the pinned Zig package does
// not carry. Only what the loader reads: the header, the starts of each
// segment's chains, the imports, and the two pointer formats of arm64 macOS
// that are not arm64e's (fields read by shifts, not bit-fields, so that
// their places do not follow the compiler).
#pragma once

#include <cstdint>

namespace khost::platform::macho::chained {

// dyld_chained_fixups_header, at the start of the command's data; the
// offsets are from there.
struct FixupsHeader {
    uint32_t fixups_version;  // 0
    uint32_t starts_offset;   // of the starts in the image
    uint32_t imports_offset;  // of imports_count imports
    uint32_t symbols_offset;  // of the imports' names
    uint32_t imports_count;
    uint32_t imports_format;  // kImport*
    uint32_t symbols_format;  // 0: plain strings; 1: zlib-compressed
};
static_assert(sizeof(FixupsHeader) == 28);

// dyld_chained_starts_in_image: seg_count, then one uint32_t per segment,
// the offset (from the image starts) of its segment starts, 0 for none.
inline constexpr uint32_t kImageStartsFixed = 4;

// dyld_chained_starts_in_segment, up to its page_start array (at byte 22):
// each page's first pointer, as an offset in the page, or kStartNone.
struct SegmentStarts {
    uint32_t size;  // of the whole, page starts included
    uint16_t page_size;
    uint16_t pointer_format;  // kPointer*
    uint64_t segment_offset;  // from the image's header to the segment
    uint32_t max_valid_pointer;
    uint16_t page_count;
};
inline constexpr uint32_t kSegmentStartsFixed = 22;
inline constexpr uint16_t kStartNone = 0xffff;

// Pointer formats. 64 holds a vm address of the file, 64 offset one from
// the image's header; both 64-bit with a 4-byte unit of next.
inline constexpr uint16_t kPointerArm64e = 1;
inline constexpr uint16_t kPointer64 = 2;
inline constexpr uint16_t kPointer64Offset = 6;
inline constexpr uint16_t kPointerArm64eKernel = 7;
inline constexpr uint16_t kPointerArm64eUserland = 9;
inline constexpr uint16_t kPointerArm64eFirmware = 10;
inline constexpr uint16_t kPointerArm64eUserland24 = 12;

// dyld_chained_ptr_64_rebase and dyld_chained_ptr_64_bind: bit 63 says
// which, bits 51 to 62 are next (in 4-byte units, 0 at a chain's end).
inline constexpr unsigned kNextShift = 51;
inline constexpr uint64_t kNextMask = 0xfff;
inline constexpr uint64_t kNextUnit = 4;
inline constexpr unsigned kBindShift = 63;
// A rebase: target in bits 0 to 35, high8 (the pointer's top byte) in 36 to 43.
inline constexpr uint64_t kTargetMask = (uint64_t{1} << 36) - 1;
inline constexpr unsigned kHigh8Shift = 36;
// A bind: the import's index in bits 0 to 23, an addend in 24 to 31.
inline constexpr uint64_t kOrdinalMask = 0xffffff;
inline constexpr unsigned kAddendShift = 24;

// Imports formats: dyld_chained_import (4 bytes: library ordinal in bits 0
// to 7, weak import bit 8, name offset in 9 to 31), _addend (the same and an
// int32_t addend), _addend64 (8 bytes: ordinal in bits 0 to 15, weak bit 16,
// name offset in 32 to 63; then an int64_t addend). An ordinal above 0xf0
// (0xfff0 in the 16-bit field) is one of dyld's specials, negative.
inline constexpr uint32_t kImport = 1;
inline constexpr uint32_t kImportAddend = 2;
inline constexpr uint32_t kImportAddend64 = 3;

}  // namespace khost::platform::macho::chained
