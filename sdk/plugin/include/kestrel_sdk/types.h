// Value and handle types of the plug-in side of the SDK. Plug-in code uses
// these; the handles behind them are the binary contract's.
#pragma once

#include "kestrel_sdk/host_tables.h"
#include "kh_base.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel::sdk {

class HostServices;
namespace detail {
struct Bridge;  // the SDK's own access to the handles behind these types
}

// A path as text. Works on '/' and '\\' alike and makes no system calls, so
// it behaves the same on every platform the plug-in ships for.
class Filename {
public:
    Filename() = default;
    explicit Filename(std::string path) : path_(std::move(path)) {}

    // The folder part: everything before the last separator ("" when none).
    Filename Directory() const;
    // This path with name appended, joined with the path's own separator.
    Filename operator+(std::string_view name) const;
    const std::string& Text() const { return path_; }
    bool Empty() const { return path_.empty(); }

private:
    std::string path_;
};

// A host document, borrowed for the length of one callback.
class DocumentRef {
public:
    DocumentRef() = default;
    explicit operator bool() const { return handle_ != nullptr; }

private:
    friend struct detail::Bridge;
    explicit DocumentRef(KhDocument* handle) : handle_(handle) {}
    KhDocument* handle_ = nullptr;
};

}  // namespace kestrel::sdk
