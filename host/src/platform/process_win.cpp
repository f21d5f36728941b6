// Child processes on Windows: CreateProcessW with pipes read as they fill,
// and whether standard output is a console.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include "platform.h"
#include "run_children.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace khost::platform {

namespace {
// Quotes one argument the way CommandLineToArgvW reads it back.
std::wstring Quote(const std::wstring& arg) {
    // Backslashes alone need no quotes: C:\tools\x.exe passes unchanged. An empty argument does
    // need them, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
        } else if (c == L'"') {
            // Backslashes are literal unless they run up to a quote, so only such a run is
            // doubled, plus one more to escape the quote itself: a\"b becomes "a\\\"b".
            out.append(backslashes * 2 + 1, L'\\');
            out += c;
            backslashes = 0;
        } else {
            out.append(backslashes, L'\\');
            out += c;
            backslashes = 0;
        }
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}
}  // namespace

namespace {

// Sends the bytes in pieces of at most 1 MiB, which keeps a large size within WriteFile's DWORD
// count, and carries on after a partial write. The first failed or empty write ends it, and the
// caller isn't told.
void WriteAll(HANDLE h, const char* data, std::size_t size) {
    while (size > 0) {
        DWORD n = 0;
        if (!WriteFile(h, data, static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20)), &n, nullptr) || n == 0)
            return;
        data += n;
        size -= n;
    }
}

// RunChildren's part on Windows: CreateProcessW, pipes read as they fill; a
// child with a channel runs in a job object of its own, which ends its whole
// tree with it.
struct WindowsChildren {
    // One running child: its process and the read ends of its pipes.
    struct Running {
        PROCESS_INFORMATION pi{};
        HANDLE pipes[3] = {nullptr, nullptr, nullptr};  // standard output, standard error, the channel
        HANDLE reply = nullptr;                         // the write end of its reply channel
        HANDLE job = nullptr;                           // its tree, when it has a channel
    };

    // A job that ends every process in it when its last handle closes.
    static HANDLE TreeJob() {
        // The null attributes make the handle non-inheritable, so no child holds a copy that would
        // keep the job open after the host's handle closes.
        HANDLE job = CreateJobObjectW(nullptr, nullptr);
        if (job == nullptr) return nullptr;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        // With this limit the tree also ends if the host itself dies, since the system then closes
        // the host's handle.
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            CloseHandle(job);
            return nullptr;
        }
        return job;
    }

    // Fills run only as far as the child got: on success it holds the host's ends of the pipes, on
    // failure every handle opened here is closed again. Collect skips a child that did not start,
    // so nothing else would close them.
    static bool Start(const ChildCommand& c, Running& run) {
        // Pipes are created inheritable at both ends; the host's own ends then lose the flag one
        // by one. A child that inherited the write end of its reply pipe, for instance, would
        // never see that pipe close.
        SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
        HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
        if (!CreatePipe(&out_read, &out_write, &sa, 0)) return false;
        if (!CreatePipe(&err_read, &err_write, &sa, 0)) {
            CloseHandle(out_read);
            CloseHandle(out_write);
            return false;
        }
        SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
        // The channels, when asked for: inherited handles whose values the
        // child finds in its environment only, the one it writes and the
        // one it reads.
        HANDLE channel_read = nullptr, channel_write = nullptr, reply_read = nullptr, reply_write = nullptr;
        if (c.channel_variable != nullptr) {
            if (!CreatePipe(&channel_read, &channel_write, &sa, 0)) {
                for (HANDLE h : {out_read, out_write, err_read, err_write}) CloseHandle(h);
                return false;
            }
            if (!CreatePipe(&reply_read, &reply_write, &sa, 0)) {
                for (HANDLE h : {out_read, out_write, err_read, err_write, channel_read, channel_write}) CloseHandle(h);
                return false;
            }
            SetHandleInformation(channel_read, HANDLE_FLAG_INHERIT, 0);
            SetHandleInformation(reply_write, HANDLE_FLAG_INHERIT, 0);
            run.job = TreeJob();
        }
        const std::wstring variable = c.channel_variable ? PathFromUtf8(c.channel_variable).wstring() : L"";
        // CreateProcessW gets no environment block below, so the child copies the host's; the
        // variable is therefore set in the host just before the start and removed right after.
        // Inherited handles keep their numeric values, so handles 412 and 420 travel as "412 420",
        // the form TakeChannel parses.
        if (channel_write != nullptr)
            SetEnvironmentVariableW(variable.c_str(),
                                    (std::to_wstring(reinterpret_cast<uintptr_t>(channel_write)) + L" " +
                                     std::to_wstring(reinterpret_cast<uintptr_t>(reply_read)))
                                        .c_str());
        // Reading standard input gives the child end of file at once, rather than a share of the
        // host's input.
        HANDLE nul =
            CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
        // The program goes first because the child reads its arguments from this one string. It
        // must be a writable buffer, as CreateProcessW may modify it.
        std::wstring command = Quote(c.program.wstring());
        for (const auto& a : c.args) command += L" " + Quote(PathFromUtf8(a).wstring());
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = out_write;
        si.hStdError = err_write;
        si.hStdInput = nul;
        // Into its job before it runs a single instruction, so nothing it
        // starts is outside it.
        const DWORD flags = run.job != nullptr ? CREATE_SUSPENDED : 0;
        BOOL ok = CreateProcessW(c.program.c_str(), command.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                 &si, &run.pi);
        if (ok && run.job != nullptr) {
            // A child that can't join the job still runs; with run.job cleared, Collect has no
            // tree to end for it.
            if (!AssignProcessToJobObject(run.job, run.pi.hProcess)) {
                CloseHandle(run.job);
                run.job = nullptr;
            }
            // Needed whether or not the assignment worked: a child left suspended would never exit
            // by itself.
            ResumeThread(run.pi.hThread);
        }
        if (channel_write != nullptr) {
            SetEnvironmentVariableW(variable.c_str(), nullptr);
            CloseHandle(channel_write);
            CloseHandle(reply_read);
        }
        // The host must drop its copies of the child's ends. The next child started would inherit
        // them, and the pipes would not count as closed when this child exits.
        CloseHandle(out_write);
        CloseHandle(err_write);
        if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
        if (!ok) {
            for (HANDLE h : {out_read, err_read, channel_read, reply_write, run.job})
                if (h != nullptr) CloseHandle(h);
            run.job = nullptr;
            return false;
        }
        // Without a channel, pipes[2] and reply stay null, which DrainOne, Reply and Collect take
        // as absent.
        run.pipes[0] = out_read;
        run.pipes[1] = err_read;
        run.pipes[2] = channel_read;
        run.reply = reply_write;
        return true;
    }

    static void Reply(Running& run, const std::string& bytes) {
        if (run.reply != nullptr) WriteAll(run.reply, bytes.data(), bytes.size());
    }

    // What one child's pipes hold now.
    static void DrainOne(Running& run, ChildResult& result) {
        // Peeking first means ReadFile is called only when bytes are waiting, so one quiet child
        // can't block the loop that serves them all. A failed peek, as on a closed and emptied
        // pipe, just moves on to the next pipe.
        for (int i = 0; i < 3; ++i) {
            if (run.pipes[i] == nullptr) continue;
            DWORD available = 0;
            while (PeekNamedPipe(run.pipes[i], nullptr, 0, nullptr, &available, nullptr) && available > 0) {
                char buffer[4096];
                DWORD n = 0;
                if (!::ReadFile(run.pipes[i], buffer, sizeof buffer, &n, nullptr) || n == 0) break;
                (i == 0 ? result.output : i == 1 ? result.errors : result.channel).append(buffer, n);
            }
        }
    }

    // Reads what every child's pipes hold, then waits wait_ms.
    static void Drain(std::vector<Running>& runs, std::vector<ChildResult>& results, int wait_ms) {
        for (std::size_t i = 0; i < runs.size(); ++i)
            if (results[i].started) DrainOne(runs[i], results[i]);
        // The pause is the full wait_ms even if output arrived, so it sets the pace of
        // RunChildrenWith's loop, which passes 20.
        Sleep(static_cast<DWORD>(wait_ms));
    }

    // A zero timeout makes this a poll, not a wait.
    static bool Ended(Running& r) { return WaitForSingleObject(r.pi.hProcess, 0) == WAIT_OBJECT_0; }

    // TerminateProcess only starts the ending, hence the wait. It reaches this one process;
    // whatever the child started is left to EndTree.
    static void Kill(Running& r) {
        TerminateProcess(r.pi.hProcess, 1);
        WaitForSingleObject(r.pi.hProcess, INFINITE);
    }

    // Ends what the child's tree still runs, and says what it was.
    static std::vector<std::string> EndTree(HANDLE job) {
        // The list structure has room for one id, and the array behind it extends that to 256. The
        // ids are read before the job is terminated, while the strays are still in it.
        std::vector<std::string> strays;
        struct {
            JOBOBJECT_BASIC_PROCESS_ID_LIST list;
            ULONG_PTR more[255];
        } ids{};
        ids.list.NumberOfAssignedProcesses = 256;
        if (QueryInformationJobObject(job, JobObjectBasicProcessIdList, &ids, sizeof ids, nullptr))
            for (DWORD k = 0; k < ids.list.NumberOfProcessIdsInList; ++k)
                strays.push_back("process " + std::to_string(static_cast<unsigned long long>(ids.list.ProcessIdList[k])));
        TerminateJobObject(job, 1);
        CloseHandle(job);
        return strays;
    }

    // Runs once, after each started child has exited or been killed. Trees end first, so the final
    // DrainOne also picks up what strays wrote and no writer is left behind it.
    static void Collect(std::vector<Running>& runs, std::vector<ChildResult>& results) {
        for (std::size_t i = 0; i < runs.size(); ++i) {
            Running& run = runs[i];
            ChildResult& r = results[i];
            if (!r.started) continue;
            if (run.job != nullptr) r.strays = EndTree(run.job);
            if (run.reply != nullptr) CloseHandle(run.reply);
            DrainOne(run, r);
            DWORD code = 0;
            GetExitCodeProcess(run.pi.hProcess, &code);
            CloseHandle(run.pi.hProcess);
            CloseHandle(run.pi.hThread);
            for (HANDLE h : run.pipes)
                if (h != nullptr) CloseHandle(h);
            // A killed child's code would only be the 1 that Kill passed, so it is not reported as
            // an exit status.
            if (r.timed_out) continue;
            // An unhandled exception becomes the exit code, and error codes of this kind start at
            // 0xC0000000: an access violation gives "exception 0xC0000005", while a plain 3 lands
            // in exit_code.
            if (code >= 0xC0000000u) {
                r.crashed = true;
                char text[32];
                std::snprintf(text, sizeof text, "exception 0x%08lX", static_cast<unsigned long>(code));
                r.crash = text;
            } else {
                r.exit_code = static_cast<int>(code);
            }
        }
    }
};

}  // namespace

std::string TreeNotice() { return {}; }  // a job object holds each

bool StdoutIsTerminal() {
    DWORD mode = 0;
    // The call succeeds only on a console handle, so output sent to a file, a pipe or NUL answers
    // false.
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

void BufferStandardOutput() {
    // A file or a pipe the runtime buffers already; a character device it
    // leaves unbuffered, one write per byte.
    constexpr std::size_t kBuffer = 64 * 1024;
    // Has to run before anything is written to stdout, as setvbuf requires. Afterwards text
    // appears when the buffer fills or is flushed.
    if (GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR) setvbuf(stdout, nullptr, _IOFBF, kBuffer);
}

std::vector<ChildResult> RunChildren(const std::vector<ChildCommand>& commands, int timeout_ms,
                                     const std::function<void()>& tick) {
    return RunChildrenWith<WindowsChildren>(commands, timeout_ms, tick);
}

// --- Crashes, ending, the channel --------------------------------------------

namespace {

// Null until InstallCrashReporter runs; OnCrash then passes every exception on.
CrashReporter g_reporter = nullptr;
DWORD g_main_thread = 0;
// Both ends are set together by TakeChannel and stay null in a process that was given no channel.
HANDLE g_channel = nullptr;
HANDLE g_reply = nullptr;

const char* ExceptionText(DWORD code) {
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION: return "access violation";
        case EXCEPTION_IN_PAGE_ERROR: return "in-page error, a bad memory access";
        case EXCEPTION_ILLEGAL_INSTRUCTION: return "illegal instruction";
        case EXCEPTION_PRIV_INSTRUCTION: return "privileged instruction";
        case EXCEPTION_INT_DIVIDE_BY_ZERO: return "integer division by zero";
        case EXCEPTION_STACK_OVERFLOW: return "stack overflow";
    }
    // Null marks an exception that OnCrash leaves to the system's usual handling.
    return nullptr;
}

// Runs on the thread that failed. The reporter writes the text and picks the exit status; a status
// of 0 declines, and the system goes on as if there were no filter.
LONG WINAPI OnCrash(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD& e = *info->ExceptionRecord;
    const char* what = ExceptionText(e.ExceptionCode);
    if (what == nullptr || g_reporter == nullptr) return EXCEPTION_CONTINUE_SEARCH;
    // A bad access names the address it touched; anything else, where it was.
    const uintptr_t address = (e.ExceptionCode == EXCEPTION_ACCESS_VIOLATION || e.ExceptionCode == EXCEPTION_IN_PAGE_ERROR) &&
                                      e.NumberParameters >= 2
                                  ? static_cast<uintptr_t>(e.ExceptionInformation[1])
                                  : reinterpret_cast<uintptr_t>(e.ExceptionAddress);
    const Crash crash{what, address, GetCurrentThreadId() == g_main_thread};
    // Zeroed and offered one byte short, so the text stays terminated even if the reporter fills
    // it. Being on the stack, it needs nothing from a heap the crash may have damaged.
    char report[2048] = {};
    const int status = g_reporter(crash, report, sizeof report - 1);
    if (status == 0) return EXCEPTION_CONTINUE_SEARCH;
    WriteAll(GetStdHandle(STD_ERROR_HANDLE), report, strnlen(report, sizeof report));
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

// Call it from the main thread: the calling thread's id is what OnCrash later compares against.
// The globals are set before the filter that reads them.
void InstallCrashReporter(CrashReporter reporter) {
    g_reporter = reporter;
    g_main_thread = GetCurrentThreadId();
    SetUnhandledExceptionFilter(OnCrash);
}

// Text still buffered in stdout is lost here, so flush first if it matters.
void ExitNow(int status) {
    // Not ExitProcess: that runs every library's unload code.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    for (;;) Sleep(INFINITE);
}

namespace {
// Windows calls the handler on a thread of its own, so this flag is all it shares with the code
// that polls Interrupted.
volatile LONG g_interrupted = 0;
BOOL WINAPI OnConsoleEvent(DWORD event) {
    // 2 stands for Ctrl+C or Ctrl+Break and 1 for other events such as closing the console, like
    // SIGINT and SIGHUP; 0 means nothing has come.
    InterlockedExchange(&g_interrupted, event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? 2 : 1);
    // TRUE stops the default handler, so Ctrl+C no longer ends the process: the program has to
    // poll Interrupted and leave by itself.
    return TRUE;
}
}  // namespace

void CatchInterrupts() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

int Interrupted() { return static_cast<int>(g_interrupted); }

// Follows the shell convention: 2 exits with 130, 1 with 129. Unlike ExitNow, this lets libraries
// run their unload code.
void EndInterrupted(int signal) { ExitProcess(static_cast<UINT>(128 + signal)); }

// Succeeds at most once per process. The variable is removed even when the call then refuses its
// value, and the globals change only after both handles pass.
bool TakeChannel(const char* variable) {
    const std::wstring name = PathFromUtf8(variable).wstring();
    wchar_t value[64] = {};
    const DWORD n = GetEnvironmentVariableW(name.c_str(), value, 64);
    // Gone from the environment block at once: nothing loaded later finds it.
    SetEnvironmentVariableW(name.c_str(), nullptr);
    // n is the length when the value fits, but the size needed when it doesn't, so 64 or more
    // means the buffer holds no usable text.
    if (g_channel != nullptr || n == 0 || n >= 64) return false;
    wchar_t* end = nullptr;
    // Accepts exactly two decimal numbers with one space between. An end pointer that has not
    // moved means there were no digits.
    const unsigned long long write_end = std::wcstoull(value, &end, 10);
    if (end == value || *end != L' ') return false;
    wchar_t* second = end + 1;
    const unsigned long long read_end = std::wcstoull(second, &end, 10);
    if (end == second || *end != L'\0') return false;
    HANDLE handles[2] = {reinterpret_cast<HANDLE>(static_cast<uintptr_t>(write_end)),
                         reinterpret_cast<HANDLE>(static_cast<uintptr_t>(read_end))};
    for (HANDLE h : handles) {
        DWORD flags = 0;
        // Fails for a number that is not an open handle in this process, such as one left in a
        // variable by some other start.
        if (!GetHandleInformation(h, &flags)) return false;
    }
    for (HANDLE h : handles) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);  // not for this child's children
    g_channel = handles[0];
    g_reply = handles[1];
    return true;
}

bool WriteChannel(const char* data, std::size_t size) {
    if (g_channel == nullptr) return false;
    // The true that follows means a channel exists, not that the bytes arrived, since WriteAll
    // reports no failure.
    WriteAll(g_channel, data, size);
    return true;
}

// True only once all size bytes are in data. On false, bytes already read are gone from the pipe,
// so the call can't simply be repeated from the start.
bool ReadFromParent(char* data, std::size_t size, int timeout_ms) {
    if (g_reply == nullptr) return false;
    // One deadline covers the whole read and is checked only while the pipe is empty, so a timeout
    // of 0 still takes bytes already waiting.
    const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(timeout_ms);
    while (size > 0) {
        DWORD available = 0;
        if (!PeekNamedPipe(g_reply, nullptr, 0, nullptr, &available, nullptr)) return false;
        if (available == 0) {
            if (GetTickCount64() >= until) return false;
            Sleep(5);
            continue;
        }
        DWORD n = 0;
        // Asking for no more than is available keeps ReadFile from blocking past the deadline:
        // with 100 wanted and 60 waiting it takes 60, then polls for the other 40.
        if (!::ReadFile(g_reply, data, static_cast<DWORD>(std::min<std::size_t>(size, available)), &n, nullptr) ||
            n == 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

}  // namespace khost::platform
