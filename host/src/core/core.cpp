// The core: module loading, the entry, call scopes, violations and faults.
#include "core/core.h"

#include "io/files.h"
#include "model/events_module.h"

#include <algorithm>

namespace khost {

namespace fs = std::filesystem;
// There is no default case, so a compiler that checks enum switches can point out a new Kind left
// out here; a value outside the list falls through to "object".
const char* KindName(Kind kind) {
    switch (kind) {
        case Kind::kString: return "string";
        case Kind::kContainer: return "container";
        case Kind::kBitmap: return "bitmap";
        case Kind::kResource: return "resource set";
        case Kind::kDialog: return "dialog";
        case Kind::kDocument: return "document";
        case Kind::kNode: return "node";
        case Kind::kDescId: return "description identifier";
        case Kind::kLayout: return "layout data";
    }
    return "object";
}

Core::Core(HostConfig config, Transcript& transcript) : config_(std::move(config)), transcript_(transcript) {}

// --- Call scopes -------------------------------------------------------------

Core::CallScope::CallScope(Core& core, CallName name) : core_(core) {
    // Must be read before the push below. Only an outermost call draws a new serial, so calls
    // nested in it share its number: with the serial at 4, the next outer call becomes 5 and a
    // scope opened inside it still sees 5.
    const bool outermost = core_.calls_.empty();
    if (outermost) core_.current_top_call_ = ++core_.call_serial_;
    core_.calls_.push_back(name);
    // What Enter returns goes back to Leave in the destructor, so scopes have to end in the
    // reverse order of their opening.
    previous_ = ModuleWatch::Enter({name.what, name.arg, name.has_arg, core_.image_}, outermost);
}

// The pop comes first, so an empty stack means this was the outermost scope; observers hear of
// that one only, never of a nested return.
Core::CallScope::~CallScope() {
    core_.calls_.pop_back();
    ModuleWatch::Leave(previous_, core_.calls_.empty());
    if (!core_.calls_.empty()) return;
    for (CallObserver* o : core_.call_observers_) o->OnCallReturned(core_.current_top_call_);
}

// --- Violations and faults -----------------------------------------------------

void Core::NoteViolation(const std::string& what, const std::string& callback) {
    ++violations_;
    // ForeignThread() gets here from other threads, hence the lock. Only the first violation's
    // text is kept; later ones just raise the count.
    std::lock_guard<std::mutex> lock(first_violation_mutex_);
    if (first_violation_.empty()) first_violation_ = what + " (in " + callback + ")";
}

void Core::Violation(const std::string& what) {
    const std::string callback = CurrentCall();
    NoteViolation(what, callback);
    transcript_.Add(event::Violation{what, callback});
}

// Uses a fixed text in place of CurrentCall(): the call the host's own thread is in says nothing
// about who called from here.
void Core::ForeignThread() {
    const char* what = "a host function was called from a thread other than the host's GUI thread";
    NoteViolation(what, "another thread");
    transcript_.Add(event::Violation{what, "another thread"});
}

void Core::FailNext(Fault fault) {
    // Steps past calls already marked, so repeated requests fail successive calls: with 3 calls
    // counted and call 4 marked, this marks call 5.
    uint64_t call = FaultableCalls(fault) + 1;
    while (faults_.count({fault, call})) ++call;
    faults_.insert({fault, call});
}

// n counts from now, and 0 is taken as 1, the next call. With 3 calls counted, n = 2 marks call 5.
// Unlike FailNext, it does not step past a call already marked.
void Core::FailAt(Fault fault, uint64_t n) { faults_.insert({fault, FaultableCalls(fault) + std::max<uint64_t>(n, 1)}); }

bool Core::TakeFault(Fault fault) {
    // Counted even when no fault is set, because marks are call numbers; a faultable call must
    // therefore ask exactly once.
    const uint64_t call = ++fault_calls_[static_cast<std::size_t>(fault)];
    if (faults_.empty()) return false;
    auto it = faults_.find({fault, call});
    if (it == faults_.end()) return false;
    // A mark is used up when it fires, so it fails one call only.
    faults_.erase(it);
    transcript_.Add(event::InjectedFault{FaultName(fault), CurrentCall()});
    return true;
}

// A zero count is silent; any other makes one violation for the whole lot, not one per object.
void Core::ReportUnfreed(std::size_t count, const std::string& what) {
    if (count > 0) Violation(std::to_string(count) + " " + what + " never freed by the module");
}

std::size_t Core::LiveModuleObjects() const {
    std::size_t n = 0;
    for (const Ledger* l : ledgers_) n += l->Held();
    return n;
}

// --- The module --------------------------------------------------------------

bool Core::Load(const fs::path& library, std::string& error) {
    if (Loaded()) {
        error = "a module is already loaded";
        return false;
    }
    std::error_code ec;
    fs::path absolute = fs::absolute(library, ec);
    if (ec) absolute = library;
    // A FIFO, device or folder is refused before the system's loader opens
    // it: that open would wait on a FIFO for a writer that never comes. A
    // missing or unreadable file is left to the loader, which names why.
    std::string detail;
    const platform::FileStatus status = platform::CheckRegularFile(absolute, detail);
    if (status == platform::FileStatus::kFolder || status == platform::FileStatus::kSpecial) {
        error = platform::Utf8(absolute) + " is " + WhyUnreadable(status, detail);
        return false;
    }
    // From here until the record has been read, a crash is the module's,
    // while it was being loaded (its constructors, a record that points
    // nowhere).
    ModuleWatch::Loading(absolute);
    // Ends the loading span on every return below. Declared before lib, so on a refused load the
    // library is let go while the span is still open.
    struct Done {
        ~Done() { ModuleWatch::LoadDone(); }
    } done;
    auto lib = platform::OpenLibrary(absolute, error);
    if (!lib) return false;
    auto* entry = reinterpret_cast<KhEntryFunction>(lib->Symbol(KH_ENTRY_SYMBOL));
    auto* module = static_cast<const KhModuleRecord*>(lib->Symbol(KH_MODULE_SYMBOL));
    void* yield = lib->Symbol(KH_YIELD_SYMBOL);
    // Gathers all the absent symbols, so one error names them together.
    std::string missing;
    if (entry == nullptr) missing += std::string(missing.empty() ? "" : ", ") + KH_ENTRY_SYMBOL;
    if (module == nullptr) missing += std::string(missing.empty() ? "" : ", ") + KH_MODULE_SYMBOL;
    if (yield == nullptr) missing += std::string(missing.empty() ? "" : ", ") + KH_YIELD_SYMBOL;
    if (!missing.empty()) {
        error = platform::Utf8(absolute) + " is not a plug-in module: it does not export " + missing;
        return false;
    }
    // A larger record is accepted; a smaller one is refused before the fields read below could lie
    // past its end.
    if (module->version != KH_ABI_VERSION || module->size < sizeof(KhModuleRecord)) {
        error = platform::Utf8(absolute) + ": module record of an unknown version";
        return false;
    }
    if (!KnownModuleApi(module->api_version)) {
        error = platform::Utf8(absolute) + ": the module is built for API version " +
                std::to_string(module->api_version) + ", which this host does not know (it loads modules for " +
                std::to_string(kOldestKnownApi) + " to " + std::to_string(kNewestKnownApi) + ")";
        return false;
    }
    // Members change only from here on, so a refused load leaves the core unloaded and Load can be
    // tried again. The image is asked for before lib is moved from.
    image_ = ModuleWatch::Loaded(lib->Image());
    library_ = std::move(lib);
    entry_ = entry;
    module_record_ = module;
    module_identity_ = module->module_id ? module->module_id : "";
    library_path_ = absolute;
    library_path_text_ = platform::Utf8(absolute);
    transcript_.Add(event::Load{library_path_text_, ModuleIdentity(), module->api_version});
    return true;
}

// Unload leaves module_identity_ as it was, so the record pointer decides whether there is an
// identity to give.
std::string Core::ModuleIdentity() const { return module_record_ ? module_identity_ : std::string(); }

int32_t Core::ModuleApiVersion() const { return module_record_ ? module_record_->api_version : 0; }

int32_t Core::CallEntry(int32_t action, void* p1, void* p2, void* p3) {
    if (entry_ == nullptr) return KH_ANSWER_UNKNOWN;
    int32_t answer = 0;
    {
        // The inner block closes the scope before the entry is recorded, so call observers run
        // before the Entry event is added.
        CallScope scope(*this, CallName{"entry action", action, true});
        answer = entry_(action, p1, p2, p3);
    }
    event::Entry e{action, answer, std::nullopt};
    // For a message, p1 carries the number itself, as SendMessage packs it, and is never
    // dereferenced.
    if (action == KH_ACTION_MESSAGE) e.message = static_cast<int32_t>(reinterpret_cast<uintptr_t>(p1));
    transcript_.Add(e);
    return answer;
}

int32_t Core::Initialise() {
    return CallEntry(KH_ACTION_INITIALISE, const_cast<KhHostRecord*>(record_), nullptr,
                     const_cast<char*>(library_path_text_.c_str()));
}

int32_t Core::SendMessage(int32_t id) {
    // Going through uint32_t avoids sign extension: -1 travels as 0xFFFFFFFF, and the cast in
    // CallEntry turns it back into -1.
    return CallEntry(KH_ACTION_MESSAGE, reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<uint32_t>(id))),
                     nullptr, nullptr);
}

int32_t Core::Start() { return CallEntry(KH_ACTION_START, nullptr, nullptr, nullptr); }

int32_t Core::End() { return CallEntry(KH_ACTION_END, nullptr, nullptr, nullptr); }

// Does nothing when no module is loaded. It sends no end action; a caller who wants one calls
// End() first, as entry_ is null afterwards.
void Core::Unload() {
    if (!Loaded()) return;
    // What the module leaked is each service's to report and reclaim.
    for (Ledger* l : ledgers_) l->ReclaimAtUnload();
    // Gone for a crash report from the moment it starts to go.
    ModuleWatch::Unloaded(image_);
    library_.reset();
    // Both pointers lead into the library just let go. Once null, CallEntry answers unknown and
    // the identity and version read as empty and 0.
    entry_ = nullptr;
    module_record_ = nullptr;
    transcript_.Add(event::Unload{});
}

}  // namespace khost
