// The owners and views: each forwards to one host function and frees what
// it owns exactly once.
#include "kestrel_sdk/owners.h"

#include "bridge.h"

#include <cstddef>
#include <string>
#include <type_traits>

namespace kestrel::sdk {

using detail::Bridge;

// Records that the plug-in lays out for the host (node messages) hold these
// types by value, so each must be exactly its handle in the contract.
static_assert(sizeof(DescId) == sizeof(KhDescId), "DescId has the contract's layout");
static_assert(std::is_standard_layout_v<DescId>, "DescId has the contract's layout");
static_assert(sizeof(ContainerView) == sizeof(KhContainer*) && sizeof(Container) == sizeof(KhContainer*),
              "a container by value is its handle");
static_assert(std::is_standard_layout_v<Container>, "a container by value is its handle");
static_assert(sizeof(DocumentRef) == sizeof(KhDocument*) && std::is_standard_layout_v<DocumentRef>,
              "a document by value is its handle");

// --- Filename --------------------------------------------------------------

Filename Filename::Directory() const {
    const std::size_t cut = path_.find_last_of("/\\");
    if (cut == std::string::npos) return Filename();
    // Keep the root separator of "/x" and "C:\x".
    if (cut == 0 || (cut == 2 && path_.size() > 1 && path_[1] == ':')) return Filename(path_.substr(0, cut + 1));
    return Filename(path_.substr(0, cut));
}

Filename Filename::operator+(std::string_view name) const {
    if (path_.empty()) return Filename(std::string(name));
    const char last = path_.back();
    if (last == '/' || last == '\\') return Filename(path_ + std::string(name));
    const bool windows_style = path_.find('\\') != std::string::npos && path_.find('/') == std::string::npos;
    return Filename(path_ + (windows_style ? '\\' : '/') + std::string(name));
}

// --- ContainerView and Container -------------------------------------------

int32_t ContainerView::GetInt32(int32_t key, int32_t fallback) const {
    const KhContainerTable* t = Bridge::Containers();
    return (t && handle_) ? t->get_int32(t, handle_, key, fallback) : fallback;
}

bool ContainerView::GetBool(int32_t key, bool fallback) const {
    const KhContainerTable* t = Bridge::Containers();
    return (t && handle_) ? t->get_bool(t, handle_, key, fallback ? KH_TRUE : KH_FALSE) != KH_FALSE : fallback;
}

double ContainerView::GetFloat(int32_t key, double fallback) const {
    const KhContainerTable* t = Bridge::Containers();
    return (t && handle_) ? t->get_float(t, handle_, key, fallback) : fallback;
}

void ContainerView::SetInt32(int32_t key, int32_t value) {
    const KhContainerTable* t = Bridge::Containers();
    if (t && handle_) (void)t->set_int32(t, handle_, key, value);
}

void ContainerView::SetBool(int32_t key, bool value) {
    const KhContainerTable* t = Bridge::Containers();
    if (t && handle_) (void)t->set_bool(t, handle_, key, value ? KH_TRUE : KH_FALSE);
}

void ContainerView::SetFloat(int32_t key, double value) {
    const KhContainerTable* t = Bridge::Containers();
    if (t && handle_) (void)t->set_float(t, handle_, key, value);
}

int32_t ContainerView::OwnId() const {
    const KhContainerTable* t = Bridge::Containers();
    return (t && handle_) ? t->own_id(t, handle_) : 0;
}

bool ContainerView::CopyFrom(const ContainerView& source) {
    const KhContainerTable* t = Bridge::Containers();
    return t && handle_ && source.handle_ && t->copy(t, handle_, source.handle_) == KH_TRUE;
}

Container Container::Create(int32_t own_id) {
    const KhContainerTable* t = Bridge::Containers();
    return Container(t ? t->create(t, own_id) : nullptr);
}

Container& Container::operator=(Container&& other) noexcept {
    if (this != &other) {
        Reset();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

void Container::Reset() {
    const KhContainerTable* t = Bridge::Containers();
    if (t && handle_) t->free_container(t, handle_);
    handle_ = nullptr;
}

// --- String ----------------------------------------------------------------

String String::FromText(std::string_view text) {
    const KhModuleTable* m = Bridge::Module();
    if (m == nullptr) return String();
    try {
        const std::string s(text);
        return String(m->string_create(m, s.c_str()));
    } catch (...) {
        return String();
    }
}

String& String::operator=(String&& other) noexcept {
    if (this != &other) {
        Reset();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

std::string String::Text() const {
    const KhModuleTable* m = Bridge::Module();
    if (m == nullptr || handle_ == nullptr) return {};
    const uint64_t length = m->string_text(m, handle_, nullptr, 0);
    std::string text(static_cast<std::size_t>(length), '\0');
    (void)m->string_text(m, handle_, text.data(), length + 1);
    return text;
}

void String::Reset() {
    const KhModuleTable* m = Bridge::Module();
    if (m && handle_) m->string_free(m, handle_);
    handle_ = nullptr;
}

// --- Bitmap ----------------------------------------------------------------

Bitmap Bitmap::Create() {
    Bitmap b;
    const KhModuleTable* m = Bridge::Module();
    if (m) b.handle_ = m->bitmap_create(m);
    return b;
}

Bitmap& Bitmap::operator=(Bitmap&& other) noexcept {
    if (this != &other) {
        Reset();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

int32_t Bitmap::Load(const Filename& file, int32_t frame, int32_t flags) {
    const KhModuleTable* m = Bridge::Module();
    if (m == nullptr || handle_ == nullptr) return 0;
    return m->bitmap_load(m, handle_, file.Text().c_str(), frame, flags);
}

bool Bitmap::SetProperty(int32_t property, double value) {
    const KhModuleTable* m = Bridge::Module();
    return m && handle_ && m->bitmap_set_float(m, handle_, property, value) == KH_TRUE;
}

void Bitmap::Reset() {
    const KhModuleTable* m = Bridge::Module();
    if (m && handle_) m->bitmap_free(m, handle_);
    handle_ = nullptr;
}

// --- ResourceSet -----------------------------------------------------------

ResourceSet ResourceSet::Open(const Filename& folder) {
    ResourceSet r;
    const KhModuleTable* m = Bridge::Module();
    if (m) r.handle_ = m->resource_open(m, folder.Text().c_str());
    return r;
}

ResourceSet& ResourceSet::operator=(ResourceSet&& other) noexcept {
    if (this != &other) {
        Reset();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

String ResourceSet::LoadString(int32_t id) const {
    const KhModuleTable* m = Bridge::Module();
    if (m == nullptr || handle_ == nullptr) return String();
    return Bridge::Own(m->resource_string(m, handle_, id));
}

void ResourceSet::Reset() {
    const KhModuleTable* m = Bridge::Module();
    if (m && handle_) m->resource_free(m, handle_);
    handle_ = nullptr;
}

// --- DescId ----------------------------------------------------------------

DescId DescId::Create(int32_t level_id, int32_t data_type, int32_t creator) {
    DescId id;
    const KhSceneTable* s = Bridge::Scene();
    if (s && s->descid_create(s, level_id, data_type, creator, Bridge::Raw(id)) != KH_TRUE) {
        id.object_ = nullptr;
        id.reserved_ = 0;
    }
    return id;
}

DescId& DescId::operator=(DescId&& other) noexcept {
    if (this != &other) {
        Reset();
        object_ = std::exchange(other.object_, nullptr);
        reserved_ = std::exchange(other.reserved_, 0);
    }
    return *this;
}

void DescId::Reset() {
    const KhSceneTable* s = Bridge::Scene();
    if (s && object_) s->descid_free(s, Bridge::Raw(*this));
    object_ = nullptr;
    reserved_ = 0;
}

// --- NodeRef ---------------------------------------------------------------

int32_t NodeRef::Type() const {
    const KhSceneTable* s = Bridge::Scene();
    return (s && handle_) ? s->node_type(s, handle_) : 0;
}

ContainerView NodeRef::Data() const {
    const KhSceneTable* s = Bridge::Scene();
    return Bridge::View((s && handle_) ? s->node_data(s, handle_) : nullptr);
}

bool NodeRef::SetData(const ContainerView& data, int32_t flags) const {
    const KhSceneTable* s = Bridge::Scene();
    return s && handle_ && s->node_set_data(s, handle_, Bridge::Handle(data), flags) == KH_TRUE;
}

bool NodeRef::Message(int32_t id, void* data) const {
    const KhSceneTable* s = Bridge::Scene();
    return s && handle_ && s->node_message(s, handle_, id, data) == KH_TRUE;
}

NodeRef NodeRef::FirstPostEffect() const {
    const KhSceneTable* s = Bridge::Scene();
    return NodeRef((s && handle_) ? s->first_post_effect(s, handle_) : nullptr);
}

NodeRef NodeRef::Next() const {
    const KhSceneTable* s = Bridge::Scene();
    return NodeRef((s && handle_) ? s->next_node(s, handle_) : nullptr);
}

int32_t NodeRef::Bits() const {
    const KhSceneTable* s = Bridge::Scene();
    return (s && handle_) ? s->node_bits(s, handle_) : 0;
}

void NodeRef::SetBits(int32_t bits) const {
    const KhSceneTable* s = Bridge::Scene();
    if (s && handle_) s->set_node_bits(s, handle_, bits);
}

// --- PluginResource --------------------------------------------------------

namespace {
ResourceSet g_resource;
bool g_resource_tried = false;
Filename g_resource_folder;
}  // namespace

bool PluginResource::Init(const Filename& folder) {
    if (!g_resource_tried) {
        g_resource_tried = true;
        g_resource_folder = folder;
        g_resource = ResourceSet::Open(folder);
    }
    return static_cast<bool>(g_resource);
}

bool PluginResource::Loaded() { return static_cast<bool>(g_resource); }

String PluginResource::LoadString(int32_t id) { return g_resource.LoadString(id); }

const Filename& PluginResource::Folder() { return g_resource_folder; }

void PluginResource::Free() {
    g_resource.Reset();
    g_resource_tried = false;
    g_resource_folder = Filename();
}

}  // namespace kestrel::sdk
