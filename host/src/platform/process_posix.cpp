// The process on Linux: its threads and heap, and child processes started
// with posix_spawn and served by poll, a check's with its whole tree ended.
#include "platform.h"
#include "process_tree.h"
#include "run_children.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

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

#ifdef __linux__
namespace {

bool ReadWhole(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return static_cast<bool>(in) || in.eof();
}

// The mapping of maps that holds address, "" for none.
std::string MappingOf(const std::vector<std::string>& maps, unsigned long address) {
    for (const std::string& m : maps) {
        unsigned long begin = 0, end = 0;
        if (std::sscanf(m.c_str(), "%lx-%lx", &begin, &end) == 2 && address >= begin && address < end) return m;
    }
    return {};
}

// The first word on a thread's stack, from sp up, that points into one of
// the mappings of code (a return address into it), read through
// /proc/self/mem so that no sanitizer takes the read for the thread's own.
std::string StackReturnsInto(unsigned long sp, const std::vector<std::string>& stacks,
                             const std::vector<std::string>& code) {
    const std::string stack = MappingOf(stacks, sp);
    unsigned long begin = 0, end = 0;
    if (stack.empty() || std::sscanf(stack.c_str(), "%lx-%lx", &begin, &end) != 2) return {};
    std::vector<unsigned long> words(std::min<unsigned long>(end - sp, 256 * 1024) / sizeof(unsigned long));
    const int mem = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (mem < 0) return {};
    const ssize_t got = pread(mem, words.data(), words.size() * sizeof(unsigned long), static_cast<off_t>(sp));
    close(mem);
    for (std::size_t i = 0; got > 0 && i < static_cast<std::size_t>(got) / sizeof(unsigned long); ++i)
        if (std::string in = MappingOf(code, words[i]); !in.empty()) return in;
    return {};
}

// Where a thread runs: the address it entered the system at, the mapping
// that holds it, and the first added mapping of code its stack returns into.
std::string WhereThreadRuns(long tid, const std::vector<std::string>& maps, const std::vector<std::string>& added,
                            const std::vector<std::string>& writable) {
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    std::string name, call;
    ReadWhole(task + "/comm", name);
    if (!name.empty() && name.back() == '\n') name.pop_back();
    std::string where = "thread " + std::to_string(tid) + " \"" + name + "\"";
    if (!ReadWhole(task + "/syscall", call) || call.empty()) return where;
    // "NUMBER ARGS... SP PC", or "running"
    std::istringstream fields(call);
    std::vector<std::string> words;
    for (std::string w; fields >> w;) words.push_back(w);
    if (words.size() < 3) return where + ", running";
    const unsigned long sp = std::strtoul(words[words.size() - 2].c_str(), nullptr, 16);
    const unsigned long pc = std::strtoul(words.back().c_str(), nullptr, 16);
    const std::string mapping = MappingOf(maps, pc);
    char at[32];
    std::snprintf(at, sizeof at, "0x%lx", pc);
    where += std::string(" at ") + at + (mapping.empty() ? std::string(" (in no mapping)") : " in " + mapping);
    if (const std::string from = StackReturnsInto(sp, writable, added); !from.empty())
        where += ", called from " + from;
    return where;
}

}  // namespace

CodeInProcess CodeNow() {
    CodeInProcess now;
    std::string maps;
    if (!ReadWhole("/proc/self/maps", maps) || maps.empty()) {
        now.error = std::string("the child could not read /proc/self/maps: ") + std::strerror(errno);
        return now;
    }
    std::istringstream lines(maps);
    for (std::string line; std::getline(lines, line);) {
        // "START-END PERMS OFFSET DEVICE INODE PATH"
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, path;
        fields >> range >> perms >> offset >> device >> inode;
        std::getline(fields >> std::ws, path);
        const std::string named = range + " " + (path.empty() ? "(anonymous)" : path);
        if (perms.size() >= 3 && perms[2] == 'x') now.mappings.push_back(named);
        if (perms.size() >= 3 && perms[0] == 'r' && perms[1] == 'w') now.writable.push_back(named);
    }
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) {
        now.error = std::string("the child could not read /proc/self/task: ") + std::strerror(errno);
        return now;
    }
    while (const dirent* e = readdir(dir))
        if (e->d_name[0] != '.') now.threads.push_back(std::atol(e->d_name));
    closedir(dir);
    std::sort(now.mappings.begin(), now.mappings.end());
    std::sort(now.threads.begin(), now.threads.end());
    return now;
}

std::string CodeAddedSince(const CodeInProcess& before) {
    if (!before.error.empty()) return before.error;
    const CodeInProcess now = CodeNow();
    if (!now.error.empty()) return now.error;
    std::vector<std::string> mappings;
    std::vector<long> threads;
    std::set_difference(now.mappings.begin(), now.mappings.end(), before.mappings.begin(), before.mappings.end(),
                        std::back_inserter(mappings));
    std::set_difference(now.threads.begin(), now.threads.end(), before.threads.begin(), before.threads.end(),
                        std::back_inserter(threads));
    std::string text;
    for (const std::string& m : mappings)
        text += (text.empty() ? "" : "; ") + std::string("executable mapping ") + m;
    for (long tid : threads)
        text += (text.empty() ? "" : "; ") + WhereThreadRuns(tid, now.mappings, mappings, now.writable);
    return text;
}
#else
CodeInProcess CodeNow() { return {}; }
std::string CodeAddedSince(const CodeInProcess&) { return {}; }
#endif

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

void WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// The same to a pipe whose reader may be gone: that is an error here, not
// a SIGPIPE that ends this process.
void WriteToPipe(int fd, const char* data, std::size_t size) {
    sigset_t pipe_signal, before;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
    WriteAll(fd, data, size);
    const timespec now{};
    while (sigtimedwait(&pipe_signal, nullptr, &now) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// The descriptors a child's two channels have in the child: the one it
// writes, and the one only its parent writes.
constexpr int kChannelFd = 3;
constexpr int kReplyFd = 4;


// A descriptor moved above the ones a child's file actions write, so that
// no dup2 there overwrites another's source.
int Above(int fd) {
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
    return moved;
}

// Starts a child with posix_spawn: its pipes as its descriptors 1 to 4, a
// new session for a check's child (setsid).
bool Spawn(const ChildCommand& c, char* const argv[], const tree::ChildEnds& ends, pid_t& pid) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ends.out, 1);
    posix_spawn_file_actions_adddup2(&actions, ends.err, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (ends.channel >= 0) {
        posix_spawn_file_actions_adddup2(&actions, ends.channel, kChannelFd);
        posix_spawn_file_actions_adddup2(&actions, ends.reply, kReplyFd);
#ifdef POSIX_SPAWN_SETSID
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
#endif
    }
    const int rc = posix_spawnp(&pid, c.program.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0;
}

// RunChildren's part on POSIX systems: posix_spawn, or on Linux for a
// check's child a PID namespace of its own (process_tree.h); pipes served by
// poll.
struct PosixChildren {
    // One running child: its process and the read ends of its pipes.
    struct Running {
        pid_t pid = 0;
        int fds[3] = {-1, -1, -1};  // standard output, standard error, the channel
        int reply = -1;             // the write end of its reply channel
        bool tree = false;          // its tree ends with it: what it leaves comes to this process
#ifdef __linux__
        bool held = false;          // its tree is held in a namespace of its own
        tree::Namespaced space;
#endif
        int status = 0;
    };

    // Starts one child with its output and errors going to new pipes.
    static bool Start(const ChildCommand& c, Running& run) {
        // Close-on-exec, so a child started next does not hold these pipes
        // open. The channels, when asked for: the child's descriptors
        // kChannelFd and kReplyFd.
        int out_fds[2] = {-1, -1};
        int err_fds[2] = {-1, -1};
        int channel_fds[2] = {-1, -1};
        int reply_fds[2] = {-1, -1};
        auto close_all = [&] {
            for (int* pair : {out_fds, err_fds, channel_fds, reply_fds})
                for (int k = 0; k < 2; ++k)
                    if (pair[k] >= 0) close(pair[k]);
        };
        const bool channel = c.channel_variable != nullptr;
        if (pipe2(out_fds, O_CLOEXEC) != 0 || pipe2(err_fds, O_CLOEXEC) != 0 ||
            (channel && (pipe2(channel_fds, O_CLOEXEC) != 0 || pipe2(reply_fds, O_CLOEXEC) != 0))) {
            close_all();
            return false;
        }
        if (channel) {
            channel_fds[1] = Above(channel_fds[1]);
            reply_fds[0] = Above(reply_fds[0]);
            if (channel_fds[1] < 0 || reply_fds[0] < 0) {
                close_all();
                return false;
            }
        }
        std::vector<std::string> argv_text = {c.program.string()};
        argv_text.insert(argv_text.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        const tree::ChildEnds ends{out_fds[1], err_fds[1], channel_fds[1], reply_fds[0]};
        const bool started = StartTree(c, argv.data(), ends, run);
        for (int* end : {&out_fds[1], &err_fds[1], &channel_fds[1], &reply_fds[0]}) {
            if (*end >= 0) close(*end);
            *end = -1;
        }
        if (!started) {
            close_all();
            return false;
        }
        run.fds[0] = out_fds[0];
        run.fds[1] = err_fds[0];
        run.fds[2] = channel_fds[0];
        run.reply = reply_fds[1];
        return true;
    }

    // A check's child (one with a channel) in a namespace of its own where
    // there can be one, else with this process its subreaper.
    static bool StartTree(const ChildCommand& c, char* const argv[], const tree::ChildEnds& ends, Running& run) {
#ifdef __linux__
        if (ends.channel >= 0 && tree::NamespaceProblem().empty()) {
            run.held = tree::Start(argv, ends, run.space);
            run.pid = run.space.keeper;
            return run.held;
        }
        if (ends.channel >= 0) {
            // What the child's processes leave behind comes to this process.
            static const bool adopting = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
            run.tree = adopting;
        }
#endif
        return Spawn(c, argv, ends, run.pid);
    }

    static void Reply(Running& run, const std::string& bytes) {
        if (run.reply >= 0) WriteToPipe(run.reply, bytes.data(), bytes.size());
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
#ifdef __linux__
        // A namespace's word that its child ended wakes the wait too (Ended
        // reads it).
        for (std::size_t i = 0; i < runs.size(); ++i)
            if (runs[i].held && !runs[i].space.ended && runs[i].space.status >= 0) {
                fds.push_back({runs[i].space.status, POLLIN, 0});
                owners.emplace_back(i, -1);
            }
#endif
        if (fds.empty()) {
            usleep(static_cast<useconds_t>(wait_ms) * 1000);
            return;
        }
        if (poll(fds.data(), fds.size(), wait_ms) <= 0) return;
        for (std::size_t j = 0; j < fds.size(); ++j) {
            if (fds[j].revents == 0 || owners[j].second < 0) continue;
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

    static bool Ended(Running& r) {
#ifdef __linux__
        if (r.held) return tree::Ended(r.space);
#endif
        return waitpid(r.pid, &r.status, WNOHANG) == r.pid;
    }

    static void Kill(Running& r) {
#ifdef __linux__
        if (r.held) return tree::End(r.space);
#endif
        kill(r.pid, SIGKILL);
        waitpid(r.pid, &r.status, 0);
    }

    // What each check's tree left running, named and ended before anything
    // else is read: a namespace read and ended, or what this process adopted.
    static void EndTrees(std::vector<Running>& runs, std::vector<ChildResult>& results) {
#ifdef __linux__
        for (std::size_t i = 0; i < runs.size(); ++i) {
            if (!runs[i].held || runs[i].space.init < 0) continue;
            results[i].unseen = tree::LeftRunning(runs[i].space, results[i].strays);
            runs[i].status = runs[i].space.wait_status;
            tree::End(runs[i].space);
        }
        if (std::any_of(runs.begin(), runs.end(), [](const Running& r) { return r.tree; })) {
            std::vector<std::string> strays;
            const std::string unseen = tree::EndAdopted(strays);
            for (std::size_t i = 0; i < runs.size(); ++i)
                if (runs[i].tree) {
                    results[i].strays = strays;
                    results[i].unseen = unseen;
                }
        }
#else
        (void)runs;
        (void)results;
#endif
    }

    static void Collect(std::vector<Running>& runs, std::vector<ChildResult>& results) {
        EndTrees(runs, results);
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
            if (runs[i].reply >= 0) close(runs[i].reply);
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

std::string TreeNotice() {
#ifdef __linux__
    const std::string& problem = tree::NamespaceProblem();
    if (problem.empty()) return {};
    return "no check runs in a PID namespace of its own here (" + problem +
           "): the validator ends what a check's processes leave behind as their subreaper instead, and they can "
           "reach the validator itself (its limits, its signals)";
#else
    return "no check's processes are held together here: one a check leaves running is neither named nor ended";
#endif
}

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

// The C library buffers standard output already: fully, or by lines on a
// terminal.
void BufferStandardOutput() {}

std::vector<ChildResult> RunChildren(const std::vector<ChildCommand>& commands, int timeout_ms,
                                     const std::function<void()>& tick) {
    return RunChildrenWith<PosixChildren>(commands, timeout_ms, tick);
}

// --- Crashes, ending, the channel --------------------------------------------

namespace {

CrashReporter g_reporter = nullptr;
std::atomic<FaultNamer> g_fault_namer{nullptr};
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

void OnCrash(int signal, siginfo_t* info, void* context) {
    Crash crash{SignalText(signal), reinterpret_cast<uintptr_t>(info->si_addr),
                pthread_equal(pthread_self(), g_main_thread) != 0};
    if (FaultNamer namer = g_fault_namer.load(); namer != nullptr && signal == SIGSEGV)
        crash.where = namer(crash.address, context);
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

void SetFaultNamer(FaultNamer namer) { g_fault_namer.store(namer); }

void ExitNow(int status) { _exit(status); }

namespace {
volatile sig_atomic_t g_interrupted = 0;
void OnInterrupt(int signal) { g_interrupted = signal; }
}  // namespace

void CatchInterrupts() {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
}

int Interrupted() { return g_interrupted; }

void EndInterrupted(int signal) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    _exit(128 + signal);
}

bool TakeChannel(const char* variable) {
    (void)variable;  // no variable names them here: the descriptors are known
    // Both must be there, and be the ends of pipes this process can only
    // write and only read.
    auto pipe_end = [](int fd, int mode) {
        struct stat st {};
        const int flags = fcntl(fd, F_GETFL);
        return flags >= 0 && (flags & O_ACCMODE) == mode && fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
    };
    if (g_channel >= 0 || !pipe_end(kChannelFd, O_WRONLY) || !pipe_end(kReplyFd, O_RDONLY)) return false;
    for (int fd : {kChannelFd, kReplyFd}) fcntl(fd, F_SETFD, FD_CLOEXEC);  // not for this child's children
#ifdef __linux__
    // A child whose parent is gone has no one to tell: it ends too.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    g_channel = kChannelFd;
    return true;
}

bool WriteChannel(const char* data, std::size_t size) {
    if (g_channel < 0) return false;
    WriteAll(g_channel, data, size);
    return true;
}

bool ReadFromParent(char* data, std::size_t size, int timeout_ms) {
    if (g_channel < 0) return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (size > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{kReplyFd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t n = read(kReplyFd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace khost::platform
