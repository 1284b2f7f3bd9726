/*
 * Finds the first archive entry named "meta.json" and extracts that entry's folder into the
 * destination, which is created only once such an entry has turned up.
 */
#include "Theme/ThemeArchive.h"

#include "files/qor_filesystem2_platform.h"
#include "files/qor_zip.h"

#include <cstring>

namespace
{
// The folder of the entry when it names "meta.json", with its trailing separator; false otherwise.
bool themeDocumentFolder(const qor::string& name, qor::array_const_ref<char>& folder)
{
    constexpr qor::array_const_ref<char> document("meta.json", 9);
    if (name.size() < document.size())
        return false;
    const int32_t prefix = name.size() - document.size();
    if (std::memcmp(name.data() + prefix, document.data(), size_t(document.size())) != 0)
        return false;
    // The match must be a whole path component: "skin/meta.json" passes with prefix 5 and the
    // folder "skin/", while "skinmeta.json" is refused.
    if (prefix > 0 && name[prefix - 1] != '/' && name[prefix - 1] != '\\')
        return false;
    // The folder is a view into the entry's name, not a copy, so it is valid only as long as that
    // name.
    folder = qor::array_const_ref<char>(name.data(), prefix);
    return true;
}
} // namespace

bool extractThemeArchive(const qor::filesystem2::path& archive, const qor::filesystem2::path& destination)
{
    qor::zip::reader reader;
    if (!reader.open(archive.to_native()))
        return false;
    for (const qor::zip::central_entry& entry : reader.entries()) {
        qor::array_const_ref<char> folder;
        if (!themeDocumentFolder(entry.name, folder))
            continue;
        qor::filesystem2::create_folders_result::value made = qor::filesystem2::create_folders_result::success;
        qor::filesystem2::create_folders(destination, &made);
        return made == qor::filesystem2::create_folders_result::success &&
               qor::zip::extract_folder(reader, folder, destination);
    }
    return false;
}
