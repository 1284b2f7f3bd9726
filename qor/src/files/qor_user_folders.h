// The platform's per-user folders that applications keep their files in.
#pragma once

#include "files/qor_filesystem2_path.h"

namespace qor::filesystem2
{
// $XDG_DATA_HOME when absolute, else ~/.local/share; the folder need not exist. False when it cannot be told.
bool user_data_folder(path& out);
// $XDG_CONFIG_HOME when absolute, else ~/.config; the folder need not exist. False when it cannot be told.
bool user_config_folder(path& out);
} // namespace qor::filesystem2
