// The busy-lamp list of an account: the "uri" of each entry of its "blf" element.
#pragma once

#include "core/qor_array.h"
#include "core/qor_string.h"

namespace Registrator
{
struct Account;
}

namespace Softphone::Blf
{
// In document order; empty ones skipped.
qor::array<qor::string> accountUris(const Registrator::Account& account);
// Whether the two lists, each sorted, differ in length or in any entry.
bool accountUrisDiffer(const Registrator::Account& a, const Registrator::Account& b);
} // namespace Softphone::Blf
