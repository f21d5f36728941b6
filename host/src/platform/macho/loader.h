// The host's loader of macOS arm64 bundles (and dylibs) on arm64 Linux: what
// dyld does for a bundle a program opens, with the host's Darwin layer as
// the only library the bundle can bind to.
#pragma once

#include "platform/platform.h"

#include <filesystem>
#include <memory>
#include <string>

namespace khost::platform::macho {

// Loads the Mach-O file whose bytes are given, in order: its header and load
// commands checked, its code signature verified, every import resolved, its
// segments mapped at one base with their protections (no page both writable
// and executable), its rebases and binds applied (lazy ones too, so
// dyld_stub_binder is never needed), then its initialisers run. Null with
// one sentence in error, which names the path, when any step refuses.
// Unloading runs what the image registered with __cxa_atexit, last first,
// before the memory goes.
std::unique_ptr<Library> OpenBundle(const std::filesystem::path& path, std::string bytes, std::string& error);

}  // namespace khost::platform::macho
