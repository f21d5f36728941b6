// How a contract function finds the service that implements it. Every
// function table's host_data points to the host's Links; a table's functions
// may belong to several services (the module table serves commands,
// resources and the console), so each function asks for its own service by
// slot. A service never reaches another through this.
#pragma once

#include "core/core.h"

#include <array>

namespace khost {

enum class Slot { kMemory, kResources, kContainers, kCommands, kDialogs, kScene, kPreferences, kDesktop, kCount };

struct Links {
    Core* core = nullptr;
    std::array<void*, static_cast<std::size_t>(Slot::kCount)> services{};
};

// The service behind a contract function, after the [in-call] check.
template <class Service, class Table>
Service& Enter(const Table* self) {
    const Links& links = *static_cast<const Links*>(self->host_data);
    links.core->EnterFromModule();
    return *static_cast<Service*>(links.services[static_cast<std::size_t>(Service::kSlot)]);
}

}  // namespace khost
