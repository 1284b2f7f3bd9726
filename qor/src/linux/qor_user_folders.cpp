/*
 * Looks up the user's data and configuration folders as the local and roaming application data
 * folders, returning false when the lookup or the parsing of its result fails.
 */
#include "files/qor_user_folders.h"

#include "qor_known_folders.h"

namespace qor::filesystem2
{
namespace
{
bool known_folder(path& out, posix::shell::known_folder which)
{
    wstring folder;
    if (!posix::shell::known_folder_path(folder, which))
        return false;
    return out.parse(folder);
}
} // namespace

bool user_data_folder(path& out)
{
    return known_folder(out, posix::shell::known_folder::local_application_data);
}

bool user_config_folder(path& out)
{
    return known_folder(out, posix::shell::known_folder::roaming_application_data);
}
} // namespace qor::filesystem2
