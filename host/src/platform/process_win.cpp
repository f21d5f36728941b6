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

namespace khost::platform {

namespace {
// Quotes one argument the way CommandLineToArgvW reads it back.
std::wstring Quote(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
        } else if (c == L'"') {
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

// RunChildren's part on Windows: CreateProcessW, pipes read as they fill.
struct WindowsChildren {
    // One running child: its process and the read ends of its pipes.
    struct Running {
        PROCESS_INFORMATION pi{};
        HANDLE pipes[2] = {nullptr, nullptr};  // standard output, standard error
    };

    static bool Start(const ChildCommand& c, Running& run) {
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
        HANDLE nul =
            CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
        std::wstring command = Quote(c.program.wstring());
        for (const auto& a : c.args) command += L" " + Quote(PathFromUtf8(a).wstring());
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = out_write;
        si.hStdError = err_write;
        si.hStdInput = nul;
        const BOOL ok = CreateProcessW(c.program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                       &si, &run.pi);
        CloseHandle(out_write);
        CloseHandle(err_write);
        if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
        if (!ok) {
            CloseHandle(out_read);
            CloseHandle(err_read);
            return false;
        }
        run.pipes[0] = out_read;
        run.pipes[1] = err_read;
        return true;
    }

    // What one child's pipes hold now.
    static void DrainOne(Running& run, ChildResult& result) {
        for (int i = 0; i < 2; ++i) {
            DWORD available = 0;
            while (PeekNamedPipe(run.pipes[i], nullptr, 0, nullptr, &available, nullptr) && available > 0) {
                char buffer[4096];
                DWORD n = 0;
                if (!::ReadFile(run.pipes[i], buffer, sizeof buffer, &n, nullptr) || n == 0) break;
                (i == 0 ? result.output : result.errors).append(buffer, n);
            }
        }
    }

    // Reads what every child's pipes hold, then waits wait_ms.
    static void Drain(std::vector<Running>& runs, std::vector<ChildResult>& results, int wait_ms) {
        for (std::size_t i = 0; i < runs.size(); ++i)
            if (results[i].started) DrainOne(runs[i], results[i]);
        Sleep(static_cast<DWORD>(wait_ms));
    }

    static bool Ended(Running& r) { return WaitForSingleObject(r.pi.hProcess, 0) == WAIT_OBJECT_0; }

    static void Kill(Running& r) {
        TerminateProcess(r.pi.hProcess, 1);
        WaitForSingleObject(r.pi.hProcess, INFINITE);
    }

    static void Collect(std::vector<Running>& runs, std::vector<ChildResult>& results) {
        for (std::size_t i = 0; i < runs.size(); ++i) {
            Running& run = runs[i];
            ChildResult& r = results[i];
            if (!r.started) continue;
            DrainOne(run, r);
            DWORD code = 0;
            GetExitCodeProcess(run.pi.hProcess, &code);
            CloseHandle(run.pi.hProcess);
            CloseHandle(run.pi.hThread);
            CloseHandle(run.pipes[0]);
            CloseHandle(run.pipes[1]);
            if (r.timed_out) continue;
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

bool StdoutIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

std::vector<ChildResult> RunChildren(const std::vector<ChildCommand>& commands, int timeout_ms,
                                     const std::function<void()>& tick) {
    return RunChildrenWith<WindowsChildren>(commands, timeout_ms, tick);
}

}  // namespace khost::platform
