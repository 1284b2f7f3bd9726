/*
 * Fills history parties with the name, label and link of a matching contact or quick-dial record.
 * Contact matches run in two steps: searchIndex picks one contact and one of its entries from the
 * index, and applyContact copies the stored texts into the party. The smart-contact match takes
 * the same path but first swaps the party's address for the one its smart entry names, while the
 * quick-dial match reads its own storage and needs no index. Changes in the quick-dial storage,
 * the contact index or the free-number checker clear the cache through callbacks that hold this
 * object, so the destructor has to withdraw them.
 */
#include "Context/Softphone_EngineContactMatcher.h"

#include "Contacts/Contacts_ContactIndex.h"
#include "Contacts/Contacts_SmartContactsInterface.h"
#include "Contacts/Contacts_Storage.h"
#include "Context/Softphone_Context.h"
#include "EventHistory/EventHistory_Event.h"
#include "EventHistory/EventHistory_EventStream.h"
#include "Logging/Logging_Facility.h"
#include "QuickDial/QuickDial_Storage.h"
#include "Registrator/Registrator_AgentBase.h"
#include "Registrator/Registrator_Agents.h"
#include "core/qor_format.h"

namespace Softphone
{
namespace
{
using view = qor::array_const_ref<char>;
using EventHistory::StreamParty;
using Term = Contacts::ContactIndex::Term;

// The reversed text cut to its last `suffix` characters of the original, unless exact or no suffix is set; the kind
// a prefix when the original was at least that long.
Term suffixTerm(view text, int32_t keep, int32_t original, int32_t suffix, bool exact)
{
    // Reversing turns "ends with these digits" into "starts with these characters", which a prefix
    // term can find. With a suffix of 7, the user "0301234567" is reversed to "7654321030" and cut
    // to "7654321", so an entry stored with another leading part still matches.
    Term term;
    term.field = Contacts::ContactIndex::reversedEntriesField;
    term.text = Contacts::ContactIndex::reversed(text);
    const bool bySuffix = !exact && suffix > 0;
    if (bySuffix && original > suffix)
        term.text = qor::string(view(term.text).slice(0, keep));
    // A text exactly as long as the suffix needs no cut but is still a prefix, so it finds longer
    // entries too. A shorter one, such as "110" with a suffix of 7, has to match whole, or it
    // would hit every number ending in those digits.
    term.kind = bySuffix && original >= suffix ? Term::prefix : Term::whole;
    return term;
}
} // namespace

EngineContactMatcher::~EngineContactMatcher()
{
    // Set only by registerObservers; a matcher that never registered has nothing to withdraw.
    if (!mObserving)
        return;
    if (QuickDial::Storage* quickDial = mContext.getQuickDialStorage())
        quickDial->removeObserver(mQuickDialObserver);
    if (Contacts::ContactIndex* index = mContext.getContactIndex())
        index->removeChangeListener(this);
    mContext.getFreeNumberChecker().removeListener(this);
}

PreferenceKeys::Settings* EngineContactMatcher::settings() const
{
    return mContext.getSettings();
}

CountryCode::Detector* EngineContactMatcher::detector() const
{
    return mContext.getCountryCodeDetector();
}

void EngineContactMatcher::registerObservers()
{
    // Set even when a source is absent, as the destructor checks the quick-dial storage and the
    // index for null itself.
    mObserving = true;
    const qor::callback<void()> clear([this] { clearCache(); });
    if (QuickDial::Storage* quickDial = mContext.getQuickDialStorage()) {
        // The storage identifies an observer by a number, so on a repeated call the earlier one is
        // removed before its number is overwritten; afterwards nothing could name it any more.
        quickDial->removeObserver(mQuickDialObserver);
        mQuickDialObserver = quickDial->addObserver(clear);
    }
    if (Contacts::ContactIndex* index = mContext.getContactIndex())
        index->setChangeListener(this, clear);
    mContext.getFreeNumberChecker().addListener(this, clear);
}

bool EngineContactMatcher::searchIndex(bool exact, view displayName, view address, view domain, IndexMatch& out)
{
    Contacts::ContactIndex* index = mContext.getContactIndex();
    if (!index)
        return false;
    // Drops everything up to the first colon, then splits at the first "@". "sip:123@host" gives
    // the user "123" and the full text "123@host"; a bare "123" has no colon, stays as it is, and
    // gets the given domain for its full text.
    int32_t start = 0;
    while (start < address.size() && address[start] != ':')
        ++start;
    const view rest = start < address.size() ? address.slice(start + 1) : address;
    int32_t at = 0;
    while (at < rest.size() && rest[at] != '@')
        ++at;
    const view user = rest.slice(0, at);
    const qor::string full = at < rest.size() ? qor::string(rest) : qor::string(user).append("@").append(domain);
    const int32_t suffix = minNumberSuffix();

    qor::array<Term> terms;
    terms.push_back(suffixTerm(user, suffix, user.size(), suffix, exact));
    terms.push_back(suffixTerm(full, full.size() - user.size() + suffix, user.size(), suffix, exact));
    if (!displayName.empty())
        terms.push_back(suffixTerm(displayName, suffix, displayName.size(), suffix, exact));
    const qor::array<Contacts::ContactIndex::Hit> hits = index->search(terms);
    if (hits.empty())
        return false;

    // The first hit stands when neither the source order nor a conversation decides.
    int32_t choice = 0;
    if (hits.size() > 1) {
        qor::string order = preference("contactSourceType");
        if (order.empty())
            order = "ab";
        bool decided = false;
        // The order is a comma-separated list, and the first word that equals some hit's source
        // wins. The index runs one past the end so that the last word, which no comma follows, is
        // compared as well.
        for (int32_t from = 0, i = 0; i <= order.size() && !decided; ++i) {
            if (i < order.size() && order[i] != ',')
                continue;
            const view word = view(order).slice(from, i - from);
            from = i + 1;
            for (int32_t h = 0; h < hits.size() && !decided; ++h)
                if (view(hits[h].fields.find(view("source"))) == word) {
                    choice = h;
                    decided = true;
                }
        }
        // The contact of the most recent conversation wins over the source order.
        double newest = 0;
        // Hits without a conversation, or whose stream has no last event, are passed over and
        // leave the source order's choice in place. The comparison is strict, so of two equally
        // recent conversations the earlier hit stays chosen.
        for (int32_t h = 0; h < hits.size(); ++h) {
            const qor::string key =
                qor::formatted("single:%{}:%{}", hits[h].fields.find(view("source")), hits[h].contactId);
            const EventHistory::StreamPointer stream = EventHistory::EventStream::get(key);
            if (!stream || stream->lastEventId == 0)
                continue;
            const EventHistory::EventPointer<EventHistory::Event> last =
                EventHistory::Event::fetch(stream->lastEventId);
            if (last && last->timestamp > newest) {
                newest = last->timestamp;
                choice = h;
            }
        }
    }
    const Contacts::ContactIndex::Hit& chosen = hits[choice];
    out.contactId = chosen.contactId;
    out.source = chosen.fields.find(view("source"));
    // The contact and source are already written at this point, so a caller may rely on the result
    // only when true is returned.
    if (chosen.matchedEntryIds.empty()) {
        out.entryId.clear();
        return false;
    }
    out.entryId = chosen.matchedEntryIds[0];
    return true;
}

bool EngineContactMatcher::applyContact(StreamParty& party, const IndexMatch& found, const char* logPrefix)
{
    Contacts::Storage* store = mContext.getContactsStorage();
    const qor::json::dict* contact =
        store && !found.contactId.empty() ? store->contactById(found.source, found.contactId) : nullptr;
    // A party already linked to a different contact keeps its link and texts. Only an unlinked
    // party, or one linked to this very contact and source, is filled or refreshed.
    const bool linkFits = (party.contactId.empty() && party.contactSource.empty()) ||
                          (party.contactId == found.contactId && party.contactSource == found.source);
    if (contact && linkFits) {
        party.contactId = contact->get("contactId").get_string();
        party.contactSource = contact->get("src").get_string();
        party.displayName = contact->get("displayName").get_string();
        for (const qor::json::value& item : contact->get("contactEntries").get_array()) {
            const qor::json::dict& entry = item.get_dict();
            if (!(view(entry.get("entryId").get_string()) == view(found.entryId)))
                continue;
            party.contactLabel = entry.get("label").get_string();
            const qor::string& uri = entry.get("uri").get_string();
            const qor::dialable_address entryAddress = qor::dialable_address::parse(uri);
            const qor::dialable_address current = qor::dialable_address::parse(party.currentTransportUri);
            // The stored spelling replaces the party's address only when both parse to the same
            // kind and text. After a match on the last digits alone the two may differ, and the
            // party then keeps the address it had.
            if (entryAddress.kind() == current.kind() && entryAddress.text() == current.text())
                party.currentTransportUri = uri;
            break;
        }
    }
    Logging::log(qor::formatted("%{} Contact Id:%{}, Number:%{}, Display Name:%{}\n", view(logPrefix), party.contactId,
                                qor::dialable_address::parse(party.currentTransportUri).text(), party.displayName));
    return true;
}

bool EngineContactMatcher::matchContacts(StreamParty& party, view domain, bool exact)
{
    IndexMatch found;
    const qor::string address(qor::dialable_address::parse(party.currentTransportUri).text());
    if (!searchIndex(exact, party.displayName, address, domain, found))
        return false;
    return applyContact(party, found, "Found Match In Contacts:");
}

bool EngineContactMatcher::matchSmartContacts(StreamParty& party, view domain, bool exact)
{
    const Contacts::SmartContactsInterface& smart = mContext.getFreeNumberChecker();
    if (!smart.isPermitted())
        return false;
    // The smart entry only supplies another address to look up; the name, label and link still
    // come from the contact that the index finds for it.
    const qor::json::dict* entry = smart.findSmartContact(qor::dialable_address::parse(party.currentTransportUri));
    const qor::string address = entry ? entry->get("uri").get_string() : qor::string();
    if (address.empty())
        return false;
    IndexMatch found;
    if (!searchIndex(exact, party.displayName, address, domain, found))
        return false;
    return applyContact(party, found, "Found Match In Smart Contacts:");
}

bool EngineContactMatcher::matchQuickDial(StreamParty& party, bool exact)
{
    QuickDial::Storage* quickDial = mContext.getQuickDialStorage();
    if (!quickDial)
        return false;
    const qor::xml::tree* record = nullptr;
    // A recorded id is decisive: the number is not tried when that id has no record. A record
    // found by number leaves its id in the party, so the next match of this party goes by id.
    if (!party.quickDialRecordId.empty()) {
        record = quickDial->findRecord(party.quickDialRecordId);
    } else {
        record = quickDial->findRecordByNumber(qor::dialable_address::parse(party.currentTransportUri), !exact);
        if (record)
            party.quickDialRecordId = qor::string(record->attributes.get("id").value.view());
    }
    if (!record)
        return false;
    party.displayName = qor::string(view(QuickDial::getDisplayName(*record)));
    party.contactLabel = qor::string(view(QuickDial::getLabel(*record)));
    Logging::log(qor::formatted("Found Match In QuickDial: QuickDial Record Id:%{}, Display Name:%{}\n",
                                party.quickDialRecordId, party.displayName));
    return true;
}

qor::string EngineContactMatcher::numberIdentity(const qor::dialable_address& address, view accountId)
{
    Registrator::Agents* agents = mContext.getAgents();
    // The account's agent rewrites the address as it would for dialling, which lets differently
    // written numbers share one identity; without such an agent the address text itself serves.
    if (Registrator::AgentBase* agent = agents ? agents->findAgent(accountId) : nullptr)
        return agent->rewriteDialTarget(address);
    return address.text();
}
} // namespace Softphone
