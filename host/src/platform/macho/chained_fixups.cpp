// Decoding chained fix-ups (LC_DYLD_CHAINED_FIXUPS), which Apple's linker
// writes by default from macOS 12 on and lld with -fixup_chains, and reading
// the __init_offsets that come with them. The pointers to set are their own
// table: each page of a writable segment holds one chain of them, each
// pointer saying how far on the next one is. The chains are walked in the
// file's bytes before anything is mapped, each count and offset checked
// before it is used, so the plan holds every pointer once and nothing
// outside a writable segment's bytes.
#include "platform/macho/chained_format.h"
#include "platform/macho/fixups.h"

#include <mach-o/loader.h>

#include <cstddef>
#include <cstring>
#include <sstream>

namespace khost::platform::macho {

namespace {

using namespace chained;

constexpr uint64_t kPointerSize = 8;

std::string Hex(uint64_t value) {
    std::ostringstream out;
    out << "0x" << std::hex << value;
    return out.str();
}

bool Arm64e(uint16_t format) {
    switch (format) {
        case kPointerArm64e: case kPointerArm64eKernel: case kPointerArm64eUserland: case kPointerArm64eFirmware:
        case kPointerArm64eUserland24:
            return true;
        default:
            return false;
    }
}

// One import as the table gives it, whichever of its three formats.
struct RawImport {
    int ordinal = 0;
    bool weak = false;
    uint64_t name = 0;  // from the symbol names' start
    int64_t addend = 0;
};

// A library ordinal from its field of bits (8 or 16): above 0 the
// libraries, 0 the image itself, and the field's top values dyld's negative
// specials (-1 the main program, -2 a flat lookup, -3 a weak one).
int Ordinal(uint64_t field, unsigned bits) {
    const uint64_t top = (uint64_t{1} << bits) - 1;
    return field > top - 0xf ? -static_cast<int>(top - field + 1) : static_cast<int>(field);
}

class Decoder {
public:
    Decoder(const ImageFile& image, FixupPlan& plan, std::string& error)
        : image_(image), plan_(plan), error_(error),
          data_(image.bytes.data() + image.chained_fixups.offset), size_(image.chained_fixups.size) {}

    bool Header();
    bool Imports();
    bool Segments();

private:
    bool Fail(std::string text) {
        error_ = "its chained fix-ups " + std::move(text);
        return false;
    }
    bool Holds(uint64_t offset, uint64_t size) const { return offset <= size_ && size <= size_ - offset; }
    template <typename T>
    bool Read(uint64_t offset, T& out, std::size_t size = sizeof(T)) const {
        if (!Holds(offset, size)) return false;
        std::memcpy(&out, data_ + offset, size);
        return true;
    }
    bool Import(uint32_t index, uint32_t width, RawImport& raw) const;
    bool SegmentStartsAt(uint32_t index, uint64_t at);
    bool Chain(const Segment& segment, const SegmentStarts& starts, uint32_t page, uint16_t start);
    bool Pointer(const Segment& segment, uint16_t format, uint64_t offset, uint64_t raw);

    const ImageFile& image_;
    FixupPlan& plan_;
    std::string& error_;
    const char* data_;
    uint64_t size_;
    FixupsHeader header_{};
};

bool Decoder::Header() {
    if (!Read(0, header_)) return Fail("end inside their header");
    if (header_.fixups_version != 0)
        return Fail("are of version " + std::to_string(header_.fixups_version) + ", which the loader does not know");
    if (header_.symbols_format != 0) return Fail("hold compressed symbol names, which the loader does not model");
    if (header_.symbols_offset > size_) return Fail("place their symbol names outside them");
    return true;
}

// The import at index, in the table's format (width: its bytes).
bool Decoder::Import(uint32_t index, uint32_t width, RawImport& raw) const {
    const uint64_t at = header_.imports_offset + uint64_t{index} * width;
    if (width == 16) {
        uint64_t word = 0;
        int64_t addend = 0;
        if (!Read(at, word) || !Read(at + 8, addend)) return false;
        raw = {Ordinal(word & 0xffff, 16), ((word >> 16) & 1) != 0, word >> 32, addend};
        return true;
    }
    uint32_t word = 0;
    int32_t addend = 0;
    if (!Read(at, word) || (width == 8 && !Read(at + 4, addend))) return false;
    raw = {Ordinal(word & 0xff, 8), ((word >> 8) & 1) != 0, word >> 9, addend};
    return true;
}

bool Decoder::Imports() {
    uint32_t width = 0;
    switch (header_.imports_format) {
        case kImport: width = 4; break;
        case kImportAddend: width = 8; break;
        case kImportAddend64: width = 16; break;
        default:
            return Fail("have imports of format " + std::to_string(header_.imports_format) +
                        ", which the loader does not know");
    }
    if (!Holds(header_.imports_offset, uint64_t{header_.imports_count} * width))
        return Fail("list more imports than they hold");
    plan_.imports.reserve(header_.imports_count);
    for (uint32_t i = 0; i < header_.imports_count; ++i) {
        RawImport raw;
        Import(i, width, raw);
        // A name ends with its NUL inside the fix-ups' data.
        const uint64_t name = header_.symbols_offset + raw.name;
        const void* nul = name < size_ ? std::memchr(data_ + name, 0, size_ - name) : nullptr;
        if (nul == nullptr) return Fail("give import " + std::to_string(i) + " a name outside their symbol names");
        const char* start = data_ + name;
        const std::string_view symbol(start, static_cast<std::size_t>(static_cast<const char*>(nul) - start));
        if (symbol.empty()) return Fail("give import " + std::to_string(i) + " no name");
        plan_.imports.push_back({raw.ordinal, symbol, raw.addend, raw.weak});
    }
    return true;
}

bool Decoder::Segments() {
    uint32_t count = 0;
    if (!Read(header_.starts_offset, count)) return Fail("place their segment starts outside them");
    const std::size_t segments = image_.segments.size();
    if (count != segments)
        return Fail("list " + std::to_string(count) + " segments, and it has " + std::to_string(segments));
    const uint64_t offsets = uint64_t{header_.starts_offset} + kImageStartsFixed;
    if (!Holds(offsets, uint64_t{count} * 4)) return Fail("place their segment starts outside them");
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t offset = 0;
        Read(offsets + uint64_t{i} * 4, offset);
        if (offset != 0 && !SegmentStartsAt(i, uint64_t{header_.starts_offset} + offset)) return false;
    }
    return true;
}

// The starts of segment index's chains, at the offset given: one chain a page.
bool Decoder::SegmentStartsAt(uint32_t index, uint64_t at) {
    const Segment& s = image_.segments[index];
    SegmentStarts starts{};
    static_assert(offsetof(SegmentStarts, page_count) + sizeof starts.page_count == kSegmentStartsFixed);
    if (!Read(at, starts, kSegmentStartsFixed)) return Fail("place the starts of segment " + s.name + " outside them");
    const uint64_t listed = kSegmentStartsFixed + uint64_t{starts.page_count} * 2;
    if (starts.size < listed || !Holds(at, starts.size))
        return Fail("list more pages of segment " + s.name + " than its starts hold");
    if ((s.initprot & VM_PROT_WRITE) == 0) return Fail("write into segment " + s.name + ", which is not writable");
    if (Arm64e(starts.pointer_format))
        return Fail("in segment " + s.name + " are arm64e's signed pointers (pointer format " +
                    std::to_string(starts.pointer_format) + "), which the loader does not model");
    if (starts.pointer_format != kPointer64 && starts.pointer_format != kPointer64Offset)
        return Fail("in segment " + s.name + " are of pointer format " + std::to_string(starts.pointer_format) +
                    ", which the loader does not model");
    if (starts.page_size != 0x1000 && starts.page_size != 0x4000)
        return Fail("give segment " + s.name + " pages of " + std::to_string(starts.page_size) +
                    " bytes, neither 4 KiB nor 16 KiB");
    if (starts.segment_offset != s.vmaddr - image_.vm_start)
        return Fail("place segment " + s.name + " at " + Hex(starts.segment_offset) + " from the header, where it is " +
                    Hex(s.vmaddr - image_.vm_start));
    if (uint64_t{starts.page_count} * starts.page_size >= s.vmsize + starts.page_size)
        return Fail("list more pages than segment " + s.name + " has");
    for (uint32_t page = 0; page < starts.page_count; ++page) {
        uint16_t start = 0;
        Read(at + kSegmentStartsFixed + uint64_t{page} * 2, start);
        if (start != kStartNone && !Chain(s, starts, page, start)) return false;
    }
    return true;
}

// One page's chain. Each pointer's next moves on by at least a pointer's
// size, so a chain cannot loop and ends within its page's pointers.
bool Decoder::Chain(const Segment& segment, const SegmentStarts& starts, uint32_t page, uint16_t start) {
    const std::string where = "page " + std::to_string(page) + " of segment " + segment.name;
    if (start >= starts.page_size) return Fail("start a chain outside " + where);
    for (uint64_t in_page = start;;) {
        if (in_page + kPointerSize > starts.page_size) return Fail("run a chain out of " + where);
        const uint64_t offset = uint64_t{page} * starts.page_size + in_page;
        if (offset + kPointerSize > segment.filesize) return Fail("point outside segment " + segment.name);
        uint64_t raw = 0;
        std::memcpy(&raw, image_.bytes.data() + segment.fileoff + offset, sizeof raw);
        if (!Pointer(segment, starts.pointer_format, offset, raw)) return false;
        const uint64_t next = ((raw >> kNextShift) & kNextMask) * kNextUnit;
        if (next == 0) return true;
        if (next < kPointerSize) return Fail("overlap two pointers of a chain on " + where);
        in_page += next;
    }
}

// One pointer at offset in segment: a bind to an import, or an address in the image.
bool Decoder::Pointer(const Segment& segment, uint16_t format, uint64_t offset, uint64_t raw) {
    const uint64_t address = segment.vmaddr + offset;
    if ((raw >> kBindShift) != 0) {
        const uint64_t ordinal = raw & kOrdinalMask;
        if (ordinal >= plan_.imports.size())
            return Fail("bind a pointer to import " + std::to_string(ordinal) + ", past the " +
                        std::to_string(plan_.imports.size()) + " they list");
        BindTarget target = plan_.imports[ordinal];
        target.addend += static_cast<int64_t>((raw >> kAddendShift) & 0xff);
        plan_.binds.push_back({{address, 1, kPointerSize}, target});
        return true;
    }
    // 64: the target is a vm address; 64 offset: an offset from the header.
    uint64_t value = (((raw >> kHigh8Shift) & 0xff) << 56) | (raw & kTargetMask);
    if (format == kPointer64Offset) value += image_.vm_start;
    plan_.image_pointers.push_back({address, value});
    return true;
}

}  // namespace

bool DecodeChainedFixups(const ImageFile& image, FixupPlan& plan, std::string& error) {
    if (image.chained_fixups.size == 0) return true;
    if (image.rebase.size != 0 || image.bind.size != 0 || image.lazy_bind.size != 0 || image.weak_bind.size != 0) {
        error = "it has both chained fix-ups and rebase or binding information, which dyld refuses";
        return false;
    }
    Decoder decoder(image, plan, error);
    return decoder.Header() && decoder.Imports() && decoder.Segments();
}

uint64_t InitialiserByOffset(const ImageFile& image, const Section& section, uint64_t index) {
    uint32_t offset = 0;
    const Segment* segment = image.SegmentAt(section.addr);
    if (segment != nullptr && index < section.size / sizeof offset) {
        const uint64_t in_segment = section.addr - segment->vmaddr + index * sizeof offset;
        if (in_segment + sizeof offset <= segment->filesize)
            std::memcpy(&offset, image.bytes.data() + segment->fileoff + in_segment, sizeof offset);
    }
    return image.vm_start + offset;
}

}  // namespace khost::platform::macho
