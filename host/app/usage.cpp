#include "usage.h"

#include "core/nearest.h"

#include <memory>
#include <sstream>

namespace khost::usage {

namespace {

// "kestrel-host" or "kestrel-host validate": the command as a user types it.
std::string CommandPath(const CLI::App* app) {
    std::string path;
    for (; app != nullptr && app->get_parent() != nullptr; app = app->get_parent())
        path = " " + app->get_name() + path;
    return "kestrel-host" + path;
}

// The help's layout: each option with the name of what it takes (FILE, N),
// defaults in the descriptions, no type or range notation of the parser's.
class Words : public CLI::Formatter {
public:
    Words() {
        label("Positionals", "Arguments");
        label("Subcommands", "Commands");
    }

    std::string make_usage(const CLI::App* app, std::string) const override {
        std::ostringstream out;
        out << "usage: " << CommandPath(app);
        if (!app->get_options([](const CLI::Option* o) { return o->nonpositional(); }).empty()) out << " [options]";
        for (const CLI::Option* o : app->get_options([](const CLI::Option* o) { return o->get_positional(); }))
            out << " [" << o->get_name(true, false) << "]";
        const auto subs = app->get_subcommands([](const CLI::App* s) { return !s->get_name().empty(); });
        if (!subs.empty()) {
            out << " | " << CommandPath(app) << " ";
            for (std::size_t i = 0; i < subs.size(); ++i) out << (i ? "|" : "") << subs[i]->get_name();
            out << " [options]";
        }
        out << "\n";
        return out.str();
    }

    std::string make_option_opts(const CLI::Option* o) const override {
        if (o->get_type_size() == 0 || o->get_positional() || o->get_type_name().empty()) return {};
        return " " + o->get_type_name();
    }
};

std::vector<std::string> Split(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// The option a parser message begins with ("--seed: ...", "--json was ...").
std::string OptionOf(const std::string& what) {
    return what.substr(0, std::min(what.find(':'), what.find(' ')));
}

// Every spelling a user could have meant: the options and the commands.
std::vector<std::string> Names(const CLI::App* app) {
    std::vector<std::string> names;
    for (const CLI::Option* o : app->get_options()) {
        if (o->get_group().empty()) continue;  // the hidden ones
        for (const std::string& n : o->get_lnames()) names.push_back("--" + n);
    }
    for (const CLI::App* s : app->get_subcommands([](const CLI::App* s) { return !s->get_name().empty(); }))
        names.push_back(s->get_name());
    return names;
}

}  // namespace

void Apply(CLI::App& app) {
    app.formatter(std::make_shared<Words>());
    app.set_help_flag("-h,--help", "show this help");
    // A flag takes no value: --json=yes is an error, not a silent yes (the
    // setting means nothing to options that take values).
    for (CLI::Option* o : app.get_options()) o->disable_flag_override();
    for (CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
        sub->group("Commands");
        Apply(*sub);
    }
}

std::string Explain(const CLI::ParseError& error, CLI::App& app, std::string& next) {
    // The error lies in the last command the parser entered.
    CLI::App* in = &app;
    for (CLI::App* sub : app.get_subcommands()) in = sub;
    const std::string command = CommandPath(in);
    next = "Run '" + command + " --help' to see " + (in == &app ? "the options." : "its options.");
    const std::string what = error.what();
    // By type: the parser names some errors after the command they are in.
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        // The parser lists the words it did not expect last first.
        const std::vector<std::string> words = Split(what.substr(what.find(": ") + 2));
        const std::string word = words.empty() ? std::string() : words.back();
        if (word.rfind("-", 0) == 0 && word != "-") {
            const std::string known = Nearest(word.substr(0, word.find('=')), Names(in));
            return "'" + word + "' is not an option of " + command + (known.empty() ? "" : "; did you mean " + known + "?");
        }
        return "'" + word + "' was not expected: " + command + " takes " +
               (in->get_options([](const CLI::Option* o) { return o->get_positional(); }).empty()
                    ? std::string("no arguments beside its options")
                    : std::string("one argument beside its options"));
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
        std::string option = OptionOf(what);
        if (option.rfind("-", 0) != 0) option = (option.size() == 1 ? "-" : "--") + option;
        if (what.find("flag override") != std::string::npos) return "'" + option + "' takes no value";
        if (what.find("missing") != std::string::npos) {
            const CLI::Option* o = in->get_option_no_throw(option);
            return option + " needs a value" + (o ? " (" + o->get_type_name() + ")" : std::string());
        }
        if (what.find("At Most") != std::string::npos) return option + " is given more than once";
        return option + ": not the number of values it takes";
    }
    if (dynamic_cast<const CLI::ConversionError*>(&error) != nullptr) {
        // "Could not convert: --seed = x"
        const std::size_t colon = what.find(": ");
        return (colon == std::string::npos ? what : what.substr(colon + 2)) + " is not a value it takes";
    }
    // Our own validators' words, "OPTION: what is wrong".
    return what;
}

}  // namespace khost::usage
