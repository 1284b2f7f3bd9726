// Installing a downloaded theme archive into the theme folder.
#pragma once

#include "files/qor_filesystem2_path.h"

// Writes the archive's "meta.json" (at its top, or below a folder) and every entry beside and below it into the
// destination folder, made with its parents, the folder above "meta.json" dropped from every name. False, with
// nothing written, when the archive cannot be read, has no "meta.json" or names an entry that could leave the
// destination; false too when writing failed, which removes what it wrote. Any thread.
bool extractThemeArchive(const qor::filesystem2::path& archive, const qor::filesystem2::path& destination);
