// Platform concerns on Linux: dlopen, libtiff, posix_spawn of xdg-open.
#include "platform.h"

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdarg>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>

extern char** environ;

namespace khost::platform {
namespace {

class PosixLibrary : public Library {
public:
    explicit PosixLibrary(void* handle) : handle_(handle) {}
    ~PosixLibrary() override { dlclose(handle_); }
    void* Symbol(const char* name) const override { return dlsym(handle_, name); }

private:
    void* handle_;
};

// libtiff reports through global handlers; collect the last message instead
// of printing it.
thread_local std::string* g_tiff_message = nullptr;

// libtiff hands its own printf-style format; it is not ours to check.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wformat-nonliteral"
#endif
void TiffHandler(const char* module, const char* fmt, va_list args) {
    if (g_tiff_message == nullptr) return;
    char buffer[512];
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    *g_tiff_message = std::string(module ? module : "tiff") + ": " + buffer;
}

}  // namespace

std::unique_ptr<Library> OpenLibrary(const std::filesystem::path& path, std::string& error) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        error = why ? why : "cannot load library";
        return nullptr;
    }
    return std::make_unique<PosixLibrary>(handle);
}

bool DecodeImage(const std::filesystem::path& path, Image& image, std::string& error) {
    std::string message;
    g_tiff_message = &message;
    TIFFErrorHandler old_error = TIFFSetErrorHandler(TiffHandler);
    TIFFErrorHandler old_warning = TIFFSetWarningHandler(nullptr);
    bool ok = false;
    if (TIFF* tif = TIFFOpen(path.c_str(), "r")) {
        uint32_t w = 0, h = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        if (w > 0 && h > 0 && w <= 8192 && h <= 8192) {
            std::vector<uint32_t> raster(static_cast<std::size_t>(w) * h);
            if (TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) {
                image.width = static_cast<int>(w);
                image.height = static_cast<int>(h);
                image.rgba.resize(raster.size() * 4);
                for (std::size_t i = 0; i < raster.size(); ++i) {
                    image.rgba[i * 4 + 0] = static_cast<uint8_t>(TIFFGetR(raster[i]));
                    image.rgba[i * 4 + 1] = static_cast<uint8_t>(TIFFGetG(raster[i]));
                    image.rgba[i * 4 + 2] = static_cast<uint8_t>(TIFFGetB(raster[i]));
                    image.rgba[i * 4 + 3] = static_cast<uint8_t>(TIFFGetA(raster[i]));
                }
                ok = true;
            }
        } else {
            message = "image size out of range";
        }
        TIFFClose(tif);
    }
    TIFFSetErrorHandler(old_error);
    TIFFSetWarningHandler(old_warning);
    g_tiff_message = nullptr;
    if (!ok) error = message.empty() ? "not a readable TIFF image" : message;
    return ok;
}

bool OpenWithDefaultApplication(const std::filesystem::path& path, std::string& error) {
    const std::string file = path.string();
    char program[] = "xdg-open";
    char* argv[] = {program, const_cast<char*>(file.c_str()), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, program, nullptr, nullptr, argv, environ);
    if (rc != 0) {
        error = "cannot start xdg-open";
        return false;
    }
    // xdg-open hands the file on and returns; reap it so no zombie stays.
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::filesystem::path ExecutablePath() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
}

}  // namespace khost::platform

namespace khost::platform {

ChildResult RunChild(const std::filesystem::path& program, const std::vector<std::string>& args, int timeout_ms) {
    ChildResult r;
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::vector<std::string> argv_text = {program.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    if (rc != 0) {
        close(pipe_fds[0]);
        return r;
    }
    r.started = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    bool open_pipe = true;
    int status = 0;
    for (;;) {
        if (open_pipe) {
            pollfd p{pipe_fds[0], POLLIN, 0};
            if (poll(&p, 1, 20) > 0) {
                char buffer[4096];
                const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
                if (n > 0) {
                    r.output.append(buffer, static_cast<std::size_t>(n));
                } else {
                    open_pipe = false;
                }
            }
        } else {
            usleep(5000);
        }
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            r.timed_out = true;
            break;
        }
    }
    // Whatever is still in the pipe.
    for (;;) {
        char buffer[4096];
        const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        r.output.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipe_fds[0]);
    if (!r.timed_out) {
        if (WIFSIGNALED(status)) {
            r.crashed = true;
            r.crash = std::string("signal ") + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
        } else if (WIFEXITED(status)) {
            r.exit_code = WEXITSTATUS(status);
        }
    }
    return r;
}

}  // namespace khost::platform
