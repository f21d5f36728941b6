// Session scripts: one command per line, '#' starts a comment. A session
// drives a Host the way a user and the host application would.
#pragma once

#include "host.h"

#include <filesystem>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace khost {

// Reads a scene file (the shape of the "scene" event); nullopt with a
// message naming what is wrong.
std::optional<Scene> ParseScene(const std::string& text, std::string& error);
std::optional<Scene> LoadSceneFile(const std::filesystem::path& file, std::string& error);
// A typed value as a session writes it: true/false, an integer, or a float
// with a fraction or exponent.
std::optional<Value> ParseValue(const std::string& text);

class Session {
public:
    Session(Host& host, std::filesystem::path plugin) : host_(host), plugin_(std::move(plugin)) {}

    // Runs every line; stops at the first line that fails (recorded as an
    // "error" event). Ends the module if the script left it running.
    // True when the script ran to its end.
    bool Run(std::istream& in);
    // Runs one line; false with a message when it fails.
    bool RunLine(const std::string& line, std::string& error);
    // Ends the module if it is loaded (end, destroy, unload).
    void Finish();

    // The built-in demo session.
    static const char* DemoScript();

private:
    bool Start(std::string& error);
    bool End(std::string& error);
    KhDialog* KestrelDialog(std::string& error);

    Host& host_;
    std::filesystem::path plugin_;
};

}  // namespace khost
