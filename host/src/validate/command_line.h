// The validator's command line: the `validate` subcommand and its options,
// each range-checked as it is parsed, so a bad value is a usage error (exit
// 2) before anything runs.
#pragma once

#include "validate/validator.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>

namespace khost::validate {

// A decimal integer within [min, max], read as the host reads every number.
CLI::Validator DecimalIn(int64_t min, int64_t max);

// Adds `validate` to app; options land in options, the plug-in's path (UTF-8,
// empty for the default) in plugin.
CLI::App* AddCommand(CLI::App& app, Options& options, std::string& plugin);

// After parsing: which options were given, and that the plug-in was given
// once at most; false with the reason otherwise.
bool Finish(const CLI::App& validate, Options& options, const std::string& plugin, std::string& error);

}  // namespace khost::validate
