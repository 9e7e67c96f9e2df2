#pragma once

// Counts the heap allocations and the blocking locks the current thread makes
// while a scope is alive: the two things an audio thread must not do. Every
// test program's operator new, and its pthread mutex and read-write locks,
// go through these counters. Under a sanitizer, which watches the locks
// itself, locks are not counted.

namespace testsupport
{
class RealtimeScope
{
public:
    RealtimeScope();
    ~RealtimeScope();
    RealtimeScope(const RealtimeScope&) = delete;
    RealtimeScope& operator=(const RealtimeScope&) = delete;

    long allocations() const;
    long locks() const;

private:
    long allocationsAtStart;
    long locksAtStart;
};
} // namespace testsupport
