// Platform concerns on Linux: dlopen, libtiff, posix_spawn of xdg-open,
// files read without blocking, and flock (the process and its children are
// in process_posix.cpp).
#include "platform.h"

#include "platform/macho/magic.h"
#if defined(KESTREL_MACHO_LOADER)
#include "platform/macho/loader.h"
#endif

#include <dlfcn.h>
#include <link.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstring>

// Turns the platform interface into POSIX, dynamic-loader and libtiff calls, mostly free functions
// that answer with a status or null and put the reason in a string. Opening a library first looks
// at the file's leading four bytes: a Mach-O file is read whole and handed to the bundle loader,
// or refused in a build without one, and anything else goes to dlopen behind PosixLibrary.
// Whole-file reads and checks share OpenForReading, whose fstat of the opened descriptor decides
// the FileStatus. DecodeImage swaps libtiff's process-wide handlers for its own while it runs and
// puts them back before it returns.
extern char** environ;

namespace khost::platform {

// Names are bytes here: no conversion, so nothing to fail.
std::string Utf8(const std::filesystem::path& path) { return path.native(); }
std::filesystem::path PathFromUtf8(const std::string& text) { return std::filesystem::path(text); }

namespace {

// Owns one dlopen reference, which the destructor gives back. The handle must not be null, and
// addresses got from Symbol or Image may dangle once the object goes.
class PosixLibrary : public Library {
public:
    explicit PosixLibrary(void* handle) : handle_(handle) {}
    ~PosixLibrary() override { dlclose(handle_); }
    void* Symbol(const char* name) const override { return dlsym(handle_, name); }
    // Takes the load base from the link map, then finds the object with that base among the loaded
    // ones and spans its PT_LOAD segments. Segments at offsets 0 (size 0x1000) and 0x3000 (size
    // 0x500) give [base, base + 0x3500), so gaps between segments count as inside.
    std::pair<uintptr_t, uintptr_t> Image() const override {
        link_map* map = nullptr;
        if (dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return {0, 0};
        struct Search {
            uintptr_t base;
            // Starting at the opposite extremes lets the first segment set both bounds; an end
            // still 0 means no segment was found.
            uintptr_t begin = UINTPTR_MAX, end = 0;
        } search{map->l_addr};
        dl_iterate_phdr(
            [](dl_phdr_info* info, std::size_t, void* data) {
                auto& s = *static_cast<Search*>(data);
                // Returning 0 makes dl_iterate_phdr go on to the next object.
                if (info->dlpi_addr != s.base) return 0;
                for (int i = 0; i < info->dlpi_phnum; ++i) {
                    const auto& ph = info->dlpi_phdr[i];
                    if (ph.p_type != PT_LOAD) continue;
                    s.begin = std::min<uintptr_t>(s.begin, info->dlpi_addr + ph.p_vaddr);
                    // The size in memory, not in the file, so that zero-filled data at the end of
                    // a segment is covered too.
                    s.end = std::max<uintptr_t>(s.end, info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
                }
                return s.end != 0 ? 1 : 0;
            },
            &search);
        return search.end != 0 ? std::pair{search.begin, search.end} : std::pair<uintptr_t, uintptr_t>{0, 0};
    }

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
// Each call overwrites the previous message, so the last one is what DecodeImage reports. Text
// beyond 511 characters is cut, and with no message string set on this thread the call does
// nothing.
void TiffHandler(const char* module, const char* fmt, va_list args) {
    if (g_tiff_message == nullptr) return;
    char buffer[512];
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    *g_tiff_message = std::string(module ? module : "tiff") + ": " + buffer;
}

}  // namespace

namespace {

// A macOS (Mach-O) file, by its first bytes; such a file goes to the
// Mach-O loader where the build has one.
std::unique_ptr<Library> OpenMachO(const std::filesystem::path& path, std::string& error) {
#if defined(KESTREL_MACHO_LOADER)
    // The largest library file the host reads whole (a macOS bundle is read
    // so, to check its signature before anything of it is mapped).
    constexpr std::size_t kLargestLibrary = std::size_t{1} << 30;
    std::string bytes, detail;
    const FileStatus status = ReadRegularFile(path, kLargestLibrary, bytes, detail);
    if (status != FileStatus::kOk) {
        // ReadRegularFile fills detail only for kUnreadable; for a folder, a special file or one
        // over the limit the message ends without a reason.
        error = Utf8(path) + ": cannot read the library" + (detail.empty() ? "" : ": " + detail);
        return nullptr;
    }
    return macho::OpenBundle(path, std::move(bytes), error);
#else
    error = Utf8(path) + ": " + macho::kNotLoadedHere;
    return nullptr;
#endif
}

// Any failure answers false, so a missing, unreadable or too short file goes on to dlopen, and its
// message is the one the user sees.
bool IsMachOFile(const std::filesystem::path& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    char head[4] = {};
    struct stat info {};
    const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    // Read only once the file is known to be regular, so no bytes are consumed from a FIFO or
    // device.
    const bool read_all = regular && read(fd, head, sizeof head) == static_cast<ssize_t>(sizeof head);
    close(fd);
    return read_all && macho::LooksLikeMachO(std::string_view(head, sizeof head));
}

}  // namespace

bool LibraryStillLoaded(const std::filesystem::path& path) {
    // The system's loader opens a file it has not loaded under that name,
    // and that open would wait on a FIFO: for what is not a regular file
    // (now), only the names of the loaded libraries are searched.
    std::string detail;
    if (CheckRegularFile(path, detail) != FileStatus::kOk) {
        struct Search {
            const std::string& name;
            bool found = false;
        } search{path.native()};
        dl_iterate_phdr(
            [](dl_phdr_info* info, std::size_t, void* data) {
                auto& s = *static_cast<Search*>(data);
                // Compared as bytes with the name the loader recorded, so another spelling of the
                // same file does not match.
                s.found = info->dlpi_name != nullptr && s.name == info->dlpi_name;
                return s.found ? 1 : 0;
            },
            &search);
        return search.found;
    }
    // Asked without loading it; a handle back means it is still there.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    // A successful RTLD_NOLOAD open adds a reference; without this the question itself would keep
    // the library loaded.
    dlclose(handle);
    return true;
}

std::unique_ptr<Library> OpenLibrary(const std::filesystem::path& path, std::string& error) {
    if (IsMachOFile(path)) return OpenMachO(path, error);
    // RTLD_NOW makes an unresolved function fail here, with a message, instead of at its first
    // call; RTLD_LOCAL keeps the library's symbols from serving libraries loaded later.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        error = why ? why : "cannot load library";
        return nullptr;
    }
    return std::make_unique<PosixLibrary>(handle);
}

namespace {

// libtiff reads the image from memory through these.
struct MemoryFile {
    // A reference, not a copy: the string must outlive the TIFF handle that reads through it.
    const std::string& bytes;
    toff_t at = 0;
};
// Gives what is left when less than size remains: at position 8 of 10 bytes, a request for 4
// copies 2 and moves to 10, and the next call returns 0. The test against the end also keeps the
// unsigned subtraction below from wrapping.
tmsize_t MemoryRead(thandle_t h, void* buffer, tmsize_t size) {
    auto& f = *static_cast<MemoryFile*>(h);
    if (size < 0 || f.at >= f.bytes.size()) return 0;
    const auto n = std::min<uint64_t>(static_cast<uint64_t>(size), f.bytes.size() - f.at);
    std::memcpy(buffer, f.bytes.data() + f.at, static_cast<std::size_t>(n));
    f.at += n;
    return static_cast<tmsize_t>(n);
}
tmsize_t MemoryWrite(thandle_t, void*, tmsize_t) { return 0; }
// The position is not clamped to the file; after a seek beyond the end MemoryRead returns 0.
toff_t MemorySeek(thandle_t h, toff_t offset, int whence) {
    auto& f = *static_cast<MemoryFile*>(h);
    const toff_t base = whence == SEEK_CUR ? f.at : (whence == SEEK_END ? f.bytes.size() : 0);
    f.at = base + offset;
    return f.at;
}
int MemoryClose(thandle_t) { return 0; }
toff_t MemorySize(thandle_t h) { return static_cast<MemoryFile*>(h)->bytes.size(); }
// Answering 0 says the file cannot be mapped, which leaves libtiff with the read and seek
// functions.
int MemoryMap(thandle_t, void**, toff_t*) { return 0; }
void MemoryUnmap(thandle_t, void*, toff_t) {}

}  // namespace

// The image is changed only when decoding succeeds; error is set only when it fails.
bool DecodeImage(const std::string& bytes, Image& image, std::string& error) {
    std::string message;
    g_tiff_message = &message;
    TIFFErrorHandler old_error = TIFFSetErrorHandler(TiffHandler);
    // Without a warning handler libtiff drops its warnings, so they cannot replace an error in
    // message.
    TIFFErrorHandler old_warning = TIFFSetWarningHandler(nullptr);
    bool ok = false;
    MemoryFile file{bytes};
    if (TIFF* tif = TIFFClientOpen("image", "rm", &file, MemoryRead, MemoryWrite, MemorySeek, MemoryClose,
                                   MemorySize, MemoryMap, MemoryUnmap)) {
        // A missing tag leaves its variable 0, which the range check below refuses.
        uint32_t w = 0, h = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        // The bound is checked before memory is taken: at 8192 by 8192 the raster alone is 256
        // MiB, and the RGBA copy is as large again.
        if (w > 0 && h > 0 && w <= 8192 && h <= 8192) {
            std::vector<uint32_t> raster(static_cast<std::size_t>(w) * h);
            // The top-left orientation gives the row order Image promises; libtiff's default puts
            // the bottom row first. The final 0 tells libtiff not to stop at the first read error.
            if (TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) {
                image.width = static_cast<int>(w);
                image.height = static_cast<int>(h);
                image.rgba.resize(raster.size() * 4);
                for (std::size_t i = 0; i < raster.size(); ++i) {
                    // A raster word holds red in its lowest byte and alpha in its highest:
                    // 0xff102030 becomes 30 20 10 ff in hexadecimal. The macros pick by value, so
                    // the machine's byte order does not matter.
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
    // The pointer must not outlive message, which is local to this call.
    g_tiff_message = nullptr;
    if (!ok) error = message.empty() ? "not a readable TIFF image" : message;
    return ok;
}

bool OpenWithDefaultApplication(const std::filesystem::path& path, std::string& error) {
    const std::string file = path.string();
    char program[] = "xdg-open";
    char* argv[] = {program, const_cast<char*>(file.c_str()), nullptr};
    pid_t pid = 0;
    // The file name is one argument of its own, so spaces and quotes in it mean nothing special.
    // posix_spawnp looks the program up on PATH and returns its error code directly.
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

void SetEnvironment(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

std::vector<std::string> Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

// --- Files -------------------------------------------------------------------

namespace {

// A descriptor that closes when it goes.
struct Descriptor {
    // -1 stands for no descriptor, and the destructor then closes nothing.
    int fd = -1;
    explicit Descriptor(int f) : fd(f) {}
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
    // A copy would close the same number twice, perhaps after the system had given it to another
    // file.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

std::string SystemError(int code) { return std::strerror(code); }

// Opens path for reading without waiting on a FIFO, and says what it is.
FileStatus OpenForReading(const std::filesystem::path& path, Descriptor& out, struct stat& info, std::string& detail) {
    out.fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (out.fd < 0) {
        const int code = errno;
        // ENOTDIR means a part of the path before the last is not a folder, so nothing can exist
        // by that name.
        if (code == ENOENT || code == ENOTDIR) return FileStatus::kMissing;
        detail = SystemError(code);
        return FileStatus::kUnreadable;
    }
    if (fstat(out.fd, &info) != 0) {
        detail = SystemError(errno);
        return FileStatus::kUnreadable;
    }
    // Opening a folder read-only succeeds on Linux, so only its mode tells it apart. Asking the
    // descriptor rather than the path ensures the file judged is the one read afterwards.
    if (S_ISDIR(info.st_mode)) return FileStatus::kFolder;
    if (!S_ISREG(info.st_mode)) return FileStatus::kSpecial;
    return FileStatus::kOk;
}

}  // namespace

FileStatus CheckRegularFile(const std::filesystem::path& path, std::string& detail) {
    Descriptor d(-1);
    struct stat info {};
    return OpenForReading(path, d, info, detail);
}

// A file of exactly limit bytes is accepted. The size is checked before reading and again as bytes
// arrive; when a later step fails, text may hold the part read so far.
FileStatus ReadRegularFile(const std::filesystem::path& path, std::size_t limit, std::string& text,
                           std::string& detail) {
    Descriptor d(-1);
    struct stat info {};
    const FileStatus status = OpenForReading(path, d, info, detail);
    if (status != FileStatus::kOk) return status;
    if (static_cast<uint64_t>(info.st_size) > limit) return FileStatus::kTooLarge;
    text.clear();
    // Only a first guess at the space: the loop reads until the end of the file, whatever size was
    // reported.
    text.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(d.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            detail = SystemError(errno);
            return FileStatus::kUnreadable;
        }
        if (n == 0) break;
        // The file may grow while it is read.
        if (text.size() + static_cast<std::size_t>(n) > limit) return FileStatus::kTooLarge;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return FileStatus::kOk;
}

bool WriteNewFileDurably(const std::filesystem::path& path, const std::string& text, std::string& error) {
    // O_EXCL makes the open fail when the name exists, even as a dangling link, so nothing is
    // overwritten.
    Descriptor d(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (d.fd < 0) {
        error = "cannot create " + Utf8(path) + ": " + SystemError(errno);
        return false;
    }
    std::size_t done = 0;
    // One write may take only part of the text: if 4 of 10 bytes go out, the next call starts at
    // byte 4 with 6 left.
    while (done < text.size()) {
        const ssize_t n = write(d.fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = "cannot write " + Utf8(path) + ": " + SystemError(errno);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // Success is answered only after the contents are flushed, so a caller can then rename the
    // file into place without the new name reaching the disk ahead of its data.
    if (fsync(d.fd) != 0) {
        error = "cannot flush " + Utf8(path) + ": " + SystemError(errno);
        return false;
    }
    return true;
}

// The caller passes why empty: for an existing target the answer is whether it is still empty at
// the end.
bool MayWrite(const std::filesystem::path& path, std::string& why) {
    std::error_code ec;
    // A link is followed first, so that for a link to a missing file the folder examined is the
    // target's, not the link's. weakly_canonical accepts a path whose last parts do not exist.
    const std::filesystem::path target = std::filesystem::is_symlink(path, ec) ? std::filesystem::weakly_canonical(path, ec) : path;
    struct stat st {};
    if (stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) why = "it is a folder";
        else if (access(target.c_str(), W_OK) != 0) why = std::strerror(errno);
        return why.empty();
    }
    // Only a missing file leads on to the folder check; other errors, such as a folder that may
    // not be searched, are the answer themselves.
    if (errno != ENOENT) {
        why = std::strerror(errno);
        return false;
    }
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    // Making a file in a folder needs both write and search permission on it.
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        why = "its folder " + Utf8(folder) + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool ReplaceFileDurably(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error) {
    // rename replaces an existing target atomically, so other processes see either the old file or
    // the new one. It fails when the two paths are on different file systems.
    if (rename(from.c_str(), to.c_str()) != 0) {
        error = "cannot replace " + Utf8(to) + ": " + SystemError(errno);
        return false;
    }
    // The rename reaches the disk with the folder's entry.
    std::filesystem::path folder = to.parent_path();
    // A bare file name has an empty parent path, which stands for the current folder.
    if (folder.empty()) folder = ".";
    Descriptor dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd >= 0) fsync(dir.fd);
    return true;
}

namespace {
class PosixFileLock : public FileLock {
public:
    // Takes over a descriptor that already holds the lock.
    explicit PosixFileLock(int fd) : fd_(fd) {}
    ~PosixFileLock() override { close(fd_); }  // closing releases the lock

private:
    int fd_;
};
}  // namespace

// Opens or makes the file, then tries for the lock until the deadline; a wait of 0 still makes one
// try. The lock file is not removed on release.
std::unique_ptr<FileLock> LockFile(const std::filesystem::path& file, int wait_ms, LockFailure& why,
                                   std::string& error) {
    why = LockFailure::kNone;
    int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // Saved at once because the second open may overwrite errno; it is read only when both opens
    // have failed.
    const int create_error = errno;
    if (fd < 0) fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);  // a folder the host may only read
    if (fd < 0) {
        const int open_error = errno;
        const std::string folder = Utf8(file.parent_path());
        // Tells a folder that refuses new files from other failures: on a read-only mount without
        // the file, the first open gives EROFS and the second ENOENT, so kNoLockFile. A missing
        // folder gives ENOENT twice and ends as kCannotOpen.
        if (open_error == ENOENT && (create_error == EROFS || create_error == EACCES || create_error == EPERM)) {
            why = LockFailure::kNoLockFile;
            error = "the folder " + folder + (create_error == EROFS ? " is read-only" : " is read-only for this user");
            error += ", so its lock file " + Utf8(file.filename()) + " cannot be made there";
        } else {
            why = LockFailure::kCannotOpen;
            error = "cannot open the lock " + Utf8(file) + ": " + SystemError(open_error);
        }
        return nullptr;
    }
    // flock locks belong to the open file, so two holders in one process
    // exclude each other as two processes do. Tried without blocking, so a
    // holder that never lets go costs a bounded wait, not the host.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        if (code == EINTR) continue;
        // The deadline is looked at only after a failed try. With wait_ms 12 and the 5 ms sleep,
        // tries fall near 0, 5, 10 and 15 ms, and the last one gives up.
        if (code != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            why = code == EWOULDBLOCK ? LockFailure::kBusy : LockFailure::kCannotOpen;
            error = code == EWOULDBLOCK ? Utf8(file) + " was held by another program for more than " +
                                              std::to_string(wait_ms) + " ms"
                                        : "cannot lock " + Utf8(file) + ": " + SystemError(code);
            close(fd);
            return nullptr;
        }
        usleep(5000);
    }
    return std::make_unique<PosixFileLock>(fd);
}

}  // namespace khost::platform
