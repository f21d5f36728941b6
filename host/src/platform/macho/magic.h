// How the host tells a macOS (Mach-O) library from an ELF one: by the first
// four bytes of the file. Every build knows this much, so a macOS file given
// to a build that cannot run it gets a clear word instead of the dynamic
// loader's "invalid ELF header".
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace khost::platform::macho {

// The magic numbers as the first four bytes read little-endian.
inline constexpr uint32_t kMagic64 = 0xfeedfacfu;         // 64-bit, little-endian (arm64, x86-64)
inline constexpr uint32_t kMagic64Swapped = 0xcffaedfeu;  // 64-bit, big-endian
inline constexpr uint32_t kMagic32 = 0xfeedfaceu;
inline constexpr uint32_t kMagic32Swapped = 0xcefaedfeu;
inline constexpr uint32_t kFatMagic = 0xbebafecau;  // universal: 0xcafebabe stored big-endian
inline constexpr uint32_t kFatMagic64 = 0xbfbafecau;

inline uint32_t FirstWord(std::string_view head) {
    uint32_t word = 0;
    if (head.size() >= 4) std::memcpy(&word, head.data(), 4);
    return word;
}

// What a build without the Mach-O loader says of such a file.
inline constexpr char kNotLoadedHere[] = "a macOS (Mach-O) library; only the host's arm64 Linux build loads those";

inline bool LooksLikeMachO(std::string_view head) {
    switch (FirstWord(head)) {
        case kMagic64: case kMagic64Swapped: case kMagic32: case kMagic32Swapped: case kFatMagic: case kFatMagic64:
            return true;
        default:
            return false;
    }
}

}  // namespace khost::platform::macho
