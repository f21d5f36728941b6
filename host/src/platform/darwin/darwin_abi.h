// Darwin's layouts and constants that the layer meets in a bundle's memory
// and arguments, where they differ from glibc's: pthread objects and keys,
// error numbers, dlopen's flags and handles, the ctype table. Darwin's own
// headers cannot be compiled beside glibc's, so the facts are written here
// once; abi_check.cpp, compiled for macOS by the macOS build, proves each
// against Darwin's headers in the pinned toolchain. It includes nothing but
// stddef.h and stdint.h, so that both builds can include it.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace khost::platform::darwin::abi {

// --- pthread (sys/_pthread/_pthread_types.h, pthread/pthread_impl.h) -------

// Each object is a signature word and opaque bytes; the static initialisers
// set only the signature.
struct Mutex {
    long sig;
    char opaque[56];
};
struct Cond {
    long sig;
    char opaque[40];
};
struct Once {
    long sig;
    char opaque[8];
};
using Key = unsigned long;         // glibc's is 32 bits
using ThreadPort = unsigned int;  // mach_port_t

inline constexpr long kMutexInit = 0x32AAABA7;            // PTHREAD_MUTEX_INITIALIZER
inline constexpr long kErrorCheckMutexInit = 0x32AAABA1;  // PTHREAD_ERRORCHECK_MUTEX_INITIALIZER
inline constexpr long kRecursiveMutexInit = 0x32AAABA2;   // PTHREAD_RECURSIVE_MUTEX_INITIALIZER
inline constexpr long kCondInit = 0x3CB0B1BB;             // PTHREAD_COND_INITIALIZER
inline constexpr long kOnceInit = 0x30B1BCBA;             // PTHREAD_ONCE_INIT

// --- Error numbers (sys/errno.h) that pthread functions answer -------------

inline constexpr int kEPERM = 1;
inline constexpr int kEDEADLK = 11;
inline constexpr int kENOMEM = 12;
inline constexpr int kEBUSY = 16;
inline constexpr int kEINVAL = 22;
inline constexpr int kEAGAIN = 35;
inline constexpr int kETIMEDOUT = 60;
inline constexpr int kEOVERFLOW = 84;

// --- dlfcn.h ---------------------------------------------------------------

inline constexpr int kRtldLazy = 0x1;
inline constexpr int kRtldNow = 0x2;
inline constexpr int kRtldLocal = 0x4;
inline constexpr int kRtldGlobal = 0x8;
inline constexpr int kRtldNoLoad = 0x10;
inline constexpr int kRtldNoDelete = 0x80;
inline constexpr int kRtldFirst = 0x100;

// --- The ctype table (runetype.h, _ctype.h) --------------------------------

inline constexpr int kCachedRunes = 256;
inline constexpr char kRuneMagic[] = "RuneMagA";

struct RuneEntry {
    int min;
    int max;
    int map;
    uint32_t* types;
};
struct RuneRange {
    int nranges;
    RuneEntry* ranges;
};
struct RuneCharClass {
    char name[14];
    uint32_t mask;
};
struct RuneLocale {
    char magic[8];
    char encoding[32];
    int (*sgetrune)(const char*, size_t, const char**);
    int (*sputrune)(int, char*, size_t, char**);
    int invalid_rune;
    uint32_t runetype[kCachedRunes];  // class bits; the low 8 bits hold a digit's value
    int maplower[kCachedRunes];
    int mapupper[kCachedRunes];
    RuneRange runetype_ext;
    RuneRange maplower_ext;
    RuneRange mapupper_ext;
    void* variable;
    int variable_len;
    int ncharclasses;
    RuneCharClass* charclasses;
};

// Class bits of runetype.
inline constexpr uint32_t kCtypeAlpha = 0x00000100;
inline constexpr uint32_t kCtypeControl = 0x00000200;
inline constexpr uint32_t kCtypeDigit = 0x00000400;
inline constexpr uint32_t kCtypeGraph = 0x00000800;
inline constexpr uint32_t kCtypeLower = 0x00001000;
inline constexpr uint32_t kCtypePunct = 0x00002000;
inline constexpr uint32_t kCtypeSpace = 0x00004000;
inline constexpr uint32_t kCtypeUpper = 0x00008000;
inline constexpr uint32_t kCtypeHexDigit = 0x00010000;
inline constexpr uint32_t kCtypeBlank = 0x00020000;
inline constexpr uint32_t kCtypePrint = 0x00040000;

}  // namespace khost::platform::darwin::abi
