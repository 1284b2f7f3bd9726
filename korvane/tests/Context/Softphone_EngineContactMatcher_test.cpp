// The engine's matcher over its contact index and store: numbers found by their last digits, the contact of the
// newest conversation or the first source, contacts the store has lost, and the cache cleared by the index.
#include "Registrator_TestEngine.h"

#include "Contacts/Contacts_MemoryContacts.h"
#include "Contacts_TestStore.h"
#include "Context/Softphone_EngineContactMatcher.h"
#include "EventHistory/EventHistory_StreamParty.h"

#include "PreferenceKeys_TestSettings.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using Softphone::Contacts::MemoryContactIndex;
using Softphone::Contacts::MemoryContactStore;
using Softphone::Contacts::test::StoreFiles;
using Softphone::EventHistory::StreamParty;

// Built from both ends of the range, so the characters need no terminating zero.
std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.begin(), value.end());
}

// A contact with one entry, whose entryId comes from the contact's id: "42" gives "e42". The label
// is fixed to "mobile", which the first test expects back as the contactLabel. A text that does
// not parse is reported, but the function still returns.
qor::json::dict contact(const char* source, const char* id, const char* name, const char* uri)
{
    qor::json::value parsed;
    EXPECT_TRUE(parsed.parse(qor::formatted("{\"src\":\"%{}\",\"contactId\":\"%{}\",\"displayName\":\"%{}\","
                                            "\"contactEntries\":[{\"entryId\":\"e%{}\",\"label\":\"mobile\","
                                            "\"uri\":\"%{}\"}]}",
                                            source, id, name, id, uri)));
    return parsed.as_dict();
}

// Only the transport URI is set, so a name, label or source seen after match() was put there by
// the matcher.
StreamParty party(const char* uri)
{
    StreamParty made;
    made.currentTransportUri = qor::string(uri);
    return made;
}

// Gives the engine a contact index and a contact store with separate contents. add() feeds both,
// stored() only the store, and indexed.put() only the index, so a test can make the two disagree.
class EngineContactMatching : public ::testing::Test
{
protected:
    EngineContactMatching()
    {
        engine.storeAccount("a1");
        // The context takes ownership through the auto_ptr. The raw pointer is kept only so that a
        // test can call reindexed(), and is good for as long as the context holds this index.
        index = new MemoryContactIndex(indexed);
        engine.context.setContacts(qor::auto_ptr<Softphone::Contacts::ContactIndex>(index), files.open({"ab", "dav"}));
    }
    // Both the index and the store know the contact.
    void add(qor::json::dict made)
    {
        // The index gets its copy first, because the next line moves the contact away.
        indexed.put(made);
        stored(std::move(made));
    }
    // The store's files get the contact, and the engine a store that reads them.
    void stored(qor::json::dict made)
    {
        files.put(std::move(made));
        engine.context.setContactsStorage(files.open({"ab", "dav"}));
    }

    // The index reads its own contacts, so that it can know one that the store has lost.
    MemoryContactStore indexed;
    qor::test::temp_folder home;
    // Declared before the engine, whose store borrows its keys.
    StoreFiles files{PreferenceKeys::test::pathOf(home.root()) / u"contacts"};
    // Members are destroyed in reverse order, so the engine goes before the contacts its index
    // reads and before the files its store was opened from.
    Registrator::test::Engine engine;
    MemoryContactIndex* index = nullptr;
};

TEST_F(EngineContactMatching, ANumberIsFoundByItsLastDigitsInEveryForm)
{
    add(contact("ab", "42", "Ann", "+44 20 7946 0018"));
    Softphone::EngineContactMatcher matcher(engine.context);
    // The three forms differ at the front but share the ending 2079460018 with the stored number
    // once its spaces are left out. The number ending in 0019 below differs in the last digit, so
    // no suffix can match.
    for (const char* uri : {"00442079460018", "+442079460018", "sip:02079460018@example.org"}) {
        SCOPED_TRACE(uri);
        StreamParty p = party(uri);
        EXPECT_EQ(matcher.match(p, "a1", false), 1);
        EXPECT_EQ(text(p.displayName), "Ann");
        EXPECT_EQ(text(p.contactLabel), "mobile");
        EXPECT_EQ(text(p.genericUri), "ab:42");
    }
    StreamParty other = party("+442079460019");
    EXPECT_EQ(matcher.match(other, "a1", false), 0);
    // The leading 00 is not taken for a plus sign: compared whole, 00442079460018 and
    // +442079460018 are different numbers.
    StreamParty exact = party("00442079460018");
    EXPECT_EQ(matcher.match(exact, "a1", true), 0) << "an exact match compares the whole number";

    // Zero switches the suffix comparison off even when no exact match is asked for. The cache has
    // to be cleared as well, since the same URI was already matched under the former setting.
    engine.settings().setValue("minNumberSuffixForContactMatch", "0");
    matcher.clearCache();
    StreamParty whole = party("00442079460018");
    EXPECT_EQ(matcher.match(whole, "a1", false), 0) << "no suffix: the whole number";
    StreamParty same = party("+442079460018");
    EXPECT_EQ(matcher.match(same, "a1", false), 1);
}

TEST_F(EngineContactMatching, TheNewestConversationThenTheSourceOrderChooses)
{
    // The dav contact is added first, so the order of adding cannot be what makes "ab" win below.
    add(contact("dav", "7", "Dav Bob", "5550100"));
    add(contact("ab", "8", "Ab Bob", "5550100"));
    Softphone::EngineContactMatcher matcher(engine.context);
    StreamParty byDefault = party("5550100");
    matcher.match(byDefault, "a1", false);
    EXPECT_EQ(text(byDefault.contactSource), "ab") << "\"contactSourceType\" is \"ab\" by default";

    engine.settings().setValue("contactSourceType", "dav,ab");
    matcher.clearCache();
    StreamParty bySource = party("5550100");
    matcher.match(bySource, "a1", false);
    EXPECT_EQ(text(bySource.genericUri), "dav:7");

    // The stream key "single:ab:8" names the source and id of the second contact, and the stream
    // points to event 3 as its latest. The source order is still "dav,ab", so the change from
    // dav:7 to ab:8 can only come from the conversation.
    Softphone::EventHistory::test::TestStorage::EventRow event;
    event.type = Softphone::EventHistory::EventType::call;
    event.timestamp = 500;
    event.streamKey = "single:ab:8";
    engine.context.history->events[3] = event;
    Softphone::EventHistory::test::TestStorage::StreamRow stream;
    stream.lastEventId = 3;
    engine.context.history->putStream("single:ab:8", stream);
    matcher.clearCache();
    StreamParty byConversation = party("5550100");
    matcher.match(byConversation, "a1", false);
    EXPECT_EQ(text(byConversation.genericUri), "ab:8");
    EXPECT_EQ(text(byConversation.displayName), "Ab Bob");
}

TEST_F(EngineContactMatching, AContactTheStoreLostStillMatchesAndTheIndexClearsTheCache)
{
    // Put into the index alone, which leaves the store without contact 9.
    indexed.put(contact("ab", "9", "Gone", "5550199"));
    Softphone::EngineContactMatcher matcher(engine.context);
    StreamParty lost = party("5550199");
    EXPECT_EQ(matcher.match(lost, "a1", false), 1);
    EXPECT_EQ(text(lost.contactId), "");
    EXPECT_EQ(text(lost.displayName), "5550199") << "the party keeps what it had";
    EXPECT_EQ(matcher.cache().size(), 1);

    // The index announces the change and the matcher drops its entries by itself, with no
    // clearCache() call. The index still says "Gone" afterwards, so the name "Back" shows that the
    // display name is read from the store.
    index->reindexed();
    EXPECT_EQ(matcher.cache().size(), 0);
    stored(contact("ab", "9", "Back", "5550199"));
    StreamParty back = party("5550199");
    matcher.match(back, "a1", false);
    EXPECT_EQ(text(back.displayName), "Back");
}
} // namespace
