/*
 * Hands out heap blocks to the module and remembers each with its requested size, so that a free
 * can be checked and whatever is left at unload can be reported and released.
 */
#include "services/memory.h"

#include "kh_memory.h"

#include <cstdlib>

namespace khost {

void MemoryService::Fill(KhMemoryTable& t) const {
    t.alloc = Alloc;
    t.free_block = FreeBlock;
}

// [in-call] Blocks are the module's until it frees them; a failure answers
// null, as a host out of memory would.
void* MemoryService::Alloc(const KhMemoryTable* self, uint64_t size) {
    MemoryService& m = Enter<MemoryService>(self);
    if (m.core_.TakeFault(Fault::kAlloc)) return nullptr;
    // A request for 0 bytes still gets a 1-byte block, so null means failure only; the ledger
    // records 0 for it. The contents are not cleared.
    void* p = std::malloc(size ? static_cast<std::size_t>(size) : 1);
    if (p) m.blocks_[p] = static_cast<std::size_t>(size);
    return p;
}

void MemoryService::FreeBlock(const KhMemoryTable* self, void* block) {
    MemoryService& m = Enter<MemoryService>(self);
    if (block == nullptr) return;
    auto it = m.blocks_.find(block);
    // A second free of the same block lands here too, since the first erased its entry; the
    // pointer never reaches std::free.
    if (it == m.blocks_.end()) {
        m.core_.Violation("free of a memory block the host did not hand out");
        return;
    }
    m.blocks_.erase(it);
    std::free(block);
}

void MemoryService::ReclaimAtUnload() {
    if (!blocks_.empty()) {
        std::size_t bytes = 0;
        for (const auto& [p, n] : blocks_) bytes += n;
        core_.Violation(std::to_string(blocks_.size()) + " memory blocks (" + std::to_string(bytes) +
                        " bytes) never freed by the module");
    }
    for (auto& [p, n] : blocks_) std::free(p);
    blocks_.clear();
}

}  // namespace khost
