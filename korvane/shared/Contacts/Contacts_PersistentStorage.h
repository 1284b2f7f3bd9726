// The user's contacts gathered from their sources and kept in the data folder's "contacts".
#pragma once

namespace Softphone::Contacts
{
// Made by the engine context's createContactsStorage and owned by it; used on the main thread.
class PersistentStorage
{
public:
    virtual ~PersistentStorage() = default;
};
} // namespace Softphone::Contacts
