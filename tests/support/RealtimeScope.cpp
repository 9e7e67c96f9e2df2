/*
 * Keeps running counts of heap allocations and blocking locks for each thread, raised only while a
 * RealtimeScope is alive on it. A scope notes both counts when it starts and reports the
 * difference, so nothing is reset and scopes may nest. For locks, functions defined here under the
 * pthread names count the call and pass it on to the C library.
 */
#include "RealtimeScope.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include <dlfcn.h>
#include <pthread.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZARVO_COUNT_LOCKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZARVO_COUNT_LOCKS 0
#endif
#endif
#ifndef ZARVO_COUNT_LOCKS
#define ZARVO_COUNT_LOCKS 1
#endif

namespace
{
thread_local long allocationCount = 0;
thread_local long lockCount = 0;
// A depth rather than a flag, so the end of an inner scope does not stop the outer one counting.
thread_local int scopes = 0;

void* allocate(std::size_t size)
{
    if (scopes > 0)
        ++allocationCount;
    // malloc(0) may return null, which would look like a failure here.
    if (size == 0)
        size = 1;
    if (void* p = std::malloc(size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t align)
{
    if (scopes > 0)
        ++allocationCount;
    const auto a = static_cast<std::size_t>(align);
    // Rounds up to a multiple of the alignment, as aligned_alloc requires: 20 bytes at alignment
    // 16 become 35 / 16 * 16 = 32.
    const std::size_t rounded = ((size == 0 ? 1 : size) + a - 1) / a * a;
    if (void* p = std::aligned_alloc(a, rounded))
        return p;
    throw std::bad_alloc();
}
} // namespace

namespace testsupport
{
RealtimeScope::RealtimeScope() : allocationsAtStart(allocationCount), locksAtStart(lockCount) { ++scopes; }
RealtimeScope::~RealtimeScope() { --scopes; }
long RealtimeScope::allocations() const { return allocationCount - allocationsAtStart; }
long RealtimeScope::locks() const { return lockCount - locksAtStart; }
} // namespace testsupport

#if ZARVO_COUNT_LOCKS
namespace
{
using MutexLock = int(pthread_mutex_t*);
using ReadWriteLock = int(pthread_rwlock_t*);

// The C library's own function behind a name this program takes over, looked
// up once; constant-initialised, so no guard (itself a lock) runs first.
template <typename Function>
Function* real(std::atomic<Function*>& cached, const char* name)
{
    // Relaxed order is enough: threads that race here look up the same address and store the same
    // value.
    Function* f = cached.load(std::memory_order_relaxed);
    if (f == nullptr)
    {
        // RTLD_NEXT searches past this program's own definition; an ordinary lookup could find
        // that one and recurse for ever.
        f = reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
        cached.store(f, std::memory_order_relaxed);
    }
    // Counts the attempt, before the lock is taken and whether or not it has to wait.
    if (scopes > 0)
        ++lockCount;
    return f;
}

std::atomic<MutexLock*> mutexLock { nullptr };
std::atomic<ReadWriteLock*> readLock { nullptr };
std::atomic<ReadWriteLock*> writeLock { nullptr };
} // namespace

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept
{
    return real(mutexLock, "pthread_mutex_lock")(mutex);
}

extern "C" int pthread_rwlock_rdlock(pthread_rwlock_t* lock) noexcept
{
    return real(readLock, "pthread_rwlock_rdlock")(lock);
}

extern "C" int pthread_rwlock_wrlock(pthread_rwlock_t* lock) noexcept
{
    return real(writeLock, "pthread_rwlock_wrlock")(lock);
}
#endif
