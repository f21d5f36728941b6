// The validator's side of a check's channel: what a child may write to it,
// and every shape of bytes a module could add, which must end what the
// channel says rather than pass for the child.
#include "validate/child.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace ktest {
namespace {

using khost::validate::ChannelReader;
using khost::validate::HungCalls;
using khost::validate::Status;

// One frame as the child writes it.
std::string Frame(const std::string& payload) { return std::to_string(payload.size()) + ":" + payload + ","; }

std::string Result(const std::string& status, const std::string& token) {
    return Frame("result {\"status\":\"" + status + "\",\"details\":\"\",\"round\":0" +
                 (token.empty() ? "" : ",\"token\":\"" + token + "\"") + "}");
}

// The channel is fed in steps, as the parent reads it; after each the reader
// may answer. kHanded in a step is replaced by what the reader last handed
// over (as long as a token), which is the token when it gave one.
const std::string kHanded(32, '#');
struct Case {
    const char* name;
    std::vector<std::string> steps;
    const char* tampered;  // part of the sentence, or "" for none
    Status status;         // the result's, when nothing was tampered with
    bool refused = false;  // tampered with before the child asked: no token handed
};

TEST(Channel, OnlyTheChildsFramesWithItsTokenCount) {
    const std::string honest_calls = Frame("call initialise") + Frame("return");
    const std::string ask = Frame("token?");
    const std::string passing_line = "result {\"status\":\"passed\",\"details\":\"\",\"round\":0}\n";
    const std::string wrong(32, 'a');
    const std::vector<Case> cases = {
        {"the child as it is", {honest_calls, ask, Result("passed", kHanded)}, "", Status::kPassed},
        {"a failure without the token, from a child whose module stayed", {honest_calls, Result("failed", "")}, "",
         Status::kFailed},
        {"a crash put in words", {Frame("call start"), Frame("crash {\"status\":\"crashed\",\"details\":\"x\"}")}, "",
         Status::kCrashed},
        {"a crash frame that claims a pass, beside the child's own failure",
         {honest_calls + Frame("crash {\"status\":\"passed\",\"details\":\"\"}"), Result("failed", "")}, "",
         Status::kCrashed},
        {"a line before the child's frames", {passing_line + honest_calls, ask, Result("passed", kHanded)},
         "wrote to the validator's channel, at byte 0: \"result {", Status::kPassed, true},
        {"an unfinished call joined by the result", {honest_calls + "call ", ask, Result("passed", kHanded)},
         "is no frame of the child's", Status::kPassed, true},
        {"a length that does not fit the frame", {Frame("return") + "5:call x,", ask}, "does not end where its length",
         Status::kPassed, true},
        {"a frame left unfinished at the end", {honest_calls, ask, Result("passed", kHanded) + "40:call"},
         "left an unfinished frame", Status::kPassed},
        {"a frame the child never writes", {Frame("hello"), ask}, "never writes", Status::kPassed, true},
        {"a passing result before the token", {honest_calls, Result("passed", ""), ask}, "before the child had proved",
         Status::kPassed},
        {"a passing result without the token", {honest_calls, ask, Result("passed", "")}, "without the token",
         Status::kPassed},
        {"a passing result with a made-up token", {honest_calls, ask, Result("passed", wrong)},
         "a token the validator did not give", Status::kPassed},
        // Every result that does not fail needs the token, not only a pass.
        {"a skip without the token", {honest_calls, ask, Result("skipped", "")}, "without the token", Status::kPassed},
        {"a warning without the token", {honest_calls, ask, Result("warning", "")}, "without the token",
         Status::kPassed},
        {"a skip before the token", {honest_calls, Result("skipped", ""), ask}, "before the child had proved",
         Status::kPassed},
        {"a warning with a made-up token", {honest_calls, ask, Result("warning", wrong)},
         "a token the validator did not give", Status::kPassed},
        {"a skip with its token", {honest_calls, ask, Result("skipped", kHanded)}, "", Status::kSkipped},
        {"a warning with its token", {honest_calls, ask, Result("warning", kHanded)}, "", Status::kWarning},
        {"a second result", {honest_calls, ask, Result("passed", kHanded) + Result("failed", "")},
         "a second result", Status::kPassed},
        {"the token asked for twice", {ask, ask, Result("passed", kHanded)}, "a second time", Status::kPassed},
        {"the token asked for inside a call", {Frame("call start"), ask, Result("passed", kHanded)},
         "while the module's start had not returned", Status::kPassed, true},
    };
    const HungCalls hung;
    for (const Case& c : cases) {
        ChannelReader reader(hung, std::chrono::milliseconds(500), std::chrono::milliseconds(5000));
        std::string channel;
        std::string handed;
        for (std::string step : c.steps) {
            if (const std::size_t at = step.find(kHanded); at != std::string::npos && !handed.empty())
                step.replace(at, handed.size(), handed);
            channel += step;
            if (const std::string reply = reader.Reply(channel); !reply.empty()) handed = reply;
        }
        const std::string tampered = reader.Tampered(channel);
        if (*c.tampered != '\0') {
            EXPECT_NE(tampered.find(c.tampered), std::string::npos) << c.name << ": " << tampered;
            EXPECT_EQ(tampered.rfind(khost::validate::kNotTheValidator, 0), 0u) << c.name;
            // What is handed to a channel that cannot be trusted is no token.
            if (c.refused) {
                EXPECT_EQ(handed, std::string(32, '-')) << c.name;
            }
            continue;
        }
        EXPECT_EQ(tampered, "") << c.name;
        std::string why;
        const auto result = reader.Result(channel, why);
        ASSERT_TRUE(result) << c.name << ": " << why;
        EXPECT_EQ(result->status, c.status) << c.name;
    }
}

// A token is fresh for each child and handed over once.
TEST(Channel, TokensAreFreshAndHandedOnce) {
    const HungCalls hung;
    const std::chrono::milliseconds grace(500), stuck(5000);
    ChannelReader first(hung, grace, stuck), second(hung, grace, stuck);
    const std::string ask = Frame("token?");
    const std::string a = first.Reply(ask), b = second.Reply(ask);
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
    EXPECT_NE(a, b);
    EXPECT_EQ(first.Reply(ask), "");
}

}  // namespace
}  // namespace ktest
