#pragma once

// Counts heap allocations made by the current thread while a scope is alive.
// The global operator new of every test program goes through this counter.

namespace testsupport
{
class AllocationScope
{
public:
    AllocationScope();
    ~AllocationScope();
    AllocationScope(const AllocationScope&) = delete;
    AllocationScope& operator=(const AllocationScope&) = delete;

    long count() const;

private:
    long start;
};
} // namespace testsupport
