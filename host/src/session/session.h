// Session scripts: one command per line, '#' starts a comment. A session
// drives a Host the way a user and the host application would. The commands
// are one table (session.cpp): name, arguments, usage and handler.
#pragma once

#include "services/host.h"

#include <filesystem>
#include <istream>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace khost {

// A typed value as a session writes it: true/false, an integer, or a float
// with a fraction or exponent.
std::optional<Value> ParseValue(const std::string& text);

class Session {
public:
    Session(Host& host, std::filesystem::path plugin) : host_(host), plugin_(std::move(plugin)) {}

    // Where the script comes from: its name for errors, which go as
    // "NAME:LINE: message" to errors too when given (the form editors jump
    // to), and the folder its relative paths are read from (empty: the
    // current folder).
    void SetSource(std::string name, std::filesystem::path folder, std::ostream* errors) {
        source_name_ = std::move(name);
        source_folder_ = std::move(folder);
        errors_ = errors;
    }

    // Runs every line; stops at the first line that fails (recorded as an
    // "error" event). Ends the module if the script left it running.
    // True when the script ran to its end.
    bool Run(std::istream& in);
    // Runs one line; false with a message when it fails.
    bool RunLine(const std::string& line, std::string& error);
    // Ends the module if it is loaded (end, destroy, unload).
    void Finish();

    // A word as a session line writes it: in double quotes, with \" and \\,
    // when it holds a blank, '#', a quote or a backslash.
    static std::string Quote(const std::string& word);

    using Words = std::vector<std::string>;
    struct Command;
    // The session language, one row per command.
    static std::span<const Command> Commands();

private:
    // The command the session works: the one the module registered, or the
    // plug-in's default command before anything is registered.
    int32_t TargetId();
    KhDialog* TargetDialog(std::string& error);

    bool Start(const Words& w, std::string& error);
    bool End(const Words& w, std::string& error);
    bool Restart(const Words& w, std::string& error);
    bool Entry(const Words& w, std::string& error);
    bool Invoke(const Words& w, std::string& error);
    bool Rebuild(const Words& w, std::string& error);
    bool State(const Words& w, std::string& error);
    bool Fail(const Words& w, std::string& error);
    bool Document(const Words& w, std::string& error);
    bool RenderKey(const Words& w, std::string& error);
    bool PostEffect(const Words& w, std::string& error);
    bool Set(const Words& w, std::string& error);
    bool Press(const Words& w, std::string& error);
    bool Close(const Words& w, std::string& error);
    bool Show(const Words& w, std::string& error);
    std::optional<int32_t> ControlId(const DialogObj& d, const std::string& word, bool menus, std::string& error);
    std::string WhatEnables(const DialogObj& d, int32_t id);
    bool NeedCommand(std::string& error);
    bool NeedDocument(std::string& error);
    // A path of the script: relative ones from the script's folder.
    std::filesystem::path ScriptPath(const std::string& text) const;

    Host& host_;
    std::filesystem::path plugin_;
    std::string source_name_;
    std::filesystem::path source_folder_;
    std::ostream* errors_ = nullptr;
};

}  // namespace khost
