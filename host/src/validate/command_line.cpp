/*
 * Declares the validate subcommand on a CLI11 app and ties its options to fields of Options or to
 * the plug-in string, so that parsing itself fills them in. Range checks hang on the options as
 * validators and run during the parse. AddCommand comes first, then the caller's parse, then
 * Finish on the App that AddCommand returned, which reads what the parse counted. The options keep
 * references to the caller's Options and string, so both must outlive the parse.
 */
#include "validate/command_line.h"

#include "io/json_values.h"
#include "platform/platform.h"

namespace khost::validate {

namespace {

// The --rounds check and its help text both take the limit from here, so they change together;
// --round allows twice as much.
constexpr int kMaxRounds = 1000;
constexpr double kMinTimeScale = 0.1;
constexpr double kMaxTimeScale = 100.0;

// A positive decimal number (integer or float) within [min, max].
CLI::Validator ScaleIn(double min, double max) {
    return CLI::Validator(
        [min, max](std::string& text) -> std::string {
            std::optional<double> v = ParseDecimalFloat(text);
            if (!v) {
                // Whole numbers get a second try when the float parse gives nothing. The bound of
                // 1000000 is wider than the real limits, which the next test applies: 150 can
                // parse here and is then refused for lying outside 0.1 to 100.
                if (auto i = ParseDecimal(text, 0, 1000000)) v = static_cast<double>(*i);
            }
            // A CLI11 validator accepts by returning an empty string; other text is the error
            // shown to the user. A NaN fails both comparisons, so it could not pass.
            if (v && *v >= min && *v <= max) return {};
            char range[64];
            std::snprintf(range, sizeof range, "%g to %g", min, max);
            return "'" + text + "' is not a decimal number from " + range;
        },
        "");
}

}  // namespace

// The test is whether a number came back, not what it is, so 0 passes where min allows it, as for
// --seed.
CLI::Validator DecimalIn(int64_t min, int64_t max) {
    return CLI::Validator(
        [min, max](std::string& text) -> std::string {
            if (ParseDecimal(text, min, max)) return {};
            return "'" + text + "' is not a decimal integer from " + std::to_string(min) + " to " + std::to_string(max);
        },
        "");
}

CLI::App* AddCommand(CLI::App& app, Options& o, std::string& plugin) {
    CLI::App* v = app.add_subcommand("validate", "run the validator's checks against a plug-in");
    v->add_option("--plugin", plugin, "plug-in library to check (default: as for a session)")->type_name("FILE");
    // Writes the same string as --plugin, so with both given one path would replace the other
    // without a word; Finish refuses that case from the counts.
    v->add_option("PLUGIN", plugin, "the plug-in library, as with --plugin")->type_name("");
    v->add_option("--seed", o.seed, "seed of the random checks (default " + std::to_string(Options::kDefaultSeed) + ")")
        ->type_name("N")
        ->check(DecimalIn(0, INT64_MAX));
    v->add_option("--rounds", o.rounds,
                  "rounds of each random check, and the soak's length, 1 to " + std::to_string(kMaxRounds) +
                      " (default " + std::to_string(Options::kDefaultRounds) + ")")
        ->type_name("N")
        ->check(DecimalIn(1, kMaxRounds));
    v->add_option("--round", o.round, "run only this round of a check that can run one alone (a failure names it)")
        ->type_name("N")
        ->check(DecimalIn(1, 2 * kMaxRounds));
    v->add_option("--api-version", o.api_version,
                  "host API version to report (default " + std::to_string(Options::kDefaultApiVersion) + ")")
        ->type_name("N")
        ->check(DecimalIn(0, INT32_MAX));
    v->add_flag("--json", o.json, "print one JSON object per check");
    v->add_flag("--verbose", o.verbose, "show every check's reason whole, a passed one's too, not cut to one line");
    v->add_flag("--list", o.list, "list the checks with what each catches");
    v->add_option("--only", o.only, "run only the checks this matches, a name or a pattern with * and ? (repeatable)")
        ->type_name("PATTERN")
        ->allow_extra_args(false);  // one pattern each time, so a plug-in after it stays the argument
    v->add_option("--skip", o.skip, "leave out the checks this matches (repeatable)")->type_name("PATTERN")->allow_extra_args(false);
    // Paths are taken as the UTF-8 words they are (on Windows a path made
    // from a narrow string would read them in the code page).
    v->add_option_function<std::string>(
         "--only-failed", [&o](const std::string& word) { o.only_failed = platform::PathFromUtf8(word); },
         "rerun the checks that did not pass in an earlier --json or --report JSON report, with its seed, "
         "rounds and plug-in unless given")
        ->type_name("FILE");
    // Appends to o.reports, so entries already there stay.
    v->add_option_function<std::vector<std::string>>(
         "--report",
         [&o](const std::vector<std::string>& words) {
             for (const std::string& word : words) o.reports.push_back(platform::PathFromUtf8(word));
         },
         "also write the report into FILE: JUnit XML when it ends in .xml, else JSON (repeatable)")
        ->type_name("FILE")
        ->allow_extra_args(false);
    v->add_flag("--in-process", o.in_process,
                "run the checks in this process, without time limits, to attach a debugger (a crash ends the run)");
    // A local buffer is enough, since CLI11 keeps the description as its own std::string.
    char scale[96];
    std::snprintf(scale, sizeof scale, "scale every check's time limit, %g to %g (slow emulators)", kMinTimeScale,
                  kMaxTimeScale);
    v->add_option("--time-scale", o.time_scale, scale)->type_name("X")->check(ScaleIn(kMinTimeScale, kMaxTimeScale));
    v->add_option("--child", o.child, "run one check in this process")->group("");
    v->add_flag("--preflight", o.preflight, "only load the plug-in, in this process")->group("");
    v->add_option_function<std::string>(
         "--work", [&o](const std::string& word) { o.work = platform::PathFromUtf8(word); },
         "the folder the child makes its temporary folders in")
        ->group("");
    return v;
}

// Run it only after the parse, with the App from AddCommand: CLI11's count throws for an option
// name the App does not have. On false the three given flags are left as they were.
bool Finish(const CLI::App& v, Options& o, const std::string& plugin, std::string& error) {
    if (v.count("--plugin") > 0 && v.count("PLUGIN") > 0) {
        error = "give the plug-in once, with --plugin or as the argument";
        return false;
    }
    o.plugin_given = !plugin.empty();
    // Counted rather than compared with the default, so a seed or rounds typed with the default
    // value still counts as given. The plug-in goes by its text instead: an empty path means none
    // was given.
    o.seed_given = v.count("--seed") > 0;
    o.rounds_given = v.count("--rounds") > 0;
    return true;
}

}  // namespace khost::validate
