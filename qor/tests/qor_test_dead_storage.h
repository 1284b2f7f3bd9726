// Reading back the storage of an object that was destroyed in place, as a test of what its destructor leaves.
#pragma once

namespace qor::test
{
// Called after the destructor and before the storage is read: the barrier makes the compiler read what the
// destructor left in memory instead of treating the dead object's bytes as undefined (and the destructor's stores as
// dead), as an optimised build otherwise may.
inline void read_back(const void* storage) noexcept
{
    asm volatile("" : : "r"(storage) : "memory");
}
} // namespace qor::test
