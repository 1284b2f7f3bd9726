/*
 * Keeps a list of numbers and their addresses as one JSON document, read from a BSON file on
 * construction, and looks it up both ways: from a number to its entry and from an address to its
 * number. Loading is followed at once by linking, which searches the contact index for the listed
 * numbers, writes the contact ids into the entries and fills a map of matched contacts beside the
 * document. Both results come from the same search, so linking has to run again after the list or
 * the contacts change. Saving writes the document as it stands, links included.
 */
#include "Contacts/Contacts_CachedSmartContacts.h"

#include "Contacts/Contacts_ContactIndex.h"
#include "CountryCode/CountryCode_NumberInfo.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "Softphone/Softphone_Engine.h"
#include "text/qor_bson.h"

#include <utility>

namespace Softphone::Contacts
{
namespace
{
const char smartContactsKey[] = "smartContacts";

// An entry or "uri" of another kind gives an empty text. The result refers to the string inside
// the entry and is valid only while that stays unchanged.
qor::array_const_ref<char> uriOf(const qor::json::value& entry) noexcept
{
    if (entry.kind() != qor::json::value_kind::dict)
        return {};
    const qor::json::value& uri = entry.get_dict().get("uri");
    return uri.kind() == qor::json::value_kind::string ? qor::array_const_ref<char>(uri.get_string())
                                                       : qor::array_const_ref<char>();
}
} // namespace

CachedSmartContacts::CachedSmartContacts(qor::filesystem2::path cacheFile) : mCacheFile(std::move(cacheFile))
{
    qor::json::value loaded;
    if (qor::bson::load_file(mCacheFile, loaded) && loaded.kind() == qor::json::value_kind::dict)
        mDocument = std::move(loaded.as_dict());
    rebuildMatches();
}

const qor::json::dict* CachedSmartContacts::entries() const noexcept
{
    // The pointer leads into the document, so callers use it before anything changes the list.
    const qor::json::value& found = mDocument.get(smartContactsKey);
    return found.kind() == qor::json::value_kind::dict ? &found.get_dict() : nullptr;
}

const qor::json::dict* CachedSmartContacts::findSmartContact(const qor::dialable_address& address) const
{
    // The test for empty text also protects the read of the first character below.
    if (address.kind() == qor::dialable_address::empty || address.text().empty())
        return nullptr;
    const qor::json::dict* all = entries();
    if (!all)
        return nullptr;
    // The list holds international numbers; others are looked up in the form the detector gives them.
    const qor::json::value& entry =
        address.text()[0] == '+'
            ? all->get(address.text())
            : all->get(CountryCode::NumberInfo(qor::string(address.text())).country().international);
    return entry.kind() == qor::json::value_kind::dict ? &entry.get_dict() : nullptr;
}

qor::dialable_address CachedSmartContacts::numberForAddress(const qor::dialable_address& address) const
{
    const qor::json::dict* all = entries();
    if (!all || address.kind() == qor::dialable_address::empty)
        return {};
    const qor::array_const_ref<char> user = address.user_part();
    qor::dialable_address fallback;
    for (const qor::json::dict::entry& entry : *all) {
        const qor::dialable_address candidate = qor::dialable_address::parse(uriOf(entry.value));
        // An entry without a usable address has an empty user part, which would otherwise equal
        // that of any address lacking one.
        if (candidate.kind() == qor::dialable_address::empty)
            continue;
        // An exact match ends the search even when a fallback is already held. For bob@b, an entry
        // Bob@a seen first is only remembered, and a later bob@b is the one returned.
        if (candidate.is_same_as(address))
            return qor::dialable_address::parse(entry.key);
        if (fallback.kind() == qor::dialable_address::empty &&
            qor::array_const_ref<char>::equals_nocase(candidate.user_part(), user))
            fallback = qor::dialable_address::parse(entry.key);
    }
    return fallback;
}

bool CachedSmartContacts::isPermitted() const
{
    Softphone::Engine* context = Softphone::Engine::current();
    PreferenceKeys::Keys* keys = context ? context->getPreferenceKeys() : nullptr;
    // Without a current engine or its preference keys the answer is no.
    return keys && keys->smartContactsPermitted.get();
}

void CachedSmartContacts::rebuildMatches()
{
    // Cleared before the early returns, so that none of them leaves matches of an earlier run.
    mMatchedContacts.clear();
    // A missing list stays missing: an empty document is how the agent knows it has no list of its own yet.
    qor::json::value* all = mDocument.find(smartContactsKey);
    if (!all)
        return;
    if (all->kind() != qor::json::value_kind::dict)
        *all = qor::json::value(qor::json::dict());
    qor::json::dict& list = all->as_dict();
    qor::array<ContactIndex::Term> terms;
    terms.reserve(list.size());
    for (qor::json::dict::entry& entry : list) {
        // Every key becomes a search term, including that of an entry that is only now made a
        // dictionary, so such an entry can be linked too.
        terms.push_back({ContactIndex::entriesField, qor::string(entry.key), ContactIndex::Term::whole});
        if (entry.value.kind() != qor::json::value_kind::dict) {
            entry.value.set_kind(qor::json::value_kind::dict);
            continue;
        }
        qor::json::dict& fields = entry.value.as_dict();
        if (!fields.find("contactIds"))
            continue;
        // Old ids have to go because the loop below appends: a contact found again would be listed
        // twice. The other fields are copied out first, since the dictionary is emptied before it
        // is refilled.
        qor::array<qor::json::dict::entry> kept;
        for (const qor::json::dict::entry& field : fields)
            if (qor::array_const_ref<char>(field.key) != "contactIds")
                kept.push_back(field);
        fields = qor::json::dict();
        fields.assign(kept);
    }
    Softphone::Engine* engine = Softphone::Engine::current();
    ContactIndex* index = engine ? engine->getContactIndex() : nullptr;
    // Tested only after the stripping, so without an index the entries hold no ids of an earlier
    // run.
    if (terms.empty() || !index)
        return;
    for (const ContactIndex::Hit& hit : index->search(terms)) {
        // A contact holding two listed numbers gets its id into both entries but a single place in
        // the map. A matched text that is not a key of the list is passed over.
        if (const auto* texts = hit.matchedTexts.find_entry(qor::array_const_ref<char>(ContactIndex::entriesField)))
            for (const qor::string& number : texts->value)
                if (qor::json::value* member = list.find(number);
                    member && member->kind() == qor::json::value_kind::dict) {
                    qor::json::value& ids = member->as_dict()["contactIds"];
                    if (ids.kind() != qor::json::value_kind::array)
                        ids.set_kind(qor::json::value_kind::array);
                    ids.as_array().push_back(qor::json::value(hit.contactId));
                }
        // The first hit of a contact decides its source, which is empty when the index gives none.
        if (!mMatchedContacts.find_entry(hit.contactId)) {
            const auto* source = hit.fields.find_entry(qor::array_const_ref<char>("source"));
            mMatchedContacts.set(hit.contactId, source ? source->value : qor::string());
        }
    }
}

bool CachedSmartContacts::save() const
{
    return qor::bson::save_file(mCacheFile, qor::json::value(qor::json::dict(mDocument)));
}
} // namespace Softphone::Contacts
