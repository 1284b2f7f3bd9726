// Removing a file whose path came from stored data, only when it lies inside a folder the engine owns.
#pragma once

#include "core/qor_array_ref.h"

namespace Softphone::ContainedFiles
{
// Removes the file at the native path when the path, lexically normalised, lies below the root and no component
// below the root is a symbolic link; a missing file is no failure. False when it was refused or failed. Any thread.
bool removeInside(qor::array_const_ref<char> nativeRoot, qor::array_const_ref<char> nativePath);
} // namespace Softphone::ContainedFiles
