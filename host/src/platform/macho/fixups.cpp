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

// Where a table's next pointer is: a segment, by index, and an offset in it,
// moved by the opcodes the rebase and bind tables share. Every run of
// pointers it hands out lies whole inside a segment the image may write,
// and a table sets no more pointers in all than those segments hold, so
// applying it costs no more than the image's size.
class Position {
public:
    Position(const ImageFile& image, const char* table, std::string& error)
        : image_(image), table_(table), error_(error) {
        for (const Segment& s : image.segments)
            if (s.initprot & VM_PROT_WRITE) capacity_ += s.vmsize / kPointerSize;
    }

    // A table's own damage, said once for every kind of it.
    bool Damaged() {
        error_ = std::string("its ") + table_ + " is damaged";
        return false;
    }
    bool SetSegment(uint8_t index, Stream& in) {
        segment_ = index;
        have_segment_ = true;
        return in.Uleb(offset_) || Damaged();
    }
    // One move of the offset, by a number read from the table, is taken
    // modulo 2^64 as dyld takes it: that is how the linker writes a move
    // back to a lower offset. Where it lands is checked at the next pointer.
    bool Advance(Stream& in) {
        uint64_t by = 0;
        if (!in.Uleb(by)) return Damaged();
        offset_ += by;
        return true;
    }
    bool Skip(uint64_t by) { return Forward(offset_, by, offset_); }
    // Calls at(run) for times pointers, each gap bytes after the end of the
    // one before. The steps of a run must go forward: one that wraps around
    // would come back to the same pointers again and again.
    template <typename F>
    bool Each(uint64_t times, uint64_t gap, F&& at) {
        if (!have_segment_) return Damaged();
        if (times == 0) return true;
        PointerRun run;
        if (!Forward(gap, kPointerSize, run.stride)) return false;
        // A run longer than the address space goes past its segment's end
        // before it could wrap.
        uint64_t span = 0, last = 0;
        if (__builtin_mul_overflow(times - 1, run.stride, &span) || __builtin_add_overflow(offset_, span, &last))
            last = UINT64_MAX;
        if (!Writable(last, run.address)) return false;
        run.count = times;
        if (times > capacity_ - used_) {
            error_ = std::string("its ") + table_ + " sets more pointers than the image's writable segments hold";
            return false;
        }
        used_ += times;
        return at(run) && Forward(last, run.stride, offset_);
    }
    // The same with the count, or the count and the gap, read from the table.
    template <typename F>
    bool EachCounted(Stream& in, bool with_gap, F&& at) {
        uint64_t times = 0, gap = 0;
        if (!in.Uleb(times) || (with_gap && !in.Uleb(gap))) return Damaged();
        return Each(times, gap, at);
    }
    // One pointer, then a move as Advance makes it.
    template <typename F>
    bool OneThenGap(Stream& in, F&& at) {
        return Each(1, 0, at) && Advance(in);
    }

private:
    bool Forward(uint64_t from, uint64_t by, uint64_t& to) { return !__builtin_add_overflow(from, by, &to) || Wraps(); }
    bool Wraps() {
        error_ = std::string("its ") + table_ + " is damaged: an offset in it wraps around";
        return false;
    }
    // The run from offset_ to last (its last pointer's offset) lies in the
    // segment, which is writable; address: where the run starts.
    bool Writable(uint64_t last, uint64_t& address) {
        if (segment_ >= image_.segments.size()) {
            error_ = std::string("its ") + table_ + " names segment " + std::to_string(segment_) +
                     ", which it does not have";
            return false;
        }
        const Segment& s = image_.segments[segment_];
        if (last > s.vmsize || s.vmsize - last < kPointerSize) {
            error_ = std::string("its ") + table_ + " points outside segment " + s.name;
            return false;
        }
        if ((s.initprot & VM_PROT_WRITE) == 0) {
            error_ = std::string("its ") + table_ + " writes into segment " + s.name + ", which is not writable";
            return false;
        }
        address = s.vmaddr + offset_;
        return true;
    }

    const ImageFile& image_;
    const char* table_;
    std::string& error_;
    uint64_t segment_ = 0;
    uint64_t offset_ = 0;
    bool have_segment_ = false;
    uint64_t capacity_ = 0;  // pointers the writable segments hold
    uint64_t used_ = 0;      // pointers the table has set so far
};

bool DecodeRebases(const ImageFile& image, std::vector<PointerRun>& runs, std::string& error) {
    auto slide = [&](const PointerRun& run) {
        runs.push_back(run);
        return true;
    };
    Stream in(image, image.rebase);
    Position at(image, "rebase information", error);
    while (!in.AtEnd()) {
        const uint8_t byte = in.Byte();
        const uint8_t imm = byte & REBASE_IMMEDIATE_MASK;
        bool ok = true;
        switch (byte & REBASE_OPCODE_MASK) {
            case REBASE_OPCODE_DONE:
                return true;
            case REBASE_OPCODE_SET_TYPE_IMM:
                if (imm != REBASE_TYPE_POINTER) {
                    error = "it slides text (rebase type " + std::to_string(imm) + "), which the loader does not model";
                    return false;
                }
                break;
            case REBASE_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB: ok = at.SetSegment(imm, in); break;
            case REBASE_OPCODE_ADD_ADDR_ULEB: ok = at.Advance(in); break;
            case REBASE_OPCODE_ADD_ADDR_IMM_SCALED: ok = at.Skip(imm * kPointerSize); break;
            case REBASE_OPCODE_DO_REBASE_IMM_TIMES: ok = at.Each(imm, 0, slide); break;
            case REBASE_OPCODE_DO_REBASE_ULEB_TIMES: ok = at.EachCounted(in, false, slide); break;
            case REBASE_OPCODE_DO_REBASE_ADD_ADDR_ULEB: ok = at.OneThenGap(in, slide); break;
            case REBASE_OPCODE_DO_REBASE_ULEB_TIMES_SKIPPING_ULEB: ok = at.EachCounted(in, true, slide); break;
            default: return at.Damaged();
        }
        if (!ok) return false;
    }
    return true;
}

// The binds of one table: the ones dyld makes at load, or the lazy ones it
// would make at a stub's first call (this loader makes them at load too).
bool DecodeBinds(const ImageFile& image, bool lazy, std::vector<BindRun>& runs, std::string& error) {
    Stream in(image, lazy ? image.lazy_bind : image.bind);
    Position at(image, lazy ? "lazy binding information" : "binding information", error);
    BindTarget target;
    auto bind_at = [&](const PointerRun& run) {
        if (target.symbol.empty()) return at.Damaged();
        runs.push_back({run, target});
        return true;
    };
    while (!in.AtEnd()) {
        const uint8_t byte = in.Byte();
        const uint8_t imm = byte & BIND_IMMEDIATE_MASK;
        uint64_t value = 0;
        bool ok = true;
        switch (byte & BIND_OPCODE_MASK) {
            case BIND_OPCODE_DONE:
                // The lazy table ends each entry so; the others end here.
                if (!lazy) return true;
                break;
            case BIND_OPCODE_SET_DYLIB_ORDINAL_IMM:
                target.ordinal = imm;
                break;
            case BIND_OPCODE_SET_DYLIB_ORDINAL_ULEB:
                if (!in.Uleb(value) || value > 0xffff) return at.Damaged();
                target.ordinal = static_cast<int>(value);
                break;
            case BIND_OPCODE_SET_DYLIB_SPECIAL_IMM:
                target.ordinal = imm == 0 ? 0 : static_cast<int8_t>(BIND_OPCODE_MASK | imm);
                break;
            case BIND_OPCODE_SET_SYMBOL_TRAILING_FLAGS_IMM:
                target.weak_import = (imm & BIND_SYMBOL_FLAGS_WEAK_IMPORT) != 0;
                ok = in.CString(target.symbol) || at.Damaged();
                break;
            case BIND_OPCODE_SET_TYPE_IMM:
                if (imm != BIND_TYPE_POINTER) {
                    error = "it binds into text (bind type " + std::to_string(imm) + "), which the loader does not model";
                    return false;
                }
                break;
            case BIND_OPCODE_SET_ADDEND_SLEB: ok = in.Sleb(target.addend) || at.Damaged(); break;
            case BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB: ok = at.SetSegment(imm, in); break;
            case BIND_OPCODE_ADD_ADDR_ULEB: ok = at.Advance(in); break;
            case BIND_OPCODE_DO_BIND: ok = at.Each(1, 0, bind_at); break;
            case BIND_OPCODE_DO_BIND_ADD_ADDR_ULEB: ok = at.OneThenGap(in, bind_at); break;
            case BIND_OPCODE_DO_BIND_ADD_ADDR_IMM_SCALED: ok = at.Each(1, imm * kPointerSize, bind_at); break;
            case BIND_OPCODE_DO_BIND_ULEB_TIMES_SKIPPING_ULEB: ok = at.EachCounted(in, true, bind_at); break;
            case BIND_OPCODE_THREADED:
                error = "it uses threaded binding (arm64e), which the loader does not model";
                return false;
            default: return at.Damaged();
        }
        if (!ok) return false;
    }
    return true;
}

}  // namespace

bool DecodeFixups(const ImageFile& image, FixupPlan& plan, std::string& error) {
    plan = FixupPlan{};
    return DecodeRebases(image, plan.rebases, error) && DecodeBinds(image, false, plan.binds, error) &&
           DecodeBinds(image, true, plan.binds, error) && DecodeChainedFixups(image, plan, error);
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
