// Contacts kept in memory, with an index over their entries' addresses: the index that tests work with.
#pragma once

#include "Contacts/Contacts_ContactIndex.h"
#include "core/qor_array.h"
#include "text/qor_json.h"

namespace Softphone::Contacts
{
// The contacts as their documents, in the order they were put. Main thread only; its owner, a test, keeps it beside
// the index that reads it.
class MemoryContactStore
{
public:
    // Replaces the contact of the same "contactId" and "src", else appends it.
    void put(qor::json::dict contact);
    const qor::array<qor::json::dict>& contacts() const noexcept { return mContacts; }

private:
    qor::array<qor::json::dict> mContacts;
};

// Searches the store's contacts on the reversed addresses of their entries: the user part, and the address without
// its scheme when it has a host. Main thread only; owned beside its store, which must outlive it.
class MemoryContactIndex : public ContactIndex
{
public:
    explicit MemoryContactIndex(const MemoryContactStore& store) noexcept : mStore(store) {}

    qor::array<Hit> search(const qor::array<Term>& terms) override;
    // Tells the listeners, as a real index does once it has indexed the changed contacts.
    void reindexed() { notifyChanged(); }

private:
    const MemoryContactStore& mStore;
};
} // namespace Softphone::Contacts
