// The arm64 host's loader of macOS bundles, on the files the macOS build
// makes (KESTREL_TEST_MACOS_FIXTURES) and on the shipped library
// (KESTREL_TEST_PLUGIN): a bundle's lifetime as dyld gives it, exceptions
// inside the bundle, and the files the loader must refuse.
#include "chained_edit.h"
#include "macho_edit.h"
#include "platform/darwin/libsystem.h"
#include "platform/macho/fixups.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstddef>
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

// A variable that is unset or empty is recorded as a failure, but the test goes on: the caller
// gets an empty path, and what it then opens or reads decides how the rest fails.
fs::path Given(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == 0) ADD_FAILURE() << variable << " names no file";
    return value ? fs::path(value) : fs::path();
}

fs::path Fixture(const char* name) { return Given("KESTREL_TEST_MACOS_FIXTURES") / name; }

// A file that cannot be opened gives an empty string and reports nothing here, so a missing input
// shows up only in what the caller does with the bytes.
std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, so the file is flushed and closed when the statement ends, before the
// loader opens it. An existing file of that name is emptied first.
void WriteAll(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Writes four bytes in the host's own byte order, which on arm64 is that of the Mach-O header
// fields. The copy needs no alignment, but at + 4 must lie within bytes.
void PutWord(std::string& bytes, std::size_t at, uint32_t value) { std::memcpy(bytes.data() + at, &value, 4); }

// Looks up an exported function and casts it to type F, which must match the fixture's real
// signature, for nothing checks it. ASSERT_NE cannot be used in a function that returns a value,
// so a missing name is recorded as a failure and a null pointer still goes back to the caller. The
// pointer is good only while the library stays loaded.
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
    // The sink belongs to the test and not to the bundle, because it is read after the bundle is
    // gone. It must outlive the library, whose destructors write into it.
    char sink[16] = {};
    Function<void(char*)>(*library, "fixture_set_sink")(sink);
    // This drops the last hold on the bundle, so trace points at unloaded code from here on. A and
    // B registered their destructors at load and L at its first call, so the order of running is
    // l, b, a.
    library.reset();
    EXPECT_STREQ(sink, "lba") << "destructors run at unload, the last registered first";
}

TEST(MachO, AnExceptionThrownInsideTheBundleIsCaughtInsideIt) {
    std::string error;
    auto library = OpenLibrary(Fixture("lifecycle.xlib"), error);
    ASSERT_TRUE(library) << error;
    // The second argument chooses the way through the fixture: 0 here, and 1 in the death test
    // below, which reaches the frame the tables do not describe. With 0 the result is the first
    // argument plus one, so 41 gives 42 and -8 gives -7.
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
    // The block runs in a child process, and its stderr must match the pattern. The offset is left
    // open because it depends on how the fixture was linked. If the bundle fails to load, the
    // child lives on to the end of the block, and the test fails for want of a death.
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
    // Darwin on arm64 passes variadic arguments on the stack in 8-byte slots, where the usual
    // AArch64 convention uses registers first. The mix of int, long long, double and pointer shows
    // a slot read from the wrong place, and -9000000000 does not fit in 32 bits, so a value cut to
    // an int shows too.
    auto* format = Function<int(char*, std::size_t, int, long long, double, const char*)>(*library, "fixture_snprintf");
    auto* log = Function<int(const char*, int)>(*library, "fixture_log");
    // Function has already recorded a missing name, but the calls below would go through a null
    // pointer, so the test has to stop here.
    ASSERT_TRUE(format && log);
    const std::string want = "42|-9000000000|3.14|0x1.91eb851eb851fp+1|text  |  3.1e+00|0xff|k|8|%";
    char buffer[128];
    EXPECT_EQ(format(buffer, sizeof buffer, 42, -9000000000LL, 3.14, "text"), static_cast<int>(want.size()));
    EXPECT_EQ(std::string(buffer), want);
    char small[8];
    // As with C's snprintf, the result is the length the whole text would have, not the length
    // written, so it is the same for 8 bytes as for 128.
    EXPECT_EQ(format(small, sizeof small, 42, -9000000000LL, 3.14, "text"), static_cast<int>(want.size()));
    // Eight bytes hold seven characters and the NUL, here "42|-900". Building the string from the
    // buffer relies on that NUL being there.
    EXPECT_EQ(std::string(small), want.substr(0, sizeof small - 1)) << "cut short, and ended";

    // The capture must start before the bundle's call and end before the result is compared, since
    // taking the captured text also stops the capture.
    testing::internal::CaptureStderr();
    const int written = log("value", -5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "value=-5 logged\n");
    // "value=-5 logged" is 15 characters and the newline makes 16, so the count includes the
    // newline.
    EXPECT_EQ(written, 16);
}

// A file the loader must refuse, and what its one sentence must say; or,
// with nothing to say, one macOS takes, which the loader must take too.
struct Refused {
    // Names the case in a failure message; it plays no part in the check.
    const char* what;
    // Makes the file in the work directory, or finds one already built, and returns its path. It
    // is called once, when the loop reaches the case.
    std::function<fs::path(const fs::path& work)> make;
    // The text expected after the file's path and a colon, compared whole. Empty means that the
    // file must load.
    std::string says;
};

// A damaged copy of the shipped library.
std::function<fs::path(const fs::path&)> Damaged(const char* name, std::function<void(std::string&)> damage) {
    // Nothing is read or written until the case runs. The closure keeps its own copy of the
    // damage, but of the name only the pointer, so name must be a string literal or live as long
    // as the closure.
    return [=](const fs::path& work) {
        // The shipped bytes are read afresh for each case, so that one damage never adds to
        // another.
        std::string bytes = ReadAll(Given("KESTREL_TEST_PLUGIN"));
        damage(bytes);
        const fs::path copy = work / name;
        // The copies of one run share a directory, so each case needs a file name of its own.
        WriteAll(copy, bytes);
        return copy;
    };
}

// A damaged copy of the plug-in linked with chained fix-ups.
std::function<fs::path(const fs::path&)> DamagedChained(const char* name, std::function<void(std::string&)> damage) {
    // Works as Damaged does, but starts from the chained plug-in: the edits passed here look for
    // chained fix-ups, and those passed to Damaged for the LC_DYLD_INFO_ONLY tables.
    return [=](const fs::path& work) {
        std::string bytes = ReadAll(Given("KESTREL_TEST_CHAINED_PLUGIN"));
        damage(bytes);
        const fs::path copy = work / name;
        WriteAll(copy, bytes);
        return copy;
    };
}

std::function<fs::path(const fs::path&)> Built(const char* name) {
    // The fixture is used where it lies and the work directory is ignored, so removing that
    // directory afterwards does not touch it.
    return [=](const fs::path&) { return Fixture(name); };
}

using namespace macho_edit;

// The first segment command follows the 32-byte header; its initprot is 60
// bytes into it.
constexpr std::size_t kCpuSubtype = 8;
// This is byte 92 of the file. The case that uses it writes 7 there, which is read, write and
// execute together, and leaves maxprot, the word before it, as it was.
constexpr std::size_t kFirstSegmentInitprot = 32 + 60;

// Every code directory's field at (a big-endian word) set to value(directory).
std::function<void(std::string&)> DirectoryField(std::size_t at, std::function<uint32_t(const std::string&)> value) {
    // value sees the directory as it stands before this field is written, so it can derive the new
    // value from the old one, as the cases that clear a flag do. The outer closure owns at and
    // value; the inner one only refers to them during the call.
    return [=](std::string& b) { EditDirectories(b, [&](std::string& d) { PutBe32(d, at, value(d)); }); };
}
uint32_t Flags(const std::string& d) { return Be32(d, cd::kFlags); }
// Used as an offset, the length names the first byte past the directory, which is the smallest
// offset that lies outside it.
uint32_t Length(const std::string& d) { return static_cast<uint32_t>(d.size()); }

// The directory holds the page size as a power of two in one byte, so 12 gives 4096 and 14 gives
// 16384. The cast keeps a byte above 127 from turning negative, and the shift is defined only
// below 64.
uint64_t PageSize(const std::string& d) { return uint64_t{1} << static_cast<unsigned char>(d[cd::kPageShift]); }

TEST(MachO, RefusesWhatItCannotRunWithOneSentenceNamingWhyAndTakesWhatMacOSTakes) {
    const std::string shipped = ReadAll(Given("KESTREL_TEST_PLUGIN"));
    const std::string directory = SuperBlob(shipped).blobs.at(0).second;  // its code directory, first
    // The last page is counted from limit - 1, the last hashed byte. With 4096-byte pages and a
    // limit of 8192 that is page 1, where limit / page would name page 2, which has no bytes.
    const uint64_t limit = Be32(directory, cd::kCodeLimit), page = PageSize(directory), last_page = (limit - 1) / page;
    const auto rebase = Get<dyld_info_command>(shipped, Command(shipped, LC_DYLD_INFO_ONLY));
    // Sixteen bytes before the end, so the offset itself is inside the file and it is the table's
    // length that carries it over the end.
    const uint64_t past_end = shipped.size() - 16;
    const std::string not_ad_hoc =
        "its code signature is not ad hoc and carries no CMS signature, which macOS requires of one that is not";
    const std::string page_sizes = ", and macOS takes only 2^12 to 2^14 (4 KiB to 16 KiB)";
    const std::string chained = ReadAll(Given("KESTREL_TEST_CHAINED_PLUGIN"));
    // Imports are numbered from 0, so the first number that is out of range equals the count. That
    // is why the expected sentence below uses this text twice.
    const std::string imports = std::to_string(Get<uint32_t>(chained, ChainedFixups(chained) + kImportsCount));
    // The rows hold functions, not files, so building the array damages nothing. Each row should
    // break one rule and leave the rest intact, because the loader reports the first thing it
    // finds wrong and the loop compares that one sentence. An edit to hashed bytes therefore needs
    // a new signature if the rule under test is checked later than the page hashes.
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
        {"an executable tail that no page hash covers", Damaged("tail.xlib", [](std::string& b) { ExecutableTail(b); }),
         "segment __LINKEDIT, which holds the linker's tables and the code signature, is executable"},
        {"the same tail in a segment of another name",
         Damaged("tail-renamed.xlib", [](std::string& b) { ExecutableTail(b, "__KESTREL"); }),
         "its code signature does not cover all of segment __KESTREL, which is executable"},
        {"a rebase loop whose offset wraps", Damaged("rebase-loop.xlib", [](std::string& b) { WrappingLoop(b, Table::kRebase); }),
         "its rebase information is damaged: an offset in it wraps around"},
        {"a bind loop whose offset wraps", Damaged("bind-loop.xlib", [](std::string& b) { WrappingLoop(b, Table::kBind); }),
         "its binding information is damaged: an offset in it wraps around"},
        {"a lazy bind loop whose offset wraps",
         Damaged("lazy-loop.xlib", [](std::string& b) { WrappingLoop(b, Table::kLazyBind); }),
         "its lazy binding information is damaged: an offset in it wraps around"},
        {"an initialiser at the header", Damaged("init-header.xlib", [](std::string& b) { PointFirstInitialiser(b, 0); }),
         "its initialiser 0 does not point into a section of instructions in an executable segment"},
        {"an initialiser at the end of __TEXT",
         Damaged("init-end.xlib", [](std::string& b) { PointFirstInitialiser(b, EndOfText(b)); }),
         "its initialiser 0 does not point into a section of instructions in an executable segment"},
        // The platform: macOS's alone, by either command that names it.
        {"relabelled as iOS simulator",
         Damaged("ios-simulator.xlib", [](std::string& b) { SetPlatform(b, PLATFORM_IOSSIMULATOR); }),
         "built for the iOS simulator, not macOS"},
        {"relabelled as iOS by the older command",
         Damaged("ios.xlib", [](std::string& b) { AsVersionMin(b, LC_VERSION_MIN_IPHONEOS); }),
         "built for iOS, not macOS"},
        {"macOS named by the older command",
         Damaged("macos-min.xlib", [](std::string& b) { AsVersionMin(b, LC_VERSION_MIN_MACOSX); }), ""},
        // The code directory's fields, as the kernel takes them.
        {"one page for the whole file", Damaged("page-0.xlib", [](std::string& b) { SetPageShift(b, 0); }),
         "its code signature hashes the whole file as one page, which macOS does not take"},
        {"64 KiB pages", Damaged("page-16.xlib", [](std::string& b) { SetPageShift(b, 16); }),
         "its code signature has pages of 2^16 bytes" + page_sizes},
        {"1 MiB pages", Damaged("page-20.xlib", [](std::string& b) { SetPageShift(b, 20); }),
         "its code signature has pages of 2^20 bytes" + page_sizes},
        {"2 KiB pages", Damaged("page-11.xlib", [](std::string& b) { SetPageShift(b, 11); }),
         "its code signature has pages of 2^11 bytes" + page_sizes},
        {"16 KiB pages", Damaged("page-14.xlib", [](std::string& b) { SetPageShift(b, 14); }), ""},
        {"an identifier that starts where the directory ends",
         Damaged("ident-outside.xlib", DirectoryField(cd::kIdentOffset, Length)),
         "its code signature has its identifier outside its code directory"},
        {"an identifier without its NUL", Damaged("ident-unended.xlib", [](std::string& b) {
             EditDirectories(b, [](std::string& d) {
                 // The offset must be set before the text is added, for it is the old length. It
                 // then names the first of the 12 added bytes, which is inside the longer
                 // directory, and those bytes run to the end with no NUL among them. Set after the
                 // append, it would fall outside the directory and meet the other refusal.
                 PutBe32(d, cd::kIdentOffset, Length(d));
                 d += "KestrelR2025";
             });
         }),
         "its code signature has an identifier that does not end inside its code directory"},
        {"a team identifier past the directory",
         Damaged("team-outside.xlib",
                 DirectoryField(cd::kTeamOffset, [](const std::string& d) { return Length(d) + 8; })),
         "its code signature has its team identifier outside its code directory"},
        // Ad hoc, or a CMS signature (whose certificate is not checked).
        {"a directory not ad hoc, without a CMS signature",
         Damaged("not-ad-hoc.xlib", DirectoryField(cd::kFlags, [](const std::string& d) { return Flags(d) & ~2u; })),
         not_ad_hoc},
        {"a directory not ad hoc, with an empty CMS signature",
         Damaged("not-ad-hoc-empty-cms.xlib", [](std::string& b) {
             // Bit 1 (value 2) is the ad hoc flag; clearing it leaves the other flags as they
             // were. The outer closure is called at once on b, so the directory is changed before
             // the blob is added.
             DirectoryField(cd::kFlags, [](const std::string& d) { return Flags(d) & ~2u; })(b);
             // Slot 0x10000 is where a signature keeps its CMS blob. An empty one must count the
             // same as none, so this case expects the same sentence as the one before it.
             AddBlob(b, 0x10000, "");
         }),
         not_ad_hoc},
        {"a directory not ad hoc, with a CMS signature", Damaged("not-ad-hoc-cms.xlib", [](std::string& b) {
             DirectoryField(cd::kFlags, [](const std::string& d) { return Flags(d) & ~2u; })(b);
             // Sixty-four filler bytes are enough for the file to load: what this case turns on is
             // that the blob is there and has content.
             AddBlob(b, 0x10000, std::string(64, '\x30'));
         }),
         ""},
        // Special slots: the files a bundle seals are not checked at load,
        // what the signature itself carries is.
        {"an Info.plist and resources sealed",
         Damaged("sealed-bundle.xlib", [](std::string& b) { SealSpecialSlots(b, {1, 3}); }), ""},
        {"requirements sealed that the signature does not carry",
         Damaged("sealed-requirements.xlib", [](std::string& b) { SealSpecialSlots(b, {1, 2, 3}); }),
         "its code signature seals its requirements, which the file does not carry"},
        // The page hashes and what they cover, at their edges.
        {"the last hashed byte flipped", Damaged("last-page.xlib", [=](std::string& b) { b[limit - 1] ^= 0x01; }),
         "page " + std::to_string(last_page) + " (bytes " + std::to_string(last_page * page) + " to " +
             std::to_string(limit - 1) + ") does not match its hash in the code signature"},
        {"one hash fewer than the pages",
         Damaged("hash-fewer.xlib", [](std::string& b) {
             EditDirectories(b, [](std::string& d) {
                 // The count drops by one, and the line after it cuts one hash's length off the
                 // directory's end, so the two still agree. The code limit stays, which leaves the
                 // last page without a hash.
                 PutBe32(d, cd::kCodeSlots, Be32(d, cd::kCodeSlots) - 1);
                 d.resize(d.size() - static_cast<unsigned char>(d[cd::kHashSize]));
             });
         }),
         "its code signature does not hash every page up to its code limit"},
        {"the last page left out of the code limit", Damaged("limit-short.xlib", [](std::string& b) {
             EditDirectories(b, [](std::string& d) {
                 // Read once, before the count is overwritten, since both the new limit and the
                 // new count come from it.
                 const uint32_t slots = Be32(d, cd::kCodeSlots) - 1;
                 // The limit goes back to a whole number of pages, so the hashes that remain cover
                 // it exactly and the only fault is where it ends. With 10 slots of 4096 bytes the
                 // new limit is 36864, for 9 slots.
                 PutBe32(d, cd::kCodeLimit, static_cast<uint32_t>(slots * PageSize(d)));
                 PutBe32(d, cd::kCodeSlots, slots);
                 d.resize(d.size() - static_cast<unsigned char>(d[cd::kHashSize]));
             });
         }),
         "its code signature does not end its code limit where the signature starts"},
        {"a rebase table whose last byte is the first past the code limit",
         Damaged("rebase-unhashed.xlib", [=](std::string& b) {
             // The captured rebase is const inside the closure, so the edit works on a copy.
             auto info = rebase;
             // The table's end lands one byte past the limit. With a limit of 1000 and a table of
             // 24 bytes the offset is 977, so the table takes bytes 977 to 1000, and the last
             // hashed byte is 999.
             info.rebase_off = static_cast<uint32_t>(limit - info.rebase_size + 1);
             Put(b, Command(b, LC_DYLD_INFO_ONLY), info);
             // The changed load command is itself in a hashed page. Without new hashes the loader
             // would refuse the page and not get as far as the table.
             ReSign(b);
         }),
         "its code signature does not cover the loader's tables"},
        {"a pointer that ends past its segment",
         Damaged("pointer-across.xlib", [](std::string& b) { RebaseNearSegmentEnd(b, 4); }),
         "its rebase information points outside segment __DATA_CONST"},
        // Wording.
        {"a rebase table past the end of the file", Damaged("rebase-past-end.xlib", [=](std::string& b) {
             auto info = rebase;
             // Only the offset changes, and the file is not signed again. The expected sentence
             // still speaks of the table, so the loader has to find a table outside the file
             // before it compares page hashes.
             info.rebase_off = static_cast<uint32_t>(past_end);
             Put(b, Command(b, LC_DYLD_INFO_ONLY), info);
         }),
         "its rebase information (bytes " + std::to_string(past_end) + " to " + std::to_string(past_end + rebase.rebase_size) +
             ") runs past the end of the file"},
        {"a universal file", Damaged("fat.xlib", [](std::string& b) { b.insert(0, "\xca\xfe\xba\xbe\0\0\0\1", 8); }),
         "a universal (fat) Mach-O file; the loader takes the thin arm64 file that `lipo -thin arm64` makes of it"},
        {"terminator functions", Damaged("mod-term.xlib", [](std::string& b) {
             const std::size_t at = Command(b, LC_SEGMENT_64, "__DATA_CONST");
             // Steps over the segment command and its first section header to reach the flags of
             // the second section, the __const that the message names.
             const std::size_t flags = at + sizeof(segment_command_64) + sizeof(section_64) + offsetof(section_64, flags);
             // The whole word is replaced, so the section's attribute bits go too and only the
             // type is left. No new signature is made: the section type has to be refused ahead of
             // the page hashes.
             Put<uint32_t>(b, flags, S_MOD_TERM_FUNC_POINTERS);
         }),
         "it has terminator functions (__mod_term_func) in section __DATA_CONST,__const, which the loader does not model"},
        {"a chain that leaves its page", DamagedChained("chain-out.xlib", [](std::string& b) { ChainLeavesPage(b); }),
         "its chained fix-ups run a chain out of page 0 of segment __DATA_CONST"},
        {"chains in __TEXT", DamagedChained("chain-text.xlib", [](std::string& b) { ChainsInText(b); }),
         "its chained fix-ups write into segment __TEXT, which is not writable"},
        {"a bind to the import after the last",
         DamagedChained("chain-import.xlib", [](std::string& b) { ImportPastTheLast(b); }),
         "its chained fix-ups bind a pointer to import " + imports + ", past the " + imports + " they list"},
        {"a chained import the Darwin layer does not supply",
         DamagedChained("chain-nope.xlib", [](std::string& b) { UnknownFirstImport(b); }),
         "it needs _nope from /usr/lib/libSystem.B.dylib, which the host's Darwin layer does not supply"},
        {"arm64e's chained pointers",
         DamagedChained("chain-arm64e.xlib", [](std::string& b) { ChainedPointerFormat(b, kPointerArm64e); }),
         "its chained fix-ups in segment __DATA_CONST are arm64e's signed pointers (pointer format 1), which the "
         "loader does not model"},
        {"32-bit chained pointers", DamagedChained("chain-32.xlib", [](std::string& b) { ChainedPointerFormat(b, 3); }),
         "its chained fix-ups in segment __DATA_CONST are of pointer format 3, which the loader does not model"},
        {"an initialiser offset at the header",
         DamagedChained("init-offset-header.xlib", [](std::string& b) { PointFirstInitOffset(b, 0); }),
         "its initialiser offset 0 does not point into a section of instructions in an executable segment"},
        // The plug-in's header is at vm address 0: an address is its offset.
        {"an initialiser offset at the end of __TEXT",
         DamagedChained("init-offset-end.xlib",
                        [](std::string& b) { PointFirstInitOffset(b, static_cast<uint32_t>(EndOfText(b))); }),
         "its initialiser offset 0 does not point into a section of instructions in an executable segment"},
    };
    // The process number keeps test processes that run at the same time out of each other's files.
    const fs::path work = fs::temp_directory_path() / ("kestrel-macho-" + std::to_string(::getpid()));
    fs::create_directories(work);
    for (const Refused& c : cases) {
        const fs::path file = c.make(work);
        std::string error;
        // The library returned is a temporary, so a file that does load is unloaded again at the
        // end of this line, before the next case.
        const bool loaded = OpenLibrary(file, error) != nullptr;
        if (c.says.empty()) {
            EXPECT_TRUE(loaded) << c.what << ": " << error;
            continue;
        }
        EXPECT_FALSE(loaded) << c.what;
        // The whole text is compared, path included, so a second sentence or a different reason
        // fails the case even though the file was refused.
        EXPECT_EQ(error, file.string() + ": " + c.says) << c.what;
    }
    fs::remove_all(work);
}

// The fix-up tables of a small image read as given: code, then one page of
// data (2048 pointers). Each opcode that repeats must move forward, so no
// table can set a pointer again and again; a single move back, as the
// linker writes one, is taken.
struct Tables {
    // bytes holds nothing but the three tables, one after the other. The segments describe
    // addresses without any content behind them, which is enough because decoding these opcodes
    // reads the tables and the segment bounds, not the data.
    khost::platform::macho::ImageFile image;
    Tables(const std::string& rebase, const std::string& bind, const std::string& lazy) {
        // The order matters: opcodes name a segment by its index, so 0 is __TEXT, which is not
        // writable, and 1 is __DATA. The data segment is 0x4000 bytes, which at 8 bytes a pointer
        // makes the 2048.
        image.segments = {{"__TEXT", 0, 0x4000, 0, 0x4000, VM_PROT_READ | VM_PROT_EXECUTE, 0},
                          {"__DATA", 0x4000, 0x4000, 0x4000, 0x4000, VM_PROT_READ | VM_PROT_WRITE, 0}};
        image.bytes = rebase + bind + lazy;
        // Each range is an offset and a size in bytes. With a rebase table of 5 bytes and a bind
        // table of 9, the lazy table starts at 14. An empty string gives a range of size 0, a
        // table that is absent.
        image.rebase = {0, rebase.size()};
        image.bind = {rebase.size(), bind.size()};
        image.lazy_bind = {rebase.size() + bind.size(), lazy.size()};
    }
};

// Both kinds of value share one list, so a number has to go through N to be told from an opcode: 3
// is written as the single byte 3, while N(3) is 0x103 and is written as the ULEB of 3.
std::string Ops(std::initializer_list<uint64_t> codes_and_ulebs) {
    // Below 0x100 an opcode byte; above, 0x100 + a number, written as ULEB.
    std::string out;
    for (uint64_t v : codes_and_ulebs) {
        if (v < 0x100) out += static_cast<char>(v);
        else Uleb(out, v - 0x100);
    }
    return out;
}
// From 2^64 - 256 on the sum wraps below 0x100 and would be taken for an opcode byte; 2^64 - 8
// would come out as 0xf8. The tests spell such numbers out as ten raw bytes instead.
constexpr uint64_t N(uint64_t value) { return value + 0x100; }  // a ULEB, for Ops (values below 2^64 - 256)
// Sets library ordinal 1 and the symbol's name, but no segment, so a table that starts with this
// must still say where to bind. The length 6 takes in the NUL that ends the name in the table.
const std::string kSymbol = Ops({BIND_OPCODE_SET_DYLIB_ORDINAL_IMM | 1, BIND_OPCODE_SET_SYMBOL_TRAILING_FLAGS_IMM}) +
                            std::string("_free", 6);

TEST(MachO, FixUpTablesWhoseOffsetsWrapOrLeaveTheirSegmentAreRefused) {
    // A count, then a skip, for the opcodes that repeat. Each step moves on by a pointer and the
    // skip, and 8 + (2^64 - 8) is 0 in 64 bits, so the loop would set the same pointer 2^62 times
    // without ever leaving the segment. A bounds check alone would not stop it.
    const std::string wrap_loop = Ops({N(uint64_t{1} << 62)}) + "\xf8\xff\xff\xff\xff\xff\xff\xff\xff\x01";  // 2^64 - 8
    const std::string rebase_at_0 = Ops({REBASE_OPCODE_SET_TYPE_IMM | REBASE_TYPE_POINTER,
                                         REBASE_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB | 1, N(0)});
    const std::string bind_at_0 = kSymbol + Ops({BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB | 1, N(0)});
    // 2048 pointers of 8 bytes with no skip fill the 0x4000 bytes exactly. The table begins by
    // setting the offset to 0, so a second copy goes over the same page: each run is within
    // bounds, but together they ask for 4096 pointers where 2048 exist.
    const std::string whole_page = Ops({BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB | 1, N(0),
                                        BIND_OPCODE_DO_BIND_ULEB_TIMES_SKIPPING_ULEB, N(2048), N(0)});
    // Two rows rest on 64-bit arithmetic. An offset of 2^64 - 8 moved on by one scaled step of 8
    // comes back to 0. A count of 2^62 pointers is 2^65 bytes, which a plain 64-bit product would
    // also make 0, so the count has to be checked in another way for the run to be seen leaving
    // the segment.
    const struct {
        const char* what;
        Tables tables;
        const char* says;
    } cases[] = {
        {"rebase: count 2^62, skip 2^64 - 8",
         {rebase_at_0 + Ops({REBASE_OPCODE_DO_REBASE_ULEB_TIMES_SKIPPING_ULEB}) + wrap_loop, "", ""},
         "its rebase information is damaged: an offset in it wraps around"},
        {"bind: count 2^62, skip 2^64 - 8",
         {"", bind_at_0 + Ops({BIND_OPCODE_DO_BIND_ULEB_TIMES_SKIPPING_ULEB}) + wrap_loop, ""},
         "its binding information is damaged: an offset in it wraps around"},
        {"lazy bind: count 2^62, skip 2^64 - 8",
         {"", "", bind_at_0 + Ops({BIND_OPCODE_DO_BIND_ULEB_TIMES_SKIPPING_ULEB}) + wrap_loop},
         "its lazy binding information is damaged: an offset in it wraps around"},
        {"rebase: an offset at the top moved on by a scaled immediate",
         {Ops({REBASE_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB | 1}) + "\xf8\xff\xff\xff\xff\xff\xff\xff\xff\x01" +
              Ops({REBASE_OPCODE_ADD_ADDR_IMM_SCALED | 1}),
          "", ""},
         "its rebase information is damaged: an offset in it wraps around"},
        {"rebase: count 2^62 runs past the segment",
         {rebase_at_0 + Ops({REBASE_OPCODE_DO_REBASE_ULEB_TIMES, N(uint64_t{1} << 62)}), "", ""},
         "its rebase information points outside segment __DATA"},
        {"bind: the whole page twice sets more pointers than there are",
         {"", kSymbol + whole_page + whole_page, ""},
         "its binding information sets more pointers than the image's writable segments hold"},
        {"lazy bind: into code", {"", "", kSymbol + Ops({BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB | 0, N(0), BIND_OPCODE_DO_BIND})},
         "its lazy binding information writes into segment __TEXT, which is not writable"},
    };
    for (const auto& c : cases) {
        // The plan and the error are new for each case, so nothing from an earlier table can make
        // a later one pass.
        khost::platform::macho::FixupPlan plan;
        std::string error;
        EXPECT_FALSE(DecodeFixups(c.tables.image, plan, error)) << c.what;
        EXPECT_EQ(error, c.says) << c.what;
    }
}

TEST(MachO, FixUpTablesDecodeIntoRunsOfPointersEachOnce) {
    // Three rebases 16 bytes apart; a bind at 0x40, then one moved back to
    // 0 (a move of 2^64 - 0x48, as the linker writes one); a lazy bind.
    const Tables tables(Ops({REBASE_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB | 1, N(0),
                             REBASE_OPCODE_DO_REBASE_ULEB_TIMES_SKIPPING_ULEB, N(3), N(8)}),
                        kSymbol + Ops({BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB | 1, N(0x40), BIND_OPCODE_DO_BIND,
                                       BIND_OPCODE_ADD_ADDR_ULEB}) +
                            "\xb8\xff\xff\xff\xff\xff\xff\xff\xff\x01" + Ops({BIND_OPCODE_DO_BIND, BIND_OPCODE_DONE}),
                        kSymbol + Ops({BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB | 1, N(0x80), BIND_OPCODE_DO_BIND}));
    khost::platform::macho::FixupPlan plan;
    std::string error;
    ASSERT_TRUE(DecodeFixups(tables.image, plan, error)) << error;
    // The three rebases come out as one run, not three entries. The stride is the 8 bytes of the
    // pointer and the skip of 8, so the run covers 0x4000, 0x4010 and 0x4020.
    ASSERT_EQ(plan.rebases.size(), 1u);
    EXPECT_EQ(plan.rebases[0].address, 0x4000u);
    EXPECT_EQ(plan.rebases[0].count, 3u);
    EXPECT_EQ(plan.rebases[0].stride, 16u);
    ASSERT_EQ(plan.binds.size(), 3u);
    // Binds keep the order of the tables, with the lazy one last, and are not sorted by address.
    // After the first bind the offset stands at 0x48, so adding 2^64 - 0x48 brings it to 0, the
    // start of the segment at 0x4000.
    const uint64_t where[] = {0x4040, 0x4000, 0x4080};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(plan.binds[i].where.address, where[i]) << i;
        EXPECT_EQ(plan.binds[i].where.count, 1u) << i;
        EXPECT_EQ(plan.binds[i].target.symbol, "_free") << i;
        EXPECT_EQ(plan.binds[i].target.ordinal, 1) << i;
    }
}

// The small chained bundle decodes into the same plan in both pointer
// formats of arm64 macOS (a vm address, an offset from the header), its
// header away from address 0 so that the two differ, and in the three
// imports formats; loaded, its pointers hold what the plan says, slid.
struct ChainedFormats {
    // The pointer format of the segment's chain: kPointer64 holds a vm address, kPointer64Offset
    // an offset from the header.
    uint16_t pointers;
    uint32_t imports;
    // The addend held in the import's own entry. Format 1 has no room for one, so it is 0 there;
    // formats 2 and 3 carry it.
    int64_t import_addend;
};
// Three pairs are enough to meet both pointer formats and all three imports formats; the other
// combinations are not tried.
constexpr ChainedFormats kChainedFormats[] = {
    {kPointer64, 1, 0}, {kPointer64Offset, 2, kChainedImportAddend}, {kPointer64, 3, kChainedImportAddend}};

TEST(MachO, ChainedFixUpsOfEveryFormatDecodeIntoTheSamePlan) {
    const uint64_t code = kChainedBase + kChainedCode, data = kChainedBase + kChainedPage;
    for (const ChainedFormats& f : kChainedFormats) {
        const std::string which = std::to_string(f.pointers) + "/" + std::to_string(f.imports);
        khost::platform::macho::ImageFile image;
        khost::platform::macho::FixupPlan plan;
        std::string error;
        // The bundle is read from the string in memory and never touches the disk, so this test
        // covers reading and decoding without loading.
        ASSERT_TRUE(ReadImageFile(SmallChainedBundle(f.pointers, f.imports), image, error)) << error;
        ASSERT_TRUE(DecodeFixups(image, plan, error)) << which << ": " << error;
        // The chain holds three pointers 8 bytes apart: a pointer into the image, a bind, and
        // another pointer into the image. The plan splits them by kind, so the two image pointers
        // are 16 bytes apart and the bind lies between them.
        ASSERT_EQ(plan.image_pointers.size(), 2u) << which;
        EXPECT_EQ(plan.image_pointers[0].address, data) << which;
        EXPECT_EQ(plan.image_pointers[0].value, code) << which;
        EXPECT_EQ(plan.image_pointers[1].address, data + 16) << which;
        // The shift is done before the OR, so this is the code's address with kChainedHigh8 in its
        // top byte. The format keeps that byte apart from the target, and the plan has to put the
        // two together.
        EXPECT_EQ(plan.image_pointers[1].value, kChainedHigh8 << 56 | code) << which;
        ASSERT_EQ(plan.binds.size(), 1u) << which;
        EXPECT_EQ(plan.binds[0].where.address, data + 8) << which;
        EXPECT_EQ(plan.binds[0].where.count, 1u) << which;
        EXPECT_EQ(plan.binds[0].target.symbol, "_free") << which;
        EXPECT_EQ(plan.binds[0].target.ordinal, 1) << which;
        // Two addends meet here, the one in the pointer itself and the one in the import, and the
        // plan's bind holds their sum. The import's entry, checked below, keeps only its own.
        EXPECT_EQ(plan.binds[0].target.addend, static_cast<int64_t>(kChainedAddend) + f.import_addend) << which;
        ASSERT_EQ(plan.imports.size(), 1u) << which;
        EXPECT_EQ(plan.imports[0].addend, f.import_addend) << which;
    }
}

TEST(MachO, AChainedBundleLoadsWithItsPointersSetWhereverItLands) {
    const fs::path work = fs::temp_directory_path() / ("kestrel-chained-" + std::to_string(::getpid()));
    fs::create_directories(work);
    // The address the host's own layer gives for _free, and so what the loader must write into the
    // bound pointer.
    const auto free = reinterpret_cast<uintptr_t>(khost::platform::darwin::LibSystemSymbol("_free"));
    for (const ChainedFormats& f : kChainedFormats) {
        const std::string which = std::to_string(f.pointers) + "-" + std::to_string(f.imports);
        const fs::path file = work / ("small-" + which + ".xlib");
        WriteAll(file, SmallChainedBundle(f.pointers, f.imports));
        std::string error;
        auto library = OpenLibrary(file, error);
        ASSERT_TRUE(library) << error;
        const auto code = reinterpret_cast<uintptr_t>(library->Symbol("c4d_main"));
        // The data's address is worked out from this one, so a missing symbol has to end the test
        // before the copy below reads from a meaningless address.
        ASSERT_NE(code, 0u);
        uint64_t pointers[3];
        // Going back by the code's offset gives the header wherever the bundle landed, and
        // kChainedPage leads from there to the data. The copy reads the bundle's live memory, so
        // it has to happen while library is still in scope.
        std::memcpy(pointers, reinterpret_cast<const void*>(code - kChainedCode + kChainedPage), sizeof pointers);
        EXPECT_EQ(pointers[0], code) << which;
        // The addend is signed; made unsigned, it wraps in the addition, so a negative one would
        // still give the right address.
        EXPECT_EQ(pointers[1], free + kChainedAddend + static_cast<uint64_t>(f.import_addend)) << which;
        EXPECT_EQ(pointers[2], kChainedHigh8 << 56 | code) << which;
    }
    fs::remove_all(work);
}

// An import that no pointer binds must resolve all the same, as dyld
// resolves every import: the small chained bundle's bind made a rebase and
// its one import named _nope, which no library has.
TEST(MachO, AChainedImportThatNoPointerBindsIsResolvedAllTheSame) {
    std::string file = SmallChainedBundle();
    // The second pointer, the bind, becomes a copy of the first with the bind bit clear, so it is
    // a rebase. The step to the next pointer is copied too, and as the pointers are evenly spaced
    // it still leads to the third, so the chain stays whole.
    Put(file, kChainedPage + 8, Get<uint64_t>(file, kChainedPage) & ~(uint64_t{1} << kBind));
    // Both names are five characters and a NUL, so the new one fits exactly and no offset into the
    // names has to change.
    file.replace(ChainedFixups(file) + kChainedNames, 6, "_nope", 6);
    // Both edits are in hashed bytes. Without new hashes the file would be refused for its
    // signature, and the import would never be looked up.
    ReSign(file);
    const fs::path path = fs::temp_directory_path() / ("kestrel-unbound-" + std::to_string(::getpid()) + ".xlib");
    WriteAll(path, file);
    std::string error;
    EXPECT_FALSE(OpenLibrary(path, error));
    EXPECT_EQ(error, path.string() + ": it needs _nope from /usr/lib/libSystem.B.dylib, which the host's Darwin layer "
                                     "does not supply");
    fs::remove(path);
}

// The small chained bundle with one field of its fix-ups (from their start)
// or of its file changed, decoded: each lie is refused by its sentence
// before anything it names is read.
TEST(MachO, ChainedFixUpsThatLieAboutThemselvesAreRefused) {
    constexpr std::size_t kData = kChainedDataStarts;
    // Makes an edit that sets one field, at an offset from the start of the fix-ups, and leaves
    // the file alone. The type of value decides how many bytes are written, so the casts in the
    // cases must match the width of the field.
    auto field = [](std::size_t at, auto value) {
        return [=](std::string& fixups, std::string&) { Put(fixups, at, value); };
    };
    // In an import of format 1 the ordinal takes the low 8 bits, a flag the next, and the name's
    // offset starts at bit 9. So 1 | 5 << 9 is ordinal 1 with offset 5, the NUL that ends "_free",
    // which reads as an empty name. A chain started at 0x3ffc is inside its 0x4000-byte page, but
    // its 8-byte pointer would end four bytes past it.
    const struct {
        const char* what;
        // Gets a copy of the fix-ups and the whole file. The copy is written back afterwards, so a
        // change to the same bytes made through file would be lost.
        std::function<void(std::string& fixups, std::string& file)> lie;
        const char* says;
    } cases[] = {
        {"version 1", field(0, uint32_t{1}), "are of version 1, which the loader does not know"},
        {"compressed names", field(24, uint32_t{1}), "hold compressed symbol names, which the loader does not model"},
        {"imports format 4", field(kImportsFormat, uint32_t{4}),
         "have imports of format 4, which the loader does not know"},
        {"2^28 imports", field(kImportsCount, uint32_t{1} << 28), "list more imports than they hold"},
        {"a name past the end", field(kChainedImports, uint32_t{1} | 0x7fffffu << 9),
         "give import 0 a name outside their symbol names"},
        {"an empty name", field(kChainedImports, uint32_t{1} | 5u << 9), "give import 0 no name"},
        {"the names past the end", field(kSymbolsOffset, uint32_t{1} << 20), "place their symbol names outside them"},
        {"four segments", field(kChainedImageStarts, uint32_t{4}), "list 4 segments, and it has 3"},
        {"the image's starts past the end", field(kStartsOffset, uint32_t{1} << 20),
         "place their segment starts outside them"},
        {"__DATA's starts past the end", field(kChainedImageStarts + 8, uint32_t{1} << 20),
         "place the starts of segment __DATA outside them"},
        {"__DATA's starts shorter than their page", field(kData + kStartsSize, uint32_t{22}),
         "list more pages of segment __DATA than its starts hold"},
        {"8 KiB pages", field(kData + kStartsPageSize, uint16_t{0x2000}),
         "give segment __DATA pages of 8192 bytes, neither 4 KiB nor 16 KiB"},
        {"__DATA placed at the header", field(kData + kStartsSegmentOffset, uint64_t{0}),
         "place segment __DATA at 0x0 from the header, where it is 0x4000"},
        {"two pages of one",
         [](std::string& fixups, std::string&) {
             // The segment's starts are 22 bytes of fixed fields and 2 bytes for each page, so 26
             // makes room for two. With the count alone changed, the case would be refused for
             // listing more pages than its starts hold, which is another rule.
             Put(fixups, kData + kStartsSize, uint32_t{26});
             Put(fixups, kData + kStartsPageCount, uint16_t{2});
         },
         "list more pages than segment __DATA has"},
        {"a chain started past its page", field(kData + kStartsPageStart, uint16_t{0x8000}),
         "start a chain outside page 0 of segment __DATA"},
        {"a chain started at its page's last word", field(kData + kStartsPageStart, uint16_t{0x3ffc}),
         "run a chain out of page 0 of segment __DATA"},
        {"a step of 4 bytes",
         [](std::string&, std::string& file) {
             // The step is counted in units of 4 bytes, and 2 XOR 3 is 1. The next pointer would
             // then begin 4 bytes on, in the middle of the 8-byte one before it.
             Put(file, kChainedPage, Get<uint64_t>(file, kChainedPage) ^ uint64_t{3} << kNext);  // next 2 made 1
         },
         "overlap two pointers of a chain on page 0 of segment __DATA"},
        {"__DATA's file bytes ending at its second pointer",
         [](std::string&, std::string& file) {
             // With 8 bytes in the file only the first pointer has content there. The second
             // starts just where the file's bytes end, so the chain must not be followed to it,
             // although the address is still within the segment in memory.
             Put(file, Command(file, LC_SEGMENT_64, SEG_DATA) + offsetof(segment_command_64, filesize), uint64_t{8});
         },
         "point outside segment __DATA"},
    };
    for (const auto& c : cases) {
        std::string file = SmallChainedBundle();
        // Working on a copy lets the cases give offsets from the start of the fix-ups, as the
        // format itself does. Its 128 bytes have to take in every field the cases change.
        std::string fixups = file.substr(ChainedFixups(file), 128);
        c.lie(fixups, file);
        file.replace(ChainedFixups(file), fixups.size(), fixups);
        khost::platform::macho::ImageFile image;
        khost::platform::macho::FixupPlan plan;
        std::string error;
        // Reading has to succeed, though the edited file is not signed again, so that the refusal
        // checked below comes from decoding and not from an earlier step.
        ASSERT_TRUE(ReadImageFile(file, image, error)) << c.what << ": " << error;
        EXPECT_FALSE(DecodeFixups(image, plan, error)) << c.what;
        EXPECT_EQ(error, std::string("its chained fix-ups ") + c.says) << c.what;
    }
    // Both kinds of table in one file, as dyld refuses.
    khost::platform::macho::ImageFile image;
    khost::platform::macho::FixupPlan plan;
    std::string error;
    ASSERT_TRUE(ReadImageFile(SmallChainedBundle(), image, error)) << error;
    // One zero byte is a whole rebase table that does nothing. It is enough to be refused, so what
    // counts is that the table is there and not what it would do.
    image.rebase = {image.bytes.find('\0'), 1};  // one DONE
    EXPECT_FALSE(DecodeFixups(image, plan, error));
    EXPECT_EQ(error, "it has both chained fix-ups and rebase or binding information, which dyld refuses");
}

// dyld's special library ordinals are the top values of the import's
// field, 8 bits wide or 16.
TEST(MachO, ChainedImportsGiveDyldsSpecialOrdinals) {
    // Values above 0xf0 in the 8-bit field are negative and the rest are plain: 0xff is 255 - 256
    // = -1, while 0xf0 stays 240. The 16-bit field has the same edge at 0xfff0, so 0xfffd is 65533
    // - 65536 = -3 and 0xfff0 stays 65520.
    const struct {
        uint32_t format;
        uint64_t field;
        int ordinal;
    } cases[] = {{1, 0, 0}, {1, 0xf0, 0xf0}, {1, 0xff, -1}, {1, 0xfe, -2}, {3, 0xfffd, -3}, {3, 0xfff0, 0xfff0}};
    for (const auto& c : cases) {
        std::string file = SmallChainedBundle(kPointer64, c.format);
        const std::size_t at = ChainedFixups(file) + kChainedImports;
        // In format 3 the ordinal, the flag and the name's offset share 8 bytes, and in format 1
        // they share 4, so the width written follows the format. Setting the whole word also makes
        // the name's offset 0, which is where "_free" starts.
        if (c.format == 3) Put<uint64_t>(file, at, c.field);
        else Put<uint32_t>(file, at, static_cast<uint32_t>(c.field));
        khost::platform::macho::ImageFile image;
        khost::platform::macho::FixupPlan plan;
        std::string error;
        ASSERT_TRUE(ReadImageFile(file, image, error)) << error;
        ASSERT_TRUE(DecodeFixups(image, plan, error)) << error;
        ASSERT_EQ(plan.imports.size(), 1u);
        EXPECT_EQ(plan.imports[0].ordinal, c.ordinal) << c.format << "/" << c.field;
    }
}

}  // namespace
