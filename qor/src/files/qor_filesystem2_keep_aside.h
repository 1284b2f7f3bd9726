// Keeping a file that could not be used: put aside under a dated name beside it, one such copy per file.
#pragma once

#include "files/qor_filesystem2_path.h"

#include <cstdint>

namespace qor::filesystem2
{
// How a file that could not be used is kept: moved away from its name, or copied so that it stays there too.
enum class keep_aside_mode : int32_t
{
    move,
    copy,
};

// Puts what stands at the path (a file, or a folder whole) aside as "<path>.corrupt-<unix seconds>", then removes
// the other "<name>.corrupt-…" entries beside it, so that one kept copy stays. True when it was put aside, and when
// nothing stands at the path any more (there is nothing left to keep, and the older copies stay); false when it could
// not be put aside, the older copies then staying too.
bool keep_aside(const path& file, keep_aside_mode how);
} // namespace qor::filesystem2
