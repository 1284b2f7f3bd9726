// The search index over the user's contacts: the search that contact matching asks of it, and its change listeners.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_map.h"
#include "core/qor_callback.h"
#include "core/qor_string.h"

#include <cstdint>

namespace Softphone::Contacts
{
// Made by the engine context's createContactIndex and owned by it; used on the main thread. This base holds no
// contacts: every search finds nothing.
class ContactIndex
{
public:
    // One term of a search: a field's text equal to the term's, or beginning with it.
    struct Term
    {
        static constexpr int32_t whole = 1;
        static constexpr int32_t prefix = 2;

        qor::string field;
        qor::string text;
        int32_t kind = whole;
    };
    // A contact found: its id, its stored fields ("source" names its source), the ids of its entries that matched,
    // and by field the texts its terms matched there, in the index's order.
    struct Hit
    {
        qor::string contactId;
        qor::array_map<qor::string, qor::string> fields;
        qor::array<qor::string> matchedEntryIds;
        qor::array_map<qor::string, qor::array<qor::string>> matchedTexts;
    };

    // The field of the contact entries' addresses.
    static constexpr const char* entriesField = "contactEntries";
    // The field of the contact entries' addresses written backwards, last character first.
    static constexpr const char* reversedEntriesField = "contactEntriesReversed";

    virtual ~ContactIndex();

    // The text last character first, as the reversed fields hold it.
    static qor::string reversed(qor::array_const_ref<char> text);

    // The contacts that match any of the terms, in the index's order. Not const: an index may re-open its reader.
    virtual qor::array<Hit> search(const qor::array<Term>& terms);

    // Told, without arguments, after the index changed; keyed by the listener's own address, a second one replacing
    // the first.
    void setChangeListener(const void* owner, qor::callback<void()> listener);
    void removeChangeListener(const void* owner);

protected:
    // Every listener in owner order; one may remove itself or another one meanwhile.
    void notifyChanged();

    qor::owner_callback_map<void()> mChangeListeners;
};
} // namespace Softphone::Contacts
