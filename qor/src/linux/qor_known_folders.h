// The user's per-user folders: XDG base folders, the user folders of user-dirs.dirs, the temporary folder.
#pragma once

#include "core/qor_error.h"
#include "core/qor_string.h"

#include <cstdint>

namespace qor::posix::shell
{
enum class known_folder : int32_t
{
    // $XDG_DATA_HOME, else ~/.local/share
    local_application_data = 0,
    // $XDG_CONFIG_HOME, else ~/.config
    roaming_application_data = 1,
    // $XDG_CACHE_HOME, else ~/.cache
    cache = 2,
    // $XDG_STATE_HOME, else ~/.local/state
    logs = 3,
    // XDG_DOCUMENTS_DIR, XDG_DOWNLOAD_DIR, XDG_MUSIC_DIR and XDG_PICTURES_DIR of
    // $XDG_CONFIG_HOME/user-dirs.dirs; the home folder when the file does not name them.
    documents = 4,
    downloads = 5,
    music = 6,
    pictures = 7,
    // $TMPDIR, else /tmp
    temporary = 8,
};

// Appends the folder's absolute path, without a trailing "/", and returns true. Relative values of
// the variables are ignored, as XDG requires. The home folder is $HOME when absolute, else the
// user's password entry. The folder need not exist. On failure appends nothing, adds one entry to
// `errors` when given ("POSIX" domain; EINVAL for an unknown folder, EILSEQ for a path that is
// not UTF-8) and returns false.
bool known_folder_path(wstring& out, known_folder folder, error_stack* errors = nullptr);
} // namespace qor::posix::shell
