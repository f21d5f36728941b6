// Kestrel's command and its options dialog.
#pragma once

#include "kestrel_sdk/command_data.h"
#include "kestrel_sdk/ge_dialog.h"

#include <cstdint>

namespace kestrel {

using namespace kestrel::sdk;

constexpr int32_t kKestrelPluginId = 1027069;

// The options dialog. Lives as long as the command that holds it, across
// any number of openings of its window.
class KestrelDialog : public GeDialog {
public:
    KestrelDialog() = default;
};

// The command: opens the options dialog.
class KestrelCommand : public CommandData {
public:
    bool Execute(DocumentRef document, void* parent_manager) override;
    int32_t GetState(DocumentRef document) override;
    bool RestoreLayout(void* layout_data) override;

    KestrelDialog dialog;
};

// Creates and registers the command; true when the host accepted it.
bool RegisterKestrel();

}  // namespace kestrel
