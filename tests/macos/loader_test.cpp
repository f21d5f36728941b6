// The arm64 host's loader of macOS bundles, on the files the macOS build
// makes (KESTREL_TEST_MACOS_FIXTURES) and on the shipped library
// (KESTREL_TEST_PLUGIN): a bundle's lifetime as dyld gives it, exceptions
// inside the bundle, and the files the loader must refuse.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using khost::platform::Library;
using khost::platform::OpenLibrary;

fs::path Given(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == 0) ADD_FAILURE() << variable << " names no file";
    return value ? fs::path(value) : fs::path();
}

fs::path Fixture(const char* name) { return Given("KESTREL_TEST_MACOS_FIXTURES") / name; }

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

void PutWord(std::string& bytes, std::size_t at, uint32_t value) { std::memcpy(bytes.data() + at, &value, 4); }

template <typename F>
F* Function(const Library& library, const char* name) {
    void* address = library.Symbol(name);
    EXPECT_NE(address, nullptr) << name << " is not exported";
    return reinterpret_cast<F*>(address);
}

TEST(MachO, StaticInitialisersRunAtLoadAndTheirDestructorsAtUnloadLastFirst) {
    std::string error;
    auto library = OpenLibrary(Fixture("lifecycle.xlib"), error);
    ASSERT_TRUE(library) << error;
    auto* trace = Function<const char*()>(*library, "fixture_trace");
    EXPECT_STREQ(trace(), "AB") << "both static objects constructed at load, in order";
    Function<void()>(*library, "fixture_touch_local")();
    EXPECT_STREQ(trace(), "ABL") << "a function-local static constructed at its first call";
    char sink[16] = {};
    Function<void(char*)>(*library, "fixture_set_sink")(sink);
    library.reset();
    EXPECT_STREQ(sink, "lba") << "destructors run at unload, the last registered first";
}

TEST(MachO, AnExceptionThrownInsideTheBundleIsCaughtInsideIt) {
    std::string error;
    auto library = OpenLibrary(Fixture("lifecycle.xlib"), error);
    ASSERT_TRUE(library) << error;
    auto* throw_and_catch = Function<int(int, int)>(*library, "fixture_throw_and_catch");
    // Through a frame with a cleanup (the exception resumes after it), twice:
    // the second time the unwinder has seen the frames.
    EXPECT_EQ(throw_and_catch(41, 0), 42);
    EXPECT_EQ(throw_and_catch(-8, 0), -7);
}

// A frame described only in DWARF, whose __eh_frame entry lld-14 writes with
// a wrong function start: the unwinder says so and stops, where LLVM's
// unwinder (macOS's too) would read address zero.
TEST(MachODeathTest, AFrameSentToDwarfThatTheTablesDoNotDescribeIsAClearError) {
    EXPECT_DEATH(
        {
            std::string error;
            auto library = OpenLibrary(Fixture("lifecycle.xlib"), error);
            if (library) Function<int(int, int)>(*library, "fixture_throw_and_catch")(1, 1);
        },
        "the macOS module's unwind information sends its function at offset 0x[0-9a-f]+ to DWARF, and its "
        "__eh_frame describes no function there");
}

TEST(MachO, PrintfTakesTheVariadicArgumentsWhereDarwinPutsThem) {
    std::string error;
    auto library = OpenLibrary(Fixture("lifecycle.xlib"), error);
    ASSERT_TRUE(library) << error;
    auto* format = Function<int(char*, std::size_t, int, long long, double, const char*)>(*library, "fixture_snprintf");
    auto* log = Function<int(const char*, int)>(*library, "fixture_log");
    ASSERT_TRUE(format && log);
    const std::string want = "42|-9000000000|3.14|0x1.91eb851eb851fp+1|text  |  3.1e+00|0xff|k|8|%";
    char buffer[128];
    EXPECT_EQ(format(buffer, sizeof buffer, 42, -9000000000LL, 3.14, "text"), static_cast<int>(want.size()));
    EXPECT_EQ(std::string(buffer), want);
    char small[8];
    EXPECT_EQ(format(small, sizeof small, 42, -9000000000LL, 3.14, "text"), static_cast<int>(want.size()));
    EXPECT_EQ(std::string(small), want.substr(0, sizeof small - 1)) << "cut short, and ended";

    testing::internal::CaptureStderr();
    const int written = log("value", -5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "value=-5 logged\n");
    EXPECT_EQ(written, 16);
}

// A file the loader must refuse, and what its one sentence must say.
struct Refused {
    const char* what;
    std::function<fs::path(const fs::path& work)> make;
    const char* says;
};

// A damaged copy of the shipped library.
std::function<fs::path(const fs::path&)> Damaged(const char* name, std::function<void(std::string&)> damage) {
    return [=](const fs::path& work) {
        std::string bytes = ReadAll(Given("KESTREL_TEST_PLUGIN"));
        damage(bytes);
        const fs::path copy = work / name;
        WriteAll(copy, bytes);
        return copy;
    };
}

std::function<fs::path(const fs::path&)> Built(const char* name) {
    return [=](const fs::path&) { return Fixture(name); };
}

// The first segment command follows the 32-byte header; its initprot is 60
// bytes into it.
constexpr std::size_t kCpuSubtype = 8;
constexpr std::size_t kFirstSegmentInitprot = 32 + 60;

TEST(MachO, RefusesWhatItCannotRunWithOneSentenceNamingWhy) {
    const Refused cases[] = {
        {"an import the Darwin layer does not supply", Built("unknown_import.xlib"),
         "it needs _getenv from /usr/lib/libSystem.B.dylib, which the host's Darwin layer does not supply"},
        {"one flipped byte of code", Damaged("flipped.xlib", [](std::string& b) { b[0x8003] ^= 0x40; }),
         "page 8 (bytes 32768 to 36863) does not match its hash in the code signature"},
        {"an x86-64 object", Built("object-x86_64.o"), "built for x86-64, not arm64"},
        {"an arm64 object file", Built("object-arm64.o"), "an object file, not a bundle or dynamic library"},
        {"arm64e", Damaged("arm64e.xlib", [](std::string& b) { PutWord(b, kCpuSubtype, 2); }),
         "built for arm64e, whose pointer authentication the loader does not model"},
        {"code that is writable", Damaged("wx.xlib", [](std::string& b) { PutWord(b, kFirstSegmentInitprot, 7); }),
         "segment __TEXT is both writable and executable"},
        {"a truncated file", Damaged("short.xlib", [](std::string& b) { b.resize(1000); }),
         "its load commands run past the end of the file"},
    };
    const fs::path work = fs::temp_directory_path() / ("kestrel-macho-" + std::to_string(::getpid()));
    fs::create_directories(work);
    for (const Refused& c : cases) {
        const fs::path file = c.make(work);
        std::string error;
        EXPECT_FALSE(OpenLibrary(file, error)) << c.what;
        EXPECT_EQ(error, file.string() + ": " + c.says) << c.what;
    }
    fs::remove_all(work);
}

}  // namespace
