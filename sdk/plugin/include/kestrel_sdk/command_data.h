// CommandData: base class of a command plug-in. The host calls these
// virtual operations, in this slot order, through the registration record.
#pragma once

#include "kestrel_sdk/owners.h"
#include "kestrel_sdk/types.h"

#include <cstdint>

namespace kestrel::sdk {

class CommandData {
public:
    CommandData() = default;
    CommandData(const CommandData&) = delete;
    CommandData& operator=(const CommandData&) = delete;

    virtual ~CommandData();                                                      // 1
    virtual bool Execute(DocumentRef document, void* parent_manager);            // 2
    virtual bool ExecuteSubId(DocumentRef document, int32_t sub_id);              // 3
    virtual bool ExecuteOptionId(DocumentRef document, int32_t sub_id);           // 4
    virtual int32_t GetState(DocumentRef document);                               // 5
    virtual bool GetSubContainer(DocumentRef document, ContainerView submenu);    // 6
    virtual bool RestoreLayout(void* layout_data);                                // 7
    virtual std::string GetScriptName();                                          // 8
    virtual bool Message(int32_t type, void* data);                               // 9
};

}  // namespace kestrel::sdk
