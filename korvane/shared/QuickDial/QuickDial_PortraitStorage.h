// The folder "qdimages" of the user data folder, which holds the quick-dial portraits.
#pragma once

#include "Storage/Storage_FileStorage.h"
#include "core/qor_array_ref.h"
#include "files/qor_filesystem2_path.h"

namespace Softphone::QuickDial
{
// The folder "qdimages" of the user data folder, which holds the quick-dial portraits. Runs on the engine's loop
// thread; the engine context owns it.
class PortraitStorage : public ::FileStorage::Storage
{
public:
    explicit PortraitStorage(const qor::filesystem2::path& dataFolder);

    // The user data folder that holds "qdimages".
    const qor::filesystem2::path& dataFolder() const noexcept { return mDataFolder; }

    // Names come from provisioning, the SDK and old files: only a plain base name of up to 64 letters, digits,
    // "_", "-" and "." (not first, and no "..") is used as one.
    static bool isFitName(qor::array_const_ref<char> name) noexcept;

private:
    qor::filesystem2::path mDataFolder;
};
} // namespace Softphone::QuickDial
