// The smart-contacts list held in a cache document and its BSON file: {"smartContacts": {number: {"uri": address,
// "contactIds": [...]}}, "checksum": text}.
#pragma once

#include "Contacts/Contacts_SmartContactsInterface.h"
#include "files/qor_filesystem2_path.h"
#include "text/qor_json.h"

namespace Softphone::Contacts
{
// The smart-contacts list held in a cache document and its file. Runs on the engine's loop thread; the smart-contacts
// part of the account's agent is one.
class CachedSmartContacts : public SmartContactsInterface
{
public:
    // Reads the file; one that is missing, unreadable or holds no document gives an empty cache.
    explicit CachedSmartContacts(qor::filesystem2::path cacheFile);

    // Numbers are looked up in their international form, beginning with "+".
    const qor::json::dict* findSmartContact(const qor::dialable_address& address) const override;
    // An exact match of the entry's "uri" wins; otherwise the first number, in order, whose "uri" has the same
    // user part, ASCII case ignored.
    qor::dialable_address numberForAddress(const qor::dialable_address& address) const override;
    // The preference "smartContactsPermitted".
    bool isPermitted() const override;
    const MatchedContacts& matchedContacts() const override { return mMatchedContacts; }
    void refreshSmartContacts() override {}

    // Every entry made a dictionary without "contactIds", then linked with the local contacts that hold its number
    // through the engine's contact index: their ids in "contactIds", in the index's order, and each in
    // matchedContacts with its source. Without an index nothing is linked.
    void rebuildMatches();
    // Writes the document to the cache file, replacing it atomically; false when that failed.
    bool save() const;

    const qor::json::dict& document() const noexcept { return mDocument; }
    // Absolute time of the last time the list was found current; 0 until then.
    double lastRefresh() const noexcept { return mLastRefresh; }

protected:
    // "smartContacts" of the document, when it is a dictionary.
    const qor::json::dict* entries() const noexcept;

    qor::filesystem2::path mCacheFile;
    qor::json::dict mDocument;
    double mLastRefresh = 0;
    MatchedContacts mMatchedContacts;
};
} // namespace Softphone::Contacts
