// Decoding the rebase and bind opcode streams and walking the export trie,
// as dyld does, with Darwin's opcode definitions (<mach-o/loader.h>).
#include "platform/macho/fixups.h"

#include <mach-o/loader.h>

#include <cstring>

namespace khost::platform::macho {

namespace {

constexpr uint64_t kPointerSize = 8;

// Reads one table of the file, every step bounded by its end.
class Stream {
public:
    Stream(const ImageFile& image, const FileRange& range)
        : p_(reinterpret_cast<const unsigned char*>(image.bytes.data() + range.offset)), end_(p_ + range.size) {}

    bool AtEnd() const { return p_ >= end_; }
    uint8_t Byte() { return *p_++; }
    bool Uleb(uint64_t& out) {
        out = 0;
        for (int shift = 0; p_ < end_; shift += 7) {
            const uint8_t b = *p_++;
            if (shift > 63 || (shift == 63 && (b & 0x7e) != 0)) return false;
            out |= uint64_t{b & 0x7fu} << shift;
            if ((b & 0x80) == 0) return true;
        }
        return false;
    }
    bool Sleb(int64_t& out) {
        uint64_t value = 0;
        int shift = 0;
        uint8_t b = 0;
        do {
            if (p_ >= end_ || shift > 63) return false;
            b = *p_++;
            value |= uint64_t{b & 0x7fu} << shift;
            shift += 7;
        } while (b & 0x80);
        if (shift < 64 && (b & 0x40)) value |= ~uint64_t{0} << shift;
        out = static_cast<int64_t>(value);
        return true;
    }
    bool CString(std::string_view& out) {
        const void* nul = std::memchr(p_, 0, static_cast<std::size_t>(end_ - p_));
        if (nul == nullptr) return false;
        out = std::string_view(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - p_));
        p_ = static_cast<const unsigned char*>(nul) + 1;
        return true;
    }

private:
    const unsigned char* p_;
    const unsigned char* end_;
};

// The vm address of a pointer at offset in segment index: it must lie
// whole inside a segment the image may write.
bool PointerSlot(const ImageFile& image, uint64_t index, uint64_t offset, uint64_t& address, std::string& error,
                 const char* table) {
    if (index >= image.segments.size()) {
        error = std::string("its ") + table + " names segment " + std::to_string(index) + ", which it does not have";
        return false;
    }
    const Segment& s = image.segments[index];
    if (offset > s.vmsize || s.vmsize - offset < kPointerSize) {
        error = std::string("its ") + table + " points outside segment " + s.name;
        return false;
    }
    if ((s.initprot & VM_PROT_WRITE) == 0) {
        error = std::string("its ") + table + " writes into segment " + s.name + ", which is not writable";
        return false;
    }
    address = s.vmaddr + offset;
    return true;
}

}  // namespace

bool ForEachRebase(const ImageFile& image, const std::function<bool(uint64_t)>& slide, std::string& error) {
    Stream in(image, image.rebase);
    uint64_t segment = 0, offset = 0, count = 0, skip = 0;
    bool have_segment = false;
    auto damaged = [&] {
        error = "its rebase information is damaged";
        return false;
    };
    // Slides count pointers, each skip bytes after the end of the last.
    auto run = [&](uint64_t times, uint64_t gap) {
        if (!have_segment) return damaged();
        for (uint64_t i = 0; i < times; ++i) {
            uint64_t address = 0;
            if (!PointerSlot(image, segment, offset, address, error, "rebase information") || !slide(address))
                return false;
            offset += gap + kPointerSize;
        }
        return true;
    };
    while (!in.AtEnd()) {
        const uint8_t byte = in.Byte();
        const uint8_t imm = byte & REBASE_IMMEDIATE_MASK;
        switch (byte & REBASE_OPCODE_MASK) {
            case REBASE_OPCODE_DONE:
                return true;
            case REBASE_OPCODE_SET_TYPE_IMM:
                if (imm != REBASE_TYPE_POINTER) {
                    error = "it slides text (rebase type " + std::to_string(imm) + "), which the loader does not model";
                    return false;
                }
                break;
            case REBASE_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB:
                segment = imm;
                have_segment = true;
                if (!in.Uleb(offset)) return damaged();
                break;
            case REBASE_OPCODE_ADD_ADDR_ULEB:
                if (!in.Uleb(skip)) return damaged();
                offset += skip;
                break;
            case REBASE_OPCODE_ADD_ADDR_IMM_SCALED:
                offset += imm * kPointerSize;
                break;
            case REBASE_OPCODE_DO_REBASE_IMM_TIMES:
                if (!run(imm, 0)) return false;
                break;
            case REBASE_OPCODE_DO_REBASE_ULEB_TIMES:
                if (!in.Uleb(count) || !run(count, 0)) return error.empty() ? damaged() : false;
                break;
            case REBASE_OPCODE_DO_REBASE_ADD_ADDR_ULEB:
                if (!in.Uleb(skip) || !run(1, skip)) return error.empty() ? damaged() : false;
                break;
            case REBASE_OPCODE_DO_REBASE_ULEB_TIMES_SKIPPING_ULEB:
                if (!in.Uleb(count) || !in.Uleb(skip) || !run(count, skip)) return error.empty() ? damaged() : false;
                break;
            default:
                return damaged();
        }
    }
    return true;
}

bool ForEachBind(const ImageFile& image, BindTable table, const std::function<bool(const BindTarget&)>& bind,
                 std::string& error) {
    const bool lazy = table == BindTable::kLazy;
    Stream in(image, lazy ? image.lazy_bind : image.bind);
    BindTarget target;
    uint64_t segment = 0, offset = 0, count = 0, skip = 0;
    bool have_segment = false;
    auto damaged = [&] {
        error = lazy ? "its lazy binding information is damaged" : "its binding information is damaged";
        return false;
    };
    auto run = [&](uint64_t times, uint64_t gap) {
        if (!have_segment || target.symbol.empty()) return damaged();
        for (uint64_t i = 0; i < times; ++i) {
            if (!PointerSlot(image, segment, offset, target.address, error, "binding information") || !bind(target))
                return false;
            offset += gap + kPointerSize;
        }
        return true;
    };
    while (!in.AtEnd()) {
        const uint8_t byte = in.Byte();
        const uint8_t imm = byte & BIND_IMMEDIATE_MASK;
        uint64_t value = 0;
        switch (byte & BIND_OPCODE_MASK) {
            case BIND_OPCODE_DONE:
                // The lazy table ends each entry so; the others end here.
                if (!lazy) return true;
                break;
            case BIND_OPCODE_SET_DYLIB_ORDINAL_IMM:
                target.ordinal = imm;
                break;
            case BIND_OPCODE_SET_DYLIB_ORDINAL_ULEB:
                if (!in.Uleb(value) || value > 0xffff) return damaged();
                target.ordinal = static_cast<int>(value);
                break;
            case BIND_OPCODE_SET_DYLIB_SPECIAL_IMM:
                target.ordinal = imm == 0 ? 0 : static_cast<int8_t>(BIND_OPCODE_MASK | imm);
                break;
            case BIND_OPCODE_SET_SYMBOL_TRAILING_FLAGS_IMM:
                target.weak_import = (imm & BIND_SYMBOL_FLAGS_WEAK_IMPORT) != 0;
                if (!in.CString(target.symbol)) return damaged();
                break;
            case BIND_OPCODE_SET_TYPE_IMM:
                if (imm != BIND_TYPE_POINTER) {
                    error = "it binds into text (bind type " + std::to_string(imm) + "), which the loader does not model";
                    return false;
                }
                break;
            case BIND_OPCODE_SET_ADDEND_SLEB:
                if (!in.Sleb(target.addend)) return damaged();
                break;
            case BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB:
                segment = imm;
                have_segment = true;
                if (!in.Uleb(offset)) return damaged();
                break;
            case BIND_OPCODE_ADD_ADDR_ULEB:
                if (!in.Uleb(skip)) return damaged();
                offset += skip;
                break;
            case BIND_OPCODE_DO_BIND:
                if (!run(1, 0)) return false;
                break;
            case BIND_OPCODE_DO_BIND_ADD_ADDR_ULEB:
                if (!in.Uleb(skip) || !run(1, skip)) return error.empty() ? damaged() : false;
                break;
            case BIND_OPCODE_DO_BIND_ADD_ADDR_IMM_SCALED:
                if (!run(1, imm * kPointerSize)) return false;
                break;
            case BIND_OPCODE_DO_BIND_ULEB_TIMES_SKIPPING_ULEB:
                if (!in.Uleb(count) || !in.Uleb(skip) || !run(count, skip)) return error.empty() ? damaged() : false;
                break;
            case BIND_OPCODE_THREADED:
                error = "it uses threaded binding (arm64e), which the loader does not model";
                return false;
            default:
                return damaged();
        }
    }
    return true;
}

bool FindExport(const ImageFile& image, std::string_view name, Export& found, std::string& why) {
    const FileRange& trie = image.exports;
    uint64_t node = 0;
    std::string_view rest = name;
    auto damaged = [&] {
        why = "its export information is damaged";
        return false;
    };
    // Each step follows an edge that consumes at least one character, so a
    // walk ends after at most name.size() steps.
    for (std::size_t step = 0; step <= name.size(); ++step) {
        if (node >= trie.size) return damaged();
        Stream in(image, {trie.offset + node, trie.size - node});
        uint64_t terminal = 0;
        if (!in.Uleb(terminal)) return damaged();
        if (rest.empty()) {
            if (terminal == 0) break;
            uint64_t flags = 0;
            if (!in.Uleb(flags)) return damaged();
            if (flags & EXPORT_SYMBOL_FLAGS_REEXPORT) {
                why = "it is re-exported from another library, which the loader does not model";
                return false;
            }
            if (flags & EXPORT_SYMBOL_FLAGS_STUB_AND_RESOLVER) {
                why = "it is exported through a resolver function, which the loader does not model";
                return false;
            }
            const uint64_t kind = flags & EXPORT_SYMBOL_FLAGS_KIND_MASK;
            if (kind == EXPORT_SYMBOL_FLAGS_KIND_THREAD_LOCAL) {
                why = "it is a thread-local variable, which the loader does not model";
                return false;
            }
            if (kind != EXPORT_SYMBOL_FLAGS_KIND_REGULAR && kind != EXPORT_SYMBOL_FLAGS_KIND_ABSOLUTE) return damaged();
            if (!in.Uleb(found.offset)) return damaged();
            found.absolute = kind == EXPORT_SYMBOL_FLAGS_KIND_ABSOLUTE;
            return true;
        }
        // Skip the terminal information to the children.
        Stream children(image, {trie.offset + node, trie.size - node});
        uint64_t skipped = 0;
        children.Uleb(skipped);
        for (uint64_t i = 0; i < terminal; ++i) {
            if (children.AtEnd()) return damaged();
            children.Byte();
        }
        if (children.AtEnd()) return damaged();
        const uint8_t count = children.Byte();
        bool followed = false;
        for (uint8_t c = 0; c < count && !followed; ++c) {
            std::string_view label;
            uint64_t child = 0;
            if (!children.CString(label) || !children.Uleb(child) || label.empty()) return damaged();
            if (rest.substr(0, label.size()) == label) {
                rest.remove_prefix(label.size());
                node = child;
                followed = true;
            }
        }
        if (!followed) break;
    }
    why = "it is not exported";
    return false;
}

}  // namespace khost::platform::macho
