// Loading a checked Mach-O bundle into this process: binding, mapping,
// fixing up, protecting, initialising; and the reverse at unload.
#include "platform/macho/loader.h"

#include "platform/darwin/libsystem.h"
#include "platform/macho/code_signature.h"
#include "platform/macho/fixups.h"
#include "platform/macho/image_file.h"

#include <mach-o/loader.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <vector>

namespace khost::platform::macho {

namespace {

// The alignment macOS gives an image's base (its pages on arm64).
constexpr uintptr_t kBaseAlignment = 0x4000;

// dyld calls an initialiser with the program's arguments, environment,
// "apple" strings and program variables; the host gives empty lists and
// no variables.
using Initialiser = void (*)(int, const char* const*, const char* const*, const char* const*, const void*);
// Passed for all three lists: the first entry is already the closing null, so an initialiser that
// walks one stops at once, in step with an argument count of 0.
const char* const kEmptyList[] = {nullptr};

// Segments dyld makes read-only once the image is fixed up: those flagged
// SG_READ_ONLY, and __DATA_CONST, the linker's segment for data that only
// fix-ups write.
bool ReadOnlyAfterFixUps(const Segment& s) {
    return (s.initprot & VM_PROT_WRITE) != 0 && ((s.flags & SG_READ_ONLY) != 0 || s.name == "__DATA_CONST");
}

// Those segments of every image loaded, with the words a crash report
// gives a write to them: plain data the crash handler reads. A slot is
// taken first, then filled, then published by its start.
struct SealedRange {
    std::atomic<bool> taken{false};
    std::atomic<uintptr_t> start{0};
    uintptr_t end = 0;
    char what[96] = {};
};
SealedRange g_sealed[64];

const char* NameFault(uintptr_t address, const void* context) {
    // Running code there faults at the instruction's own address: not a write.
    const auto* uc = static_cast<const ucontext_t*>(context);
    if (uc != nullptr && uc->uc_mcontext.pc == address) return nullptr;
    for (const SealedRange& r : g_sealed) {
        const uintptr_t start = r.start.load(std::memory_order_acquire);
        if (start != 0 && address >= start && address < r.end) return r.what;
    }
    return nullptr;
}

// Records [start, end) of a segment; answers its slot, or -1 when all are
// taken (a write there is then a crash like any other).
int Seal(uintptr_t start, uintptr_t end, const std::string& name) {
    for (std::size_t i = 0; i < std::size(g_sealed); ++i) {
        SealedRange& r = g_sealed[i];
        if (r.taken.exchange(true)) continue;
        const std::string what = "it wrote to " + name + ", which is read-only after loading";
        r.end = end;
        std::memset(r.what, 0, sizeof r.what);
        std::memcpy(r.what, what.data(), std::min(what.size(), sizeof r.what - 1));
        r.start.store(start, std::memory_order_release);
        return static_cast<int>(i);
    }
    return -1;
}

void Unseal(int slot) {
    g_sealed[slot].start.store(0);
    g_sealed[slot].taken.store(false);
}

class BundleLibrary : public Library {
public:
    ~BundleLibrary() override {
        for (int slot : sealed_) Unseal(slot);
        if (registered_) darwin::RemoveImage(header_);
        if (mapping_ != nullptr) munmap(mapping_, mapping_size_);
    }

    // Mach-O C names carry a leading underscore, so a request for "start" looks up "_start". An
    // absolute export's offset is the address itself; other exports count from the header. The
    // reason for a failed lookup is dropped and the caller sees only null.
    void* Symbol(const char* name) const override {
        Export found;
        std::string why;
        if (!FindExport(file_, std::string("_") + name, found, why)) return nullptr;
        return reinterpret_cast<void*>(found.absolute ? found.offset : header_ + found.offset);
    }

    bool Load(std::string bytes, std::string& why);

private:
    // What a bind's pointers are given: value, or value from the header for
    // a symbol of the image itself, whose place is known once it is mapped.
    struct BindValue {
        uint64_t value = 0;
        bool in_image = false;
    };
    bool Resolve(const BindTarget& target, BindValue& value, std::string& why) const;
    bool Map(std::string& why);
    void FixUp(const FixupPlan& plan, const std::vector<BindValue>& values);
    bool Protect(std::string& why);
    void SealReadOnly();
    bool Initialise(std::string& why);
    bool InitialiseByOffsets(const Section& section, std::string& why);
    uintptr_t At(uint64_t vmaddr) const { return slide_ + vmaddr; }

    ImageFile file_;
    void* mapping_ = nullptr;
    std::size_t mapping_size_ = 0;
    uintptr_t slide_ = 0;   // added to a vm address of the file to give where it is
    uintptr_t header_ = 0;  // where the Mach-O header is
    bool registered_ = false;
    std::vector<int> sealed_;  // slots of g_sealed this image's segments take
};

// What a bind's pointer is given: its symbol's address plus the addend, or
// null for a weak import that nothing supplies.
bool BundleLibrary::Resolve(const BindTarget& target, BindValue& value, std::string& why) const {
    void* address = nullptr;
    const std::string symbol(target.symbol);
    if (target.ordinal > 0) {
        // Positive ordinals count the file's libraries from 1: with two libraries, ordinal 2 reads
        // index 1 and ordinal 3 is refused.
        if (static_cast<std::size_t>(target.ordinal) > file_.dylibs.size()) {
            why = "it binds " + symbol + " to library " + std::to_string(target.ordinal) + ", which it does not load";
            return false;
        }
        const Dylib& library = file_.dylibs[static_cast<std::size_t>(target.ordinal) - 1];
        const bool libsystem = library.path == darwin::kLibSystem;
        // Only libSystem is looked up. For another library the address stays null, which passes
        // only when the import or the whole library is weak.
        if (libsystem) address = darwin::LibSystemSymbol(target.symbol);
        if (address == nullptr && !target.weak_import && !library.weak) {
            why = "it needs " + symbol + " from " + library.path +
                  (libsystem ? ", which the host's Darwin layer does not supply" : ", a library the host does not supply");
            return false;
        }
    } else if (target.ordinal == BIND_SPECIAL_DYLIB_SELF) {
        Export found;
        if (!FindExport(file_, target.symbol, found, why)) {
            why = "it binds " + symbol + " to itself, and " + why;
            return false;
        }
        // An absolute zero is a null pointer, as an address of the layer's is.
        const bool null = found.absolute && found.offset == 0;
        // The image has no address yet, so this is an offset that FixUp completes with header_. An
        // export at 0x1200 with addend 8 gives 0x1208 and in_image true; an absolute one is final
        // here.
        value = {null ? 0 : found.offset + static_cast<uint64_t>(target.addend), !found.absolute};
        return true;
    } else if (target.ordinal == BIND_SPECIAL_DYLIB_FLAT_LOOKUP) {
        address = darwin::LibSystemSymbol(target.symbol);
        if (address == nullptr && !target.weak_import) {
            why = "it needs " + symbol + " from any library (a flat lookup), and the host's Darwin layer does not supply it";
            return false;
        }
    } else {
        why = "it binds " + symbol + " to the main program or by weak lookup, which the loader does not model";
        return false;
    }
    // A missing weak import stays exactly null whatever its addend: with addend 16 the sum would
    // be 16, and the bundle's own test for null would take it as present. A negative addend works
    // through unsigned wraparound.
    value = {address == nullptr ? 0 : reinterpret_cast<uintptr_t>(address) + static_cast<uint64_t>(target.addend), false};
    return true;
}

bool BundleLibrary::Map(std::string& why) {
    const long page = sysconf(_SC_PAGESIZE);
    // mprotect works on whole system pages, so these must divide 16 KiB: 4096 does, while 65536
    // leaves a remainder of 0x4000 and is refused.
    if (page <= 0 || kBaseAlignment % static_cast<uintptr_t>(page) != 0) {
        why = "this system's memory pages are " + std::to_string(page) +
              " bytes, larger than the 16 KiB pages the file is laid out in";
        return false;
    }
    const std::size_t span = static_cast<std::size_t>(file_.vm_end - file_.vm_start);
    // mmap aligns only to the system's page, so one extra 16 KiB leaves room to move the base up
    // to its alignment.
    mapping_size_ = span + kBaseAlignment;
    // Reserves the whole span without access, which keeps the segments at their distances from
    // each other and makes gaps between them fault.
    mapping_ = mmap(nullptr, mapping_size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping_ == MAP_FAILED) {
        mapping_ = nullptr;
        why = "there is no room for its " + std::to_string(span) + " bytes of memory";
        return false;
    }
    // Rounds up to 16 KiB: a mapping at 0x7f0000001000 gives the base 0x7f0000004000.
    const uintptr_t base = (reinterpret_cast<uintptr_t>(mapping_) + kBaseAlignment - 1) & ~(kBaseAlignment - 1);
    // The lowest vm address lands on the base. With vm_start 0x100000000 and base 0x7f00004000 the
    // slide is 0x7e00004000, and At adds it back to any address of the file.
    slide_ = base - file_.vm_start;
    header_ = base;
    for (const Segment& s : file_.segments) {
        if (s.vmsize == 0) continue;
        // Writable for now, and never executable, so that the copy and FixUp can store; Protect
        // sets the final rights.
        if (mprotect(reinterpret_cast<void*>(At(s.vmaddr)), s.vmsize, PROT_READ | PROT_WRITE) != 0) {
            why = "its segment " + s.name + " cannot be mapped";
            return false;
        }
        // Memory past filesize keeps the zeros of the anonymous mapping, which is what zero-filled
        // data expects.
        std::memcpy(reinterpret_cast<void*>(At(s.vmaddr)), file_.bytes.data() + s.fileoff, s.filesize);
    }
    return true;
}

void BundleLibrary::FixUp(const FixupPlan& plan, const std::vector<BindValue>& values) {
    for (const PointerRun& run : plan.rebases)
        for (uint64_t i = 0; i < run.count; ++i) {
            auto* slot = reinterpret_cast<void*>(At(run.address + i * run.stride));
            uint64_t value = 0;
            std::memcpy(&value, slot, sizeof value);
            value += slide_;
            std::memcpy(slot, &value, sizeof value);
        }
    for (const ImagePointer& pointer : plan.image_pointers) {
        const uint64_t value = pointer.value + slide_;
        std::memcpy(reinterpret_cast<void*>(At(pointer.address)), &value, sizeof value);
    }
    for (std::size_t n = 0; n < plan.binds.size(); ++n) {
        const PointerRun& run = plan.binds[n].where;
        const uint64_t value = values[n].value + (values[n].in_image ? header_ : 0);
        for (uint64_t i = 0; i < run.count; ++i)
            std::memcpy(reinterpret_cast<void*>(At(run.address + i * run.stride)), &value, sizeof value);
    }
}

bool BundleLibrary::Protect(std::string& why) {
    for (const Segment& s : file_.segments) {
        if (s.vmsize == 0) continue;
        int prot = PROT_NONE;
        if (s.initprot & VM_PROT_READ) prot |= PROT_READ;
        if ((s.initprot & VM_PROT_WRITE) && !ReadOnlyAfterFixUps(s)) prot |= PROT_WRITE;
        if (s.initprot & VM_PROT_EXECUTE) prot |= PROT_EXEC;
        auto* start = reinterpret_cast<char*>(At(s.vmaddr));
        if (prot & PROT_EXEC) __builtin___clear_cache(start, start + s.vmsize);
        if (mprotect(start, s.vmsize, prot) != 0) {
            why = "its segment " + s.name + " cannot be given its protection";
            return false;
        }
    }
    return true;
}

// The segments Protect made read-only, for a crash report to name a write
// to them.
void BundleLibrary::SealReadOnly() {
    platform::SetFaultNamer(NameFault);
    for (const Segment& s : file_.segments) {
        if (!ReadOnlyAfterFixUps(s) || s.vmsize == 0) continue;
        if (const int slot = Seal(At(s.vmaddr), At(s.vmaddr) + s.vmsize, s.name); slot >= 0) sealed_.push_back(slot);
    }
}

bool BundleLibrary::Initialise(std::string& why) {
    for (const Section& section : file_.sections) {
        if (section.type == S_INIT_FUNC_OFFSETS && !InitialiseByOffsets(section, why)) return false;
        if (section.type != S_MOD_INIT_FUNC_POINTERS) continue;
        for (uint64_t at = 0; at + sizeof(uint64_t) <= section.size; at += sizeof(uint64_t)) {
            uint64_t function = 0;
            std::memcpy(&function, reinterpret_cast<void*>(At(section.addr + at)), sizeof function);
            if (function < slide_ || !file_.EntersCode(function - slide_)) {
                why = "its initialiser " + std::to_string(at / sizeof(uint64_t)) +
                      " does not point into a section of instructions in an executable segment";
                return false;
            }
            reinterpret_cast<Initialiser>(function)(0, kEmptyList, kEmptyList, kEmptyList, nullptr);
        }
    }
    return true;
}

// The initialisers of __init_offsets: 32-bit offsets from the header.
bool BundleLibrary::InitialiseByOffsets(const Section& section, std::string& why) {
    for (uint64_t n = 0; n < section.size / sizeof(uint32_t); ++n) {
        const uint64_t function = InitialiserByOffset(file_, section, n);
        if (!file_.EntersCode(function)) {
            why = "its initialiser offset " + std::to_string(n) +
                  " does not point into a section of instructions in an executable segment";
            return false;
        }
        reinterpret_cast<Initialiser>(At(function))(0, kEmptyList, kEmptyList, kEmptyList, nullptr);
    }
    return true;
}

bool BundleLibrary::Load(std::string bytes, std::string& why) {
    if (!ReadImageFile(std::move(bytes), file_, why) || !VerifyCodeSignature(file_, why)) return false;
    if (file_.weak_bind.size != 0) {
        why = "it binds weak definitions across libraries, which the loader does not model";
        return false;
    }
    // Every table entry and every import, before anything is mapped.
    FixupPlan plan;
    if (!DecodeFixups(file_, plan, why)) return false;
    for (const BindTarget& import : plan.imports) {
        BindValue unused;
        if (!Resolve(import, unused, why)) return false;
    }
    std::vector<BindValue> values(plan.binds.size());
    for (std::size_t n = 0; n < plan.binds.size(); ++n)
        if (!Resolve(plan.binds[n].target, values[n], why)) return false;
    if (!Map(why)) return false;
    FixUp(plan, values);
    if (!Protect(why)) return false;
    SealReadOnly();
    darwin::Image image;
    image.header = header_;
    image.start = At(file_.vm_start);
    image.end = At(file_.vm_end);
    if (const Section* s = file_.FindSection("__TEXT", "__unwind_info")) {
        image.unwind_info = At(s->addr);
        image.unwind_info_size = s->size;
    }
    if (const Section* s = file_.FindSection("__TEXT", "__eh_frame")) {
        image.eh_frame = At(s->addr);
        image.eh_frame_size = s->size;
    }
    darwin::AddImage(image);
    registered_ = true;
    return Initialise(why);
}

}  // namespace

std::unique_ptr<Library> OpenBundle(const std::filesystem::path& path, std::string bytes, std::string& error) {
    auto library = std::make_unique<BundleLibrary>();
    std::string why;
    // On failure the half-loaded library is destroyed on return, which unregisters and unmaps
    // whatever was done.
    if (!library->Load(std::move(bytes), why)) {
        error = Utf8(path) + ": " + why;
        return nullptr;
    }
    return library;
}

}  // namespace khost::platform::macho
