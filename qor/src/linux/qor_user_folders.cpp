#include "files/qor_user_folders.h"

#include "qor_known_folders.h"

namespace qor::filesystem2
{
bool user_data_folder(path& out)
{
    wstring folder;
    if (!posix::shell::known_folder_path(folder, posix::shell::known_folder::local_application_data))
        return false;
    return out.parse(folder);
}
} // namespace qor::filesystem2
