// The command line in the program's own words: the help's layout and every
// error of the parser said as what is wrong and what to do next, so none of
// the parser library's own texts reaches a user.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace khost::usage {

// Our help layout and help flag, on app and every subcommand.
void Apply(CLI::App& app);

// What is wrong, in our words, for an error of parsing app's command line;
// next gets what to do about it (the help of the command the error is in).
std::string Explain(const CLI::ParseError& error, CLI::App& app, std::string& next);

}  // namespace khost::usage
