// The three module hooks. The SDK's entry c4d_main calls them; the plug-in
// defines them.
#pragma once

#include "kh_entry.h"

#include <cstdint>

namespace kestrel::sdk {

// Start: answers true when the plug-in registered what it offers.
bool PluginStart();
// End: the last end action, before the plug-in resource is freed.
void PluginEnd();
// Plug-in message id with its data.
bool PluginMessage(int32_t id, void* data);
constexpr int32_t kPluginMessagePing = KH_PLUGIN_MESSAGE_PING;
constexpr int32_t kPluginMessageLoadResources = KH_PLUGIN_MESSAGE_LOAD_RESOURCES;

// The host API version this build was made for.
int32_t BuildApiVersion();

}  // namespace kestrel::sdk
