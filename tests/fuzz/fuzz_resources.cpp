// Fuzzes the resource readers: the first byte picks the symbols header, a
// string table or a dialog resource; the rest is the file.
#include "io/dialog_resource.h"
#include "io/resource_reader.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    khost::ResourceError error;
    static const auto symbols = khost::ParseSymbols(
        "enum { DLG_KESTREL = 10001, IDC_A = 10002, IDC_B = 10003, IDS_A = 20000, IDS_B = 20001, _DUMMY_ELEMENT_ };",
        "symbols", error);
    switch (data[0] % 3) {
        case 0:
            (void)khost::ParseSymbols(text, "fuzz.h", error);
            break;
        case 1:
            (void)khost::ParseStringTable(text, "fuzz.str", *symbols, error);
            break;
        default:
            if (auto tree = khost::ParseDialogResource(text, "fuzz.res", *symbols, error)) {
                const std::map<int32_t, std::string> strings = {{20000, "a"}};
                (void)khost::ResolveLabels(*tree, strings, strings, *symbols, "fuzz.res", error);
            }
    }
    return 0;
}
