// Fuzzes session scripts: every line goes through the session's command
// reader against a host without a loadable module.
#include "host.h"
#include "io/scene_codec.h"
#include "session/session.h"

#include <cstddef>
#include <cstdint>
#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    khost::Transcript log;
    khost::Host host({}, log);
    khost::Session session(host, "/nonexistent/kestrel.so");
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::string line;
    int lines = 0;
    while (std::getline(in, line) && ++lines < 64) {
        // Scene files are read from disk; fuzzed names are not followed.
        if (line.find("document") != std::string::npos && line.find("none") == std::string::npos &&
            line.find("default") == std::string::npos)
            continue;
        std::string error;
        (void)session.RunLine(line, error);
    }
    session.Finish();
    return 0;
}
