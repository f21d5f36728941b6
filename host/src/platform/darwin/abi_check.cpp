// Compiled for arm64 macOS by the macOS build (never linked): proves that
// the Darwin facts the host's Darwin layer is written against
// (darwin_abi.h) are Darwin's, by checking each against Darwin's own
// headers. A fact that differs stops the build.
#include "darwin_abi.h"

#include <ctype.h>
#include <dlfcn.h>
#include <errno.h>
#include <mach/mach_types.h>
#include <pthread.h>
#include <runetype.h>

namespace abi = khost::platform::darwin::abi;

// Compares size and alignment only, so two structs with swapped members would still pass; where a
// member's place matters, an offsetof check follows. The message names the type on the host's
// side.
#define SAME_LAYOUT(darwin, ours)                                                                   \
    static_assert(sizeof(darwin) == sizeof(ours) && alignof(darwin) == alignof(ours), #ours " size")

SAME_LAYOUT(pthread_mutex_t, abi::Mutex);
SAME_LAYOUT(pthread_cond_t, abi::Cond);
SAME_LAYOUT(pthread_once_t, abi::Once);
SAME_LAYOUT(pthread_key_t, abi::Key);
SAME_LAYOUT(mach_port_t, abi::ThreadPort);
// The pthread part keeps glibc's object, or a pointer to it, inside these opaque bytes, so their
// offset has to agree as well as the total size.
static_assert(offsetof(pthread_mutex_t, __opaque) == offsetof(abi::Mutex, opaque));
static_assert(offsetof(pthread_cond_t, __opaque) == offsetof(abi::Cond, opaque));
static_assert(offsetof(pthread_once_t, __opaque) == offsetof(abi::Once, opaque));
// The pthread part knows a statically initialised object by its signature and aborts on another
// value, so a wrong constant here would stop a bundle at its first lock, wait or once call.
static_assert(_PTHREAD_MUTEX_SIG_init == abi::kMutexInit);
static_assert(_PTHREAD_ERRORCHECK_MUTEX_SIG_init == abi::kErrorCheckMutexInit);
static_assert(_PTHREAD_RECURSIVE_MUTEX_SIG_init == abi::kRecursiveMutexInit);
static_assert(_PTHREAD_COND_SIG_init == abi::kCondInit);
static_assert(_PTHREAD_ONCE_SIG_init == abi::kOnceInit);

// Several of these differ from Linux's numbers: EAGAIN is 35 here and 11 there, while EDEADLK is
// 11 here and 35 there.
static_assert(EPERM == abi::kEPERM && EDEADLK == abi::kEDEADLK && ENOMEM == abi::kENOMEM && EBUSY == abi::kEBUSY &&
              EINVAL == abi::kEINVAL && EAGAIN == abi::kEAGAIN && ETIMEDOUT == abi::kETIMEDOUT &&
              EOVERFLOW == abi::kEOVERFLOW);

static_assert(RTLD_LAZY == abi::kRtldLazy && RTLD_NOW == abi::kRtldNow && RTLD_LOCAL == abi::kRtldLocal &&
              RTLD_GLOBAL == abi::kRtldGlobal && RTLD_NOLOAD == abi::kRtldNoLoad &&
              RTLD_NODELETE == abi::kRtldNoDelete && RTLD_FIRST == abi::kRtldFirst);

SAME_LAYOUT(_RuneEntry, abi::RuneEntry);
SAME_LAYOUT(_RuneRange, abi::RuneRange);
SAME_LAYOUT(_RuneCharClass, abi::RuneCharClass);
SAME_LAYOUT(_RuneLocale, abi::RuneLocale);
// Pastes two underscores before the name on Darwin's side only: SAME_FIELD(magic) compares the
// offsets of __magic and magic.
#define SAME_FIELD(field) static_assert(offsetof(_RuneLocale, __##field) == offsetof(abi::RuneLocale, field), #field)
SAME_FIELD(magic);
SAME_FIELD(encoding);
SAME_FIELD(sgetrune);
SAME_FIELD(sputrune);
SAME_FIELD(invalid_rune);
SAME_FIELD(runetype);
SAME_FIELD(maplower);
SAME_FIELD(mapupper);
SAME_FIELD(runetype_ext);
SAME_FIELD(maplower_ext);
SAME_FIELD(mapupper_ext);
SAME_FIELD(variable);
SAME_FIELD(variable_len);
SAME_FIELD(ncharclasses);
SAME_FIELD(charclasses);
// Code built for Darwin indexes the table's three arrays directly, so their length is part of the
// layout.
static_assert(_CACHED_RUNES == abi::kCachedRunes);
static_assert(sizeof(_RUNE_MAGIC_A) == sizeof(abi::kRuneMagic));

static_assert(_CTYPE_A == abi::kCtypeAlpha && _CTYPE_C == abi::kCtypeControl && _CTYPE_D == abi::kCtypeDigit &&
              _CTYPE_G == abi::kCtypeGraph && _CTYPE_L == abi::kCtypeLower && _CTYPE_P == abi::kCtypePunct &&
              _CTYPE_S == abi::kCtypeSpace && _CTYPE_U == abi::kCtypeUpper && _CTYPE_X == abi::kCtypeHexDigit &&
              _CTYPE_B == abi::kCtypeBlank && _CTYPE_R == abi::kCtypePrint);

// The magic's text itself (a string is not a constant expression to
// compare, but its bytes are).
constexpr bool SameText(const char* a, const char* b) {
    // Runs until both strings are at their terminator. If one ends first, its zero differs from
    // the other's character and the loop returns before reading past either end: "ab" and "abc"
    // part at index 2.
    for (; *a != 0 || *b != 0; ++a, ++b)
        if (*a != *b) return false;
    return true;
}
static_assert(SameText(_RUNE_MAGIC_A, abi::kRuneMagic));
