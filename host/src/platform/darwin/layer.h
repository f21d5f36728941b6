// Inside the Darwin layer: each part (pthread, stdio, ctype and dlfcn, the
// unwinder) offers its symbols as a table, and the image registry tells the
// parts whose request they serve.
#pragma once

#include "platform/darwin/libsystem.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace khost::platform::darwin {

// One symbol the layer supplies, by its Mach-O name.
struct Symbol {
    std::string_view name;
    void* address;
};

std::span<const Symbol> PthreadSymbols();
std::span<const Symbol> StdioSymbols();
std::span<const Symbol> RuntimeSymbols();  // ctype, dlfcn, __cxa_atexit, the dyld stub binder
std::span<const Symbol> UnwindSymbols();

// The image that holds a code address (a caller's return address), or 0.
uintptr_t ImageHolding(uintptr_t address);

// What the pthread part made on an image's behalf (keys its code created,
// condition variables in its memory), released when it unloads.
void ReleasePthreadResources(uintptr_t header, uintptr_t start, uintptr_t end);

// Registers a function the image's code asked to run at its unload
// (__cxa_atexit); false when dso names no loaded image.
bool AddAtExit(uintptr_t dso, void (*function)(void*), void* argument);

// The address of a function as the table holds it.
template <typename F>
void* Address(F* function) {
    return reinterpret_cast<void*>(function);
}

}  // namespace khost::platform::darwin
