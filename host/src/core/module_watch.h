// What the host knows of the modules this process loaded, for a crash
// report and for the validator: which one is loading or runs on the main
// thread, in which call, and the addresses each one's image takes (kept
// after it is unloaded, so a thread that outlived its module is told
// apart). The crash part is plain data that a crash handler reads without
// allocating.
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>

namespace khost {

// Told when the outermost call into a module begins and ends (the
// validator's child tells its parent, so a hung call can be named).
class ModuleCallTracer {
public:
    virtual ~ModuleCallTracer() = default;
    // what and arg as in CallName; safe to call often.
    virtual void Entered(const char* what, int32_t arg, bool has_arg) = 0;
    virtual void Returned() = 0;
};

// Text put together in a fixed buffer, without allocating: for what a
// crash handler writes.
struct FixedText {
    char* out;
    std::size_t size;
    std::size_t used = 0;
    FixedText& operator<<(const char* s);
    FixedText& operator<<(int32_t v);
    // s in a JSON string's form (without the quotes).
    FixedText& Json(const char* s);
};

class ModuleWatch {
public:
    // Around loading a library: from before it is mapped (its constructors
    // run then) until its record has been read.
    static void Loading(const std::filesystem::path& library);
    // The library's image; answers its number, for Unloaded and Call.
    static std::size_t Loaded(std::pair<uintptr_t, uintptr_t> image);
    static void LoadDone();
    static void Unloaded(std::size_t image);
    // The innermost call into a module that runs now (what null: none), and
    // the module's image; Enter returns the call it replaces, to be put back
    // when the call returns.
    struct Call {
        const char* what = nullptr;
        int32_t arg = 0;
        bool has_arg = false;
        std::size_t image = 0;
    };
    static Call Enter(Call call, bool outermost);
    static void Leave(Call previous, bool outermost);
    static void SetTracer(ModuleCallTracer* tracer);

    // Every library path this process loaded.
    static const std::set<std::filesystem::path>& LoadedPaths();

    // The crash in words, when it is a module's: crashed while loading or in
    // a call on the main thread, or in a thread of a module (one that
    // outlived its module above all). Writes at most size bytes, answers how
    // many; 0 when the crash is none of a module's.
    static std::size_t DescribeCrash(const platform::Crash& crash, char* out, std::size_t size);
};

}  // namespace khost
