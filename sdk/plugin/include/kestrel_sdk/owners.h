// RAII owners of host objects that the plug-in creates, and borrowed views of
// host objects that it only uses. An owner frees its object on every path;
// a null owner (the host could not make the object) is safe to use and reads
// back fallbacks.
#pragma once

#include "kestrel_sdk/types.h"

#include <cstdint>
#include <string>
#include <utility>

struct KhDescIdObject_;

namespace kestrel::sdk {

// A host container (keyed values under 32-bit keys) that someone else owns.
class ContainerView {
public:
    ContainerView() = default;
    explicit operator bool() const { return handle_ != nullptr; }

    int32_t GetInt32(int32_t key, int32_t fallback = 0) const;
    bool GetBool(int32_t key, bool fallback = false) const;
    double GetFloat(int32_t key, double fallback = 0.0) const;
    void SetInt32(int32_t key, int32_t value);
    void SetBool(int32_t key, bool value);
    void SetFloat(int32_t key, double value);
    int32_t OwnId() const;
    // Replaces this container's whole content with a copy of source.
    bool CopyFrom(const ContainerView& source);

protected:
    friend struct detail::Bridge;
    explicit ContainerView(KhContainer_* handle) : handle_(handle) {}
    KhContainer_* handle_ = nullptr;
};

// A container the plug-in made; freed when the owner goes.
class Container : public ContainerView {
public:
    // An empty container with an own id; null when the host could not make one.
    static Container Create(int32_t own_id = 0);

    Container() = default;
    Container(Container&& other) noexcept : ContainerView(std::exchange(other.handle_, nullptr)) {}
    Container& operator=(Container&& other) noexcept;
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;
    ~Container() { Reset(); }

    void Reset();

private:
    friend struct detail::Bridge;
    explicit Container(KhContainer_* handle) : ContainerView(handle) {}
};

// A host string the plug-in owns. A null string reads as empty.
class String {
public:
    static String FromText(std::string_view text);

    String() = default;
    String(String&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    String& operator=(String&& other) noexcept;
    String(const String&) = delete;
    String& operator=(const String&) = delete;
    ~String() { Reset(); }

    std::string Text() const;
    void Reset();

private:
    friend struct detail::Bridge;
    explicit String(KhString_* handle) : handle_(handle) {}
    KhString_* handle_ = nullptr;
};

// A host bitmap the plug-in owns.
class Bitmap {
public:
    static Bitmap Create();

    Bitmap() = default;
    Bitmap(Bitmap&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Bitmap& operator=(Bitmap&& other) noexcept;
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;
    ~Bitmap() { Reset(); }

    explicit operator bool() const { return handle_ != nullptr; }
    // Loads an image file; answers the host's code, 1 when loaded.
    int32_t Load(const Filename& file, int32_t frame, int32_t flags);
    bool SetProperty(int32_t property, double value);
    void Reset();

private:
    friend struct detail::Bridge;
    KhBitmap_* handle_ = nullptr;
};

// A resource set opened on a plug-in folder.
class ResourceSet {
public:
    static ResourceSet Open(const Filename& folder);

    ResourceSet() = default;
    ResourceSet(ResourceSet&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    ResourceSet& operator=(ResourceSet&& other) noexcept;
    ResourceSet(const ResourceSet&) = delete;
    ResourceSet& operator=(const ResourceSet&) = delete;
    ~ResourceSet() { Reset(); }

    explicit operator bool() const { return handle_ != nullptr; }
    // String id of the set; empty when the set is not loaded or lacks it.
    String LoadString(int32_t id) const;
    void Reset();

private:
    friend struct detail::Bridge;
    KhResource_* handle_ = nullptr;
};

// A one-level description identifier. Its 16 bytes have the host's layout,
// so it can sit at the head of a node command record.
class DescId {
public:
    static DescId Create(int32_t level_id, int32_t data_type, int32_t creator);

    DescId() = default;
    DescId(DescId&& other) noexcept : object_(std::exchange(other.object_, nullptr)), reserved_(other.reserved_) {}
    DescId& operator=(DescId&& other) noexcept;
    DescId(const DescId&) = delete;
    DescId& operator=(const DescId&) = delete;
    ~DescId() { Reset(); }

    explicit operator bool() const { return object_ != nullptr; }
    void Reset();

private:
    friend struct detail::Bridge;
    KhDescIdObject_* object_ = nullptr;
    uint64_t reserved_ = 0;
};
static_assert(sizeof(DescId) == 16, "DescId mirrors the host's 16-byte identifier");

// A scene node (render settings or post-effect), borrowed for one callback.
class NodeRef {
public:
    NodeRef() = default;
    explicit operator bool() const { return handle_ != nullptr; }
    bool operator==(const NodeRef&) const = default;

    int32_t Type() const;
    ContainerView Data() const;
    bool SetData(const ContainerView& data, int32_t flags) const;
    bool Message(int32_t id, void* data) const;
    NodeRef FirstPostEffect() const;
    NodeRef Next() const;
    int32_t Bits() const;
    void SetBits(int32_t bits) const;

private:
    friend struct detail::Bridge;
    explicit NodeRef(KhNode_* handle) : handle_(handle) {}
    KhNode_* handle_ = nullptr;
};

}  // namespace kestrel::sdk
