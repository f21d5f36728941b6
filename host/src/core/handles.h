// Handle tables: every object the host hands to a module gets a handle that
// encodes its kind and a serial number that is never reused, so a handle
// that was freed, never made, or made for another kind is caught on use
// instead of being trusted.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <string>
#include <utility>

namespace khost {

enum class Kind : uint8_t {
    kString = 1,
    kContainer,
    kBitmap,
    kResource,
    kDialog,
    kDocument,
    kNode,
    kDescId,
    kLayout,
};

const char* KindName(Kind kind);

enum class Lookup { kLive, kFreed, kForeign };

template <class T>
class HandleTable {
public:
    explicit HandleTable(Kind kind) : kind_(kind) {}

    template <class H>
    H* Insert(T value) {
        const uint64_t serial = next_++;
        live_.emplace(serial, std::move(value));
        return reinterpret_cast<H*>(static_cast<uintptr_t>(Encode(serial)));
    }

    // The object behind handle, or null with the reason.
    T* Find(const void* handle, Lookup& why) {
        const uint64_t raw = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle));
        if ((raw >> 48) != static_cast<uint64_t>(kind_)) {
            why = Lookup::kForeign;
            return nullptr;
        }
        const uint64_t serial = raw & ((uint64_t{1} << 48) - 1);
        auto it = live_.find(serial);
        if (it == live_.end()) {
            why = (serial > 0 && serial < next_) ? Lookup::kFreed : Lookup::kForeign;
            return nullptr;
        }
        why = Lookup::kLive;
        return &it->second;
    }

    bool Erase(const void* handle) {
        const uint64_t raw = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle));
        if ((raw >> 48) != static_cast<uint64_t>(kind_)) return false;
        return live_.erase(raw & ((uint64_t{1} << 48) - 1)) > 0;
    }

    static uint64_t SerialOf(const void* handle) {
        return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle)) & ((uint64_t{1} << 48) - 1);
    }
    void* HandleOf(uint64_t serial) const { return reinterpret_cast<void*>(static_cast<uintptr_t>(Encode(serial))); }

    std::unordered_map<uint64_t, T>& Live() { return live_; }
    const std::unordered_map<uint64_t, T>& Live() const { return live_; }
    Kind GetKind() const { return kind_; }

private:
    uint64_t Encode(uint64_t serial) const { return (static_cast<uint64_t>(kind_) << 48) | serial; }

    Kind kind_;
    uint64_t next_ = 1;
    std::unordered_map<uint64_t, T> live_;
};

}  // namespace khost
