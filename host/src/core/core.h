// The host's thin core: what every service shares. It loads the module and
// calls its entry, knows which call into the module is running (the call
// scope), checks handles, records violations and injected faults, and holds
// the transcript. Services keep their own objects; the core only asks them,
// through Ledger, what the module still holds.
#pragma once

#include "core/config.h"
#include "core/faults.h"
#include "core/handles.h"
#include "core/module_watch.h"
#include "core/transcript.h"
#include "kh_entry.h"
#include "platform/platform.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace khost {

// A service that hands the module objects it must free.
class Ledger {
public:
    virtual ~Ledger() = default;
    // Objects the module made and still holds.
    virtual std::size_t Held() const = 0;
    // At unload: reports what is still held as violations, then takes it back.
    virtual void ReclaimAtUnload() = 0;
};

// Which call into the module is running, for messages: a fixed name and,
// for some, a number ("dialog command 10032"). Made without allocating, so
// a call costs nothing until something has to be said about it.
struct CallName {
    const char* what = "no call";
    int32_t arg = 0;
    bool has_arg = false;
    std::string Text() const { return has_arg ? std::string(what) + " " + std::to_string(arg) : std::string(what); }
};

// Told when the outermost call into the module returns.
class CallObserver {
public:
    virtual ~CallObserver() = default;
    virtual void OnCallReturned(uint64_t call) = 0;
};

// The API versions of module records this host loads: those of the
// releases it knows, 2024 and 2025 (year * 1000 + revision), which hold
// both builds of Kestrel. A record outside them is
// garbage (0, 999999999) or made for a release this host cannot know, and
// is refused at load, before any of the module's code runs.
constexpr int32_t kOldestKnownApi = 2024000;
constexpr int32_t kNewestKnownApi = 2025999;
inline bool KnownModuleApi(int32_t version) { return version >= kOldestKnownApi && version <= kNewestKnownApi; }

// Text the module passed across the contract; null reads as empty.
inline std::string TextFrom(const char* s) { return s ? std::string(s) : std::string(); }

class Core {
public:
    Core(HostConfig config, Transcript& transcript);
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    Transcript& Log() { return transcript_; }
    const HostConfig& Config() const { return config_; }

    // --- The module --------------------------------------------------------
    // Loads the library and checks its exports; false with a message.
    bool Load(const std::filesystem::path& library, std::string& error);
    bool Loaded() const { return library_ != nullptr; }
    const std::filesystem::path& LibraryPath() const { return library_path_; }
    std::string ModuleIdentity() const;
    int32_t ModuleApiVersion() const;
    // The record initialise hands over; the host's tables live beside it.
    void SetRecord(const KhHostRecord* record) { record_ = record; }
    const KhHostRecord& Record() const { return *record_; }
    // Calls c4d_main and records the call.
    int32_t CallEntry(int32_t action, void* p1, void* p2, void* p3);
    int32_t Initialise();  // action 1 with this host's record and the library path
    int32_t SendMessage(int32_t id);
    int32_t Start();
    int32_t End();
    // Reports whatever the module still holds, then unloads it.
    void Unload();

    // --- Calls into the module ---------------------------------------------
    // One call into the module; when the outermost one returns, observers
    // check what it left behind.
    class CallScope {
    public:
        CallScope(Core& core, CallName name);
        CallScope(Core& core, const char* what) : CallScope(core, CallName{what}) {}
        ~CallScope();
        CallScope(const CallScope&) = delete;
        CallScope& operator=(const CallScope&) = delete;

    private:
        Core& core_;
        ModuleWatch::Call previous_;
    };
    bool InCall() const { return !calls_.empty(); }
    CallName Current() const { return calls_.empty() ? CallName{} : calls_.back(); }
    std::string CurrentCall() const { return Current().Text(); }
    // The serial of the outermost call now running.
    uint64_t CurrentTopCall() const { return current_top_call_; }
    // Every host function starts here: host functions are [in-call], and
    // the host calls the module on its GUI thread only (the thread that
    // made the host), so a call from any other thread is a break of the
    // contract.
    void EnterFromModule() {
        if (std::this_thread::get_id() != gui_thread_) {
            ForeignThread();
            return;
        }
        if (calls_.empty() && strict_calls_) Violation("a host function was called outside any call into the module");
    }
    // Direct use of the tables by the host's own tools (benchmarks) is not a
    // module calling out of turn.
    void SetStrictCalls(bool strict) { strict_calls_ = strict; }
    void AddCallObserver(CallObserver& observer) { call_observers_.push_back(&observer); }

    // What restore layout hands the module as layout data.
    void* LayoutData() { return &layout_token_; }

    // --- Handles, violations and faults -----------------------------------
    // The object behind a handle; a null, freed or foreign one is a violation.
    template <class T>
    T* Check(HandleTable<T>& table, const void* handle, const char* op) {
        if (handle == nullptr) {
            Violation(std::string("null ") + KindName(table.GetKind()) + " passed to " + op);
            return nullptr;
        }
        Lookup why = Lookup::kLive;
        T* obj = table.Find(handle, why);
        if (obj == nullptr) {
            Violation(std::string(why == Lookup::kFreed ? "freed " : "unknown ") + KindName(table.GetKind()) +
                      " #" + std::to_string(HandleTable<T>::SerialOf(handle)) + " passed to " + op);
        }
        return obj;
    }
    // Reports a break of the contract.
    void Violation(const std::string& what);
    std::size_t ViolationCount() const { return violations_.load(); }
    // The first break of the contract, with the callback it happened in, for
    // a report that has not kept the transcript; empty when there was none.
    std::string FirstViolation() const {
        std::lock_guard<std::mutex> lock(first_violation_mutex_);
        return first_violation_;
    }
    // The next call of this kind fails that is not already set to fail, so
    // FailNext three times fails the next three calls.
    void FailNext(Fault fault);
    // The n-th call of this kind from now fails (1: the next one).
    void FailAt(Fault fault, uint64_t n);
    // Every host operation that can fail asks here, once per call: true when
    // this call of its kind was set to fail.
    bool TakeFault(Fault fault);
    // How many calls of a kind have asked so far: a run's count tells which
    // indices FailAt can reach in it.
    uint64_t FaultableCalls(Fault fault) const { return fault_calls_[static_cast<std::size_t>(fault)]; }
    // Drops the faults set but not reached.
    void ClearFaults() { faults_.clear(); }

    // --- The ledger --------------------------------------------------------
    void AddLedger(Ledger& ledger) { ledgers_.push_back(&ledger); }
    // At unload: "N what never freed by the module", when N is not 0.
    void ReportUnfreed(std::size_t count, const std::string& what);
    std::size_t LiveModuleObjects() const;

private:
    HostConfig config_;
    Transcript& transcript_;

    std::unique_ptr<platform::Library> library_;
    std::filesystem::path library_path_;
    std::string library_path_text_;
    KhEntryFunction entry_ = nullptr;
    const KhModuleRecord* module_record_ = nullptr;
    std::string module_identity_;  // copied from the record at load
    std::size_t image_ = 0;         // the module's image, as ModuleWatch numbers it
    const KhHostRecord* record_ = nullptr;

    std::vector<CallName> calls_;
    bool strict_calls_ = true;
    uint64_t call_serial_ = 0;
    uint64_t current_top_call_ = 0;
    std::vector<CallObserver*> call_observers_;
    int layout_token_ = 0;

    // A host function called on another thread: reported without reading
    // the GUI thread's state.
    void ForeignThread();

    std::thread::id gui_thread_ = std::this_thread::get_id();
    // Calls so far per kind, and the calls set to fail (kind, call number).
    std::array<uint64_t, kFaultKinds> fault_calls_{};
    std::set<std::pair<Fault, uint64_t>> faults_;
    std::atomic<std::size_t> violations_{0};
    mutable std::mutex first_violation_mutex_;
    std::string first_violation_;
    void NoteViolation(const std::string& what, const std::string& callback);
    std::vector<Ledger*> ledgers_;
};

}  // namespace khost
