// RAII owners of host objects that the plug-in creates, and borrowed views of
// host objects that it only uses. An owner frees its object on every path;
// a null owner (the host could not make the object) is safe to use and reads
// back fallbacks. The calls made per value or per node are inline: each is
// one call through the bound table.
#pragma once

#include "kestrel_sdk/types.h"
#include "kh_container.h"
#include "kh_scene.h"

#include <cstdint>
#include <string>
#include <utility>

namespace kestrel::sdk {

// A host container (keyed values under 32-bit keys) that someone else owns.
class ContainerView {
public:
    ContainerView() = default;
    explicit operator bool() const { return handle_ != nullptr; }

    int32_t GetInt32(int32_t key, int32_t fallback = 0) const {
        return handle_ ? Table()->get_int32(Table(), handle_, key, fallback) : fallback;
    }
    bool GetBool(int32_t key, bool fallback = false) const {
        return handle_ ? Table()->get_bool(Table(), handle_, key, fallback ? KH_TRUE : KH_FALSE) != KH_FALSE
                       : fallback;
    }
    double GetFloat(int32_t key, double fallback = 0.0) const {
        return handle_ ? Table()->get_float(Table(), handle_, key, fallback) : fallback;
    }
    void SetInt32(int32_t key, int32_t value) {
        if (handle_) (void)Table()->set_int32(Table(), handle_, key, value);
    }
    void SetBool(int32_t key, bool value) {
        if (handle_) (void)Table()->set_bool(Table(), handle_, key, value ? KH_TRUE : KH_FALSE);
    }
    void SetFloat(int32_t key, double value) {
        if (handle_) (void)Table()->set_float(Table(), handle_, key, value);
    }
    int32_t OwnId() const { return handle_ ? Table()->own_id(Table(), handle_) : 0; }
    // Replaces this container's whole content with a copy of source; false
    // when either is null or the host could not copy.
    bool CopyFrom(const ContainerView& source) {
        return handle_ && source.handle_ && Table()->copy(Table(), handle_, source.handle_) == KH_TRUE;
    }

protected:
    friend struct detail::Bridge;
    explicit ContainerView(KhContainer* handle) : handle_(handle) {}
    static const KhContainerTable* Table() { return detail::g_tables.container; }
    KhContainer* handle_ = nullptr;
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

    void Reset() {
        if (handle_) Table()->free_container(Table(), std::exchange(handle_, nullptr));
    }

private:
    friend struct detail::Bridge;
    explicit Container(KhContainer* handle) : ContainerView(handle) {}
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
    explicit String(KhString* handle) : handle_(handle) {}
    KhString* handle_ = nullptr;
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
    // Loads an image file; answers the host's code, kImageLoaded when loaded.
    int32_t Load(const Filename& file, int32_t frame, int32_t flags);
    bool SetProperty(int32_t property, double value);
    void Reset();

private:
    friend struct detail::Bridge;
    KhBitmap* handle_ = nullptr;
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
    KhResource* handle_ = nullptr;
};

// A one-level description identifier the plug-in owns.
class DescId {
public:
    static DescId Create(int32_t level_id, int32_t data_type, int32_t creator);

    DescId() = default;
    DescId(DescId&& other) noexcept : id_(std::exchange(other.id_, KhDescId{})) {}
    DescId& operator=(DescId&& other) noexcept;
    DescId(const DescId&) = delete;
    DescId& operator=(const DescId&) = delete;
    ~DescId() { Reset(); }

    explicit operator bool() const { return id_.object != nullptr; }
    void Reset();

private:
    friend struct detail::Bridge;
    KhDescId id_{};
};

// A scene node (render settings or post-effect), borrowed for one callback.
// It carries the table it came from, so a walk along a list keeps it in a
// register instead of reloading it after every host call.
class NodeRef {
public:
    NodeRef() = default;
    explicit operator bool() const { return handle_ != nullptr; }
    bool operator==(const NodeRef& other) const { return handle_ == other.handle_; }

    int32_t Type() const { return handle_ ? scene_->node_type(scene_, handle_) : 0; }
    ContainerView Data() const;
    bool SetData(const ContainerView& data, int32_t flags) const;
    bool Message(int32_t id, void* data) const;
    // Node message 18, a parameter command (the parameter, the command
    // container and an empty result container), then message 17, the update
    // of that parameter in document: the records laid out as the contract
    // gives them. False, with nothing sent, when a part is missing or the
    // result container cannot be made; the messages' answers are not used.
    bool SendParameterCommand(const DescId& parameter, const ContainerView& command, DocumentRef document) const;
    NodeRef FirstPostEffect() const {
        return handle_ ? NodeRef(scene_->first_post_effect(scene_, handle_), scene_) : NodeRef();
    }
    NodeRef Next() const { return handle_ ? NodeRef(scene_->next_node(scene_, handle_), scene_) : NodeRef(); }
    int32_t Bits() const { return handle_ ? scene_->node_bits(scene_, handle_) : 0; }
    void SetBits(int32_t bits) const {
        if (handle_) scene_->set_node_bits(scene_, handle_, bits);
    }

private:
    friend struct detail::Bridge;
    NodeRef(KhNode* handle, const KhSceneTable* scene) : handle_(handle), scene_(scene) {}
    KhNode* handle_ = nullptr;
    const KhSceneTable* scene_ = nullptr;
};

}  // namespace kestrel::sdk
