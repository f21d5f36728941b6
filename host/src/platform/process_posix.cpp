// The process on Linux: its threads and heap, and child processes started
// with posix_spawn and served by poll.
#include "platform.h"
#include "run_children.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>

extern char** environ;

namespace khost::platform {

std::size_t ThreadCount() {
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return 0;
    std::size_t n = 0;
    while (const dirent* e = readdir(dir))
        if (e->d_name[0] != '.') ++n;
    closedir(dir);
    return n;
}

}  // namespace khost::platform

// Under the sanitizers the allocator keeps its own count (freed blocks wait
// in a quarantine, so the C library's figures say nothing).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace khost::platform {

std::optional<std::size_t> HeapInUse() {
    std::size_t bytes = 0;
    if (__sanitizer_get_current_allocated_bytes != nullptr) {
        bytes = __sanitizer_get_current_allocated_bytes();
    } else {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
        const struct mallinfo2 m = mallinfo2();
        bytes = m.uordblks + m.hblkhd;
#endif
    }
    if (bytes == 0) return std::nullopt;
    return bytes;
}

}  // namespace khost::platform

namespace khost::platform {

namespace {

// The descriptor a child's channel has in the child.
constexpr int kChannelFd = 3;

// RunChildren's part on POSIX systems: posix_spawn, pipes served by poll.
struct PosixChildren {
    // One running child: its process and the read ends of its pipes.
    struct Running {
        pid_t pid = 0;
        int fds[3] = {-1, -1, -1};  // standard output, standard error, the channel
        int status = 0;
    };

    // Starts one child with its output and errors going to new pipes.
    static bool Start(const ChildCommand& c, Running& run) {
        // Close-on-exec, so a child started next does not hold these pipes open.
        int out_fds[2];
        int err_fds[2];
        if (pipe2(out_fds, O_CLOEXEC) != 0) return false;
        if (pipe2(err_fds, O_CLOEXEC) != 0) {
            close(out_fds[0]);
            close(out_fds[1]);
            return false;
        }
        // The channel, when asked for: the child's descriptor kChannelFd,
        // named to it by the environment only.
        int channel_fds[2] = {-1, -1};
        if (c.channel_variable != nullptr && pipe2(channel_fds, O_CLOEXEC) != 0) {
            for (int fd : {out_fds[0], out_fds[1], err_fds[0], err_fds[1]}) close(fd);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out_fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err_fds[1], 2);
        if (channel_fds[1] >= 0) posix_spawn_file_actions_adddup2(&actions, channel_fds[1], kChannelFd);
        std::vector<std::string> argv_text = {c.program.string()};
        argv_text.insert(argv_text.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_text;
        if (c.channel_variable != nullptr) {
            const std::string name = std::string(c.channel_variable) + "=";
            for (char** e = environ; *e != nullptr; ++e)
                if (std::strncmp(*e, name.c_str(), name.size()) != 0) env_text.emplace_back(*e);
            env_text.push_back(name + std::to_string(kChannelFd));
        }
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        const int rc = posix_spawnp(&run.pid, c.program.c_str(), &actions, nullptr, argv.data(),
                                    c.channel_variable != nullptr ? envp.data() : environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out_fds[1]);
        close(err_fds[1]);
        if (channel_fds[1] >= 0) close(channel_fds[1]);
        if (rc != 0) {
            for (int fd : {out_fds[0], err_fds[0], channel_fds[0]})
                if (fd >= 0) close(fd);
            return false;
        }
        run.fds[0] = out_fds[0];
        run.fds[1] = err_fds[0];
        run.fds[2] = channel_fds[0];
        return true;
    }

    // Reads what is ready on any open pipe, waiting at most wait_ms.
    static void Drain(std::vector<Running>& runs, std::vector<ChildResult>& results, int wait_ms) {
        std::vector<pollfd> fds;
        std::vector<std::pair<std::size_t, int>> owners;
        for (std::size_t i = 0; i < runs.size(); ++i)
            for (int k = 0; k < 3; ++k)
                if (runs[i].fds[k] >= 0) {
                    fds.push_back({runs[i].fds[k], POLLIN, 0});
                    owners.emplace_back(i, k);
                }
        if (fds.empty()) {
            usleep(static_cast<useconds_t>(wait_ms) * 1000);
            return;
        }
        if (poll(fds.data(), fds.size(), wait_ms) <= 0) return;
        for (std::size_t j = 0; j < fds.size(); ++j) {
            if (fds[j].revents == 0) continue;
            const auto [i, k] = owners[j];
            char buffer[4096];
            const ssize_t n = read(fds[j].fd, buffer, sizeof buffer);
            if (n > 0) {
                (k == 0 ? results[i].output : k == 1 ? results[i].errors : results[i].channel)
                    .append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[j].fd);
                runs[i].fds[k] = -1;
            }
        }
    }

    static bool Ended(Running& r) { return waitpid(r.pid, &r.status, WNOHANG) == r.pid; }

    static void Kill(Running& r) {
        kill(r.pid, SIGKILL);
        waitpid(r.pid, &r.status, 0);
    }

    static void Collect(std::vector<Running>& runs, std::vector<ChildResult>& results) {
        // Whatever is still in the pipes (a grandchild holding them open is not
        // waited for beyond a moment).
        for (int i = 0; i < 50; ++i) {
            const bool open = std::any_of(runs.begin(), runs.end(), [](const Running& r) {
                return r.fds[0] >= 0 || r.fds[1] >= 0 || r.fds[2] >= 0;
            });
            if (!open) break;
            Drain(runs, results, 20);
        }
        for (std::size_t i = 0; i < runs.size(); ++i) {
            for (int fd : runs[i].fds)
                if (fd >= 0) close(fd);
            ChildResult& r = results[i];
            if (!r.started || r.timed_out) continue;
            const int status = runs[i].status;
            if (WIFSIGNALED(status)) {
                r.crashed = true;
                r.crash = std::string("signal ") + std::to_string(WTERMSIG(status)) + " (" +
                          strsignal(WTERMSIG(status)) + ")";
            } else if (WIFEXITED(status)) {
                r.exit_code = WEXITSTATUS(status);
            }
        }
    }
};

}  // namespace

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

std::vector<ChildResult> RunChildren(const std::vector<ChildCommand>& commands, int timeout_ms,
                                     const std::function<void()>& tick) {
    return RunChildrenWith<PosixChildren>(commands, timeout_ms, tick);
}

// --- Crashes, ending, the channel --------------------------------------------

namespace {

CrashReporter g_reporter = nullptr;
pthread_t g_main_thread;
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
struct sigaction g_previous[std::size(kFatalSignals)];
int g_channel = -1;

const char* SignalText(int signal) {
    switch (signal) {
        case SIGSEGV: return "SIGSEGV, a bad memory access";
        case SIGBUS: return "SIGBUS, a bad memory access";
        case SIGILL: return "SIGILL, an illegal instruction";
        case SIGFPE: return "SIGFPE, a bad arithmetic operation";
    }
    return "a fatal signal";
}

void WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void OnCrash(int signal, siginfo_t* info, void*) {
    const Crash crash{SignalText(signal), reinterpret_cast<uintptr_t>(info->si_addr),
                      pthread_equal(pthread_self(), g_main_thread) != 0};
    char report[2048] = {};
    const int status = g_reporter != nullptr ? g_reporter(crash, report, sizeof report - 1) : 0;
    if (status != 0) {
        WriteAll(STDERR_FILENO, report, strnlen(report, sizeof report));
        _exit(status);
    }
    // Not ours to report: the handler before takes it when the fault comes
    // again, as it does on return.
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i)
        if (kFatalSignals[i] == signal) sigaction(signal, &g_previous[i], nullptr);
}

}  // namespace

void InstallCrashReporter(CrashReporter reporter) {
    g_reporter = reporter;
    g_main_thread = pthread_self();
    // A stack of its own for the main thread's handler, so a stack overflow
    // is reported too (unless a sanitizer gave it one already).
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
        static char stack[64 * 1024];
        stack_t alternate{};
        alternate.ss_sp = stack;
        alternate.ss_size = sizeof stack;
        sigaltstack(&alternate, nullptr);
    }
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
        struct sigaction action {};
        action.sa_sigaction = OnCrash;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(kFatalSignals[i], &action, &g_previous[i]);
    }
}

void ExitNow(int status) { _exit(status); }

bool TakeChannel(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr) return false;
    char* end = nullptr;
    const long fd = std::strtol(value, &end, 10);
    unsetenv(variable);
    if (end == value || *end != '\0' || fd < 0 || fd > 1 << 20 || fcntl(static_cast<int>(fd), F_GETFD) < 0)
        return false;
    fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);  // not for the children this child starts
    g_channel = static_cast<int>(fd);
    return true;
}

bool WriteChannel(const char* data, std::size_t size) {
    if (g_channel < 0) return false;
    WriteAll(g_channel, data, size);
    return true;
}

}  // namespace khost::platform
