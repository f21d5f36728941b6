// Writes the Mach-O fuzz target's seeds into the folder given: a small
// signed bundle that the reader takes whole, and the shapes of damage the
// loader refuses, each made from it as the loader's tests make them from the
// shipped library; and the same of a small bundle with chained fix-ups, in
// both pointer formats and the three imports formats, as the loader's tests
// damage the plug-in linked with chained fix-ups.
#include "chained_edit.h"
#include "macho_edit.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

// Two tables pair a file name with a function that edits a bundle's bytes in place; main builds a
// fresh bundle for each row, runs that function on it and writes the result under the row's name.
// No row sees another's damage, so their order does not matter, but names must differ across both
// tables, since all files share one folder and a later one replaces an earlier. A wrong argument
// count returns 2; the first failed write returns 1 and leaves the files already written.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: macho_seeds FOLDER\n");
        return 2;
    }
    using namespace macho_edit;
    const std::filesystem::path folder = argv[1];
    // A folder that already exists is no error, and files in it under other names stay.
    std::filesystem::create_directories(folder);
    const struct {
        const char* name;
        std::function<void(std::string&)> damage;
    } seeds[] = {
        {"bundle", [](std::string&) {}},
        {"executable-tail", [](std::string& b) { ExecutableTail(b); }},
        {"executable-tail-renamed", [](std::string& b) { ExecutableTail(b, "__KESTREL"); }},
        {"rebase-loop", [](std::string& b) { WrappingLoop(b, Table::kRebase); }},
        {"bind-loop", [](std::string& b) { WrappingLoop(b, Table::kBind); }},
        {"lazy-bind-loop", [](std::string& b) { WrappingLoop(b, Table::kLazyBind); }},
        {"initialiser-at-header", [](std::string& b) { PointFirstInitialiser(b, 0); }},
        {"initialiser-at-end-of-text", [](std::string& b) { PointFirstInitialiser(b, EndOfText(b)); }},
        {"ios-simulator", [](std::string& b) { SetPlatform(b, PLATFORM_IOSSIMULATOR); }},
        {"version-min-macos", [](std::string& b) { AsVersionMin(b, LC_VERSION_MIN_MACOSX); }},
        {"one-page", [](std::string& b) { SetPageShift(b, 0); }},
        {"pages-64k", [](std::string& b) { SetPageShift(b, 16); }},
        {"pages-16k", [](std::string& b) { SetPageShift(b, 14); }},
        {"not-ad-hoc", [](std::string& b) { EditDirectories(b, [](std::string& d) { PutBe32(d, cd::kFlags, 0); }); }},
        {"not-ad-hoc-with-cms", [](std::string& b) {
             // The same edit as in not-ad-hoc, so the two seeds differ only by the blob added
             // next.
             EditDirectories(b, [](std::string& d) { PutBe32(d, cd::kFlags, 0); });
             AddBlob(b, 0x10000, std::string(64, '\x30'));
         }},
        {"sealed-bundle", [](std::string& b) { SealSpecialSlots(b, {1, 2, 3}); }},
        {"identifier-unended", [](std::string& b) {
             EditDirectories(b, [](std::string& d) {
                 // The size must be taken before the append, so that the offset lands on the first
                 // added byte: a directory of 200 bytes gets offset 200, and the four letters fill
                 // 200 to 203 with no NUL after them.
                 PutBe32(d, cd::kIdentOffset, static_cast<uint32_t>(d.size()));
                 d += "seed";
             });
         }},
        {"pointer-across-segment-end", [](std::string& b) { RebaseNearSegmentEnd(b, 4); }},
    };
    const struct {
        const char* name;
        // The reference also lets a row swap the bytes whole: the two import-addend rows assign a
        // bundle built with other arguments and drop the default one passed in.
        std::function<void(std::string&)> damage;
    } chained_seeds[] = {
        {"chained", [](std::string&) {}},
        {"chained-64-offset-import-addend", [](std::string& b) { b = SmallChainedBundle(kPointer64Offset, 2); }},
        {"chained-import-addend64", [](std::string& b) { b = SmallChainedBundle(kPointer64, 3); }},
        {"chained-chain-out-of-page", [](std::string& b) { ChainLeavesPage(b); }},
        {"chained-in-text", [](std::string& b) { ChainsInText(b); }},
        {"chained-import-past-the-last", [](std::string& b) { ImportPastTheLast(b); }},
        {"chained-unknown-import", [](std::string& b) { UnknownFirstImport(b); }},
        {"chained-arm64e", [](std::string& b) { ChainedPointerFormat(b, kPointerArm64e); }},
        {"init-offset-at-header", [](std::string& b) { PointFirstInitOffset(b, 0); }},
        {"init-offset-at-end-of-text",
         [](std::string& b) { PointFirstInitOffset(b, static_cast<uint32_t>(EndOfText(b) - kChainedBase)); }},
    };
    auto write = [&](const char* name, const std::string& bytes) {
        // Binary mode keeps newline bytes from being translated on platforms that do so.
        std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
        out << bytes;
        // Flushing here brings out a late write error, such as a full disk, which the stream's
        // destructor would swallow.
        if (out.flush()) return true;
        std::fprintf(stderr, "macho_seeds: cannot write %s\n", (folder / name).c_str());
        return false;
    };
    for (const auto& seed : seeds) {
        std::string bytes = SmallBundle();
        seed.damage(bytes);
        if (!write(seed.name, bytes)) return 1;
    }
    for (const auto& seed : chained_seeds) {
        std::string bytes = SmallChainedBundle();
        seed.damage(bytes);
        if (!write(seed.name, bytes)) return 1;
    }
    return 0;
}
