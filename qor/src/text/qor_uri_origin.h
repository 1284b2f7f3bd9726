// Whether two URIs name the same origin: where credentials given for one may also go to the other.
#pragma once

#include "text/qor_uri.h"

namespace qor
{
// Scheme (empty reads "http") and host with ASCII case ignored, and port (the scheme's default when empty) agree.
bool same_origin(const uri::parts& a, const uri::parts& b) noexcept;
} // namespace qor
