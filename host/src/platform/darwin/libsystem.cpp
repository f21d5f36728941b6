// The layer's symbol table and image registry, and the parts of libSystem
// that are glibc's as they are (memory, strings) or small enough to keep
// here: the ctype table, dlopen and dlsym, __cxa_atexit and the stub binder.
#include "platform/darwin/darwin_abi.h"
#include "platform/darwin/layer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace khost::platform::darwin {

namespace {

// --- Images --------------------------------------------------------------------

struct AtExit {
    void (*function)(void*);
    void* argument;
};

// Handlers stay in the order they were registered, so taking them from the back gives the
// last-first order that __cxa_atexit promises.
struct Loaded {
    Image image;
    std::vector<AtExit> at_exit;
};

// Guards g_images and the handler lists inside it. It is not recursive, so it must not be held
// while the image's own code runs, since that code can call back into AddAtExit or ImageHolding.
std::mutex g_images_lock;
std::vector<Loaded> g_images;

// --- The C locale's ctype table, as Darwin lays it out ----------------------------

constexpr abi::RuneLocale MakeDefaultRuneLocale() {
    // Value initialisation zeroes what is not set below: the function pointers, the three extended
    // ranges and the character classes stay null or empty.
    abi::RuneLocale locale{};
    // The terminator is left out because the eight letters fill magic exactly; encoding is longer
    // than its text and so stays zero-terminated.
    for (std::size_t i = 0; i < sizeof abi::kRuneMagic - 1; ++i) locale.magic[i] = abi::kRuneMagic[i];
    const char encoding[] = "NONE";
    for (std::size_t i = 0; i < sizeof encoding - 1; ++i) locale.encoding[i] = encoding[i];
    locale.invalid_rune = 0xfffd;
    // The classes of the C locale (ISO C, POSIX): only the 7-bit characters
    // have any; a digit's value is in the low bits.
    for (int c = 0; c < abi::kCachedRunes; ++c) {
        const bool upper = c >= 'A' && c <= 'Z';
        const bool lower = c >= 'a' && c <= 'z';
        const bool digit = c >= '0' && c <= '9';
        const bool hex_letter = (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        const bool graph = c >= 0x21 && c <= 0x7e;
        uint32_t bits = 0;
        if (upper) bits |= abi::kCtypeUpper | abi::kCtypeAlpha;
        if (lower) bits |= abi::kCtypeLower | abi::kCtypeAlpha;
        // The digit's value shares the word with its class bits: '7' adds 7 in the low bits.
        if (digit) bits |= abi::kCtypeDigit | abi::kCtypeHexDigit | static_cast<uint32_t>(c - '0');
        // Setting 0x20 folds the letter to lower case first: 'B' becomes 'b', and 10 + 'b' - 'a'
        // gives 11.
        if (hex_letter) bits |= abi::kCtypeHexDigit | static_cast<uint32_t>(10 + (c | 0x20) - 'a');
        if (graph) bits |= abi::kCtypeGraph | abi::kCtypePrint;
        if (graph && !upper && !lower && !digit) bits |= abi::kCtypePunct;
        // Space is printable but not graphic, so it falls outside the graph range and needs its
        // own line.
        if (c == ' ') bits |= abi::kCtypePrint | abi::kCtypeSpace | abi::kCtypeBlank;
        if (c == '\t') bits |= abi::kCtypeBlank;
        // The range is tab, newline, vertical tab, form feed and carriage return. Tab thus ends up
        // blank, space and control at once.
        if (c >= '\t' && c <= '\r') bits |= abi::kCtypeSpace;
        if (c < 0x20 || c == 0x7f) bits |= abi::kCtypeControl;
        locale.runetype[c] = bits;
        // Characters with no other case map to themselves, so a lookup needs no test first: 'A'
        // (65) gives 97, '5' gives '5'.
        locale.maplower[c] = upper ? c + ('a' - 'A') : c;
        locale.mapupper[c] = lower ? c - ('a' - 'A') : c;
    }
    return locale;
}

// The bundle gets this object's address, not a copy, so it has to last as long as the process.
abi::RuneLocale g_default_rune_locale = MakeDefaultRuneLocale();

// --- dlfcn ---------------------------------------------------------------------------

// The layer loads no Darwin libraries besides the bundle: a library asked
// for is not there, and one asked whether it is loaded is not.
void* DlOpen(const char* path, int mode) {
    // With RTLD_NOLOAD the caller only asks whether the library is present, so null is a full
    // answer and nothing is printed.
    if ((mode & abi::kRtldNoLoad) == 0)
        std::fprintf(stderr, "kestrel-host: the macOS module asked to load %s; the host's Darwin layer loads no other "
                     "libraries\n", path ? path : "the main program");
    return nullptr;
}

// dlopen never hands out a handle, so this is a search of the process.
void* DlSym(void*, const char* name) {
    std::string what = std::string("dlsym of ") + (name ? name : "(null)");
    Unmodelled(what.c_str());
}

// --- The C runtime -----------------------------------------------------------------

int CxaAtExit(void (*function)(void*), void* argument, void* dso) {
    // dso must be the header address the loader gave to AddImage. Aborting is better than
    // returning success for a handler that would never run.
    if (!AddAtExit(reinterpret_cast<uintptr_t>(dso), function, argument))
        Unmodelled("__cxa_atexit for a library that is not a loaded bundle");
    return 0;
}

void StubBinder() { Unmodelled("dyld_stub_binder: a lazy symbol pointer was left unbound"); }

[[noreturn]] void Abort() { std::abort(); }
void* Malloc(std::size_t size) { return std::malloc(size); }
void* Calloc(std::size_t count, std::size_t size) { return std::calloc(count, size); }
void* Realloc(void* p, std::size_t size) { return std::realloc(p, size); }
void* AlignedAlloc(std::size_t alignment, std::size_t size) { return std::aligned_alloc(alignment, size); }
void Free(void* p) { std::free(p); }
void Bzero(void* p, std::size_t size) { std::memset(p, 0, size); }
// std::memchr is overloaded in C++, so Address could not deduce a single function type from it;
// this wrapper has just one.
const void* Memchr(const void* p, int c, std::size_t size) { return std::memchr(p, c, size); }
int Strcmp(const char* a, const char* b) { return std::strcmp(a, b); }
int Strncmp(const char* a, const char* b, std::size_t n) { return std::strncmp(a, b, n); }
std::size_t Strlen(const char* s) { return std::strlen(s); }

// Mach-O puts an underscore before each C name, so __cxa_atexit is listed with three;
// dyld_stub_binder is listed without one. __DefaultRuneLocale is data, so its address is taken
// directly rather than through Address.
const Symbol kSymbols[] = {
    {"_abort", Address(Abort)},
    {"_malloc", Address(Malloc)},
    {"_calloc", Address(Calloc)},
    {"_realloc", Address(Realloc)},
    {"_aligned_alloc", Address(AlignedAlloc)},
    {"_free", Address(Free)},
    {"_bzero", Address(Bzero)},
    {"_memchr", Address(Memchr)},
    {"_strcmp", Address(Strcmp)},
    {"_strncmp", Address(Strncmp)},
    {"_strlen", Address(Strlen)},
    {"__DefaultRuneLocale", &g_default_rune_locale},
    {"_dlopen", Address(DlOpen)},
    {"_dlsym", Address(DlSym)},
    {"___cxa_atexit", Address(CxaAtExit)},
    {"dyld_stub_binder", Address(StubBinder)},
};

}  // namespace

std::span<const Symbol> RuntimeSymbols() { return kSymbols; }

void* LibSystemSymbol(std::string_view name) {
    // The parts are searched in this order and the first match wins, so a name listed in two parts
    // resolves to the earlier one.
    for (std::span<const Symbol> part : {RuntimeSymbols(), StdioSymbols(), PthreadSymbols(), UnwindSymbols()})
        for (const Symbol& s : part)
            if (s.name == name) return s.address;
    return nullptr;
}

void Unmodelled(const char* what) {
    std::fprintf(stderr, "kestrel-host: the macOS module needs %s, which the host's Darwin layer does not model\n",
                 what);
    std::fflush(stderr);
    std::abort();
}

void AddImage(const Image& image) {
    std::lock_guard<std::mutex> hold(g_images_lock);
    g_images.push_back({image, {}});
}

// Matches the header address exactly; an address elsewhere inside the image is not accepted.
bool AddAtExit(uintptr_t dso, void (*function)(void*), void* argument) {
    std::lock_guard<std::mutex> hold(g_images_lock);
    for (Loaded& l : g_images)
        if (l.image.header == dso) {
            l.at_exit.push_back({function, argument});
            return true;
        }
    return false;
}

void RemoveImage(uintptr_t header) {
    // Handlers run unlocked, last first; one may register more, which run too.
    for (;;) {
        AtExit next{};
        {
            std::lock_guard<std::mutex> hold(g_images_lock);
            auto it = std::find_if(g_images.begin(), g_images.end(), [&](const Loaded& l) { return l.image.header == header; });
            if (it == g_images.end()) return;
            if (it->at_exit.empty()) break;
            // The handler is copied and removed under the lock before it is called, so it runs
            // once and may itself register another. With A and B registered, B runs first; if B
            // adds C, C runs next and A last.
            next = it->at_exit.back();
            it->at_exit.pop_back();
        }
        next.function(next.argument);
    }
    Image image;
    {
        std::lock_guard<std::mutex> hold(g_images_lock);
        auto it = std::find_if(g_images.begin(), g_images.end(), [&](const Loaded& l) { return l.image.header == header; });
        image = it->image;
    }
    // Called without the lock because it runs the image's key destructors, which may call back
    // into the registry. The image is still listed then, so lookups by address keep working until
    // the erase below.
    ReleasePthreadResources(header, image.start, image.end);
    std::lock_guard<std::mutex> hold(g_images_lock);
    g_images.erase(std::find_if(g_images.begin(), g_images.end(), [&](const Loaded& l) { return l.image.header == header; }));
}

bool FindImage(uintptr_t address, Image& image) {
    std::lock_guard<std::mutex> hold(g_images_lock);
    for (const Loaded& l : g_images)
        if (address >= l.image.start && address < l.image.end) {
            image = l.image;
            return true;
        }
    return false;
}

// KeyCreate records this result as a key's owner. Code outside the listed images gives 0, so its
// keys are not released along with an image.
uintptr_t ImageHolding(uintptr_t address) {
    Image image;
    return FindImage(address, image) ? image.header : 0;
}

}  // namespace khost::platform::darwin
