/*
 * Turns the results of checks into what people and tools read: lines on the console, JSON events,
 * and report files in JSON or JUnit XML. Details pass through Printable on the way out, so odd
 * bytes from a module can neither upset a terminal nor make a report invalid. Printer writes a
 * header, a line per result and a summary, either as text or as one JSON object per line, and
 * shares ResultJson and Counts with the JSON report. CanWriteReports tests the report paths
 * without creating anything, and WriteReports later writes them, stopping at the first failure.
 * ProgressLine redraws a single terminal line and must be cleared before other output takes its
 * place.
 */
#include "validate/report.h"

#include "io/files.h"
#include "platform/platform.h"

#include <nlohmann/json.hpp>
#if KESTREL_HAVE_JUNIT
#include <tinyxml2.h>
#endif

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

namespace khost::validate {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// An indent of -1 keeps the object on one line, as a reader of line-by-line JSON needs. With the
// replace handler, bytes that are not UTF-8, as a path may hold, become U+FFFD; the default
// handler would throw.
std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// A word as a POSIX shell reads it back: quoted when it holds anything but
// plain path characters. The rerun command is shown, never run.
std::string ShellWord(const std::string& word) {
    // An empty word is not plain, because unquoted it would vanish from the command; it comes out
    // as ''.
    const bool plain = !word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                               "0123456789_-./=:,+@%") == std::string::npos;
    if (plain) return word;
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

int Count(const std::vector<Result>& results, Status s) {
    int n = 0;
    for (const Result& r : results) n += r.outcome.status == s ? 1 : 0;
    return n;
}

// Feeds both the closing JSON event and the report's summary, so renaming a key here changes both
// formats.
json Counts(const std::vector<Result>& results) {
    return {{"passed", Count(results, Status::kPassed)},     {"failed", Count(results, Status::kFailed)},
            {"crashed", Count(results, Status::kCrashed)},   {"timed_out", Count(results, Status::kTimedOut)},
            {"warnings", Count(results, Status::kWarning)}, {"skipped", Count(results, Status::kSkipped)}};
}

json ResultJson(const Result& r) {
    json j = {{"check", r.check->name},
              {"status", StatusName(r.outcome.status)},
              {"details", Printable(r.outcome.details)},
              {"seconds", Rounded(r.seconds)}};
    // Round 0 stands for no particular round and is left out, as is an empty rerun command;
    // readers must expect these keys to be missing.
    if (r.outcome.round != 0) j["round"] = r.outcome.round;
    if (!r.rerun.empty()) j["rerun"] = r.rerun;
    return j;
}

// The first line of details, cut to fit one report line.
std::string Reason(const std::string& details) {
    std::string line = details.substr(0, details.find('\n'));
    if (line.size() <= 100) return line;
    // 97 bytes and the three dots make 100. The cut moves back while it points at a UTF-8
    // continuation byte: with a three-byte character at 96 to 98, it goes from 97 to 96 and drops
    // that character whole.
    std::size_t cut = 97;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    return line.substr(0, cut) + "...";
}

#if KESTREL_HAVE_JUNIT
// JUnit XML as CI services read it: one test suite, a test case per check;
// failed is a failure, crashed and timed out an error, skipped skipped.
std::string JUnitReport(const Options& o, const std::vector<Result>& results, double seconds) {
    // The document owns every element made from it, so nothing is freed by hand, and the elements
    // must not outlive it.
    tinyxml2::XMLDocument doc;
    doc.InsertEndChild(doc.NewDeclaration());
    tinyxml2::XMLElement* suites = doc.NewElement("testsuites");
    doc.InsertEndChild(suites);
    tinyxml2::XMLElement* suite = doc.NewElement("testsuite");
    suites->InsertEndChild(suite);
    suite->SetAttribute("name", "kestrel-host validate");
    suite->SetAttribute("tests", static_cast<int>(results.size()));
    suite->SetAttribute("failures", Count(results, Status::kFailed));
    // Crashes and timeouts are counted together here, matching the "error" elements written for
    // them below. Warnings appear in none of these counts.
    suite->SetAttribute("errors", Count(results, Status::kCrashed) + Count(results, Status::kTimedOut));
    suite->SetAttribute("skipped", Count(results, Status::kSkipped));
    suite->SetAttribute("time", SecondsText(seconds).c_str());
    tinyxml2::XMLElement* properties = doc.NewElement("properties");
    suite->InsertEndChild(properties);
    for (const auto& [name, value] : std::vector<std::pair<const char*, std::string>>{
             {"plugin", platform::Utf8(o.plugin)}, {"seed", std::to_string(o.seed)}, {"rounds", std::to_string(o.rounds)}}) {
        tinyxml2::XMLElement* p = doc.NewElement("property");
        p->SetAttribute("name", name);
        p->SetAttribute("value", value.c_str());
        properties->InsertEndChild(p);
    }
    for (const Result& r : results) {
        tinyxml2::XMLElement* test = doc.NewElement("testcase");
        suite->InsertEndChild(test);
        test->SetAttribute("classname", r.check->scope == Scope::kProfile ? RunProfile().report_class : "validate.generic");
        test->SetAttribute("name", r.check->name);
        test->SetAttribute("time", SecondsText(r.seconds).c_str());
        const Status s = r.outcome.status;
        // Stays null for passed checks and warnings, whose test case then gets no failure element
        // and counts as passed.
        const char* kind = s == Status::kFailed                                   ? "failure"
                           : s == Status::kCrashed || s == Status::kTimedOut       ? "error"
                           : s == Status::kSkipped                                 ? "skipped"
                                                                                   : nullptr;
        if (kind != nullptr) {
            tinyxml2::XMLElement* e = doc.NewElement(kind);
            const std::string details = Printable(r.outcome.details);
            // Attributes get the status and the shortened first line, while the element's text
            // below carries the details in full.
            e->SetAttribute("message", (std::string(StatusName(s)) + ": " + Reason(details)).c_str());
            if (s != Status::kSkipped) e->SetText((details + "\nrerun: " + r.rerun).c_str());
            test->InsertEndChild(e);
        } else if (!r.outcome.details.empty()) {
            // A passed check's reason, whole: what it covered.
            tinyxml2::XMLElement* e = doc.NewElement("system-out");
            e->SetText(((s == Status::kWarning ? "warning: " : "") + Printable(r.outcome.details)).c_str());
            test->InsertEndChild(e);
        }
    }
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    // CStr points into the printer's own buffer; returning a std::string copies it before the
    // printer goes away.
    return printer.CStr();
}
#endif

bool EndsWith(const std::string& s, const std::string& tail) {
    // The size is compared first, since the subtraction would wrap around for a string shorter
    // than its tail. Case counts: "a.XML" does not end with ".xml".
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

namespace {

// The code point of the UTF-8 sequence at text[at] and its length; length
// 0 when the bytes there are not one (overlong, a surrogate, cut short).
std::pair<uint32_t, std::size_t> DecodeUtf8(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    // The leading bits give the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3, 11110xxx is
    // 4. A continuation byte in first place matches none and gives 0.
    const std::size_t size = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (size == 0 || at + size > text.size()) return {0, 0};
    // Shifting 0x7F by the length leaves just the payload bits of the lead: 0x1F for two bytes,
    // 0x0F for three, 0x07 for four. For C3 A9 that is 3, then 3 << 6 | 0x29 gives 0xE9.
    uint32_t code = size == 1 ? lead : lead & (0x7F >> size);
    for (std::size_t i = 1; i < size; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return {0, 0};
        code = code << 6 | (byte(at + i) & 0x3F);
    }
    // The smallest code point that needs each length, indexed by that length. C0 80 decodes to 0,
    // which is below 0x80, and is refused as overlong.
    static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kLeast[size] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {0, 0};
    return {code, size};
}

// Characters shown as escapes though they are UTF-8: C1 controls, the
// marks and overrides that turn the direction of text, and the two XML
// forbids.
bool Hidden(uint32_t code) {
    // U+202E, for example, would make a terminal show the text after it from right to left, so
    // that a message reads differently from what it holds.
    return (code >= 0x7F && code <= 0x9F) || code == 0x061C || code == 0x200E || code == 0x200F ||
           (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069) || code == 0xFFFE ||
           code == 0xFFFF;
}

}  // namespace

// Returns the text as valid UTF-8 with control characters and hidden marks written as visible
// escapes. Line feeds and tabs stay, since details can run over several lines.
std::string Printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    char escape[16];
    for (std::size_t at = 0; at < text.size();) {
        const auto [code, size] = DecodeUtf8(text, at);
        if (size == 0) {
            // Only one byte is escaped and decoding starts again at the next, so a broken sequence
            // does not swallow good characters after it: C3 41 becomes \xc3A.
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[at]));
            out += escape;
            ++at;
            continue;
        }
        // A carriage return left as it is would let later text overwrite the start of the line on
        // a terminal.
        if (code == '\r') {
            out += "\\r";
        } else if ((code < 0x20 && code != '\n' && code != '\t') || code == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(code));
            out += escape;
        } else if (Hidden(code)) {
            // Four digits are enough, as no code point that Hidden names lies above 0xFFFF.
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(code));
            out += escape;
        } else {
            out.append(text.substr(at, size));
        }
        at += size;
    }
    return out;
}

// Warnings and skipped checks are not bad.
bool Bad(Status s) { return s == Status::kFailed || s == Status::kCrashed || s == Status::kTimedOut; }

// Keeps three decimals, so 1.23456 becomes 1.235 and the JSON carries no long tail of digits.
double Rounded(double seconds) { return std::round(seconds * 1000) / 1000; }

std::string SecondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", seconds);
    return text;
}

// Builds a line to paste into a shell. Options that still have their default value are left out,
// and the seed is always given, as the random streams depend on it.
std::string RerunCommand(const Options& o, const Check& c, int round) {
    // Both paths absolute, so the line works from any folder, not only the
    // one the plug-in's path was typed in.
    const fs::path plugin = fs::absolute(o.plugin).lexically_normal();
    std::string command = ShellWord(platform::Utf8(platform::ExecutablePath())) + " validate --plugin " +
                          ShellWord(platform::Utf8(plugin)) + " --only " + c.name + " --seed " + std::to_string(o.seed);
    if (o.rounds != Options::kDefaultRounds) command += " --rounds " + std::to_string(o.rounds);
    // Leaving out round 0 makes the command run the whole check instead of a single round.
    if (round != 0) command += " --round " + std::to_string(round);
    if (o.api_version != Options::kDefaultApiVersion) command += " --api-version " + std::to_string(o.api_version);
    if (o.time_scale != 1.0) {
        char scale[32];
        // %g drops trailing zeros, so a scale of 2.5 is written as 2.5 and not as 2.500000.
        std::snprintf(scale, sizeof scale, "%g", o.time_scale);
        command += std::string(" --time-scale ") + scale;
    }
    return command;
}

void Printer::Header(std::size_t checks) {
    const Options& o = options_;
    if (o.json) {
        // std::endl flushes each event, so a program reading from a pipe gets it at once and not
        // when a buffer fills.
        out_ << Dump({{"event", "validate"}, {"plugin", platform::Utf8(o.plugin)}, {"seed", o.seed},
                      {"rounds", o.rounds}, {"checks", checks}})
             << std::endl;
        return;
    }
    out_ << "validate " << platform::Utf8(o.plugin) << "\nseed " << o.seed << " (repeat with --seed " << o.seed << "), "
         << o.rounds << " rounds, " << checks << (checks == 1 ? " check" : " checks");
    if (!o.only_failed.empty()) out_ << " that did not pass in " << platform::Utf8(o.only_failed);
    out_ << "\n\n" << std::flush;
}

// Prints one result. name_width pads the names into a column, so it should be the same for all
// lines of a run.
void Printer::Line(const Result& r, std::size_t name_width) {
    if (options_.json) {
        out_ << Dump(ResultJson(r)) << std::endl;
        return;
    }
    Outcome out = r.outcome;
    // Escaped before it is split or shortened, because escapes make text longer and Reason's limit
    // has to hold for what is shown.
    out.details = Printable(out.details);
    const char* word = out.status == Status::kPassed    ? "passed"
                       : out.status == Status::kSkipped ? "skipped"
                       : out.status == Status::kWarning ? "warning"
                       : out.status == Status::kFailed  ? "FAILED"
                       : out.status == Status::kCrashed ? "CRASHED"
                                                        : "TIMED OUT";
    char head[160];
    // The longest status, "TIMED OUT", fills the nine columns exactly, and the times are aligned
    // on the right.
    std::snprintf(head, sizeof head, "  %-9s  %-*s %7s s  ", word, static_cast<int>(name_width), r.check->name,
                  SecondsText(r.seconds).c_str());
    const std::size_t first_end = out.details.find('\n');
    const std::string first = out.details.substr(0, first_end);
    // --verbose: the first line whole, whatever the status.
    const std::string reason = options_.verbose ? first : Reason(out.details);
    out_ << head << reason << "\n";
    // The rest, indented, below a check that did not pass (and below every
    // check with --verbose): what the reason line did not show, then the
    // command that reruns just this case.
    if (Bad(out.status) || out.status == Status::kWarning || options_.verbose) {
        // If the reason is the whole first line, only the lines after it follow. If it was
        // shortened, the details are repeated from the start, so that the cut part can be read as
        // well.
        std::istringstream lines(reason == first
                                     ? (first_end == std::string::npos ? std::string() : out.details.substr(first_end + 1))
                                     : out.details);
        for (std::string line; std::getline(lines, line);) out_ << "      | " << line << "\n";
    }
    if (!r.rerun.empty()) out_ << "      rerun: " << r.rerun << "\n";
    // Flushed per check, so a finished result shows while the next check is still running.
    out_ << std::flush;
}

void Printer::Summary(const std::vector<Result>& results, double seconds) {
    if (options_.json) {
        // The counts are the base object, and the event name and time are added to it. The strings
        // here are fixed ASCII, so the plain dump cannot fail on encoding.
        json end = Counts(results);
        end["event"] = "validate-end";
        end["seconds"] = Rounded(seconds);
        out_ << end.dump() << std::endl;
        return;
    }
    const int warnings = Count(results, Status::kWarning);
    out_ << "\nvalidate: " << Count(results, Status::kPassed) << " passed, " << Count(results, Status::kFailed)
         << " failed, " << Count(results, Status::kCrashed) << " crashed, " << Count(results, Status::kTimedOut)
         << " timed out, " << warnings << (warnings == 1 ? " warning, " : " warnings, ")
         << Count(results, Status::kSkipped) << " skipped (" << results.size()
         << (results.size() == 1 ? " check in " : " checks in ") << SecondsText(seconds) << " s)\n";
}

std::string JsonReport(const Options& o, const std::vector<Result>& results, double seconds) {
    // Started as an array on purpose: a default json value is null, and a run without results
    // would then report null instead of [].
    json checks = json::array();
    for (const Result& r : results) checks.push_back(ResultJson(r));
    // Pairs that start with a string make nlohmann's initializer list an object; an entry of
    // another shape would turn the whole list into an array.
    json report = {{"plugin", platform::Utf8(o.plugin)}, {"seed", o.seed},     {"rounds", o.rounds},
                   {"checks", checks},                   {"summary", Counts(results)}};
    report["summary"]["seconds"] = Rounded(seconds);
    return report.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

namespace {

// Writes a report so that no reader ever sees part of one: into a new file
// beside it, then renamed over it. A link is followed to the file it names,
// which is replaced in its own folder; what is not a regular file (a
// terminal, a pipe) is written as it is.
bool WriteWhole(const fs::path& file, const std::string& text, std::string& error) {
    std::error_code ec;
    // Renaming over a link would replace the link itself, so the file it leads to is worked out
    // first. An empty answer means the links never come to an end.
    const fs::path target = FileALinkNames(file);
    if (target.empty()) {
        error = "cannot write the report " + platform::Utf8(file) + ": a chain of links that does not end";
        return false;
    }
    // A rename would put a regular file in the place of a device or pipe, so these are opened and
    // written directly. A target that does not exist yet goes the other way.
    if (fs::exists(target, ec) && !fs::is_regular_file(target, ec)) {
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out << text;
        // Closed before the test, as buffered text may only meet its write error when it is
        // flushed.
        out.close();
        if (!out) error = "cannot write the report " + platform::Utf8(file);
        return static_cast<bool>(out);
    }
    std::random_device entropy;
    // 64 bits make 16 hex digits, plus the closing zero byte. random_device gives 32 bits at a
    // time, so two draws are combined.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx",
                  static_cast<unsigned long long>((static_cast<uint64_t>(entropy()) << 32) ^ entropy()));
    // The new file lies in the target's own folder because a rename works only within one file
    // system.
    fs::path temp = target;
    temp += std::string(".") + hex + ".tmp";
    if (!platform::WriteNewFileDurably(temp, text, error) || !platform::ReplaceFileDurably(temp, target, error)) {
        // Whichever of the two steps failed, the half-finished file is taken away. The removal
        // reports into ec, so error still holds the real cause for the next line.
        fs::remove(temp, ec);
        error = "cannot write the report " + platform::Utf8(file) + ": " + error;
        return false;
    }
    return true;
}

}  // namespace

bool WriteReports(const Options& o, const std::vector<Result>& results, double seconds, std::string& error) {
    // The files are written in order and the first failure ends the loop; reports written before
    // it stay in place.
    for (const fs::path& file : o.reports) {
        std::string text;
        if (EndsWith(platform::Utf8(file), ".xml")) {
#if KESTREL_HAVE_JUNIT
            text = JUnitReport(o, results, seconds);
#else
            error = "this build writes no JUnit XML (tinyxml2 is not part of it): " + platform::Utf8(file);
            return false;
#endif
        } else {
            // Every name that does not end in .xml gets JSON, whatever its extension.
            text = JsonReport(o, results, seconds);
        }
        if (!WriteWhole(file, text, error)) return false;
    }
    return true;
}

bool CanWriteReports(const Options& o, std::string& error) {
    for (const fs::path& file : o.reports) {
#if !KESTREL_HAVE_JUNIT
        // The same test as in WriteReports, made here too so that a build without JUnit can refuse
        // before any check has run. Keep the two alike.
        if (EndsWith(platform::Utf8(file), ".xml")) {
            error = "this build writes no JUnit XML (tinyxml2 is not part of it): " + platform::Utf8(file);
            return false;
        }
#endif
        // Nothing is made now: a run that does not reach its end leaves no
        // report behind where there was none.
        std::string why;
        if (!platform::MayWrite(file, why)) {
            error = "cannot write the report " + platform::Utf8(file) + ": " + why;
            return false;
        }
    }
    return true;
}

// Redraws the progress text in place; does nothing when the output is no terminal, where carriage
// returns would only clutter a log.
void ProgressLine::Show(const std::string& check, int done, int total) {
    if (!terminal_) return;
    // A few updates a second are enough to see it move, and cost nothing.
    const auto now = std::chrono::steady_clock::now();
    // The first and the last step are always drawn, however soon they come, so the line never
    // stops at 97 of 100. Steps in between wait for 100 ms since the last drawing.
    if (done != 0 && done != total && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    std::string text = "  running    " + check;
    // A check that reports no rounds, or has not finished one yet, is shown by its name alone.
    if (total > 0 && done > 0) text += "  round " + std::to_string(done) + " of " + std::to_string(total);
    // Blanks over what a longer line left, so no terminal control is needed.
    const std::size_t shown = text.size();
    // If the last text was 40 bytes and this one is 30, ten blanks cover the rest. width_ then
    // becomes 30, without the blanks, because those columns are empty now.
    if (shown < width_) text += std::string(width_ - shown, ' ');
    width_ = shown;
    out_ << '\r' << text << std::flush;
}

void ProgressLine::Clear() {
    // Width 0 means that nothing is on the line, so a second Clear writes nothing.
    if (!terminal_ || width_ == 0) return;
    // The second carriage return puts the cursor back in the first column, where the next result
    // line can start.
    out_ << '\r' << std::string(width_, ' ') << '\r' << std::flush;
    width_ = 0;
}

}  // namespace khost::validate
