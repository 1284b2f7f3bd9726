// The engine's matcher of history parties against the user's contacts, smart contacts and quick-dial records.
#pragma once

#include "EventHistory/EventHistory_StreamParty.h"
#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_string.h"
#include "text/qor_dialable_address.h"

#include <cstdint>

namespace PreferenceKeys
{
class Settings;
}
namespace Softphone::CountryCode
{
class Detector;
}

namespace Softphone::EventHistory
{
// Rewrites a party's address into the form used for matching, consults the sources in the order of
// "contactMatchOrder", fills the party from the best match, gives it a generic URI when it has none, and keeps
// every outcome until the contact data changes. The sources are the virtual operations, which the engine's own
// matcher implements over its contact index, smart contacts and quick-dial records; this base finds nothing.
// Made by the platform context's createContactMatcher and owned by the engine context; used on the main thread.
class ContactMatcher
{
public:
    // Bits of a match result.
    static constexpr int32_t inContacts = 1;
    static constexpr int32_t inSmartContacts = 2;
    static constexpr int32_t inQuickDial = 8;

    // The outcomes of earlier matches by their input; unbounded, emptied on every change of the sources.
    class Cache
    {
    public:
        struct MatchResult
        {
            StreamParty party;
            int32_t flags = 0;
        };

        const MatchResult* find(qor::array_const_ref<char> key) const noexcept;
        // The first call has the matcher register its observers.
        void setCached(ContactMatcher& matcher, qor::array_const_ref<char> key, MatchResult result);
        void clear() noexcept;
        bool registered() const noexcept { return mRegistered; }
        int32_t size() const noexcept { return mEntries.size(); }

    private:
        struct Entry
        {
            qor::string key;
            MatchResult result;
        };
        int32_t lowerBound(qor::array_const_ref<char> key) const noexcept;

        qor::array<Entry> mEntries;
        bool mRegistered = false;
    };

    ContactMatcher() = default;
    ContactMatcher(const ContactMatcher&) = delete;
    ContactMatcher& operator=(const ContactMatcher&) = delete;
    virtual ~ContactMatcher() = default;

    // Fills the party for the account (empty: the active one); the bits of the sources that matched, 0 for none.
    int32_t match(StreamParty& party, qor::array_const_ref<char> accountId, bool exact);
    void clearCache() noexcept { mCache.clear(); }
    // After a source the observers watch was made anew: the cache is emptied, and observers registered before are
    // registered again, on the new source.
    void sourcesReplaced();
    const Cache& cache() const noexcept { return mCache; }

    // The engine context's matcher as a party lookup, exact flag off; false when nothing matched or there is no
    // matcher.
    static bool matchContact(ContactMatcher* matcher, StreamParty& party, qor::array_const_ref<char> accountId);

protected:
    // Each source fills the party from its best match and answers whether it found one. The domain is the
    // account's host without its port.
    virtual bool matchContacts(StreamParty& party, qor::array_const_ref<char> domain, bool exact);
    virtual bool matchQuickDial(StreamParty& party, bool exact);
    virtual bool matchSmartContacts(StreamParty& party, qor::array_const_ref<char> domain, bool exact);
    // What follows "nx:" in a generic URI; this base gives the address's normalised text.
    virtual qor::string numberIdentity(const qor::dialable_address& address, qor::array_const_ref<char> accountId);
    // What follows the contact source and ":" in a generic URI.
    virtual qor::string contactIdentity(qor::array_const_ref<char> contactId);
    // Called once, on the first stored outcome: the sources' change observers each call clearCache, until the
    // derived matcher's destructor removes them.
    virtual void registerObservers() {}

    // The settings of the engine's history storage, null without one; no detector reads numbers without a country.
    virtual PreferenceKeys::Settings* settings() const;
    virtual CountryCode::Detector* detector() const { return nullptr; }
    // A preference's text, empty without settings.
    qor::string preference(qor::array_const_ref<char> name) const;
    // "minNumberSuffixForContactMatch", 9 by default; a text that is not a whole number reads 0.
    int32_t minNumberSuffix() const;

private:
    void giveGenericUri(StreamParty& party, qor::array_const_ref<char> accountId);

    Cache mCache;
    // The last match's cache key.
    qor::string mKey;
};
} // namespace Softphone::EventHistory
