// Matching history parties: the address rewritten against the account, the sources in their order, the generic
// URIs given, and the outcomes kept until the sources change.
#include "EventHistory_TestStorage.h"
#include "PreferenceKeys_TestSettings.h"

#include "EventHistory/EventHistory_ContactMatcher.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace
{
using namespace Softphone::EventHistory;
using view = qor::array_const_ref<char>;

// Copies exactly the viewed characters, so a view that ends without a zero byte still compares
// correctly with a literal.
std::string text(view value)
{
    return std::string(value.begin(), value.end());
}

// What one source finds for an address: the texts it writes into the party.
struct Found
{
    std::string displayName;
    // When empty, a match leaves the party's contactId and contactSource as they were.
    std::string contactId;
    // Written only together with a non-empty contactId. With source "ab" and id "42" the generic
    // URI becomes "ab:42".
    std::string contactSource;
    std::string quickDialRecordId;
};

// Sources answering from tables by the address they are handed, each call noted.
class ScriptedMatcher : public ContactMatcher
{
public:
    // Keyed by the address as it stands when the source is called, after the rewriting: the key
    // "5550100" answers for a party given as number 5550100 at example.com.
    std::map<std::string, Found> contacts, smart, quickDial;
    // One note per source call, in call order: source name, address, domain, then " exact" if the
    // flag is set. An empty domain leaves the note ending in a space, which the case of the
    // unknown account expects.
    std::vector<std::string> calls;
    // Counts how often the base class asks for observers. The base is to ask once for the
    // matcher's life, not once per match or per cleared cache.
    int32_t registrations = 0;

protected:
    bool matchContacts(StreamParty& party, view domain, bool exact) override
    {
        return apply(contacts, "contacts", party, domain, exact);
    }
    bool matchSmartContacts(StreamParty& party, view domain, bool exact) override
    {
        return apply(smart, "smart", party, domain, exact);
    }
    // Quick dial is handed no domain, so a dash fills that place in the note.
    bool matchQuickDial(StreamParty& party, bool exact) override { return apply(quickDial, "qd", party, "-", exact); }
    void registerObservers() override { ++registrations; }

private:
    // Answers for all three sources. It changes the party only on a hit, and a later source that
    // hits writes over the name an earlier one left; the order test rests on that.
    bool apply(const std::map<std::string, Found>& table, const char* name, StreamParty& party, view domain, bool exact)
    {
        // Noted before the lookup, so a source that finds nobody is counted too. This is why a
        // match without any hit still shows three calls.
        calls.push_back(std::string(name) + " " + text(party.currentTransportUri) + " " + text(domain) +
                        (exact ? " exact" : ""));
        const auto found = table.find(text(party.currentTransportUri));
        if (found == table.end())
            return false;
        // Replaced without a condition: the source called last decides the name.
        party.displayName = qor::string(found->second.displayName.c_str());
        // Without this check a quick-dial hit, which has no contact id here, would wipe the link
        // that a contact hit wrote before it.
        if (!found->second.contactId.empty()) {
            party.contactId = qor::string(found->second.contactId.c_str());
            party.contactSource = qor::string(found->second.contactSource.c_str());
        }
        // The same holds the other way round: in the default order the contacts are asked after
        // quick dial, and record "17" has to survive their hit to become "qd:17".
        if (!found->second.quickDialRecordId.empty())
            party.quickDialRecordId = qor::string(found->second.quickDialRecordId.c_str());
        return true;
    }
};

// Gives each test a matcher with empty tables and an empty cache, over settings with three
// accounts that differ in how they treat a foreign domain.
class ContactMatching : public ::testing::Test
{
protected:
    ContactMatching() : settings(folder.make())
    {
        // "own" has a port in its host, yet the sources are handed plain "example.com". "strict"
        // turns off ignoring the remote domain, and "any" lowers the number length needed for
        // ignoring it to 0.
        for (const char* account :
             {"<account id='own'><host>example.com:5061</host></account>",
              "<account id='strict'><host>example.com</host>"
              "<ignoreRemoteUserDomain>0</ignoreRemoteUserDomain></account>",
              "<account id='any'><host>example.com</host>"
              "<minNumberLengthToIgnoreRemoteUserDomain>0</minNumberLengthToIgnoreRemoteUserDomain>"
              "</account>"}) {
            qor::xml::tree element;
            EXPECT_TRUE(element.parse(account));
            EXPECT_TRUE(settings->addOrReplaceAccount(element));
        }
        // An empty account id stands for this account in the last test.
        EXPECT_TRUE(settings->setActiveAccount("own"));
        storage.setSettings(settings.get());
    }

    // Fills in only the address and the name. The links and the generic URI stay empty, so
    // whatever is found there after a match was put there by the match.
    static StreamParty party(const char* uri, const char* name = "")
    {
        StreamParty made;
        made.currentTransportUri = qor::string(uri);
        made.displayName = qor::string(name);
        return made;
    }

    // Has to come before settings: members are initialised in the order of their declaration, and
    // settings is made from the folder.
    PreferenceKeys::test::SettingsFolder folder;
    // The storage gets a plain pointer to these. Being declared earlier, they are destroyed after
    // the storage.
    qor::auto_ptr<PreferenceKeys::Settings> settings;
    test::TestStorage storage;
    ScriptedMatcher matcher;
};

TEST_F(ContactMatching, TheAddressIsRewrittenForTheAccountBeforeTheSourcesSeeIt)
{
    struct Case
    {
        const char* account;
        const char* uri;
        // Both the address after the match and the display name, because no table holds an entry
        // in this test.
        const char* expected;
        const char* contactsCall;
    };
    // Under "own", 1234 at foreign.org keeps its domain while the longer 1234567 loses it; under
    // "any" even bob loses it. A numeric host is dropped under "strict" too. The host is compared
    // without regard to case, and URI parameters go with it. An account without settings leaves
    // the address alone and gives an empty domain. Names such as alice are looked up exact
    // although match is called with false.
    const Case cases[] = {
        {"own", "sip:0612345678@example.com", "0612345678", "contacts 0612345678 example.com"},
        {"own", "sip:1234@foreign.org", "sip:1234@foreign.org", "contacts sip:1234@foreign.org example.com"},
        {"own", "sip:1234567@foreign.org", "1234567", "contacts 1234567 example.com"},
        {"own", "sip:1234@EXAMPLE.com;transport=tls", "1234", "contacts 1234 example.com"},
        {"own", "sip:alice@example.com", "alice", "contacts alice example.com exact"},
        {"own", "sip:alice@foreign.org", "sip:alice@foreign.org", "contacts sip:alice@foreign.org example.com exact"},
        {"strict", "sip:1234567@foreign.org", "sip:1234567@foreign.org",
         "contacts sip:1234567@foreign.org example.com"},
        {"strict", "sip:1234567@192.0.2.7:5060", "1234567", "contacts 1234567 example.com"},
        {"any", "sip:bob@foreign.org", "bob", "contacts bob example.com exact"},
        {"unknown", "sip:1234567@example.com", "sip:1234567@example.com", "contacts sip:1234567@example.com "},
        {"own", "+44 20 7946 0018", "+442079460018", "contacts +442079460018 example.com"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.account) + " " + c.uri);
        // One matcher serves all the cases, so the notes of the case before must go. The cache can
        // stay, as no two cases share both account and address.
        matcher.calls.clear();
        StreamParty p = party(c.uri);
        EXPECT_EQ(matcher.match(p, c.account, false), 0);
        EXPECT_EQ(text(p.currentTransportUri), c.expected);
        // The address as given is kept as an attribute, even in the cases where the rewriting
        // changes nothing.
        EXPECT_EQ(text(p.attributes.text("fullTransportUri")), c.uri);
        EXPECT_EQ(text(p.displayName), c.expected) << "nobody matched: the address is the name";
        // With no link to a record, contact or buddy, the generic URI is "nx:" and the parsed form
        // of the rewritten address, not of the original one.
        EXPECT_EQ(text(p.genericUri), "nx:" + text(qor::dialable_address::parse(p.currentTransportUri).text()));
        // Stops the test here if a call is lacking, since the next line reads the third note.
        ASSERT_EQ(matcher.calls.size(), 3u) << "qd, smart contacts, contacts: the last word first";
        // The sources run from the last word of the order to the first, so the contacts, first by
        // default, are the third call.
        EXPECT_EQ(matcher.calls[2], c.contactsCall);
    }
}

TEST_F(ContactMatching, TheFirstSourceOfTheOrderHasTheLastSay)
{
    matcher.contacts["5550100"] = {"Ann Contact", "42", "ab", ""};
    matcher.quickDial["5550100"] = {"Ann Quick", "", "", "17"};
    StreamParty both = party("sip:5550100@example.com", "Caller Name");
    // The result is a set of bits, one per source that hit. Contacts alone give 1 in the cache
    // test and both together give 9 below, so quick dial adds 8.
    EXPECT_EQ(matcher.match(both, "own", false), ContactMatcher::inContacts | ContactMatcher::inQuickDial);
    EXPECT_EQ(text(both.displayName), "Ann Contact") << "the default order begins with the contacts";
    EXPECT_EQ(text(both.genericUri), "qd:17") << "a quick-dial record names the party first";

    // The word displayName makes the party's own name a candidate. Placed first, it wins over both
    // hits.
    settings->setValue("contactMatchOrder", "displayName,contacts,qd");
    // The next party has the same input as the one before, so its kept outcome must go before the
    // new order can show.
    matcher.clearCache();
    StreamParty named = party("sip:5550100@example.com", "Caller Name");
    matcher.match(named, "own", false);
    EXPECT_EQ(text(named.displayName), "Caller Name");
    // Without the word displayName the caller's name has no claim, and the contact's name replaces
    // it.
    settings->setValue("contactMatchOrder", "contacts,qd");
    matcher.clearCache();
    StreamParty contact = party("sip:5550100@example.com", "Caller Name");
    EXPECT_EQ(matcher.match(contact, "own", false), 9);
    EXPECT_EQ(text(contact.displayName), "Ann Contact");
    // Now the contacts are called first and quick dial last, so "Ann Quick" is written over "Ann
    // Contact".
    settings->setValue("contactMatchOrder", "qd,buddies,contacts");
    matcher.clearCache();
    matcher.calls.clear();
    StreamParty quick = party("sip:5550100@example.com");
    matcher.match(quick, "own", false);
    EXPECT_EQ(text(quick.displayName), "Ann Quick");
    EXPECT_EQ(matcher.calls.size(), 2u) << "words it does not know are skipped";
}

TEST_F(ContactMatching, GenericUrisComeFromTheFirstLinkThePartyHas)
{
    // The address "42" needs no rewriting and serves directly as the table key.
    matcher.contacts["42"] = {"Only Contact", "42", "ab", ""};
    StreamParty contact = party("42");
    matcher.match(contact, "own", false);
    EXPECT_EQ(text(contact.genericUri), "ab:42");

    StreamParty buddy = party("sip:carol@example.com");
    // This link is set on the party beforehand and not by a source. It ranks above the bare
    // address, so the result begins with "bl:" and not "nx:".
    buddy.buddyUri = "sip:carol@buddies.example.com";
    matcher.match(buddy, "own", false);
    EXPECT_EQ(text(buddy.genericUri), "bl:sip:carol@buddies.example.com");

    StreamParty kept = party("sip:dave@example.com");
    kept.genericUri = "ws:7";
    matcher.match(kept, "own", false);
    EXPECT_EQ(text(kept.genericUri), "ws:7") << "a party that has one keeps it";
}

TEST_F(ContactMatching, OutcomesAreKeptUntilTheCacheIsCleared)
{
    matcher.contacts["5550100"] = {"Ann", "42", "ab", ""};
    StreamParty first = party("sip:5550100@example.com");
    EXPECT_EQ(matcher.match(first, "own", false), 1);
    EXPECT_EQ(matcher.registrations, 1);
    // Only calls made after this point count, so an empty list below proves that no source was
    // asked.
    matcher.calls.clear();

    StreamParty second = party("sip:5550100@example.com");
    EXPECT_EQ(matcher.match(second, "own", false), 1);
    EXPECT_TRUE(matcher.calls.empty()) << "answered from the cache";
    // The cached answer must restore every compared field, not just the returned bits.
    EXPECT_TRUE(second == first);
    StreamParty exact = party("sip:5550100@example.com");
    matcher.match(exact, "own", true);
    StreamParty otherAccount = party("sip:5550100@example.com");
    matcher.match(otherAccount, "strict", false);
    // Two inputs not seen before, each asking three sources: 2 x 3 = 6.
    EXPECT_EQ(matcher.calls.size(), 6u) << "the flag and the account are part of the input";
    // The entries are "own" without the flag, "own" with it, and "strict" without it.
    EXPECT_EQ(matcher.cache().size(), 3);

    // With the table emptied, a leftover outcome would show as result 1 where a fresh lookup gives
    // 0.
    matcher.contacts.clear();
    matcher.clearCache();
    matcher.calls.clear();
    StreamParty again = party("sip:5550100@example.com");
    EXPECT_EQ(matcher.match(again, "own", false), 0);
    EXPECT_EQ(matcher.calls.size(), 3u);
    EXPECT_EQ(matcher.registrations, 1) << "the observers stay registered";

    // The engine's lookup: an empty account is the active one; no matcher finds nobody.
    StreamParty active = party("sip:5550100@example.com");
    // The empty id is resolved before the cache is consulted; otherwise a second entry would
    // appear beside the one for "own".
    EXPECT_FALSE(ContactMatcher::matchContact(&matcher, active, ""));
    EXPECT_EQ(matcher.cache().size(), 1) << "the same input as the match for \"own\"";
    EXPECT_FALSE(ContactMatcher::matchContact(nullptr, active, "own"));
}
} // namespace
