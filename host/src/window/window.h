// kestrel-host window: the plug-in's own dialog in a desktop window, worked
// by a person, beside the scene it renders.
#pragma once

#include <filesystem>

namespace khost::window {

struct Options {
    std::filesystem::path plugin;      // the module to load
    std::filesystem::path prefs;       // where preferences are kept; empty: in memory
    std::filesystem::path document;    // a scene file; empty: the default scene
    std::filesystem::path record;      // where the session lines the clicks amount to go; empty: nowhere
    std::filesystem::path transcript;  // where the transcript goes; empty: standard output
    bool json = false;                 // the transcript as JSON lines
    bool launch = false;               // really open files with the default application
};

// Opens the window and runs until it is closed; the exit status of the
// program (0: the session ran to its end, 1: it could not start).
int Run(const Options& options);

}  // namespace khost::window
