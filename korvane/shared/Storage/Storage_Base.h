// A folder of the engine's files: made (mode 0700) when missing, its files named by name and extension.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_noncopyable.h"
#include "files/qor_filesystem2_path.h"

namespace Storage
{
// A folder of the engine's files: made (mode 0700) when missing, its files named by name and extension. Runs on the
// engine's loop thread; its user owns it, such as the engine context's portrait storage.
class Base : qor::noncopyable
{
public:
    explicit Base(qor::filesystem2::path folder);
    virtual ~Base();

    const qor::filesystem2::path& folder() const noexcept { return mFolder; }
    // The file "name.extension" in the folder; empty when the two do not make one plain file name there
    // (an empty name, a separator, a NUL, or ".." as the whole file name).
    qor::filesystem2::path pathFor(qor::array_const_ref<char> name, qor::array_const_ref<char> extension) const;

private:
    qor::filesystem2::path mFolder;
};

// Deletes the file; true when it is gone, also when there was none.
bool removeFile(qor::array_const_ref<char> nativePath);
} // namespace Storage
