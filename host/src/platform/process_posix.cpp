// The process on Linux: its threads and heap, and child processes started
// with posix_spawn and served by poll.
#include "platform.h"
#include "run_children.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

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

std::size_t HeapInUse() {
    if (__sanitizer_get_current_allocated_bytes != nullptr) return __sanitizer_get_current_allocated_bytes();
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#else
    return 0;
#endif
}

}  // namespace khost::platform

namespace khost::platform {

namespace {

// RunChildren's part on POSIX systems: posix_spawn, pipes served by poll.
struct PosixChildren {
    // One running child: its process and the read ends of its pipes.
    struct Running {
        pid_t pid = 0;
        int fds[2] = {-1, -1};  // standard output, standard error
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
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out_fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err_fds[1], 2);
        std::vector<std::string> argv_text = {c.program.string()};
        argv_text.insert(argv_text.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawnp(&run.pid, c.program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out_fds[1]);
        close(err_fds[1]);
        if (rc != 0) {
            close(out_fds[0]);
            close(err_fds[0]);
            return false;
        }
        run.fds[0] = out_fds[0];
        run.fds[1] = err_fds[0];
        return true;
    }

    // Reads what is ready on any open pipe, waiting at most wait_ms.
    static void Drain(std::vector<Running>& runs, std::vector<ChildResult>& results, int wait_ms) {
        std::vector<pollfd> fds;
        std::vector<std::pair<std::size_t, int>> owners;
        for (std::size_t i = 0; i < runs.size(); ++i)
            for (int k = 0; k < 2; ++k)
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
                (k == 0 ? results[i].output : results[i].errors).append(buffer, static_cast<std::size_t>(n));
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
            const bool open = std::any_of(runs.begin(), runs.end(),
                                          [](const Running& r) { return r.fds[0] >= 0 || r.fds[1] >= 0; });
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

}  // namespace khost::platform
