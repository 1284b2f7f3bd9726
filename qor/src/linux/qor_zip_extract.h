// Extracting the entries below a folder of a ZIP archive into a target folder without leaving it.
#pragma once

#include "core/qor_array_ref.h"
#include "files/qor_filesystem2_path.h"
#include "files/qor_zip.h"

namespace qor::zip
{
// Writes every entry whose name lies below `archive_folder` (empty: the whole archive) to the same
// relative place below `target_folder`, creating folders as needed. Refuses the archive before writing
// anything when any entry name is unsafe (see entry_relative_path), longer than PATH_MAX bytes or deeper
// than 255 components. Symbolic links inside the target are never followed. On a failure everything
// this call created is removed again and false is returned.
bool extract_folder(reader& archive, array_const_ref<char> archive_folder, const filesystem2::path& target_folder);
} // namespace qor::zip
