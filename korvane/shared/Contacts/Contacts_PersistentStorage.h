// The user's contacts gathered from their sources and kept in the data folder's "contacts".
#pragma once

#include "core/qor_array_ref.h"
#include "text/qor_json.h"

namespace Softphone::Contacts
{
// Made by the engine context's createContactsStorage and owned by it; used on the main thread. This base keeps no
// contacts.
class PersistentStorage
{
public:
    virtual ~PersistentStorage() = default;

    // The contact of the id and source: "src", "contactId", "displayName" and "contactEntries" (dictionaries with
    // "entryId", "label" and "uri"); null when there is none.
    virtual const qor::json::dict* findContact(qor::array_const_ref<char> contactId,
                                               qor::array_const_ref<char> source) const;
};
} // namespace Softphone::Contacts
