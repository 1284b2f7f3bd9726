// An exclusive lock of the system on one file, held across processes for the holder's life.
#pragma once

#include "core/qor_array_ref.h"

namespace Softphone::Index
{
// One holder per lock file in the whole system: a second one, in this process or another, is refused until the
// first is destroyed or its process ends. Used by one thread at a time; owned by the index it guards.
class FolderLock
{
public:
    FolderLock() noexcept = default;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

    // Creates the file when missing and takes its lock without waiting; whether this holder holds it now. False
    // also where the file system keeps no such locks, so that nothing is taken for granted.
    bool take(qor::array_const_ref<char> nativePath);
    bool isHeld() const noexcept { return mDescriptor >= 0; }

private:
    int mDescriptor = -1;
};
} // namespace Softphone::Index
