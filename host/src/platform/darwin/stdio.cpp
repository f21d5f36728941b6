// Darwin's stdio calls. The FILE objects are glibc's, handed to the bundle
// as opaque pointers (__stderrp), so only the printf family needs Darwin's
// conventions: a variadic call puts every variadic argument on the stack in
// 8-byte slots, and va_list is a plain pointer to such slots. The layer
// formats one conversion at a time with glibc, each argument read from the
// slots by the type its conversion names; long double is double on Darwin.
#include "platform/darwin/layer.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <optional>
#include <string>

namespace khost::platform::darwin {

namespace {

// Darwin's variadic arguments, one 8-byte slot each.
class Arguments {
public:
    explicit Arguments(const unsigned char* next) : next_(next) {}
    template <typename T>
    T Next() {
        static_assert(sizeof(T) <= kSlot);
        T value;
        std::memcpy(&value, next_, sizeof(T));
        next_ += kSlot;
        return value;
    }

private:
    static constexpr std::size_t kSlot = 8;
    const unsigned char* next_;
};

// The spec is built from the bundle's format, one conversion checked at a
// time below, so it is not a literal.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <typename T>
bool AppendOne(std::string& out, const std::string& spec, T value) {
    const int n = std::snprintf(nullptr, 0, spec.c_str(), value);
    if (n < 0) return false;
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(n) + 1);
    std::snprintf(out.data() + at, static_cast<std::size_t>(n) + 1, spec.c_str(), value);
    out.resize(at + static_cast<std::size_t>(n));
    return true;
}
#pragma GCC diagnostic pop

enum class Length { kNone, kChar, kShort, kLong, kLongLong, kIntMax, kSize, kPtrdiff, kLongDouble };

Length ReadLength(const char*& p, std::string& spec) {
    auto take = [&](int n, Length length) {
        spec.append(p, static_cast<std::size_t>(n));
        p += n;
        return length;
    };
    if (p[0] == 'h' && p[1] == 'h') return take(2, Length::kChar);
    if (p[0] == 'l' && p[1] == 'l') return take(2, Length::kLongLong);
    switch (*p) {
        case 'h': return take(1, Length::kShort);
        case 'l': return take(1, Length::kLong);
        case 'q': ++p; spec += "ll"; return Length::kLongLong;  // Darwin's old spelling of ll
        case 'j': return take(1, Length::kIntMax);
        case 'z': return take(1, Length::kSize);
        case 't': return take(1, Length::kPtrdiff);
        case 'L': ++p; return Length::kLongDouble;  // long double is double: glibc is given none
        default: return Length::kNone;
    }
}

bool Integer(std::string& out, const std::string& spec, Length length, bool is_signed, Arguments& args) {
    switch (length) {
        case Length::kNone: case Length::kChar: case Length::kShort:
            return is_signed ? AppendOne(out, spec, args.Next<int>()) : AppendOne(out, spec, args.Next<unsigned>());
        case Length::kLong: case Length::kSize: case Length::kPtrdiff:
            return is_signed ? AppendOne(out, spec, args.Next<long>()) : AppendOne(out, spec, args.Next<unsigned long>());
        case Length::kLongLong: case Length::kIntMax:
            return is_signed ? AppendOne(out, spec, args.Next<long long>())
                             : AppendOne(out, spec, args.Next<unsigned long long>());
        case Length::kLongDouble: break;
    }
    Unmodelled("printf's L with an integer conversion");
}

// The format's output with Darwin's semantics, or nothing when glibc fails
// a conversion (a wide character the locale cannot encode).
std::optional<std::string> Format(const char* format, Arguments& args) {
    std::string out;
    for (const char* p = format; *p != 0;) {
        if (*p != '%') {
            const char* next = std::strchr(p, '%');
            const std::size_t n = next ? static_cast<std::size_t>(next - p) : std::strlen(p);
            out.append(p, n);
            p += n;
            continue;
        }
        ++p;
        if (*p == '%') {
            out += '%';
            ++p;
            continue;
        }
        std::string spec = "%";
        while (*p != 0 && std::strchr("-+ #0'", *p) != nullptr) spec += *p++;
        if (*p == '*') {
            spec += std::to_string(args.Next<int>());
            ++p;
        } else {
            while (std::isdigit(static_cast<unsigned char>(*p))) spec += *p++;
            if (*p == '$') Unmodelled("positional printf arguments (%n$)");
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                const int precision = args.Next<int>();
                if (precision >= 0) spec += "." + std::to_string(precision);  // a negative one is none
                ++p;
            } else {
                spec += '.';
                while (std::isdigit(static_cast<unsigned char>(*p))) spec += *p++;
            }
        }
        const Length length = ReadLength(p, spec);
        const char conversion = *p;
        if (conversion == 0) Unmodelled("a printf format that ends inside a conversion");
        ++p;
        spec += conversion;
        bool ok = true;
        switch (conversion) {
            case 'd': case 'i': ok = Integer(out, spec, length, true, args); break;
            case 'o': case 'u': case 'x': case 'X': ok = Integer(out, spec, length, false, args); break;
            case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
                ok = AppendOne(out, spec, args.Next<double>());
                break;
            case 'c':
                ok = length == Length::kLong ? AppendOne(out, spec, args.Next<wint_t>())
                                             : AppendOne(out, spec, args.Next<int>());
                break;
            case 's':
                ok = length == Length::kLong ? AppendOne(out, spec, args.Next<const wchar_t*>())
                                             : AppendOne(out, spec, args.Next<const char*>());
                break;
            case 'p': ok = AppendOne(out, spec, args.Next<const void*>()); break;
            case 'n': Unmodelled("printf's %n");
            default: Unmodelled(("printf's conversion %" + std::string(1, conversion)).c_str());
        }
        if (!ok) return std::nullopt;
    }
    return out;
}

int Fputc(int c, FILE* file) { return std::fputc(c, file); }
std::size_t Fwrite(const void* data, std::size_t size, std::size_t count, FILE* file) {
    return std::fwrite(data, size, count, file);
}

// Darwin's va_list is a pointer to the slots.
int Vfprintf(FILE* file, const char* format, const unsigned char* args) {
    Arguments a(args);
    const std::optional<std::string> text = Format(format, a);
    if (!text || text->size() > INT_MAX) return -1;
    if (std::fwrite(text->data(), 1, text->size(), file) != text->size()) return -1;
    return static_cast<int>(text->size());
}

// The stream the bundle's __stderrp points at.
FILE* g_stderr = stderr;

}  // namespace

// Darwin's vsnprintf, which snprintf's entry below ends in.
extern "C" __attribute__((visibility("hidden"))) int kestrel_darwin_vsnprintf(char* buffer, std::size_t size,
                                                                              const char* format,
                                                                              const unsigned char* args) {
    Arguments a(args);
    const std::optional<std::string> text = Format(format, a);
    if (!text || text->size() > INT_MAX) return -1;
    if (size > 0) {
        const std::size_t n = std::min(size - 1, text->size());
        std::memcpy(buffer, text->data(), n);
        buffer[n] = 0;
    }
    return static_cast<int>(text->size());
}

// snprintf's entry: the variadic arguments start where the caller's stack
// pointer is, so that is the fourth argument of vsnprintf.
asm(R"(
    .text
    .p2align 2
    .globl kestrel_darwin_snprintf
    .hidden kestrel_darwin_snprintf
    .type kestrel_darwin_snprintf, %function
kestrel_darwin_snprintf:
    mov x3, sp
    b kestrel_darwin_vsnprintf
    .size kestrel_darwin_snprintf, . - kestrel_darwin_snprintf
)");
extern "C" void kestrel_darwin_snprintf();

namespace {

const Symbol kSymbols[] = {
    {"___stderrp", &g_stderr},
    {"_fputc", Address(Fputc)},
    {"_fwrite", Address(Fwrite)},
    {"_vfprintf", Address(Vfprintf)},
    {"_snprintf", Address(kestrel_darwin_snprintf)},
};

}  // namespace

std::span<const Symbol> StdioSymbols() { return kSymbols; }

}  // namespace khost::platform::darwin
