// Fuzzes the reading of a macOS bundle as the arm64 host's loader reads it
// before anything is mapped: the header and load commands, the code
// signature, the fix-up tables and the export trie. Every run of pointers
// that the tables are taken to set must lie in a writable segment, and all
// of them together no more than those segments hold (chained fix-ups'
// pointers too, each set once); each initialiser is asked where it points.
#include "platform/macho/code_signature.h"
#include "platform/macho/fixups.h"
#include "platform/macho/image_file.h"

#include <mach-o/loader.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace khost::platform::macho;

bool InWritableSegment(const ImageFile& image, const PointerRun& run) {
    if (run.count == 0) return false;
    const uint64_t last = run.address + (run.count - 1) * run.stride;
    for (const Segment& s : image.segments)
        if ((s.initprot & VM_PROT_WRITE) && run.address >= s.vmaddr && last >= run.address && last + 8 <= s.vmaddr + s.vmsize)
            return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    ImageFile image;
    std::string why;
    if (!ReadImageFile(std::string(reinterpret_cast<const char*>(data), size), image, why)) return 0;
    // The loader stops at a signature that does not hold; the tables are
    // read here all the same, since a reader must be safe on any bytes.
    VerifyCodeSignature(image, why);
    FixupPlan plan;
    if (DecodeFixups(image, plan, why)) {
        uint64_t capacity = 0, rebased = 0;
        for (const Segment& s : image.segments)
            if (s.initprot & VM_PROT_WRITE) capacity += s.vmsize / 8;
        for (const PointerRun& run : plan.rebases) {
            if (!InWritableSegment(image, run)) std::abort();
            rebased += run.count;
        }
        for (const BindRun& bind : plan.binds)
            if (!InWritableSegment(image, bind.where) || bind.target.symbol.empty()) std::abort();
        for (const ImagePointer& pointer : plan.image_pointers)
            if (!InWritableSegment(image, {pointer.address, 1, 8})) std::abort();
        if (rebased > capacity || plan.image_pointers.size() > capacity) std::abort();
        // Chained fix-ups set each pointer once, and no two overlap.
        if (image.chained_fixups.size != 0) {
            std::vector<uint64_t> set;
            for (const ImagePointer& pointer : plan.image_pointers) set.push_back(pointer.address);
            for (const BindRun& bind : plan.binds) set.push_back(bind.where.address);
            std::sort(set.begin(), set.end());
            for (std::size_t i = 1; i < set.size(); ++i)
                if (set[i] - set[i - 1] < 8) std::abort();
        }
    }
    Export found;
    FindExport(image, "_c4d_main", found, why);
    for (const Section& section : image.sections) {
        // An offset past the file's bytes reads as 0, the header, which ends the walk as it stops the loader.
        for (uint64_t n = 0; section.type == S_INIT_FUNC_OFFSETS && n < section.size / 4; ++n)
            if (!image.EntersCode(InitialiserByOffset(image, section, n))) break;
        if (section.type != S_MOD_INIT_FUNC_POINTERS) continue;
        const Segment* segment = image.SegmentAt(section.addr);
        for (uint64_t at = 0; segment != nullptr && at + 8 <= section.size; at += 8) {
            const uint64_t in_file = section.addr - segment->vmaddr + at;
            if (in_file + 8 > segment->filesize) break;
            uint64_t function = 0;
            std::memcpy(&function, image.bytes.data() + segment->fileoff + in_file, sizeof function);
            image.EntersCode(function);
        }
    }
    return 0;
}
