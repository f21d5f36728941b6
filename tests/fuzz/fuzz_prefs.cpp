// Fuzzes the preference-file reader; an accepted file must keep its values
// and types through a store.
#include "io/json_values.h"
#include "io/prefs_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string why;
    auto prefs = khost::ParsePreferences(std::string(reinterpret_cast<const char*>(data), size), 1027069, why);
    if (prefs) {
        const nlohmann::json j = {{"format", 1}, {"plugin", 1027069}, {"own_id", prefs->OwnId()}, {"values", khost::EntriesToJson(*prefs)}};
        auto again = khost::ParsePreferences(j.dump(), 1027069, why);
        if (!again || !(*again == *prefs)) std::abort();
    }
    return 0;
}
