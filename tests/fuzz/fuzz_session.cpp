// Fuzzes session scripts: every line goes through the session's command
// reader against a host without a loadable module, and the transcript is
// written (JSON lines or the readable form, by the first byte) as the
// program writes it, so text that is not UTF-8 is exercised all the way out.
#include "services/host.h"
#include "io/scene_codec.h"
#include "model/events_module.h"
#include "session/session.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <streambuf>

namespace {
// Counts what is written and keeps nothing.
class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static NullBuffer sink;
    static std::ostream out(&sink);
    khost::Transcript log;
    log.SetOutput(&out, size > 0 && (data[0] & 1) ? khost::Transcript::Format::kText
                                                   : khost::Transcript::Format::kJson);
    log.SetKeep(false);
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
        // Every line runs, and a failing one is recorded as the program
        // records it.
        std::string error;
        if (!session.RunLine(line, error))
            host.Log().Add(khost::event::Error{error, lines, line});
    }
    session.Finish();
    host.Log().Add(khost::event::SessionEnd{true, host.core().ViolationCount()});
    return 0;
}
