// The host's platform concerns, one small interface each. One implementation
// per platform lives beside this header; nothing else in the host branches
// on the platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace khost::platform {

// Paths cross the contract as UTF-8 text; these convert without going
// through the system's narrow code page (which would mangle non-ASCII
// names on Windows). Neither throws: where the system's names are UTF-16
// (Windows), text that does not convert has each bad sequence replaced by
// U+FFFD; elsewhere a path's bytes are kept as they are.
std::string Utf8(const std::filesystem::path& path);
std::filesystem::path PathFromUtf8(const std::string& text);

// A loaded shared library.
class Library {
public:
    virtual ~Library() = default;
    // The address of an exported symbol, or null.
    virtual void* Symbol(const char* name) const = 0;
    // The addresses its image takes, [begin, end), for telling a crash in
    // its code; {0, 0} when the loader does not say.
    virtual std::pair<uintptr_t, uintptr_t> Image() const { return {0, 0}; }
};

// Loads a library; null with a message in error when it cannot be loaded.
std::unique_ptr<Library> OpenLibrary(const std::filesystem::path& path, std::string& error);
// True when the system still holds the library of that path after every
// owner let it go: it keeps itself loaded (pinned, or a unique symbol).
bool LibraryStillLoaded(const std::filesystem::path& path);

// A decoded image, 8-bit RGBA rows top to bottom.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
};

// Decodes an image from the bytes of its file (read as every file is, see
// ReadRegularFile); false with a message when they do not decode.
bool DecodeImage(const std::string& bytes, Image& image, std::string& error);

// Opens a file with the system's default application, never through a
// shell. False when no launcher could be started.
bool OpenWithDefaultApplication(const std::filesystem::path& path, std::string& error);

// The running program's own file.
std::filesystem::path ExecutablePath();
#ifndef _WIN32
// Sets a variable of this process's environment, which the children it
// starts inherit.
void SetEnvironment(const char* name, const std::string& value);
#endif
// Whether standard output is a terminal (a console), not a file or a pipe.
bool StdoutIsTerminal();
// Gives standard output a full buffer where the C runtime would write it a
// character at a time (Windows' runtime does so to a character device: NUL,
// a console), so that what is written between two flushes reaches it in
// one write, as it reaches a file. Called before anything is written there.
void BufferStandardOutput();

// The command line as UTF-8 words, the program's name first. On Windows it
// is read as UTF-16 from the system, so names outside the ANSI code page
// survive; elsewhere it is argv as given.
std::vector<std::string> Arguments(int argc, char** argv);

// --- Files -----------------------------------------------------------------

// What reading a file found.
enum class FileStatus {
    kOk,
    kMissing,     // nothing by that name
    kFolder,      // a folder, not a file
    kSpecial,     // a FIFO, device or socket: never read, never waited on
    kTooLarge,    // more than the caller's limit
    kUnreadable,  // there, but the system refuses to read it (detail says why)
};

// Reads a regular file whole when it holds at most limit bytes. Opening
// never blocks (a FIFO is refused, not waited on) and nothing but a regular
// file is read. detail: the system's reason when the file is unreadable.
FileStatus ReadRegularFile(const std::filesystem::path& path, std::size_t limit, std::string& text,
                           std::string& detail);
// The same look without reading: kOk for a regular file that opens.
FileStatus CheckRegularFile(const std::filesystem::path& path, std::string& detail);

// Writes text into a new file (it must not exist yet) and flushes it to the
// disk before answering.
bool WriteNewFileDurably(const std::filesystem::path& path, const std::string& text, std::string& error);
// Whether this process may write path (a link: the file it names) without
// making or opening anything: the file, or where it is missing its folder.
// False with why.
bool MayWrite(const std::filesystem::path& path, std::string& why);
// Renames from over to in one step, and flushes the folder entry to disk.
bool ReplaceFileDurably(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error);

// An exclusive lock on a file, held by one process (and one holder in it)
// at a time; released when the object goes.
class FileLock {
public:
    virtual ~FileLock() = default;
};
// Why a lock was not had.
enum class LockFailure {
    kNone,
    kBusy,         // another holder kept it for the whole wait
    kNoLockFile,   // the file is not there and cannot be made (a read-only folder)
    kCannotOpen,   // anything else the system refused (error says what)
};
// Waits at most wait_ms for the lock on file, made when missing. Null when
// it was not had, with why and a message naming the file.
std::unique_ptr<FileLock> LockFile(const std::filesystem::path& file, int wait_ms, LockFailure& why,
                                   std::string& error);

// --- The process -------------------------------------------------------------

// Threads the process runs now (0 when the system does not say).
std::size_t ThreadCount();
// What can run code in this process now: its executable mappings and its
// threads (empty where the system does not say; error when it could not be
// read).
struct CodeInProcess {
    std::vector<std::string> mappings;  // "START-END PATH", sorted
    std::vector<std::string> writable;  // the same of the data (the threads' stacks among them)
    std::vector<long> threads;          // sorted
    std::string error;
};
CodeInProcess CodeNow();
// What can run code now that could not before (an executable mapping, a
// thread, each named: the file, or where the thread runs), as a sentence;
// "" when nothing was added.
std::string CodeAddedSince(const CodeInProcess& before);
// Bytes of heap the process has in use now: the allocator's own count where
// it keeps one (the sanitizers', glibc's), on Windows the busy blocks of its
// heaps. Nullopt when the system gives no figure (0 bytes in use is none).
std::optional<std::size_t> HeapInUse();

// --- Crashes and ending --------------------------------------------------------

// What a crash handler learns of a crash.
struct Crash {
    const char* what;      // "SIGSEGV, a bad memory access", "access violation", ...
    uintptr_t address;     // the address the fault concerns (0 when it has none)
    bool main_thread;      // on the thread that installed the reporter
    // What a loader knows of the memory the fault concerns ("it wrote to
    // __DATA_CONST, which is read-only after loading"), or null.
    const char* where = nullptr;
};
// Words for a fault at address, given the signal's context (a ucontext_t),
// from a loader that knows the memory there; null when it knows nothing of
// it. Runs in the crash handler: it must not allocate or take a lock.
using FaultNamer = const char* (*)(uintptr_t address, const void* context);
// The one namer a crash consults (POSIX builds; the arm64 host's Mach-O
// loader sets it).
void SetFaultNamer(FaultNamer namer);
// Told of a fatal crash (a bad memory access, an illegal instruction, a bad
// division): writes at most size bytes of text for standard error into
// report, and answers the exit status to end the process with at once, or 0
// to let the crash take its course. It runs wherever the crash happened: it
// must not allocate or take a lock.
using CrashReporter = int (*)(const Crash& crash, char* report, std::size_t size);
// Installs reporter for the whole process; the calling thread is its main
// thread. Crashes it answers 0 for go to whatever handled them before.
void InstallCrashReporter(CrashReporter reporter);
// Ends the process at once with status: no exit handlers, no destructors,
// no library's unload code.
[[noreturn]] void ExitNow(int status);

// Catches the signals that ask a program to stop (SIGINT, SIGTERM, SIGHUP;
// Ctrl-C and the console closing on Windows): from then on they only set
// what Interrupted answers, so the program can clean up and then end as
// they would have ended it (EndInterrupted).
void CatchInterrupts();
// The signal that asked to stop, or 0.
int Interrupted();
[[noreturn]] void EndInterrupted(int signal);

// --- Child processes -------------------------------------------------------------

// What a child process did.
struct ChildResult {
    bool started = false;
    bool timed_out = false;  // killed after the time limit
    bool crashed = false;    // ended by a signal or an exception
    int exit_code = 0;
    std::string crash;       // the signal or exception, for people
    std::string output;      // standard output
    std::string errors;      // standard error
    std::string channel;     // what the child wrote to its channel
    bool given_up = false;   // killed early: hopeless said so (timed_out too)
    // For a child with a channel: the processes its tree still had running
    // when it ended ("NAME (pid N)"), which were ended with it, and why they
    // could not be seen ("" when they could): then strays says nothing.
    std::vector<std::string> strays;
    std::string unseen;
};

// A program to start and its arguments.
struct ChildCommand {
    std::filesystem::path program;
    std::vector<std::string> args;
    // Two channels of its own beside its output, when set: one the child
    // writes (ChildResult::channel) and one only the parent writes (what
    // reply answers). On POSIX systems they are the child's descriptors 3
    // and 4, and nothing names them; on Windows this environment variable
    // names the two inherited handles, and the child removes it from its
    // environment block (TakeChannel). No command line names them. Such a
    // child starts in a new session without a terminal, and its whole
    // process tree ends with it: on Linux it runs in a PID namespace of its
    // own (or, where the system allows none, the parent adopts what the
    // child's processes leave behind as a subreaper and ends it), on
    // Windows the tree is a job object.
    const char* channel_variable = nullptr;
    // Asked as the child runs, with what its channel holds so far: true
    // kills it at once, as if its time were up.
    std::function<bool(const std::string& channel)> hopeless;
    // Asked as the child runs, with what its channel holds so far: bytes to
    // write to the child now on the channel only the parent writes ("" for
    // none).
    std::function<std::string(const std::string& channel)> reply;
};

// The child's ends of the two channels its parent opened, taken once
// (variable: see ChildCommand::channel_variable) and kept from the child's
// own children. False when the parent opened none.
bool TakeChannel(const char* variable);
// Writes to the channel taken, whole; safe in a crash reporter.
bool WriteChannel(const char* data, std::size_t size);
// Reads exactly size bytes the parent wrote, waiting at most timeout_ms in
// all; false when they did not all come.
bool ReadFromParent(char* data, std::size_t size, int timeout_ms);

// "" when each channel child's tree is held whole (a namespace, a job
// object); else a sentence that says how it is held instead, and why.
std::string TreeNotice();

// Runs every command at once (no shell; a bare name is looked up on PATH),
// collecting each one's standard output and standard error, and kills what
// still runs after timeout_ms. Their standard input is empty. No thread is
// started: one loop serves every child, and calls tick (when given) each
// time round, a few times a second.
std::vector<ChildResult> RunChildren(const std::vector<ChildCommand>& commands, int timeout_ms,
                                     const std::function<void()>& tick = {});
// The same for one command.
inline ChildResult RunChild(const std::filesystem::path& program, const std::vector<std::string>& args,
                            int timeout_ms) {
    ChildCommand command;
    command.program = program;
    command.args = args;
    return RunChildren({command}, timeout_ms).front();
}

}  // namespace khost::platform
