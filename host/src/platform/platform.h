// The host's platform concerns, one small interface each. One implementation
// per platform lives beside this header; nothing else in the host branches
// on the platform.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace khost::platform {

// Paths cross the contract as UTF-8 text; these convert without going
// through the system's narrow code page (which would mangle non-ASCII
// names on Windows).
inline std::string Utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}
inline std::filesystem::path PathFromUtf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// A loaded shared library.
class Library {
public:
    virtual ~Library() = default;
    // The address of an exported symbol, or null.
    virtual void* Symbol(const char* name) const = 0;
};

// Loads a library; null with a message in error when it cannot be loaded.
std::unique_ptr<Library> OpenLibrary(const std::filesystem::path& path, std::string& error);

// A decoded image, 8-bit RGBA rows top to bottom.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
};

// Decodes an image file; false with a message when it does not decode.
bool DecodeImage(const std::filesystem::path& path, Image& image, std::string& error);

// Opens a file with the system's default application, never through a
// shell. False when no launcher could be started.
bool OpenWithDefaultApplication(const std::filesystem::path& path, std::string& error);

// The running program's own file.
std::filesystem::path ExecutablePath();

// What a child process did.
struct ChildResult {
    bool started = false;
    bool timed_out = false;  // killed after the time limit
    bool crashed = false;    // ended by a signal or an exception
    int exit_code = 0;
    std::string crash;       // the signal or exception, for people
    std::string output;      // standard output
};

// Runs program with args (no shell; a bare name is looked up on PATH),
// collecting its standard output, and kills it after timeout_ms.
ChildResult RunChild(const std::filesystem::path& program, const std::vector<std::string>& args, int timeout_ms);

}  // namespace khost::platform
