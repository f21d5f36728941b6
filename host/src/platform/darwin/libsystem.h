// The libSystem a macOS bundle binds against, as a small layer over glibc
// with Darwin's calling conventions and layouts: the C library functions,
// pthread, dlopen, the ctype table, __cxa_atexit and the unwinder entries
// that the plug-in's C++ runtime calls. The layer supplies a fixed list of
// symbols; the loader refuses a bundle that needs one it does not. Where a
// supplied function meets a case the layer does not model, it says so on
// standard error and aborts rather than guess.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace khost::platform::darwin {

// The install name bundles link libSystem by.
inline constexpr std::string_view kLibSystem = "/usr/lib/libSystem.B.dylib";

// The address of a libSystem symbol by its Mach-O name ("_malloc"), or null
// when the layer does not supply it.
void* LibSystemSymbol(std::string_view name);

// An image the loader has mapped, as the layer sees it.
struct Image {
    uintptr_t header = 0;  // its Mach-O header: the dso handle __cxa_atexit is given
    uintptr_t start = 0;   // the mapped range
    uintptr_t end = 0;
    // Its unwind tables (zero when it has none): __TEXT,__unwind_info and
    // __TEXT,__eh_frame.
    uintptr_t unwind_info = 0;
    std::size_t unwind_info_size = 0;
    uintptr_t eh_frame = 0;
    std::size_t eh_frame_size = 0;
};

// Called by the loader before the image's initialisers run.
void AddImage(const Image& image);
// Called by the loader before it unmaps the image: runs what the image
// registered with __cxa_atexit, last first, releases what the layer made on
// its behalf, and forgets it.
void RemoveImage(uintptr_t header);
// The image that holds address (for the unwinder); false when none does.
bool FindImage(uintptr_t address, Image& image);

// Reports a Darwin call the layer does not model, on standard error, and
// aborts: the bundle cannot go on correctly, and guessing could hide it.
[[noreturn]] void Unmodelled(const char* what);

}  // namespace khost::platform::darwin
