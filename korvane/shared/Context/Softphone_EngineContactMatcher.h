// The engine's contact matcher: history parties matched against the context's contact index and store, the
// smart contacts and the quick-dial records.
#pragma once

#include "EventHistory/EventHistory_ContactMatcher.h"
#include "core/qor_array_ref.h"
#include "core/qor_string.h"

#include <cstdint>

namespace Softphone
{
class Context;

// Searches the contact index by the reversed last digits of a number, takes the contact of the newest conversation
// among several, and logs every match; its cache follows the change observers of the sources it registered with.
// Made by the platform context's createContactMatcher and owned by the engine context, which outlives it; main
// thread only.
class EngineContactMatcher : public EventHistory::ContactMatcher
{
public:
    explicit EngineContactMatcher(Context& context) noexcept : mContext(context) {}
    ~EngineContactMatcher() override;

protected:
    bool matchContacts(EventHistory::StreamParty& party, qor::array_const_ref<char> domain, bool exact) override;
    bool matchQuickDial(EventHistory::StreamParty& party, bool exact) override;
    bool matchSmartContacts(EventHistory::StreamParty& party, qor::array_const_ref<char> domain, bool exact) override;
    qor::string numberIdentity(const qor::dialable_address& address, qor::array_const_ref<char> accountId) override;
    PreferenceKeys::Settings* settings() const override;
    CountryCode::Detector* detector() const override;
    void registerObservers() override;

private:
    struct IndexMatch
    {
        qor::string contactId;
        qor::string source;
        qor::string entryId;
    };
    // The contact whose entry matched the address (or the party's name) best; false without an entry.
    bool searchIndex(bool exact, qor::array_const_ref<char> displayName, qor::array_const_ref<char> address,
                     qor::array_const_ref<char> domain, IndexMatch& out);
    // The found contact's texts into the party, then the log line; true even when the store lacks the contact.
    bool applyContact(EventHistory::StreamParty& party, const IndexMatch& found, const char* logPrefix);

    Context& mContext;
    int32_t mQuickDialObserver = 0;
    bool mObserving = false;
};
} // namespace Softphone
