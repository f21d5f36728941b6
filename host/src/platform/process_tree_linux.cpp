// A check's process tree on Linux (process_tree.h): a PID namespace of its
// own, or the subreaper where there is none, and /proc read to name what it
// left running.
#ifdef __linux__
#include "process_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace khost::platform::tree {

namespace {

// --- Reading /proc ---------------------------------------------------------------

// The sentence for a part of /proc that could not be read: the check fails
// on it, since what it did not see may still have run.
std::string Blind(const std::string& what, int error) {
    std::string text = "the validator could not read " + what + " to see what the check left running: " +
                       std::strerror(error);
    rlimit files{};
    if (error == EMFILE && getrlimit(RLIMIT_NOFILE, &files) == 0)
        text += " (its limit of open files is " + std::to_string(files.rlim_cur) + ", set lower under it)";
    return text + "; so it cannot say that nothing was left";
}

// A small file of /proc whole: 0, or ENOENT/ESRCH when the process is gone
// (which is no error), or the error.
int ReadSmall(const std::string& path, std::string& text) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    text.clear();
    char buffer[1024];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            close(fd);
            return error;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return 0;
}

bool Gone(int error) { return error == ENOENT || error == ESRCH; }

struct Proc {
    pid_t pid = 0;
    pid_t parent = 0;
    char state = 0;
    std::string name;
};

// "PID (NAME) STATE PPID ...": the name may hold anything, so it ends at
// the last parenthesis.
bool ParseStat(const std::string& stat, Proc& p) {
    const std::size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open || close + 4 > stat.size())
        return false;
    p.name = stat.substr(open + 1, close - open - 1);
    p.state = stat[close + 2];
    p.parent = static_cast<pid_t>(std::atol(stat.c_str() + close + 4));
    return true;
}

// Every process /proc shows; "" or why it could not be read.
std::string AllProcesses(std::vector<Proc>& all) {
    all.clear();
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return Blind("/proc", errno);
    std::string error;
    while (const dirent* e = readdir(proc)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        std::string stat;
        const std::string path = std::string("/proc/") + e->d_name + "/stat";
        if (const int failed = ReadSmall(path, stat); failed != 0) {
            if (Gone(failed)) continue;
            error = Blind(path, failed);
            break;
        }
        Proc p;
        p.pid = static_cast<pid_t>(std::atol(e->d_name));
        if (!ParseStat(stat, p)) {
            error = "the validator could not read " + path + " to see what the check left running: it holds no "
                    "process's state; so it cannot say that nothing was left";
            break;
        }
        all.push_back(p);
    }
    closedir(proc);
    return error;
}

// The states of every thread of a process ("" when it is gone).
std::string ThreadStates(pid_t pid, std::string& states) {
    states.clear();
    const std::string folder = "/proc/" + std::to_string(pid) + "/task";
    DIR* tasks = opendir(folder.c_str());
    if (tasks == nullptr) return Gone(errno) ? std::string() : Blind(folder, errno);
    std::string error;
    while (const dirent* e = readdir(tasks)) {
        if (e->d_name[0] == '.') continue;
        std::string stat;
        const std::string path = folder + "/" + e->d_name + "/stat";
        Proc t;
        if (const int failed = ReadSmall(path, stat); failed != 0) {
            if (!Gone(failed)) error = Blind(path, failed);
            if (!Gone(failed)) break;
        } else if (ParseStat(stat, t)) {
            states += t.state;
        }
    }
    closedir(tasks);
    return error;
}

bool Dead(char state) { return state == 'Z' || state == 'X'; }

// Whether any thread of p still runs, whatever the state of its first: a
// process whose main thread ended while another runs shows Z.
std::string StillRuns(const Proc& p, bool& runs) {
    runs = !Dead(p.state);
    if (runs) return {};
    std::string states;
    const std::string error = ThreadStates(p.pid, states);
    for (char s : states) runs = runs || !Dead(s);
    return error;
}

std::string Named(const Proc& p) { return p.name + " (pid " + std::to_string(p.pid) + ")"; }

// --- The namespace -----------------------------------------------------------------

void WriteFile(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    (void)!write(fd, text.data(), text.size());
    close(fd);
}

// Makes the process's next child the first of a new PID namespace: with
// the privilege to, a PID namespace alone; without it, inside a user
// namespace of its own that maps the same user and group. 0 or the error.
int EnterNamespace() {
    if (unshare(CLONE_NEWPID) == 0) return 0;
    if (errno != EPERM) return errno;
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER) != 0) return errno;
    WriteFile("/proc/self/setgroups", "deny");
    WriteFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
    WriteFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
    return unshare(CLONE_NEWPID) == 0 ? 0 : errno;
}

void WriteInts(int fd, const int* values, std::size_t count) {
    const char* data = reinterpret_cast<const char*>(values);
    std::size_t size = count * sizeof(int);
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// The check's child: a new session without a terminal, its pipes as
// descriptors 0 to 4 and nothing else, then its program.
[[noreturn]] void Exec(char* const argv[], const ChildEnds& ends, int exec_error) {
    setsid();
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    dup2(null, 0);
    dup2(ends.out, 1);
    dup2(ends.err, 2);
    if (ends.channel >= 0) {
        dup2(ends.channel, 3);
        dup2(ends.reply, 4);
    }
    close_range(ends.channel >= 0 ? 5 : 3, ~0U, CLOSE_RANGE_CLOEXEC);
    execvp(argv[0], argv);
    const int error = errno;
    WriteInts(exec_error, &error, 1);
    _exit(127);
}

// This process's pid as the validator knows it (the namespace's /proc is the
// validator's).
int PidOutside() {
    char text[32] = {};
    const ssize_t n = readlink("/proc/self", text, sizeof text - 1);
    return n > 0 ? std::atoi(text) : -1;
}

// The namespace's init: starts the check's child, tells the validator its
// own pid and whether the program started, then the child's wait status
// when it ends, and reaps whatever else ends in the namespace until the
// validator ends it. It never loads a module, and none can signal it.
[[noreturn]] void Init(char* const argv[], const ChildEnds& ends, int status) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    prctl(PR_SET_DUMPABLE, 0);
    // No handler of the validator's: then nothing in the namespace can
    // signal its init at all.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, SIG_DFL);
    int exec_error[2] = {-1, -1};
    int started[2] = {PidOutside(), 0};
    pid_t child = -1;
    if (pipe2(exec_error, O_CLOEXEC) != 0 || (child = fork()) < 0) {
        started[1] = errno;
    } else if (child == 0) {
        Exec(argv, ends, exec_error[1]);
    } else {
        close(exec_error[1]);
        while (read(exec_error[0], &started[1], sizeof(int)) < 0 && errno == EINTR) {
        }
    }
    WriteInts(status, started, 2);
    for (;;) {
        int st = 0;
        const pid_t ended = waitpid(-1, &st, __WALL);
        if (ended == child) WriteInts(status, &st, 1);
        if (ended < 0 && errno == ECHILD) pause();
    }
}

// The validator's child, outside the namespace: makes it, starts its init
// and waits for it, so the init dies with it (and it with the validator).
[[noreturn]] void Keeper(char* const argv[], const ChildEnds& ends, int status, pid_t validator) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != validator) _exit(1);
    if (const int error = EnterNamespace(); error != 0) {
        const int failed[2] = {-1, error};
        WriteInts(status, failed, 2);
        _exit(1);
    }
    const pid_t init = fork();
    if (init == 0) Init(argv, ends, status);
    if (init < 0) {
        const int failed[2] = {-1, errno};
        WriteInts(status, failed, 2);
        _exit(1);
    }
    // The child's pipes are the init's to hand on, not the keeper's to hold.
    for (int fd : {ends.out, ends.err, ends.channel, ends.reply, status})
        if (fd >= 0) close(fd);
    while (waitpid(init, nullptr, 0) < 0 && errno == EINTR) {
    }
    _exit(0);
}

bool ReadInts(int fd, int* values, std::size_t count) {
    char* data = reinterpret_cast<char*>(values);
    std::size_t size = count * sizeof(int);
    while (size > 0) {
        const ssize_t n = read(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Whether a namespace can be made here: tried once, in a process of its own.
std::string TryNamespace() {
    if (const char* off = std::getenv("KESTREL_VALIDATE_NO_NAMESPACE"); off != nullptr && std::strcmp(off, "1") == 0)
        return "KESTREL_VALIDATE_NO_NAMESPACE=1 asks for none";
    const pid_t probe = fork();
    if (probe < 0) return std::string("fork: ") + std::strerror(errno);
    if (probe == 0) {
        if (const int error = EnterNamespace(); error != 0) _exit(error);
        const pid_t first = fork();
        if (first < 0) _exit(errno);
        if (first == 0) _exit(getpid() == 1 ? 0 : 250);
        int st = 0;
        waitpid(first, &st, 0);
        _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 251);
    }
    int st = 0;
    while (waitpid(probe, &st, 0) < 0 && errno == EINTR) {
    }
    const int code = WIFEXITED(st) ? WEXITSTATUS(st) : 251;
    if (code == 0) return {};
    if (code >= 250) return "the first process of a new PID namespace was not its init";
    // A user namespace is refused to a process of more than one thread, and
    // an emulator such as qemu-aarch64 runs threads of its own.
    return std::string("unshare: ") + std::strerror(code) +
           (code == EINVAL ? " (a process with threads, such as an emulator's, cannot make a user namespace)" : "");
}

}  // namespace

const std::string& NamespaceProblem() {
    static const std::string problem = TryNamespace();
    return problem;
}

bool Start(char* const argv[], const ChildEnds& ends, Namespaced& n) {
    int status[2] = {-1, -1};
    if (pipe2(status, O_CLOEXEC) != 0) return false;
    const pid_t validator = getpid();
    const pid_t keeper = fork();
    if (keeper == 0) Keeper(argv, ends, status[1], validator);
    close(status[1]);
    int started[2] = {-1, -1};
    if (keeper < 0 || !ReadInts(status[0], started, 2) || started[0] <= 0) {
        close(status[0]);
        if (keeper > 0) {
            kill(keeper, SIGKILL);
            waitpid(keeper, nullptr, 0);
        }
        return false;
    }
    n.keeper = keeper;
    n.init = started[0];
    n.status = status[0];
    if (started[1] != 0) {  // the program did not start
        End(n);
        return false;
    }
    fcntl(n.status, F_SETFL, fcntl(n.status, F_GETFL) | O_NONBLOCK);
    return true;
}

bool Ended(Namespaced& n) {
    if (n.ended) return true;
    int st = 0;
    const ssize_t got = read(n.status, &st, sizeof st);
    if (got == sizeof st) {
        n.wait_status = st;
    } else if (got == 0) {  // the init is gone, and with it the child
        n.wait_status = SIGKILL;
    } else {
        return false;
    }
    n.ended = true;
    return true;
}

std::string LeftRunning(const Namespaced& n, std::vector<std::string>& names) {
    names.clear();
    std::set<pid_t> stopped;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        std::vector<Proc> all;
        if (std::string error = AllProcesses(all); !error.empty()) return error;
        // The namespace holds the init's descendants and nothing else: an
        // orphan in it is handed to its init (or to a subreaper inside it).
        std::multimap<pid_t, const Proc*> children;
        for (const Proc& p : all) children.emplace(p.parent, &p);
        std::vector<const Proc*> inside;
        for (std::vector<pid_t> next = {n.init}; !next.empty();) {
            const pid_t parent = next.back();
            next.pop_back();
            for (auto [at, end] = children.equal_range(parent); at != end; ++at) {
                inside.push_back(at->second);
                next.push_back(at->second->pid);
            }
        }
        // Each is stopped, so that none starts another while this reads;
        // the set is whole once a reading finds none new and each stopped.
        bool settled = true;
        names.clear();
        for (const Proc* p : inside) {
            if (stopped.insert(p->pid).second) kill(p->pid, SIGSTOP);
            std::string states;
            if (std::string error = ThreadStates(p->pid, states); !error.empty()) return error;
            bool runs = false;
            for (char s : states) {
                runs = runs || !Dead(s);
                settled = settled && (Dead(s) || s == 'T' || s == 't');
            }
            if (runs) names.push_back(Named(*p));
        }
        if (settled || std::chrono::steady_clock::now() > until) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void End(Namespaced& n) {
    if (n.init > 0) kill(n.init, SIGKILL);
    if (n.keeper > 0)
        while (waitpid(n.keeper, nullptr, 0) < 0 && errno == EINTR) {
        }
    if (n.status >= 0) close(n.status);
    n.init = n.keeper = n.status = -1;
}

std::string EndAdopted(std::vector<std::string>& names) {
    const pid_t self = getpid();
    for (int round = 0; round < 1000; ++round) {
        std::vector<Proc> all;
        if (std::string error = AllProcesses(all); !error.empty()) return error;
        std::vector<Proc> adopted;
        for (const Proc& p : all)
            if (p.parent == self) adopted.push_back(p);
        if (adopted.empty()) return {};
        // Named before they are killed: a process whose main thread ended
        // while another ran shows Z, and runs.
        std::vector<bool> running(adopted.size());
        for (std::size_t i = 0; i < adopted.size(); ++i) {
            bool runs = false;
            if (std::string error = StillRuns(adopted[i], runs); !error.empty()) return error;
            running[i] = runs;
        }
        for (const Proc& p : adopted) kill(p.pid, SIGKILL);
        for (std::size_t i = 0; i < adopted.size(); ++i) {
            waitpid(adopted[i].pid, nullptr, __WALL);
            if (running[i]) names.push_back(Named(adopted[i]));
        }
    }
    return {};
}

}  // namespace khost::platform::tree
#endif
