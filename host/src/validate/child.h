// The two ends of a check's child process. The child runs one check and
// tells its parent what happened through a channel the parent opened for
// it (an inherited pipe the command line does not name): the outermost
// call into the module as it begins and returns, and at the very end the
// result, written only once the module is gone from the process, after
// which the child ends at once, without exit handlers. A crash the host
// can put in words (the module's, or a thread it left running) comes as
// the result too. The parent reads the channel as it comes: a call that
// hung in an earlier check and hangs again is given up on quickly.
#pragma once

#include "platform/platform.h"
#include "validate/check.h"
#include "validate/validator.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace khost::validate {

// The environment variable through which the child learns of its channel.
constexpr const char* kChannelVariable = "KESTREL_VALIDATE_CHANNEL";

// The child's side: runs check (null: only loads the plug-in), and ends the
// process. Status 2 when there is no channel (it was not started by a
// parent).
[[noreturn]] void RunChild(const Options& o, const Check* check,
                           const std::function<Outcome(const Options&, const Check&)>& run);

// Calls into the module that hung, each with the check it hung in.
using HungCalls = std::map<std::string, std::string>;

// The parent's reading of one child's channel.
class ChannelReader {
public:
    // How long a call that hung before may stay open before the child is
    // given up on, and how long any call may (the check's limit before it
    // grew with the work: a check that is asked for more work makes more
    // calls, not longer ones).
    ChannelReader(const HungCalls& hung, std::chrono::milliseconds grace, std::chrono::milliseconds stuck)
        : hung_(hung), grace_(grace), stuck_(stuck) {}
    // For ChildCommand::hopeless: reads what came since the last time; true
    // once a call that hung before has been open longer than the grace, or
    // any call longer than stuck.
    bool Hopeless(const std::string& channel);
    // After the child ended: the call still open, if any ("" for none).
    const std::string& OpenCall() const { return open_; }
    // How long the open call has been open, and whether that makes it hung:
    // open longer than the grace. A check whose calls keep coming back is
    // slow, not hung.
    std::chrono::milliseconds OpenFor() const;
    bool Hung() const { return !open_.empty() && OpenFor() > grace_; }
    // The calls into the module that came back.
    std::size_t Returned() const { return returned_; }
    // The child's result; nullopt with why when the channel holds none, or
    // more than the child wrote.
    std::optional<Outcome> Result(const std::string& channel, std::string& why) const;

private:
    void Read(const std::string& channel);
    const HungCalls& hung_;
    std::chrono::milliseconds grace_;
    std::chrono::milliseconds stuck_;
    std::size_t read_ = 0;  // bytes of the channel read so far
    std::size_t returned_ = 0;
    std::string open_;      // the outermost call into the module now open
    std::chrono::steady_clock::time_point opened_;
};

}  // namespace khost::validate
