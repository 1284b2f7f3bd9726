// The search index over the user's contacts.
#pragma once

namespace Softphone::Contacts
{
// Made by the product layer's createContactIndex and owned by the engine context; used on the main thread.
class ContactIndex
{
public:
    virtual ~ContactIndex() = default;
};
} // namespace Softphone::Contacts
