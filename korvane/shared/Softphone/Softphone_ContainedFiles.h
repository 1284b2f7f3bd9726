// Removing and writing files whose paths came from stored data, only when they lie inside a folder the engine owns.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"

#include <cstdint>

namespace Softphone::ContainedFiles
{
// Removes the file at the native path when the path, lexically normalised, lies below the root and no component
// below the root is a symbolic link; a missing file is no failure. False when it was refused or failed. Any thread.
bool removeInside(qor::array_const_ref<char> nativeRoot, qor::array_const_ref<char> nativePath);

// How a creation inside the root ended.
enum class Created : int32_t
{
    created,
    // The path leaves the root, names the root itself, or passes through a symbolic link or a non-folder.
    refused,
    // The file layer failed (no room, no right, an unreadable root).
    failed,
};

// Creates or truncates the file at the native path for writing, under the same rule as removeInside; the missing
// folders below the root are made (mode 0700) and none is followed through a link. The open file, or an invalid
// handle with the reason. Any thread.
qor::auto_generic_handle createInside(qor::array_const_ref<char> nativeRoot, qor::array_const_ref<char> nativePath,
                                      Created& outcome);
} // namespace Softphone::ContainedFiles
