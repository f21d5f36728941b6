// Platform concerns on Windows: LoadLibraryW, the Windows imaging component
// (WIC) for images, ShellExecuteW to open a file with its application, the
// UTF-16 command line, files, LockFileEx, and the process's threads and
// memory (child processes are in process_win.cpp).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include "platform.h"
#include "platform/macho/magic.h"

#include <windows.h>
#include <psapi.h>
#include <shellapi.h>
#include <tlhelp32.h>
#include <wincodec.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <fstream>
#include <cstdio>

namespace khost::platform {

// Without MB_ERR_INVALID_CHARS and WC_ERR_INVALID_CHARS the system replaces
// what does not convert (bad UTF-8, a lone surrogate) with U+FFFD.
std::string Utf8(const std::filesystem::path& path) {
    // On Windows native() is already UTF-16, so one conversion is enough.
    const std::wstring& wide = path.native();
    // WideCharToMultiByte treats a length of 0 as an error, so an empty path is answered before it
    // is called.
    if (wide.empty()) return {};
    // This first call has no buffer and only measures. The length is passed explicitly, so no
    // terminator is counted: "é" is one UTF-16 unit and gives n = 2. The second call must use the
    // same flags and length, or n would not fit its result.
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string text(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr, nullptr);
    return text;
}

// The reverse of Utf8, with the same measure-then-fill pair of calls and the same early return for
// empty text.
std::filesystem::path PathFromUtf8(const std::string& text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return std::filesystem::path(wide);
}

namespace {

// Owns one reference to a loaded module, the one OpenLibrary took, and gives it back on
// destruction. Addresses from Symbol and Image must not be used after that, since the module may
// then be unmapped.
class WinLibrary : public Library {
public:
    explicit WinLibrary(HMODULE module) : module_(module) {}
    ~WinLibrary() override { FreeLibrary(module_); }
    // Gives nullptr when the module exports nothing under this name.
    void* Symbol(const char* name) const override {
        return reinterpret_cast<void*>(GetProcAddress(module_, name));
    }
    // The range is half-open: a base of 0x10000000 with a size of 0x5000 gives {0x10000000,
    // 0x10005000}. {0, 0} on failure is an empty range, so no address tests as inside it.
    std::pair<uintptr_t, uintptr_t> Image() const override {
        MODULEINFO info{};
        if (!GetModuleInformation(GetCurrentProcess(), module_, &info, sizeof info)) return {0, 0};
        const auto begin = reinterpret_cast<uintptr_t>(info.lpBaseOfDll);
        return {begin, begin + info.SizeOfImage};
    }

private:
    HMODULE module_;
};

// A system error code in words; the code itself when it was taken before
// other calls could change it.
std::string LastError(DWORD code) {
    wchar_t* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
    // the pointer, hence the cast of &text. The pointer stays null when the code has no message,
    // and the result is then just "error N".
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = "error " + std::to_string(code);
    if (text) {
        out += ": " + Utf8(std::filesystem::path(text));
        // The buffer came from the system's local heap, so LocalFree has to release it. The
        // message ends in a line break, trimmed below so that it can stand inside parentheses.
        LocalFree(text);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
    }
    return out;
}
std::string LastError() { return LastError(GetLastError()); }

// Releases a COM interface when it goes.
template <class T>
struct Com {
    T* p = nullptr;
    ~Com() {
        if (p) p->Release();
    }
    // Gives COM calls the place to store a new interface. It does not release a pointer already
    // held, so it is for a Com that is still empty.
    T** operator&() { return &p; }
    T* operator->() const { return p; }
};

}  // namespace

// GetModuleHandleW takes no reference, so asking does not itself keep the library loaded.
bool LibraryStillLoaded(const std::filesystem::path& path) { return GetModuleHandleW(path.c_str()) != nullptr; }

std::unique_ptr<Library> OpenLibrary(const std::filesystem::path& path, std::string& error) {
    char head[4] = {};
    // A file that cannot be opened or has fewer than four bytes fails this test and goes on to
    // LoadLibraryExW, whose error then tells the caller what is wrong.
    if (std::ifstream file(path, std::ios::binary); file.read(head, sizeof head) &&
                                                  macho::LooksLikeMachO(std::string_view(head, sizeof head))) {
        error = Utf8(path) + ": " + macho::kNotLoadedHere;
        return nullptr;
    }
    // The library's own folder is searched for what it depends on.
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        error = "cannot load " + Utf8(path) + " (" + LastError() + ")";
        return nullptr;
    }
    return std::make_unique<WinLibrary>(module);
}

// Each step below runs only while hr is a success, so the first failure skips the rest and is the
// one reported. The image is written only once all pixels are copied; on failure the caller's
// image is unchanged.
bool DecodeImage(const std::string& bytes, Image& image, std::string& error) {
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // A success, including S_FALSE for a thread already initialized, must be paired with
    // CoUninitialize. A thread already in the other threading model gives a failure here, but COM
    // works there, so decoding goes on and nothing is undone at the end.
    const bool uninit = SUCCEEDED(init);
    bool ok = false;
    {
        // The inner block releases these interfaces before CoUninitialize runs; releasing them
        // afterwards could call into code COM has already unloaded.
        Com<IWICImagingFactory> factory;
        Com<IWICStream> stream;
        Com<IWICBitmapDecoder> decoder;
        Com<IWICBitmapFrameDecode> frame;
        Com<IWICFormatConverter> converter;
        UINT w = 0, h = 0;
        HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                      reinterpret_cast<void**>(&factory));
        // InitializeFromMemory takes a 32-bit length. Without this bound, 0x100000000 bytes would
        // be cast to a length of 0.
        if (SUCCEEDED(hr) && (bytes.empty() || bytes.size() > 0xFFFFFFFFu)) hr = E_FAIL;
        if (SUCCEEDED(hr)) hr = factory->CreateStream(&stream);
        // WIC reads the bytes in place; it never writes them.
        if (SUCCEEDED(hr))
            hr = stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())),
                                              static_cast<DWORD>(bytes.size()));
        if (SUCCEEDED(hr))
            hr = factory->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnDemand, &decoder);
        // Only the first frame is decoded, so an animation or a multi-page file gives its first
        // picture.
        if (SUCCEEDED(hr)) hr = decoder->GetFrame(0, &frame);
        if (SUCCEEDED(hr)) hr = factory->CreateFormatConverter(&converter);
        // Whatever the source format, the output has four bytes a pixel in the order R, G, B, A;
        // the sizes computed below rely on it.
        if (SUCCEEDED(hr))
            hr = converter->Initialize(frame.p, GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                       WICBitmapPaletteTypeCustom);
        if (SUCCEEDED(hr)) hr = converter->GetSize(&w, &h);
        // The limit also keeps the arithmetic in range: 8192 * 8192 * 4 is 268435456 bytes, which
        // fits the UINT that CopyPixels takes.
        if (SUCCEEDED(hr) && (w == 0 || h == 0 || w > 8192 || h > 8192)) hr = E_FAIL;
        if (SUCCEEDED(hr)) {
            std::vector<uint8_t> pixels(static_cast<std::size_t>(w) * h * 4);
            // The null rectangle means the whole picture, and a stride of w * 4 means rows without
            // padding.
            hr = converter->CopyPixels(nullptr, w * 4, static_cast<UINT>(pixels.size()), pixels.data());
            if (SUCCEEDED(hr)) {
                image.width = static_cast<int>(w);
                image.height = static_cast<int>(h);
                image.rgba = std::move(pixels);
                ok = true;
            }
        }
        // The code is printed as an unsigned decimal: E_FAIL, 0x80004005, appears as 2147500037.
        if (!ok) error = "not a readable image (WIC error " + std::to_string(static_cast<unsigned long>(hr)) + ")";
    }
    if (uninit) CoUninitialize();
    return ok;
}

bool OpenWithDefaultApplication(const std::filesystem::path& path, std::string& error) {
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW returns a number dressed as a handle, and values above 32 mean success.
    // Success means the open was launched, not that the application has finished.
    if (result <= 32) {
        error = "no application opens " + Utf8(path);
        return false;
    }
    return true;
}

std::vector<std::string> Arguments(int argc, char** argv) {
    int count = 0;
    // The narrow argv is in the process's code page, which may not hold every character, so the
    // words are split again from the UTF-16 command line. argv serves only when that fails.
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (words == nullptr) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(Utf8(std::filesystem::path(words[i])));
    // The pointers and the strings share one block, so a single LocalFree releases them all.
    LocalFree(words);
    return out;
}

// --- Files -------------------------------------------------------------------

namespace {

// A handle that closes when it goes.
struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    explicit Handle(HANDLE handle) : h(handle) {}
    ~Handle() {
        // Both values mean "no handle": CreateFileW fails with INVALID_HANDLE_VALUE, OpenThread
        // with null.
        if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
    }
    // A copy would close the same handle twice, and by then its number might belong to another
    // object.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool Valid() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
};

// Opens path for reading and classifies it. detail is set only for kUnreadable. out must come in
// empty, because its handle is overwritten without being closed; on kSpecial it holds an open
// handle that the caller's Handle closes.
FileStatus OpenForReading(const std::filesystem::path& path, Handle& out, std::string& detail) {
    // Folders are sorted out before the open, since CreateFileW without backup semantics refuses a
    // folder with "access denied", just as it does a file the user may not read. Attribute errors
    // other than a missing file are left for the open to judge.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME)
            return FileStatus::kMissing;
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        return FileStatus::kFolder;
    }
    // Full sharing, so that reading does not stop others from writing, renaming or deleting the
    // file.
    out.h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (!out.Valid()) {
        const DWORD code = GetLastError();
        // Asked again because the file can vanish between the two calls.
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return FileStatus::kMissing;
        detail = LastError(code);
        return FileStatus::kUnreadable;
    }
    // Pipes, consoles and devices are never read.
    if (GetFileType(out.h) != FILE_TYPE_DISK) return FileStatus::kSpecial;
    return FileStatus::kOk;
}

}  // namespace

FileStatus CheckRegularFile(const std::filesystem::path& path, std::string& detail) {
    Handle h(INVALID_HANDLE_VALUE);
    // The file is really opened and then closed, so kOk means it could be read at that moment, not
    // merely that it exists.
    return OpenForReading(path, h, detail);
}

FileStatus ReadRegularFile(const std::filesystem::path& path, std::size_t limit, std::string& text,
                           std::string& detail) {
    Handle h(INVALID_HANDLE_VALUE);
    const FileStatus status = OpenForReading(path, h, detail);
    if (status != FileStatus::kOk) return status;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h.h, &size)) {
        detail = LastError();
        return FileStatus::kUnreadable;
    }
    // A file of exactly limit bytes is accepted.
    if (static_cast<uint64_t>(size.QuadPart) > limit) return FileStatus::kTooLarge;
    text.clear();
    text.reserve(static_cast<std::size_t>(size.QuadPart));
    char buffer[65536];
    // Reads until a read returns nothing instead of trusting the size, because the sharing above
    // lets the file grow or shrink meanwhile. The limit is therefore checked again for each piece;
    // text may hold a partial content when the status is not kOk.
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(h.h, buffer, sizeof buffer, &n, nullptr)) {
            detail = LastError();
            return FileStatus::kUnreadable;
        }
        if (n == 0) break;
        if (text.size() + n > limit) return FileStatus::kTooLarge;
        text.append(buffer, n);
    }
    return FileStatus::kOk;
}

bool WriteNewFileDurably(const std::filesystem::path& path, const std::string& text, std::string& error) {
    // CREATE_NEW fails if the file exists, so nothing is overwritten, and a share mode of 0 keeps
    // others out until it is closed. A later failure leaves the new file in place.
    Handle h(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.Valid()) {
        error = "cannot create " + Utf8(path) + " (" + LastError() + ")";
        return false;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        // WriteFile takes a 32-bit count, so the text goes out in pieces of at most 1 MiB: 2.5 MiB
        // takes writes of 1, 1 and 0.5 MiB if each completes in full.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 20));
        DWORD n = 0;
        // A write of zero bytes counts as a failure, otherwise the loop would never advance.
        if (!WriteFile(h.h, text.data() + done, chunk, &n, nullptr) || n == 0) {
            error = "cannot write " + Utf8(path) + " (" + LastError() + ")";
            return false;
        }
        done += n;
    }
    // A successful WriteFile may have reached only the system's cache; the flush sends it to the
    // disk.
    if (!FlushFileBuffers(h.h)) {
        error = "cannot flush " + Utf8(path) + " (" + LastError() + ")";
        return false;
    }
    return true;
}

// A forecast from attributes alone: nothing is opened, and access rights are not consulted, so a
// later write can still fail. why must come in empty, because for an existing target the result is
// whether it stayed so.
bool MayWrite(const std::filesystem::path& path, std::string& why) {
    std::error_code ec;
    // GetFileAttributesW describes a link itself, so a symbolic link is resolved first and its
    // target is judged.
    const std::filesystem::path target = std::filesystem::is_symlink(path, ec) ? std::filesystem::weakly_canonical(path, ec) : path;
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) why = "it is a folder";
        else if (attributes & FILE_ATTRIBUTE_READONLY) why = "it is read-only";
        return why.empty();
    }
    // A bare name such as "a.txt" has no parent path and belongs to the current folder.
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : L".";
    const DWORD folder_attributes = GetFileAttributesW(folder.c_str());
    if (folder_attributes == INVALID_FILE_ATTRIBUTES || !(folder_attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        why = "its folder " + Utf8(folder) + " is not there";
        return false;
    }
    return true;
}

bool ReplaceFileDurably(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error) {
    // Write-through: the rename is on the disk when the call returns.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = "cannot replace " + Utf8(to) + " (" + LastError() + ")";
        return false;
    }
    return true;
}

namespace {
class WinFileLock : public FileLock {
public:
    explicit WinFileLock(HANDLE h) : h_(h) {}
    ~WinFileLock() override {
        // The zeroed OVERLAPPED means offset 0 and the length is 1, the very range LockFile
        // locked; UnlockFileEx needs an exact match. Unlocking before the close frees the lock at
        // once, whereas a lock left to the close is released at a time the system chooses.
        OVERLAPPED at{};
        UnlockFileEx(h_, 0, 1, 0, &at);
        CloseHandle(h_);
    }

private:
    HANDLE h_;
};
}  // namespace

std::unique_ptr<FileLock> LockFile(const std::filesystem::path& file, int wait_ms, LockFailure& why,
                                   std::string& error) {
    why = LockFailure::kNone;
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // The file is shared fully so that every contender can open it, and contention shows up at
    // LockFileEx rather than as a failed open.
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    // Saved now because the second CreateFileW replaces the last error, and the choice of message
    // below needs both codes.
    const DWORD create_error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    // An existing lock file that may not be written can still be locked, since LockFileEx is
    // content with read access.
    if (h == INVALID_HANDLE_VALUE)
        h = CreateFileW(file.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD open_error = GetLastError();
        const std::string folder = Utf8(file.parent_path());
        // Not found on the second open, together with a refused creation, means the lock file is
        // absent and cannot be made. If the file exists but cannot be read either, the open error
        // differs and the result is kCannotOpen.
        if (open_error == ERROR_FILE_NOT_FOUND &&
            (create_error == ERROR_WRITE_PROTECT || create_error == ERROR_ACCESS_DENIED)) {
            why = LockFailure::kNoLockFile;
            error = "the folder " + folder +
                    (create_error == ERROR_WRITE_PROTECT ? " is read-only" : " is read-only for this user");
            error += ", so its lock file " + Utf8(file.filename()) + " cannot be made there";
        } else {
            why = LockFailure::kCannotOpen;
            error = "cannot open the lock " + Utf8(file) + " (" + LastError(open_error) + ")";
        }
        return nullptr;
    }
    // Tried without blocking, so a holder that never lets go costs a
    // bounded wait, not the host.
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(wait_ms);
    for (;;) {
        OVERLAPPED at{};
        // Locks byte 0 only. A range may lie beyond the end of the file, so an empty lock file
        // works.
        if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) break;
        const DWORD code = GetLastError();
        // Only a lock held elsewhere is worth retrying; another error ends the loop at once.
        if (code != ERROR_LOCK_VIOLATION || GetTickCount64() >= deadline) {
            why = code == ERROR_LOCK_VIOLATION ? LockFailure::kBusy : LockFailure::kCannotOpen;
            error = code == ERROR_LOCK_VIOLATION
                        ? Utf8(file) + " was held by another program for more than " + std::to_string(wait_ms) + " ms"
                        : "cannot lock " + Utf8(file) + " (" + LastError(code) + ")";
            // No WinFileLock owns the handle yet, so it is closed by hand.
            CloseHandle(h);
            return nullptr;
        }
        Sleep(5);
    }
    return std::make_unique<WinFileLock>(h);
}

// --- The process -------------------------------------------------------------

std::size_t ThreadCount() {
    // A thread snapshot covers the whole system whatever process id is given, hence the owner test
    // below. A running process has at least one thread, so a result of 0 means the count is
    // unknown.
    Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot.Valid()) return 0;
    const DWORD self = GetCurrentProcessId();
    std::size_t n = 0;
    THREADENTRY32 entry{};
    // Thread32First fails unless dwSize is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot.h, &entry); more; more = Thread32Next(snapshot.h, &entry))
        if (entry.th32OwnerProcessID == self) ++n;
    return n;
}

// The modules loaded now ("BASE-END PATH") and the threads of the process.
CodeInProcess CodeNow() {
    CodeInProcess now;
    // Grown until the list fits: with 8-byte handles, 256 entries are 2048 bytes, so 300 modules
    // need 2400 and the call is repeated with 300 entries. It loops because more modules may load
    // in between.
    std::vector<HMODULE> modules(256);
    DWORD needed = 0;
    while (EnumProcessModules(GetCurrentProcess(), modules.data(), static_cast<DWORD>(modules.size() * sizeof(HMODULE)),
                              &needed) &&
           needed > modules.size() * sizeof(HMODULE))
        modules.resize(needed / sizeof(HMODULE));
    if (needed == 0) now.error = "the child could not list its modules (" + LastError(GetLastError()) + ")";
    // Drops the unused entries: 40 modules leave 40 entries of the 256, and no null handle is
    // looked up below.
    modules.resize(std::min<std::size_t>(modules.size(), needed / sizeof(HMODULE)));
    for (HMODULE m : modules) {
        MODULEINFO info{};
        wchar_t name[MAX_PATH] = {};
        GetModuleInformation(GetCurrentProcess(), m, &info, sizeof info);
        GetModuleFileNameW(m, name, MAX_PATH);
        char range[64];
        const auto base = reinterpret_cast<uintptr_t>(info.lpBaseOfDll);
        // CodeAddedSince reads this range back with sscanf, and InSystemFolder cuts at the first
        // space, so the three must change together. The end is exclusive.
        std::snprintf(range, sizeof range, "%llx-%llx ", static_cast<unsigned long long>(base),
                      static_cast<unsigned long long>(base + info.SizeOfImage));
        now.mappings.push_back(range + Utf8(name));
    }
    Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = snapshot.Valid() && Thread32First(snapshot.h, &entry); more; more = Thread32Next(snapshot.h, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) now.threads.push_back(static_cast<long>(entry.th32ThreadID));
    // CodeAddedSince uses set_difference and binary_search on these lists, and both need sorted
    // input.
    std::sort(now.mappings.begin(), now.mappings.end());
    std::sort(now.threads.begin(), now.threads.end());
    return now;
}

namespace {

// Where a thread started (0 when the system does not say).
uintptr_t ThreadStart(DWORD id) {
    using Query = LONG(WINAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
    // Looked up by name at run time, once, and kept for later calls.
    static const auto query =
        reinterpret_cast<Query>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
    Handle thread(OpenThread(THREAD_QUERY_INFORMATION, FALSE, id));
    uintptr_t start = 0;
    constexpr int kWin32StartAddress = 9;
    // An NTSTATUS of 0 is success. The 0 returned for a failure lies in no module's range, so
    // CodeAddedSince leaves such a thread out.
    if (query == nullptr || !thread.Valid() || query(thread.h, kWin32StartAddress, &start, sizeof start, nullptr) != 0)
        return 0;
    return start;
}

bool InSystemFolder(const std::string& mapping) {
    wchar_t windows[MAX_PATH] = {};
    GetSystemWindowsDirectoryW(windows, MAX_PATH);
    // Only the first space separates the range from the path, so a path that contains spaces stays
    // whole.
    std::string folder = Utf8(windows), path = mapping.substr(mapping.find(' ') + 1);
    // Windows paths ignore case, so both are lowered before comparing. The unsigned char parameter
    // keeps UTF-8 bytes above 127 from reaching tolower as negative values.
    for (std::string* t : {&folder, &path})
        std::transform(t->begin(), t->end(), t->begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // An empty folder would be a prefix of every path and hide every module, so it matches
    // nothing.
    return !folder.empty() && path.rfind(folder, 0) == 0;
}

}  // namespace

// Modules of the system the host or the system itself loads as it goes
// (codecs, COM servers) are not the module's; one elsewhere (a copy of the
// module), and a thread that started in one, are.
std::string CodeAddedSince(const CodeInProcess& before) {
    // An empty result means nothing was added. A failed listing is returned as text too, so it
    // cannot pass for "nothing added".
    if (!before.error.empty()) return before.error;
    const CodeInProcess now = CodeNow();
    if (!now.error.empty()) return now.error;
    std::vector<std::string> added;
    // Whole strings are compared, so a module loaded again at another base counts as new.
    std::set_difference(now.mappings.begin(), now.mappings.end(), before.mappings.begin(), before.mappings.end(),
                        std::back_inserter(added));
    // This also narrows the thread report below, which looks only at modules left in added: a new
    // thread that started in a system module is not mentioned.
    added.erase(std::remove_if(added.begin(), added.end(), InSystemFolder), added.end());
    std::string text;
    for (const std::string& m : added) text += (text.empty() ? "" : "; ") + std::string("module ") + m;
    for (long id : now.threads) {
        if (std::binary_search(before.threads.begin(), before.threads.end(), id)) continue;
        const uintptr_t start = ThreadStart(static_cast<DWORD>(id));
        for (const std::string& m : added) {
            unsigned long long begin = 0, end = 0;
            // For "10000000-10005000 D:\m.dll", a start of 0x10001200 is inside and 0x10005000 is
            // not.
            if (std::sscanf(m.c_str(), "%llx-%llx", &begin, &end) != 2 || start < begin || start >= end) continue;
            char at[32];
            std::snprintf(at, sizeof at, "0x%llx", static_cast<unsigned long long>(start));
            text += (text.empty() ? "" : "; ") + ("thread " + std::to_string(id) + " started at " + at + " in " + m);
        }
    }
    return text;
}

// The busy blocks of every heap of the process, walked: the process's
// counters (PrivateUsage) stay 0 under Wine. A heap that cannot be locked is
// not walked, since another thread may change it meanwhile.
std::optional<std::size_t> HeapInUse() {
    std::vector<HANDLE> heaps(16);
    for (;;) {
        // Returns the number of heaps even when the array is too small. With 20 heaps and room for
        // 16, n is 20 and the call is repeated with 20 entries; with 5 the array shrinks to 5 and
        // the loop ends.
        const DWORD n = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
        if (n == 0) return std::nullopt;
        const bool all = n <= heaps.size();
        heaps.resize(n);
        if (all) break;
    }
    std::size_t busy = 0;
    for (HANDLE heap : heaps) {
        if (!HeapLock(heap)) continue;
        // A zeroed entry tells HeapWalk to begin at the first block. Nothing in the walk
        // allocates, since that could change the heap being walked.
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heap, &entry))
            if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) busy += entry.cbData;
        HeapUnlock(heap);
    }
    // The heaps vector itself occupies a heap block, so a total of 0 can only mean that the walk
    // saw nothing, and it is reported as unknown.
    if (busy == 0) return std::nullopt;
    return busy;
}

std::filesystem::path ExecutablePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        // When the buffer is too small the path is cut and n equals the buffer's size, so only n
        // below the size proves it complete. The buffer doubles from 260 to 520, 1040 and so on; a
        // failed call gives an empty path.
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace khost::platform
