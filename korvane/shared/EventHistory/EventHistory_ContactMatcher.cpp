/*
 * Turns a party's address into its matching form, lets the sources fill the party and remembers
 * the outcome. The static entry points find the matcher and the account, then call match, which
 * first looks for a cached result under a key made from the party's input fields. On a miss it
 * rewrites the address, runs the sources from lowest to highest priority, fills in a missing name
 * and generic URI, and stores party and flags together. The key has to be made before any of this,
 * since the party is changed in place.
 */
#include "EventHistory/EventHistory_ContactMatcher.h"

#include "CountryCode/CountryCode_NumberInfo.h"
#include "EventHistory/EventHistory_Storage.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Softphone/Softphone_Engine.h"
#include "core/qor_number_text.h"
#include "net/qor_net_address.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace Softphone::EventHistory
{
namespace
{
using view = qor::array_const_ref<char>;

constexpr const char* defaultMatchOrder = "contacts,smartContacts,buddies,qd,displayName";
constexpr int32_t defaultSuffix = 9;
constexpr int32_t defaultMinLengthToIgnoreDomain = 6;

// The text up to the first of the character, the whole text without one.
view before(view text, char stop) noexcept
{
    for (int32_t i = 0; i < text.size(); ++i)
        if (text[i] == stop)
            return text.slice(0, i);
    return text;
}

// Succeeds only when the entire text is a number in the int32 range: "9" gives 9, while "9x"
// leaves "x" over and fails. On failure the output keeps its earlier value.
bool wholeNumber(view text, int32_t& out) noexcept
{
    view rest;
    int64_t value = 0;
    if (text.empty() || !qor::parse_signed_decimal(value, INT32_MIN, INT32_MAX, text, &rest) || !rest.empty())
        return false;
    out = int32_t(value);
    return true;
}

// Empty, or an IPv4 or IPv6 address rather than a name.
bool carriesNoHostName(view host) noexcept
{
    if (host.empty())
        return true;
    uint32_t ipv4 = 0;
    qor::network::ipv6_address ipv6{};
    return qor::network::parse_ip_literal(host, ipv4, ipv6);
}

void writeCacheKey(qor::string& key, const StreamParty& party, view accountId, bool exact)
{
    // The address as given: a match keeps it as the party's "fullTransportUri", so two spellings of one address are
    // two results.
    const view parts[] = {accountId,          view(exact ? "s" : "r"), party.genericUri, party.currentTransportUri,
                          party.displayName,  party.quickDialRecordId, party.contactId,  party.contactSource,
                          party.contactLabel, party.buddyUri,          party.externalId};
    // Starts with the separators, one fewer than the parts, and then adds the part sizes, so a
    // single reservation holds the whole key.
    int32_t length = int32_t(std::size(parts)) - 1;
    for (const view& part : parts)
        length += part.size();
    key.clear();
    key.reserve(length);
    for (const view& part : parts) {
        // Compares addresses rather than contents, so that equal or empty parts still get their
        // separator. Without separators, "ab" followed by "c" would give the same key as "a"
        // followed by "bc".
        if (&part != &parts[0])
            key.push_back('\x0B');
        key.append(part);
    }
}
} // namespace

// Binary search for the first entry whose key is not less than the given one, or the size when
// there is none. It relies on the entries being sorted by view::compare. With keys a, c and e,
// looking for d tries c, then e, and returns 2, which is also where d would be inserted.
int32_t ContactMatcher::Cache::lowerBound(view key) const noexcept
{
    int32_t low = 0;
    int32_t high = mEntries.size();
    while (low < high) {
        const int32_t middle = low + (high - low) / 2;
        if (view::compare(mEntries[middle].key, key) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

// The result points into the entry array, so a later setCached or clear can invalidate it; match
// copies from it at once.
const ContactMatcher::Cache::MatchResult* ContactMatcher::Cache::find(view key) const noexcept
{
    const int32_t at = lowerBound(key);
    return at < mEntries.size() && view(mEntries[at].key) == key ? &mEntries[at].result : nullptr;
}

void ContactMatcher::Cache::setCached(ContactMatcher& matcher, view key, MatchResult result)
{
    if (!mRegistered) {
        // Set before the call, so that a store made during registration does not register a second
        // time. The position is looked up only afterwards, as registration may have changed the
        // entries.
        mRegistered = true;
        matcher.registerObservers();
    }
    const int32_t at = lowerBound(key);
    if (at < mEntries.size() && view(mEntries[at].key) == key) {
        // Reached when the same key was stored between the miss and this call, for example by a
        // nested match; the later outcome replaces the earlier one.
        mEntries[at].result = std::move(result);
        return;
    }
    mEntries.insert(at, Entry{qor::string(key), std::move(result)});
}

void ContactMatcher::Cache::clear() noexcept
{
    // The registered flag survives, so refilling the cache does not register the observers again.
    mEntries.clear();
}

void ContactMatcher::sourcesReplaced()
{
    mCache.clear();
    // If nothing has been stored yet there is nothing to renew: the first setCached will register
    // on the source then in place.
    if (mCache.registered())
        registerObservers();
}

PreferenceKeys::Settings* ContactMatcher::settings() const
{
    Storage* storage = Storage::engine();
    return storage ? storage->getSettings() : nullptr;
}

qor::string ContactMatcher::preference(view name) const
{
    PreferenceKeys::Settings* found = settings();
    return found ? qor::string(view(found->getValue(name))) : qor::string();
}

int32_t ContactMatcher::minNumberSuffix() const
{
    const qor::string text = preference("minNumberSuffixForContactMatch");
    if (text.empty())
        return defaultSuffix;
    int32_t value = 0;
    return wholeNumber(text, value) ? value : 0;
}

int32_t ContactMatcher::match(StreamParty& party, view accountId, bool exact)
{
    // The key is made on every match, cached or not: it is written into storage kept for the next one.
    writeCacheKey(mKey, party, accountId, exact);
    if (const Cache::MatchResult* cached = mCache.find(mKey)) {
        party = cached->party;
        return cached->flags;
    }
    // The sources may match again before this outcome is stored.
    const qor::string key = mKey;

    PreferenceKeys::Settings* found = settings();
    const qor::xml::tree* account = found && !accountId.empty() ? found->findAccount(accountId) : nullptr;
    const qor::string domain(before(account ? view(account->children.get("host").text) : view(), ':'));

    const CountryCode::NumberInfo info(party.currentTransportUri, detector());
    const qor::dialable_address& address = info.address();
    // Saved before the rewriting below, which may cut the address down to its user part.
    party.attributes.setText("fullTransportUri", party.currentTransportUri);

    bool sourcesExact = exact;
    if (address.kind() == qor::dialable_address::address) {
        const qor::string userPart(address.user_part());
        const view hostPart = before(before(address.host_part(), ':'), ';');
        // Ignoring the remote domain is the default for a known account; only the text "0" turns
        // it off. Without an account it is off.
        const bool ignore = account && !(view(account->children.get("ignoreRemoteUserDomain").text) == view("0"));
        int32_t minLength = defaultMinLengthToIgnoreDomain;
        if (!account || !wholeNumber(account->children.get("minNumberLengthToIgnoreRemoteUserDomain").text, minLength))
            minLength = defaultMinLengthToIgnoreDomain;
        const bool numeric = qor::dialable_address::is_number_text(userPart);
        // A name, unlike a number, is matched exactly by the sources even if the caller did not
        // ask for it.
        if (!numeric)
            sourcesExact = true;
        // Decides whether the user part alone identifies the party. With the default minimum of 6,
        // a seven-digit number loses even a foreign domain, while a four-digit extension keeps it
        // unless the host is the account's own, empty or an IP address. A minimum of 0 drops the
        // domain for names too.
        if (ignore && (minLength == 0 || (numeric && userPart.size() >= minLength)))
            party.currentTransportUri = userPart;
        else if (view::equals_nocase(hostPart, domain) || carriesNoHostName(hostPart))
            party.currentTransportUri = userPart;
    } else if (address.kind() == qor::dialable_address::number) {
        party.currentTransportUri = address.text();
    }

    // Kept aside because a source may overwrite the name; the "displayName" word puts it back at
    // its place in the order.
    const qor::string rememberedName = party.displayName;
    qor::string order = preference("contactMatchOrder");
    if (order.empty())
        order = defaultMatchOrder;
    // The words are views into the order text, which must stay unchanged while they are used. The
    // loop runs one step past the last character to collect the final word. Spaces are not
    // trimmed, and a word without a branch below, such as "buddies", is skipped.
    qor::array<view> words;
    for (int32_t start = 0, i = 0; i <= order.size(); ++i)
        if (i == order.size() || order[i] == ',') {
            words.push_back(view(order).slice(start, i - start));
            start = i + 1;
        }
    // Every listed source is asked, even after a hit, so the bits add up: contacts and quick dial
    // together give 9.
    int32_t flags = 0;
    // From the last word to the first, so that the first has the last say.
    for (int32_t i = words.size() - 1; i >= 0; --i) {
        const view word = words[i];
        if (word == view("contacts")) {
            if (matchContacts(party, domain, sourcesExact))
                flags |= inContacts;
        } else if (word == view("smartContacts")) {
            if (matchSmartContacts(party, domain, sourcesExact))
                flags |= inSmartContacts;
        } else if (word == view("qd")) {
            if (matchQuickDial(party, sourcesExact))
                flags |= inQuickDial;
        } else if (word == view("displayName") && !rememberedName.empty()) {
            party.displayName = rememberedName;
        }
    }
    if (party.displayName.empty())
        party.displayName = party.currentTransportUri;
    // Comes after the sources, because the URI is built from record and contact ids that they may
    // have filled in.
    if (party.genericUri.empty())
        giveGenericUri(party, accountId);
    // Misses are stored as well, so an unknown number does not run through the sources again until
    // the cache is cleared.
    mCache.setCached(*this, key, Cache::MatchResult{party, flags});
    return flags;
}

// The first identity available decides: quick-dial record, contact, buddy, then the number. Record
// "42" gives "qd:42". A contact whose identity comes back empty is passed over in favour of the
// next kinds.
void ContactMatcher::giveGenericUri(StreamParty& party, view accountId)
{
    if (!party.quickDialRecordId.empty()) {
        party.genericUri = qor::string("qd:").append(party.quickDialRecordId);
        return;
    }
    if (!party.contactId.empty()) {
        const qor::string identity = contactIdentity(party.contactId);
        if (!identity.empty()) {
            party.genericUri = qor::string(party.contactSource).append(":").append(identity);
            return;
        }
    }
    if (!party.buddyUri.empty()) {
        party.genericUri = qor::string("bl:").append(party.buddyUri);
        return;
    }
    party.genericUri =
        qor::string("nx:").append(numberIdentity(qor::dialable_address::parse(party.currentTransportUri), accountId));
}

bool ContactMatcher::matchContact(ContactMatcher* matcher, StreamParty& party, view accountId)
{
    if (!matcher)
        return false;
    qor::string account(accountId);
    PreferenceKeys::Settings* found = matcher->settings();
    // Resolved before the match, so the cache key holds the real account id and an empty id shares
    // its results with the active account's.
    if (account.empty() && found)
        account = qor::string(view(found->getActiveAccountId()));
    return matcher->match(party, account, false) != 0;
}

bool StreamParty::matchContact(StreamParty& party, view accountId)
{
    Engine* engine = Engine::current();
    return ContactMatcher::matchContact(engine ? engine->getContactMatcher() : nullptr, party, accountId);
}

// With the base answers of the three sources match returns 0, yet the party still leaves it with a
// rewritten address, a name and a generic URI.
bool ContactMatcher::matchContacts(StreamParty&, view, bool)
{
    return false;
}

bool ContactMatcher::matchQuickDial(StreamParty&, bool)
{
    return false;
}

bool ContactMatcher::matchSmartContacts(StreamParty&, view, bool)
{
    return false;
}

qor::string ContactMatcher::numberIdentity(const qor::dialable_address& address, view)
{
    return address.text();
}

qor::string ContactMatcher::contactIdentity(view contactId)
{
    return qor::string(contactId);
}
} // namespace Softphone::EventHistory
