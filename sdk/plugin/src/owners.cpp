// The owners and views that are not inline: each forwards to one host
// function and frees what it owns exactly once.
#include "kestrel_sdk/owners.h"

#include "bridge.h"
#include "kh_module.h"
#include "kh_container.h"
#include "kh_scene.h"

#include <cstddef>
#include <string>

namespace kestrel::sdk {

using detail::Bridge;

// --- Filename --------------------------------------------------------------

Filename Filename::Directory() const {
    // The last separator of either kind decides, so "C:\a/b" gives "C:\a". A trailing one counts
    // too: "/a/b/" gives "/a/b", not "/a".
    const std::size_t cut = path_.find_last_of("/\\");
    if (cut == std::string::npos) return Filename();
    // Keep the root separator of "/x" and "C:\x".
    if (cut == 0 || (cut == 2 && path_.size() > 1 && path_[1] == ':')) return Filename(path_.substr(0, cut + 1));
    return Filename(path_.substr(0, cut));
}

// Adds a separator only when the path does not already end in one; name is appended unchanged. An
// empty path yields name alone, so a relative name does not turn into a rooted one.
Filename Filename::operator+(std::string_view name) const {
    if (path_.empty()) return Filename(std::string(name));
    const char last = path_.back();
    if (last == '/' || last == '\\') return Filename(path_ + std::string(name));
    // A backslash is used only if the path has backslashes and no slash: "C:\a" + "b" gives
    // "C:\a\b", while "a" and "C:\a/b" are joined with '/'.
    const bool windows_style = path_.find('\\') != std::string::npos && path_.find('/') == std::string::npos;
    return Filename(path_ + (windows_style ? '\\' : '/') + std::string(name));
}

// --- ContainerView and Container -------------------------------------------

Container Container::Create(int32_t own_id) {
    const KhContainerTable* t = Bridge::Containers();
    return Container(t ? t->create(t, own_id) : nullptr);
}

Container& Container::operator=(Container&& other) noexcept {
    // On self-assignment Reset would drop the very handle that is about to be taken over.
    if (this != &other) {
        Reset();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

// --- String ----------------------------------------------------------------

String String::FromText(std::string_view text) {
    const KhModuleTable* m = Bridge::Module();
    if (m == nullptr) return String();
    try {
        // A string_view need not end in a NUL, and the host call gets no length, so a terminated
        // copy is made. That copy can throw; the catch turns this into an empty String.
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
    // Asks for the length first, with no buffer, then fetches the text. For length 5 the string
    // holds 5 characters and the second call is given 6, the extra one being the terminator slot
    // std::string keeps behind its data.
    const uint64_t length = m->string_text(m, handle_, nullptr, 0);
    std::string text(static_cast<std::size_t>(length), '\0');
    (void)m->string_text(m, handle_, text.data(), length + 1);
    return text;
}

// Clearing the handle makes a second Reset do nothing, which lets the move assignment call it on
// an empty String.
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

// Returns 0 without asking the host when there is no module table or no bitmap, so a failed Create
// needs no check before Load.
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
    // The temporary from Text() lives until the end of this full expression, so the pointer holds
    // for the call but not beyond it.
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
    // The handle from the host becomes an owning String, to be released through string_free rather
    // than with this set.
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
    // A refused create may have left something in id_, so it is cleared; Reset then finds no
    // object to free.
    if (s && s->descid_create(s, level_id, data_type, creator, &id.id_) != KH_TRUE) id.id_ = KhDescId{};
    return id;
}

DescId& DescId::operator=(DescId&& other) noexcept {
    if (this != &other) {
        Reset();
        // The whole record moves, not just the object, and the source is left blank so that only
        // one side frees it.
        id_ = std::exchange(other.id_, KhDescId{});
    }
    return *this;
}

void DescId::Reset() {
    const KhSceneTable* s = Bridge::Scene();
    if (s && id_.object) s->descid_free(s, &id_);
    id_ = KhDescId{};
}

// --- NodeRef ---------------------------------------------------------------

ContainerView NodeRef::Data() const { return Bridge::View(handle_ ? scene_->node_data(scene_, handle_) : nullptr); }

bool NodeRef::SetData(const ContainerView& data, int32_t flags) const {
    return handle_ && scene_->node_set_data(scene_, handle_, Bridge::Handle(data), flags) == KH_TRUE;
}

bool NodeRef::Message(int32_t id, void* data) const {
    return handle_ && scene_->node_message(scene_, handle_, id, data) == KH_TRUE;
}

// Sends the command message, then the update message for the same parameter. True means that both
// were sent, not that the node accepted them: their results are not looked at, and the result
// container is dropped on return.
bool NodeRef::SendParameterCommand(const DescId& parameter, const ContainerView& command,
                                   DocumentRef document) const {
    if (!handle_ || !parameter || !command) return false;
    const Container result = Container::Create();
    if (!result) return false;
    KhNodeCommandRecord record{};
    record.id = Bridge::Raw(parameter);
    record.command = Bridge::Handle(command);
    record.result = Bridge::Handle(result);
    Message(kNodeMessageCommand, &record);
    KhNodeUpdateRecord update{};
    update.document = Bridge::Handle(document);
    // Points into record, which therefore has to stay alive until the second message has returned.
    update.id = &record.id;
    Message(kNodeMessageUpdate, &update);
    return true;
}

// --- PluginResource --------------------------------------------------------

namespace {
ResourceSet g_resource;
// Records the attempt, not its success: after a failed Init, another call returns false without
// opening anything, even for a different folder, until Free clears this.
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

// Before Init, or after it failed, the set has no handle and this gives an empty String.
String PluginResource::LoadString(int32_t id) { return g_resource.LoadString(id); }

// Refers to the global itself, so a reference kept by the caller changes with a later Init or
// Free. The folder is set even when opening it failed.
const Filename& PluginResource::Folder() { return g_resource_folder; }

// Has to run while the module table is still available, since Reset releases the set through it.
// Afterwards Init may open a folder again.
void PluginResource::Free() {
    g_resource.Reset();
    g_resource_tried = false;
    g_resource_folder = Filename();
}

}  // namespace kestrel::sdk
