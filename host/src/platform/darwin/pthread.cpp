// Darwin's pthread calls over glibc's. Darwin's objects are larger than
// glibc's or laid out differently (darwin_abi.h), so glibc's object lives in
// the Darwin object's opaque bytes where it fits (mutex, once) and on the
// heap where it does not (condition variable, whose opaque bytes hold the
// pointer). Darwin's static initialisers set a signature and zeros, and
// glibc's are zeros, so a statically initialised Darwin object is a valid
// glibc one with no further step. Keys are 64-bit on Darwin.
#include "platform/darwin/darwin_abi.h"
#include "platform/darwin/layer.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

namespace khost::platform::darwin {

namespace {

static_assert(sizeof(pthread_mutex_t) <= sizeof(abi::Mutex::opaque) && alignof(pthread_mutex_t) <= 8);
static_assert(sizeof(pthread_once_t) <= sizeof(abi::Once::opaque) && alignof(pthread_once_t) <= 8);
static_assert(sizeof(pthread_cond_t*) <= sizeof(abi::Cond::opaque));
static_assert(std::atomic_ref<pthread_cond_t*>::required_alignment <= 8);

// The answer a Darwin caller expects for glibc's error number.
int DarwinError(int code) {
    switch (code) {
        case 0: return 0;
        case EPERM: return abi::kEPERM;
        case EDEADLK: return abi::kEDEADLK;
        case ENOMEM: return abi::kENOMEM;
        case EBUSY: return abi::kEBUSY;
        case EINVAL: return abi::kEINVAL;
        case EAGAIN: return abi::kEAGAIN;
        case ETIMEDOUT: return abi::kETIMEDOUT;
        default: Unmodelled(("a pthread error number with no Darwin counterpart here (" + std::to_string(code) + ")").c_str());
    }
}

pthread_mutex_t* GlibcMutex(abi::Mutex* mutex) {
    if (mutex->sig == abi::kRecursiveMutexInit || mutex->sig == abi::kErrorCheckMutexInit)
        Unmodelled("a recursive or error-checking pthread mutex");
    if (mutex->sig != abi::kMutexInit) Unmodelled("a pthread mutex not made by PTHREAD_MUTEX_INITIALIZER");
    return reinterpret_cast<pthread_mutex_t*>(mutex->opaque);
}

int MutexLock(abi::Mutex* mutex) { return DarwinError(pthread_mutex_lock(GlibcMutex(mutex))); }
int MutexUnlock(abi::Mutex* mutex) { return DarwinError(pthread_mutex_unlock(GlibcMutex(mutex))); }

// Condition variables made for Darwin ones, by the Darwin object's address.
struct MadeCond {
    uintptr_t darwin;
    pthread_cond_t* cond;
};
std::mutex g_made_lock;
std::vector<MadeCond> g_made_conds;

pthread_cond_t* GlibcCond(abi::Cond* cond) {
    if (cond->sig != abi::kCondInit) Unmodelled("a pthread condition variable not made by PTHREAD_COND_INITIALIZER");
    std::atomic_ref<pthread_cond_t*> slot(*reinterpret_cast<pthread_cond_t**>(cond->opaque));
    pthread_cond_t* made = slot.load(std::memory_order_acquire);
    if (made != nullptr) return made;
    auto* fresh = new pthread_cond_t;
    pthread_cond_init(fresh, nullptr);
    if (!slot.compare_exchange_strong(made, fresh, std::memory_order_acq_rel)) {
        pthread_cond_destroy(fresh);
        delete fresh;
        return made;
    }
    std::lock_guard<std::mutex> hold(g_made_lock);
    g_made_conds.push_back({reinterpret_cast<uintptr_t>(cond), fresh});
    return fresh;
}

int CondWait(abi::Cond* cond, abi::Mutex* mutex) {
    return DarwinError(pthread_cond_wait(GlibcCond(cond), GlibcMutex(mutex)));
}
int CondBroadcast(abi::Cond* cond) { return DarwinError(pthread_cond_broadcast(GlibcCond(cond))); }

int Once(abi::Once* once, void (*function)()) {
    if (once->sig != abi::kOnceInit) Unmodelled("a pthread once-control not made by PTHREAD_ONCE_INIT");
    return DarwinError(pthread_once(reinterpret_cast<pthread_once_t*>(once->opaque), function));
}

// Keys by the image whose code created them.
struct MadeKey {
    uintptr_t image;
    pthread_key_t key;
    void (*destructor)(void*);
};
std::vector<MadeKey> g_made_keys;

__attribute__((noinline)) int KeyCreate(abi::Key* key, void (*destructor)(void*)) {
    const uintptr_t image = ImageHolding(reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
    pthread_key_t made = 0;
    const int rc = pthread_key_create(&made, destructor);
    if (rc != 0) return DarwinError(rc);
    *key = made;
    std::lock_guard<std::mutex> hold(g_made_lock);
    g_made_keys.push_back({image, made, destructor});
    return 0;
}

// A Darwin key the layer never made is answered as glibc answers a key it
// never made.
pthread_key_t GlibcKey(abi::Key key) { return key <= UINT32_MAX ? static_cast<pthread_key_t>(key) : UINT32_MAX; }
void* GetSpecific(abi::Key key) { return pthread_getspecific(GlibcKey(key)); }
int SetSpecific(abi::Key key, const void* value) { return DarwinError(pthread_setspecific(GlibcKey(key), value)); }

// Darwin's pthread_t is a pointer; glibc's is an integer of that size.
static_assert(sizeof(pthread_t) == sizeof(void*));
void* Self() { return reinterpret_cast<void*>(pthread_self()); }

// The thread's Mach port: a number unique among running threads, which the
// kernel's thread id is too.
abi::ThreadPort MachThread(void* thread) {
    if (thread != Self()) Unmodelled("pthread_mach_thread_np for a thread other than the caller");
    return static_cast<abi::ThreadPort>(syscall(SYS_gettid));
}

const Symbol kSymbols[] = {
    {"_pthread_mutex_lock", Address(MutexLock)},
    {"_pthread_mutex_unlock", Address(MutexUnlock)},
    {"_pthread_cond_wait", Address(CondWait)},
    {"_pthread_cond_broadcast", Address(CondBroadcast)},
    {"_pthread_once", Address(Once)},
    {"_pthread_key_create", Address(KeyCreate)},
    {"_pthread_getspecific", Address(GetSpecific)},
    {"_pthread_setspecific", Address(SetSpecific)},
    {"_pthread_self", Address(Self)},
    {"_pthread_mach_thread_np", Address(MachThread)},
};

}  // namespace

std::span<const Symbol> PthreadSymbols() { return kSymbols; }

void ReleasePthreadResources(uintptr_t header, uintptr_t start, uintptr_t end) {
    std::vector<MadeKey> keys;
    std::vector<pthread_cond_t*> conds;
    {
        std::lock_guard<std::mutex> hold(g_made_lock);
        for (auto it = g_made_keys.begin(); it != g_made_keys.end();) {
            if (it->image != header) {
                ++it;
                continue;
            }
            keys.push_back(*it);
            it = g_made_keys.erase(it);
        }
        for (auto it = g_made_conds.begin(); it != g_made_conds.end();) {
            if (it->darwin < start || it->darwin >= end) {
                ++it;
                continue;
            }
            conds.push_back(it->cond);
            it = g_made_conds.erase(it);
        }
    }
    // This thread's values go as a thread's end would take them, while the
    // image's destructors are still mapped; other threads' values cannot be
    // reached and are left.
    for (const MadeKey& k : keys) {
        if (void* value = pthread_getspecific(k.key); value != nullptr && k.destructor != nullptr) {
            pthread_setspecific(k.key, nullptr);
            k.destructor(value);
        }
        pthread_key_delete(k.key);
    }
    for (pthread_cond_t* c : conds) {
        pthread_cond_destroy(c);
        delete c;
    }
}

}  // namespace khost::platform::darwin
