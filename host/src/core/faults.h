// Host operations that a session can make fail on purpose: the next call of
// a kind, or the N-th from now. The table in faults.cpp is the one list of
// them: the session language, its usage text and the validator's fault
// checks all read it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace khost {

enum class Fault {
    kAlloc,
    kRegister,
    kResource,
    kBitmap,
    kString,
    kContainer,
    kDialog,
    kDialogResource,
    kStore,
    kHostCommand,
    kNodeMessage,
    kDescId,
    kCopy,
    kSetData,
};
constexpr std::size_t kFaultKinds = static_cast<std::size_t>(Fault::kSetData) + 1;

struct FaultInfo {
    Fault fault;
    const char* name;  // as a session writes it: fail NAME
};

std::span<const FaultInfo> Faults();
std::optional<Fault> FaultFromName(const std::string& name);
const char* FaultName(Fault fault);
// "alloc, register, ...", for usage texts.
std::string FaultNameList();

}  // namespace khost
