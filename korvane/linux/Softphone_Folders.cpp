#include "Softphone/Softphone_Folders.h"

#include "core/qor_convert_platform.h"
#include "files/qor_filesystem2_platform.h"
#include "files/qor_user_folders.h"

#include <unistd.h>

namespace Softphone::Folders
{
namespace
{
qor::filesystem2::path& userDataOverride()
{
    static qor::filesystem2::path folder;
    return folder;
}

qor::filesystem2::path& bundleOverride()
{
    static qor::filesystem2::path folder;
    return folder;
}

// "<per-user data>/<id>/<name>", made when missing.
qor::filesystem2::path userFolder(qor::array_const_ref<char> applicationId, qor::array_const_ref<char16_t> name)
{
    qor::filesystem2::path base = userDataOverride();
    if (base.empty() && !qor::filesystem2::user_data_folder(base))
        return {};
    qor::wstring id;
    qor::convert::append_utf8_as_utf16(id, applicationId);
    qor::filesystem2::path folder = base / id / name;
    qor::filesystem2::create_folders(folder);
    return folder;
}
} // namespace

qor::filesystem2::path data(qor::array_const_ref<char> applicationId)
{
    return userFolder(applicationId, u"Data");
}

qor::filesystem2::path cache(qor::array_const_ref<char> applicationId)
{
    return userFolder(applicationId, u"Cache");
}

qor::filesystem2::path temp(qor::array_const_ref<char> applicationId)
{
    return userFolder(applicationId, u"Temp");
}

qor::filesystem2::path attachments(qor::array_const_ref<char> applicationId)
{
    return userFolder(applicationId, u"Attachments");
}

void overrideUserData(const qor::filesystem2::path& folder)
{
    userDataOverride() = folder;
}

qor::filesystem2::path bundle(qor::array_const_ref<char> applicationId)
{
    if (!bundleOverride().empty())
        return bundleOverride();
    char program[4096];
    const ssize_t length = readlink("/proc/self/exe", program, sizeof(program));
    if (length <= 0 || size_t(length) >= sizeof(program))
        return {};
    qor::filesystem2::path folder;
    folder.parse_utf8(qor::array_const_ref<char>(program, int32_t(length)));
    if (!folder.components.empty())
        folder.components.pop_back();
    qor::wstring id;
    qor::convert::append_utf8_as_utf16(id, applicationId);
    return folder / u".." / u"share" / id;
}

void overrideBundle(const qor::filesystem2::path& folder)
{
    bundleOverride() = folder;
}
} // namespace Softphone::Folders
