// The two ends of a check's child process. The child runs one check and
// tells its parent what happened through a channel the parent opened for
// it (an inherited pipe the command line does not name), in frames that
// each say their length, so nothing written beside them joins one: the
// outermost call into the module as it begins and returns, and at the very
// end the result. Once every module is gone from the process the child asks
// for a token the parent has made for it alone, which comes back on a
// second channel only the parent writes; a result that does not fail counts
// only with that token, so nothing a module wrote while it was loaded can
// pass. Then the child ends at once, without exit handlers. A crash the
// host can put in words (the module's, or a thread it left running) comes
// as a frame of its own. The parent reads the channel as it comes: a call
// that hung in an earlier check and hangs again is given up on quickly.
#pragma once

#include "platform/platform.h"
#include "validate/check.h"
#include "validate/validator.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace khost::validate {

// The environment variable through which a child on Windows learns of its
// channels (ChildCommand::channel_variable).
constexpr const char* kChannelVariable = "KESTREL_VALIDATE_CHANNEL";

// How every sentence about what was done to the channel begins.
constexpr const char* kNotTheValidator = "something in the child other than the validator (the module)";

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
    // calls, not longer ones). Makes the child's token.
    ChannelReader(const HungCalls& hung, std::chrono::milliseconds grace, std::chrono::milliseconds stuck);
    // For ChildCommand::hopeless: reads what came since the last time; true
    // once a call that hung before has been open longer than the grace, or
    // any call longer than stuck.
    bool Hopeless(const std::string& channel);
    // For ChildCommand::reply: the token, once, when the child has asked for
    // it as it should.
    std::string Reply(const std::string& channel);
    // After the child ended: the call still open, if any ("" for none).
    const std::string& OpenCall() const { return open_; }
    // How long the open call has been open, and whether that makes it hung:
    // open longer than the grace. A check whose calls keep coming back is
    // slow, not hung.
    std::chrono::milliseconds OpenFor() const;
    bool Hung() const { return !open_.empty() && OpenFor() > grace_; }
    // The calls into the module that came back.
    std::size_t Returned() const { return returned_; }
    // After the child ended: what something in the child other than the
    // validator did to the channel, as a sentence ("" when nothing was
    // seen). Then no result from it counts.
    std::string Tampered(const std::string& channel);
    // The child's result (a crash put in words is one too); nullopt with why
    // when the channel holds none.
    std::optional<Outcome> Result(const std::string& channel, std::string& why);

private:
    void Read(const std::string& channel);
    void Take(std::string_view frame);
    const HungCalls& hung_;
    std::chrono::milliseconds grace_;
    std::chrono::milliseconds stuck_;
    std::string token_;
    std::size_t read_ = 0;  // bytes of the channel read so far, in whole frames
    std::size_t returned_ = 0;
    std::string open_;      // the outermost call into the module now open
    std::chrono::steady_clock::time_point opened_;
    bool asked_ = false;     // the child asked for its token
    bool handed_ = false;    // and has been given it
    bool due_ = false;       // given it in the next Reply
    std::string tampered_;   // what was done to the channel
    std::vector<std::string> results_;  // each result frame's JSON, as it came
    std::vector<bool> before_token_;    // for each: it came before the token was handed
    std::string crash_;      // the first crash frame's JSON
};

}  // namespace khost::validate
