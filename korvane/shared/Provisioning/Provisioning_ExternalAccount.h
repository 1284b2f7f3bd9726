// An account document from an external provisioning source merged into a stored account element.
#pragma once

#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Softphone
{
class Engine;
}

namespace Softphone::Provisioning
{
// Merges the document's children through the account factory's filter for the account's type and applies the
// context's codec order. With `validate` the merge goes into a copy that the factory's validators check first:
// a refused copy is logged without its passwords and leaves the account alone (false). Then "lastExtProvMod"
// (unless `lastModified` is 0) and "lastExtProvDate" = now are written with the source "system".
bool applyExternalAccount(Engine& context, qor::xml::tree& account, const qor::xml::tree& incoming,
                          int32_t lastModified, bool validate);
// The "account" child of a provisioning response, or null.
const qor::xml::tree* accountElementOf(const qor::xml::tree& response) noexcept;
} // namespace Softphone::Provisioning
