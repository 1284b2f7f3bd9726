// One record of a source's alphabetical index, which the storage keeps and the store's filters read.
#pragma once

#include "Contacts/Contacts_Block.h"
#include "core/qor_string.h"

#include <cstdint>

namespace Softphone::Contacts
{
// Where the contact is stored, its id, sort key and flags. A value, held by the storage of the source.
struct ContactIndexEntry
{
    // Not zeroed first when made in place: the members' own initialisers suffice.
    ContactIndexEntry() noexcept {}

    ContactBlockId block;
    uint16_t position = 0;
    uint64_t flags = 0;
    qor::string contactId;
    qor::string sortKey;
    // The sortKey's collation bytes, made when the index is sorted; not stored.
    qor::string collationKey;
};
} // namespace Softphone::Contacts
