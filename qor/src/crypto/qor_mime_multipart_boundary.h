// A multipart body's boundary, drawn from the thread's uniform random generator.
#pragma once

#include "core/qor_string.h"
#include "text/qor_mime_multipart.h"

namespace qor::mime
{
// 48 random letters and digits that occur nowhere in the body's content; raises general_exception
// when twelve candidates in a row do.
string generate_boundary(const multipart& body);
} // namespace qor::mime
