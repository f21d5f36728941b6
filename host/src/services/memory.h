// Memory the module allocates from the host (KhMemoryTable), counted in the
// ledger block by block.
#pragma once

#include "core/core.h"
#include "core/links.h"
#include "kh_base.h"

#include <cstddef>
#include <map>

// Contract types named here only by pointer; the unit that uses one
// includes its header.
struct KhMemoryTable;

namespace khost {

class MemoryService : public Ledger {
public:
    static constexpr Slot kSlot = Slot::kMemory;
    explicit MemoryService(Core& core) : core_(core) {}

    void Fill(KhMemoryTable& table) const;
    std::size_t Blocks() const { return blocks_.size(); }

    std::size_t Held() const override { return blocks_.size(); }
    void ReclaimAtUnload() override;

private:
    static void* Alloc(const KhMemoryTable* self, uint64_t size);
    static void FreeBlock(const KhMemoryTable* self, void* block);

    Core& core_;
    std::map<void*, std::size_t> blocks_;
};

}  // namespace khost
