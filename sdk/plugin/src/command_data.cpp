// CommandData: the host's defaults for every operation a command may leave
// alone.
#include "kestrel_sdk/command_data.h"

#include "kestrel_sdk/host_services.h"

namespace kestrel::sdk {

CommandData::~CommandData() = default;
bool CommandData::Execute(DocumentRef, void*) { return false; }
bool CommandData::ExecuteSubId(DocumentRef, int32_t) { return false; }
bool CommandData::ExecuteOptionId(DocumentRef, int32_t) { return false; }
int32_t CommandData::GetState(DocumentRef) { return kCommandEnabled; }
bool CommandData::GetSubContainer(DocumentRef, ContainerView) { return false; }
bool CommandData::RestoreLayout(void*) { return false; }
std::string CommandData::GetScriptName() { return {}; }
bool CommandData::Message(int32_t, void*) { return true; }

}  // namespace kestrel::sdk
