// The busy-lamp list of an account: the "uri" of each entry of its "blf" element.
#pragma once

#include "core/qor_array.h"
#include "core/qor_string.h"
#include "text/qor_xml_tree.h"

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
// Adds a "source" of the type (and the id, unless empty) to the "entry" of the URI in the "blf" element, the
// entry appended when there is none.
void addSource(qor::array_const_ref<char> uri, qor::array_const_ref<char> type, qor::array_const_ref<char> id,
               qor::xml::tree& blf);
} // namespace Softphone::Blf
