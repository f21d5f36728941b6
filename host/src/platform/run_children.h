// The part of RunChildren every platform shares: start each command, serve
// them all from one loop until each has ended or the time is up, kill what
// is late, then collect. The platform part (Children) says how:
//   Children::Running                     one child's process and pipes (its
//                                         channel's too, when it asks for one)
//   Children::Start(command, running)     false when it could not start
//   Children::Drain(runs, results, ms)    reads what is ready (the channel's
//                                         into ChildResult::channel), waiting
//                                         at most ms
//   Children::Reply(running, bytes)       writes to the child's reply channel
//   Children::Ended(running)              true once the child has exited
//   Children::Kill(running)               ends it and waits for it
//   Children::Collect(runs, results)      what a channel child's tree left
//                                         running ended (ChildResult::strays),
//                                         the rest of the output, the exit
//                                         status of each child that ended by
//                                         itself, and every handle closed
// Only the platform files include this.
#pragma once

#include "platform.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace khost::platform {

template <class Children>
std::vector<ChildResult> RunChildrenWith(const std::vector<ChildCommand>& commands, int timeout_ms,
                                         const std::function<void()>& tick) {
    using Running = typename Children::Running;
    std::vector<ChildResult> results(commands.size());
    std::vector<Running> runs(commands.size());
    std::vector<bool> done(commands.size());
    for (std::size_t i = 0; i < commands.size(); ++i) {
        results[i].started = Children::Start(commands[i], runs[i]);
        done[i] = !results[i].started;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::find(done.begin(), done.end(), false) != done.end()) {
        Children::Drain(runs, results, 20);
        if (tick) tick();
        for (std::size_t i = 0; i < runs.size(); ++i)
            if (!done[i] && commands[i].reply)
                if (const std::string bytes = commands[i].reply(results[i].channel); !bytes.empty())
                    Children::Reply(runs[i], bytes);
        const bool late = std::chrono::steady_clock::now() > deadline;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            if (done[i]) continue;
            if (Children::Ended(runs[i])) {
                done[i] = true;
            } else if (late || (commands[i].hopeless && commands[i].hopeless(results[i].channel))) {
                Children::Kill(runs[i]);
                done[i] = true;
                results[i].timed_out = true;
                results[i].given_up = !late;
            }
        }
    }
    Children::Collect(runs, results);
    return results;
}

}  // namespace khost::platform
