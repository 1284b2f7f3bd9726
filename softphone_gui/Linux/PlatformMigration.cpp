#include "Linux/PlatformMigration.h"

#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Softphone/Softphone_Folders.h"
#include "Softphone/Softphone_Incident.h"
#include "Utils/DesktopFolders.h"
#include "core/qor_stable_string.h"
#include "files/qor_filesystem2_platform.h"

#include <string>

#include <sys/stat.h>

namespace
{
// Whether a symbolic link stands at the path: the file layer's entry types follow links.
bool isLink(const qor::filesystem2::path& path)
{
    const qor::string native = path.to_native();
    const std::string text(native.data(), size_t(native.size()));
    struct stat status
    {};
    return ::lstat(text.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

void removeFile(const qor::filesystem2::path& path)
{
    qor::filesystem2::remove_file(path.to_native());
}
} // namespace

void removeFolderIfPresent(const qor::filesystem2::path& path)
{
    const qor::string native = path.to_native();
    if (qor::filesystem2::get_entry_type(native) != qor::filesystem2::entry_type::folder || isLink(path))
        return;
    qor::filesystem2::folder::remove_recursively(path, {});
    qor::filesystem2::remove_folder(native);
}

bool migratePlatformData()
{
    const qor::array_const_ref<char> id = DesktopFolders::applicationId();
    const qor::filesystem2::path temp = Softphone::Folders::temp(id);
    for (const char16_t* name : {u"Logs", u"DiagnosticData", u"ProblemReports"})
        removeFolderIfPresent(temp / name);

    const qor::filesystem2::path data = Softphone::Folders::data(id);
    if (qor::filesystem2::get_entry_type((data / u"settings.sxml").to_native()) ==
        qor::filesystem2::entry_type::not_found)
        return false;
    // The engine's own store reads it, under the current key first and then the older ones, and saves a converted
    // document in place: one way to decrypt, and the file replaced only by a whole new one.
    PreferenceKeys::PlatformSettings settings(data, qor::stable_string::intern(id));
    const bool loaded = settings.load();
    if (settings.hasReadFailed()) {
        Softphone::Incident::report("Unable to load settings", qor::incident::level::error);
        return false;
    }
    if (!loaded) {
        Softphone::Incident::report("Could not parse legacy settings!", qor::incident::level::error);
        return false;
    }
    using Conversion = PreferenceKeys::PlatformSettings::Conversion;
    switch (settings.lastConversion()) {
    case Conversion::none:
        return true;
    case Conversion::unsaved:
        Softphone::Incident::report("Could not save migrated settings!", qor::incident::level::error);
        return false;
    case Conversion::saved:
        break;
    }
    // The older scheme's key file and cache go only once the settings stand under the current key.
    removeFile(data / u"masterKey");
    removeFile(data / u"zrtpCache.sxml");
    return true;
}
