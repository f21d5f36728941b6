#include "validate/command_line.h"

#include "io/json_values.h"

namespace khost::validate {

namespace {

constexpr int kMaxRounds = 1000;
constexpr double kMinTimeScale = 0.1;
constexpr double kMaxTimeScale = 100.0;

// A positive decimal number (integer or float) within [min, max].
CLI::Validator ScaleIn(double min, double max) {
    return CLI::Validator(
        [min, max](std::string& text) -> std::string {
            std::optional<double> v = ParseDecimalFloat(text);
            if (!v) {
                if (auto i = ParseDecimal(text, 0, 1000000)) v = static_cast<double>(*i);
            }
            if (v && *v >= min && *v <= max) return {};
            char range[64];
            std::snprintf(range, sizeof range, "%g to %g", min, max);
            return "'" + text + "' is not a decimal number from " + range;
        },
        "NUMBER");
}

}  // namespace

CLI::Validator DecimalIn(int64_t min, int64_t max) {
    return CLI::Validator(
        [min, max](std::string& text) -> std::string {
            if (ParseDecimal(text, min, max)) return {};
            return "'" + text + "' is not a decimal integer from " + std::to_string(min) + " to " + std::to_string(max);
        },
        "INT");
}

CLI::App* AddCommand(CLI::App& app, Options& o, std::string& plugin) {
    CLI::App* v = app.add_subcommand("validate", "run the validator's checks against a plug-in");
    v->add_option("--plugin", plugin, "plug-in library to check (default: as for a session)");
    v->add_option("--seed", o.seed, "seed of the random checks")
        ->capture_default_str()
        ->check(DecimalIn(0, INT64_MAX));
    v->add_option("--rounds", o.rounds, "rounds of each random check, and the soak's length")
        ->capture_default_str()
        ->check(DecimalIn(1, kMaxRounds));
    v->add_option("--api-version", o.api_version, "host API version to report")
        ->capture_default_str()
        ->check(DecimalIn(0, INT32_MAX));
    v->add_flag("--json", o.json, "print one JSON object per check");
    v->add_flag("--list", o.list, "list the checks with what each catches");
    v->add_option("--only", o.only, "run only the check of this name");
    v->add_option("--skip", o.skip, "leave out the check of this name (repeatable)");
    v->add_option("--time-scale", o.time_scale, "scale every check's time limit (slow emulators)")
        ->check(ScaleIn(kMinTimeScale, kMaxTimeScale));
    v->add_option("--child", o.child, "run one check in this process")->group("");
    v->add_flag("--preflight", o.preflight, "only load the plug-in, in this process")->group("");
    v->add_option("--result", o.result, "where the child writes its outcome")->group("");
    v->add_option("--work", o.work, "the folder the child makes its temporary folders in")->group("");
    return v;
}

}  // namespace khost::validate
