/*
 * Places a file storage at "qdimages" below the data folder and tests names for use there.
 */
#include "QuickDial/QuickDial_PortraitStorage.h"

namespace Softphone::QuickDial
{
namespace
{
bool isNameCharacter(char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}
} // namespace

PortraitStorage::PortraitStorage(const qor::filesystem2::path& dataFolder)
    : ::FileStorage::Storage(dataFolder / u"qdimages"), mDataFolder(dataFolder)
{
}

bool PortraitStorage::isFitName(qor::array_const_ref<char> name) noexcept
{
    if (name.empty() || name.size() > 64 || !isNameCharacter(name[0]))
        return false;
    // The first character was tested apart, so name[i - 1] exists: "a.b" passes, "a..b" fails at
    // its second dot.
    for (int32_t i = 1; i < name.size(); ++i) {
        if (name[i] == '.' ? name[i - 1] == '.' : !isNameCharacter(name[i]))
            return false;
    }
    return true;
}
} // namespace Softphone::QuickDial
