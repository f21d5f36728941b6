// What a validator run reports: a line per check on standard output (text
// or JSON lines), details and the command that reruns a check that did not
// pass, the summary, report files (JSON, JUnit XML), and on a terminal a
// progress line that is replaced as a check goes on.
#pragma once

#include "validate/check.h"
#include "validate/validator.h"

#include <chrono>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace khost::validate {

struct Result {
    const Check* check = nullptr;
    Outcome outcome;
    double seconds = 0;
    std::string rerun;  // for a check that did not pass: the command that runs just that case
};

bool Bad(Status s);

// Text from a module made safe to show: every control character but the
// line break and the tab, C1 and direction controls, the two characters XML
// forbids and each byte that is not UTF-8 shown as an escape (\x1b, \r,
// \u009b, \u202e); the rest of the UTF-8 text as it is.
std::string Printable(std::string_view text);

// Seconds as people and files read them: milliseconds at most.
double Rounded(double seconds);
std::string SecondsText(double seconds);

// The command that reruns check c alone, with this run's seed and options
// (and the round, where the check can run one alone).
std::string RerunCommand(const Options& o, const Check& c, int round);

// The run's lines on out: text for people, or JSON lines.
class Printer {
public:
    Printer(std::ostream& out, const Options& o) : out_(out), options_(o) {}
    void Header(std::size_t checks);
    void Line(const Result& r, std::size_t name_width);
    void Summary(const std::vector<Result>& results, double seconds);

private:
    std::ostream& out_;
    const Options& options_;
};

// The report file's forms; false with the reason when one cannot be written.
std::string JsonReport(const Options& o, const std::vector<Result>& results, double seconds);
bool WriteReports(const Options& o, const std::vector<Result>& results, double seconds, std::string& error);
// Before the run, without making any file: every report file can be
// written in its form (the file, or where it is missing its folder).
bool CanWriteReports(const Options& o, std::string& error);

// Which check runs and how far it is, on one line of a terminal that each
// update replaces; nothing at all when the output is not a terminal.
class ProgressLine {
public:
    ProgressLine(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}
    ~ProgressLine() { Clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;
    // The check has started (done 0), or done of total rounds are done.
    void Show(const std::string& check, int done, int total);
    // Removes the line, so the next output starts on a clean line.
    void Clear();

private:
    std::ostream& out_;
    bool terminal_;
    std::size_t width_ = 0;  // of the line now shown
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace khost::validate
