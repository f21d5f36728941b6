// A check's process tree on Linux. Where the system allows it, the check's
// process runs in a PID namespace of its own (with a user namespace when
// the validator is not privileged), under a first process of the
// validator's (the namespace's init) that never loads a module: whatever the
// check starts, however it detaches, stays in the namespace, and when its
// init ends the system ends the rest. Before that the validator reads /proc
// to name what is still there. Where no namespace can be made the validator
// is a subreaper instead, and what a check's processes leave behind comes
// to it. Either way a /proc it cannot read fails the check: it never means
// that nothing was left. Only process_posix.cpp includes this.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace khost::platform::tree {

// Why this system gives a check no namespace of its own ("" when it does),
// found once. KESTREL_VALIDATE_NO_NAMESPACE=1 asks for the subreaper alone.
const std::string& NamespaceProblem();

// The child's ends of its pipes, which become its descriptors 1 to 4 (-1:
// none); 0 is /dev/null.
struct ChildEnds {
    int out = -1, err = -1, channel = -1, reply = -1;
};

// A check's child started in a namespace: the validator's own child (the
// keeper, outside the namespace), the namespace's init (by its pid here)
// and the pipe on which the init tells the child's end.
struct Namespaced {
    pid_t keeper = -1;
    pid_t init = -1;
    int status = -1;
    bool ended = false;
    int wait_status = 0;
};

// Starts argv (argv[0] looked up on PATH) in a new session in a namespace
// of its own; false when it could not be started.
bool Start(char* const argv[], const ChildEnds& ends, Namespaced& n);
// True once the check's child has ended (its wait status kept in n).
bool Ended(Namespaced& n);
// What still runs in the namespace besides its init ("NAME (pid N)"), each
// stopped where it is so none starts another while it is read; "" or the
// sentence that says why the namespace could not be read.
std::string LeftRunning(const Namespaced& n, std::vector<std::string>& names);
// Ends the namespace, and with it everything in it, and reaps the keeper.
void End(Namespaced& n);

// Without a namespace: ends and reaps every process this one adopted as a
// subreaper, again while ending one hands it more; names those that still
// ran. "" or why /proc could not be read.
std::string EndAdopted(std::vector<std::string>& names);

}  // namespace khost::platform::tree
