/*
 * Keeps contact documents in a plain array and answers index searches by scanning them, with
 * nothing precomputed. For each contact entry a search builds the reversed forms of its address
 * and tests them against the terms; a contact with a matching entry becomes a hit carrying the ids
 * of those entries. A changed contact is thus found by the next search without a reindexing step.
 */
#include "Contacts/Contacts_MemoryContacts.h"

#include "text/qor_dialable_address.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace Softphone::Contacts
{
namespace
{
using view = qor::array_const_ref<char>;

bool isContact(const qor::json::dict& contact, view contactId, view source) noexcept
{
    return view(contact.get("contactId").get_string()) == contactId && view(contact.get("src").get_string()) == source;
}

// On reversed text a prefix term tests the end of the address: the term "4321" matches "4321555",
// the reversed form of 5551234. An empty prefix matches every form.
bool matches(const ContactIndex::Term& term, view indexed) noexcept
{
    if (term.kind == ContactIndex::Term::prefix)
        return indexed.size() >= term.text.size() && indexed.slice(0, term.text.size()) == view(term.text);
    return indexed == view(term.text);
}

// The reversed forms of an entry's address that the index holds.
qor::array<qor::string> indexedForms(view uri)
{
    const qor::dialable_address address = qor::dialable_address::parse(uri);
    qor::array<qor::string> forms;
    if (address.kind() == qor::dialable_address::empty)
        return forms;
    forms.push_back(ContactIndex::reversed(address.user_part()));
    if (!address.host_part().empty()) {
        const view text = address.text();
        int32_t colon = 0;
        while (colon < text.size() && text[colon] != ':')
            ++colon;
        forms.push_back(ContactIndex::reversed(colon < text.size() ? text.slice(colon + 1) : text));
    }
    return forms;
}
} // namespace

void MemoryContactStore::put(qor::json::dict contact)
{
    for (qor::json::dict& kept : mContacts)
        if (isContact(kept, contact.get("contactId").get_string(), contact.get("src").get_string())) {
            // Assigned in place, so a replaced contact keeps its position in the order.
            kept = std::move(contact);
            return;
        }
    mContacts.push_back(std::move(contact));
}

qor::array<ContactIndex::Hit> MemoryContactIndex::search(const qor::array<Term>& terms)
{
    qor::array<Hit> hits;
    for (const qor::json::dict& contact : mStore.contacts()) {
        Hit hit;
        for (const qor::json::value& entry : contact.get("contactEntries").get_array()) {
            const qor::json::dict& fields = entry.get_dict();
            const qor::array<qor::string> forms = indexedForms(fields.get("uri").get_string());
            // Terms are alternatives: an entry is listed once however many of them fit, and a term
            // on another field or an empty term list matches nothing.
            const bool found = std::any_of(terms.begin(), terms.end(), [&](const Term& term) {
                return view(term.field) == view(reversedEntriesField) &&
                       std::any_of(forms.begin(), forms.end(),
                                   [&](const qor::string& form) { return matches(term, form); });
            });
            if (found)
                hit.matchedEntryIds.push_back(fields.get("entryId").get_string());
        }
        if (hit.matchedEntryIds.empty())
            continue;
        hit.contactId = contact.get("contactId").get_string();
        hit.fields.set(view("source"), contact.get("src").get_string());
        hit.fields.set(view("displayName"), contact.get("displayName").get_string());
        hits.push_back(std::move(hit));
    }
    return hits;
}
} // namespace Softphone::Contacts
