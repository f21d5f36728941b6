#include "core/module_watch.h"

#include "platform/platform.h"

#include <algorithm>
#include <cstring>

namespace khost {

namespace {

// One module image, as a crash handler reads it.
struct Image {
    char path[1024] = {};
    uintptr_t begin = 0, end = 0;
    bool loaded = false;
    std::size_t number = 0;
};
// The images of this process, most recent last; the oldest make room.
constexpr std::size_t kImages = 32;
Image g_images[kImages];
std::size_t g_image_count = 0;   // ever loaded; image n is g_images[n % kImages] until reused
bool g_loading = false;          // a library is being mapped or its record read
char g_loading_path[1024] = {};
ModuleWatch::Call g_call;        // the innermost call into a module now
ModuleCallTracer* g_tracer = nullptr;

Image* Numbered(std::size_t number) {
    Image& i = g_images[number % kImages];
    return i.number == number ? &i : nullptr;
}

// The most recent image holding address that is loaded (loaded true) or
// was unloaded (false).
const Image* ImageAt(uintptr_t address, bool loaded) {
    if (address == 0) return nullptr;
    for (std::size_t k = 0; k < std::min(g_image_count, kImages); ++k) {
        const Image& i = g_images[(g_image_count - k) % kImages];
        if (i.loaded == loaded && address >= i.begin && address < i.end) return &i;
    }
    return nullptr;
}

// What crashed it: the signal, and what the loader knows of the address.
FixedText& Cause(FixedText& t, const platform::Crash& crash) {
    t << crash.what;
    if (crash.where != nullptr) t << ": " << crash.where;
    return t;
}

void CopyPath(char (&to)[1024], const std::filesystem::path& from) {
    const std::string text = platform::Utf8(from);
    const std::size_t n = std::min(text.size(), sizeof to - 1);
    std::memcpy(to, text.data(), n);
    to[n] = '\0';
}

std::set<std::filesystem::path>& Paths() {
    static std::set<std::filesystem::path> paths;
    return paths;
}

}  // namespace

FixedText& FixedText::operator<<(const char* s) {
    while (*s != '\0' && used < size) out[used++] = *s++;
    return *this;
}

FixedText& FixedText::operator<<(int32_t v) {
    char digits[12];
    int n = 0;
    int64_t x = v;
    if (x < 0) {
        *this << "-";
        x = -x;
    }
    do {
        digits[n++] = static_cast<char>('0' + x % 10);
        x /= 10;
    } while (x > 0);
    while (n > 0 && used < size) out[used++] = digits[--n];
    return *this;
}

FixedText& FixedText::Json(const char* s) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (; *s != '\0'; ++s) {
        const auto c = static_cast<unsigned char>(*s);
        if (c == '"' || c == '\\') {
            const char pair[3] = {'\\', static_cast<char>(c), '\0'};
            *this << pair;
        } else if (c < 0x20) {
            const char escape[7] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15], '\0'};
            *this << escape;
        } else if (used < size) {
            out[used++] = static_cast<char>(c);
        }
    }
    return *this;
}

void ModuleWatch::Loading(const std::filesystem::path& library) {
    CopyPath(g_loading_path, library);
    g_loading = true;
    Paths().insert(library);
}

std::size_t ModuleWatch::Loaded(std::pair<uintptr_t, uintptr_t> image) {
    const std::size_t number = ++g_image_count;
    Image& i = g_images[number % kImages];
    i.loaded = false;  // while it is rewritten, it holds nothing
    i.begin = image.first;
    i.end = image.second;
    std::memcpy(i.path, g_loading_path, sizeof i.path);
    i.number = number;
    i.loaded = true;
    return number;
}

void ModuleWatch::LoadDone() { g_loading = false; }

void ModuleWatch::Unloaded(std::size_t image) {
    if (Image* i = Numbered(image)) i->loaded = false;
}

ModuleWatch::Call ModuleWatch::Enter(Call call, bool outermost) {
    const Call previous = g_call;
    g_call = call;
    if (outermost && g_tracer != nullptr) g_tracer->Entered(call.what, call.arg, call.has_arg);
    return previous;
}

void ModuleWatch::Leave(Call previous, bool outermost) {
    g_call = previous;
    if (outermost && g_tracer != nullptr) g_tracer->Returned();
}

void ModuleWatch::SetTracer(ModuleCallTracer* tracer) { g_tracer = tracer; }

const std::set<std::filesystem::path>& ModuleWatch::LoadedPaths() { return Paths(); }

std::size_t ModuleWatch::DescribeCrash(const platform::Crash& crash, char* out, std::size_t size) {
    FixedText t{out, size};
    // Another thread that crashes where a module was unloaded is one it left
    // running, even when the library has been loaded there again since (the
    // crash may come a moment after the fault).
    const Image* gone = ImageAt(crash.address, false);
    const Image* at = ImageAt(crash.address, true);
    const Image* calling = g_call.what != nullptr ? Numbered(g_call.image) : nullptr;
    if (!crash.main_thread && gone != nullptr) {
        Cause(t << "a thread the module started was still running when it was unloaded, and crashed (", crash)
            << ") in the module's unloaded code: " << gone->path;
    } else if (crash.main_thread && g_loading) {
        Cause(t << "the module crashed (", crash) << ") while it was being loaded: " << g_loading_path;
    } else if (crash.main_thread && calling != nullptr) {
        Cause(t << "the module crashed (", crash) << ") in " << g_call.what;
        if (g_call.has_arg) t << " " << g_call.arg;
        t << ": " << calling->path;
    } else if (!crash.main_thread && at != nullptr) {
        Cause(t << "a thread the module started crashed (", crash) << ") in the module's code: " << at->path;
    }
    return t.used;
}

}  // namespace khost
