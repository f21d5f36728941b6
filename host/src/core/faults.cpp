/*
 * One constant table pairs fault kinds with their session names, and lookups in both directions
 * scan it, so they cannot disagree.
 */
#include "core/faults.h"

#include <iterator>

namespace khost {

namespace {
constexpr FaultInfo kFaults[] = {
    {Fault::kAlloc, "alloc"},
    {Fault::kRegister, "register"},
    {Fault::kResource, "resource"},
    {Fault::kBitmap, "bitmap"},
    {Fault::kString, "string"},
    {Fault::kContainer, "container"},
    {Fault::kDialog, "dialog"},
    {Fault::kDialogResource, "dialog-resource"},
    {Fault::kStore, "store"},
    {Fault::kHostCommand, "host-command"},
    {Fault::kNodeMessage, "node-message"},
    {Fault::kDescId, "descid"},
    {Fault::kCopy, "copy"},
    {Fault::kSetData, "set-data"},
};
// A kind added without a row stops the build; kFaultKinds is derived from kSetData, so new kinds
// go before it.
static_assert(std::size(kFaults) == kFaultKinds, "every fault kind has its name");
}  // namespace

std::span<const FaultInfo> Faults() { return kFaults; }

// The match is exact and case-sensitive; an unknown name gives nullopt.
std::optional<Fault> FaultFromName(const std::string& name) {
    for (const FaultInfo& f : kFaults)
        if (name == f.name) return f.fault;
    return std::nullopt;
}

const char* FaultName(Fault fault) {
    for (const FaultInfo& f : kFaults)
        if (f.fault == fault) return f.name;
    return "?";
}

std::string FaultNameList() {
    std::string out;
    // The separator is empty only for the first name: "alloc", then "alloc, register".
    for (const FaultInfo& f : kFaults) out += (out.empty() ? "" : ", ") + std::string(f.name);
    return out;
}

}  // namespace khost
