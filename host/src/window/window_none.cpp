// Builds without GTK (the cross builds) have no window, and say so.
#include "window.h"

#include <iostream>

namespace khost::window {

int Run(const Options&) {
    std::cerr << "kestrel-host: this build of kestrel-host has no window: GTK is not part of it\n";
    return 1;
}

}  // namespace khost::window
