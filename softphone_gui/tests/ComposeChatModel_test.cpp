// The new-chat list's model over a real history, the engine's contact store and index, and the quick-dial storage:
// the recents and the widening of their window, the search sections and the typed-text row, the contact entries that
// reach a chat, and how long the participants it hands out live. Qt's model tester watches the model.
#include "ContactIndexTestSupport.h"
#include "GroupChatTestSupport.h"

#include "QuickDial/QuickDial_Storage.h"
#include "core/qor_time.h"

#include "Conversations/ComposeChatModel.h"
#include "Utils/QtText.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <string>
#include <vector>

namespace
{
using groupchat_test::GroupChatWorld;
namespace EventHistory = Softphone::EventHistory;
using EventHistory::Direction;

// The engine's time values are shifted by seconds, so a count of days is multiplied by this before
// it is subtracted from now.
constexpr double day = 86400;

// A null pointer gives a marker text, which lets a test print a participant it does not have yet.
// A pointer that is not null is read at once, so its object must still be alive.
std::string nameOf(const ComposeChatParticipant* participant)
{
    return participant ? participant->streamParty().displayName.c_str() : "<null>";
}

// The rows as "name|uri", headers as "# title".
std::vector<std::string> listed(const ComposeChatModel& model)
{
    std::vector<std::string> out;
    for (int row = 0; row < model.rowCount(); ++row) {
        // The rows are read through data() with Qt::UserRole, the way a view reaches them, and not
        // through participantAt(). A row without a participant is listed as "<null>", so a failing
        // comparison shows where it stands.
        const auto* participant = model.data(model.index(row), Qt::UserRole).value<ComposeChatParticipant*>();
        if (!participant) {
            out.emplace_back("<null>");
            continue;
        }
        const EventHistory::StreamParty party = participant->streamParty();
        // A header named Address Book becomes "# Address Book", and a party becomes "Ann
        // Archer|+12015550101". One vector comparison thus checks the names, the URIs, the order
        // and which rows are headers.
        out.push_back(participant->isHeader()
                          ? "# " + std::string(party.displayName.c_str())
                          : std::string(party.displayName.c_str()) + "|" + party.genericUri.c_str());
    }
    return out;
}

// The tests build their models as locals, so a model is gone before the world it reads from.
// Conversations are stored before the model is made, or are followed by a reload.
class ComposeChatModelTest : public ::testing::Test
{
protected:
    // A conversation with the party, its last event that many days back.
    EventHistory::StreamPointer messageDaysAgo(const char* party, double days)
    {
        // The event is recorded first and the conversation is then looked up by the key the event
        // carries. The caller checks the result for null before it reads the parties.
        const conversations_test::EventPointer made =
            world.history.message(party, Direction::incoming, qor::time::absolute_time::now() - days * day);
        return world.history.stream(made->streamKey.c_str());
    }
    // A stored conversation of the parties (the marked one the user's own), its last event that many days back.
    EventHistory::StreamPointer conversation(const char* key, const std::vector<std::pair<const char*, bool>>& parties,
                                             double days)
    {
        // The stream is put together by hand so that a test can choose its key, its parties and
        // its age, which message() does not let it do. No event is added to it; the age rests on
        // the timestamp alone.
        EventHistory::StreamPointer stream(new EventHistory::EventStream(qor::array_const_ref<char>(key)));
        for (const auto& [uri, isMe] : parties) {
            // The URI serves as the display name too, which is why the expected rows repeat it on
            // both sides of the bar.
            EventHistory::StreamParty party = GroupChatWorld::party(uri, uri);
            if (isMe)
                party.attributes.setText("isMe", "1");
            stream->addParty(party);
        }
        // The age is set after the parties and before store(), so that the stored conversation
        // carries it.
        stream->lastEventTimestamp = qor::time::absolute_time::now() - days * day;
        stream->markModified();
        stream->store();
        return stream;
    }

    GroupChatWorld world;
};

TEST_F(ComposeChatModelTest, AnEmptyHistoryLeavesTheRecentsEmptyWithoutWideningTheWindow)
{
    ComposeChatModel model;
    // In Fatal mode a broken model rule ends the run at the call that broke it. The tester is
    // declared after the model and is therefore destroyed before it.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.recentDays(), 7);
    // An empty model has no row 0, so index(0) is invalid here and data() has to answer it with an
    // invalid value.
    EXPECT_FALSE(model.data(model.index(0), Qt::UserRole).isValid());
}

TEST_F(ComposeChatModelTest, TheWindowWidensByWeeksUntilItFindsAConversationAndStaysWide)
{
    // Twenty days lie outside the windows of 7 and 14 days and inside the one of 21, so the third
    // window is the first with a row.
    const EventHistory::StreamPointer old = messageDaysAgo("sip:old@example.com", 20);
    ASSERT_TRUE(old && old->parties.size() == 1);
    // This conversation is the newest of all. If it counted as a hit, the first window of 7 days
    // would already have a row and the widening would end there.
    const EventHistory::StreamPointer legacy = conversation("legacy:calls", {{"sip:erin@example.com", false}}, 0);
    ComposeChatModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(model.recentDays(), 21) << "7 and 14 days found nothing";
    ASSERT_EQ(model.rowCount(), 1) << "never the legacy calls";
    EXPECT_EQ(model.participantAt(0)->streamParty(), old->parties[0]) << "a copy of the conversation's party";

    messageDaysAgo("sip:newer@example.com", 15);
    // The search text is empty already; setting it once more makes the model build the recents
    // again with the new message. At 15 and 20 days old, both conversations fall within 21 days.
    model.setSearchString(QString());
    EXPECT_EQ(model.recentDays(), 21) << "kept for later reloads";
    EXPECT_EQ(model.rowCount(), 2) << "the 15-day-old conversation is inside the kept window";
}

TEST_F(ComposeChatModelTest, AGroupConversationListsEachPartyButTheUsersOwnAndPartiesAreNotMerged)
{
    // The user's own party carries the isMe attribute and gets no row. Bob is in both
    // conversations and is listed once for each, since rows are made per conversation and not per
    // address.
    conversation("gen:group",
                 {{"sip:me@example.com", true}, {"sip:bob@example.com", false}, {"sip:carol@example.com", false}}, 1);
    conversation("gen:bob", {{"sip:bob@example.com", false}}, 2);
    ComposeChatModel model;
    // The conversation of one day ago comes before the one of two days ago, and inside a
    // conversation the parties keep the order in which they were added.
    EXPECT_EQ(listed(model), (std::vector<std::string>{"sip:bob@example.com|sip:bob@example.com",
                                                       "sip:carol@example.com|sip:carol@example.com",
                                                       "sip:bob@example.com|sip:bob@example.com"}));
    for (int row = 0; row < model.rowCount(); ++row)
        EXPECT_FALSE(model.participantAt(row)->isHeader());
}

TEST_F(ComposeChatModelTest, TheWideningStopsOnceTheWindowReachesPastTheOldestConversation)
{
    // Only the user's own party: no window ever finds a row.
    conversation("gen:self", {{"sip:me@example.com", true}}, 30);
    // The windows tried are 7, 14, 21, 28 and 35 days. Since no row can end the search, the age of
    // the oldest conversation has to: 28 days do not reach back to day 30, 35 do. Without that
    // second condition the widening would have no end.
    ComposeChatModel model;
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.recentDays(), 35) << "the first window that reaches back past 30 days ends the widening";
}

TEST(ComposeChatParticipant, AContactReachesAChatAtItsLastTelephoneOrSipEntry)
{
    // The entries are JSON text, so that a row can also hold a value of the wrong shape. The
    // expected URI and label are those of the entry that wins.
    struct Row
    {
        const char* name;
        const char* entries;
        std::string uri;
        std::string label;
    };
    // An entry counts when its type is exactly "tel" or its URI has the scheme sip or sips in
    // either case; the last one that counts wins. In the first row the e-mail is passed over, A
    // counts, then B counts and replaces it. The URI is kept as written, capitals included. The
    // type "TEL" does not count, and neither does "sip" without a colon.
    const Row rows[] = {
        {"e-mail, tel A, SIP in capitals B",
         R"([{"type": "email", "uri": "mailto:ann@example.com", "label": "mail"},
             {"type": "tel", "uri": "+12015550101", "label": "A"},
             {"type": "other", "uri": "SIP:ann@example.com", "label": "B"}])",
         "SIP:ann@example.com", "B"},
        {"tel after sips", R"([{"type": "x", "uri": "sips:ann@example.com", "label": "S"},
                               {"type": "tel", "uri": "+12015550101", "label": "T"}])",
         "+12015550101", "T"},
        // Without a qualifying entry the contact match links the party by the contact's source and id alone.
        {"TEL in capitals with a tel URI", R"([{"type": "TEL", "uri": "tel:+12015550101", "label": "T"}])", "a:c1", ""},
        {"a web address and a URI without a scheme",
         R"([{"type": "url", "uri": "https://example.com", "label": "w"}, {"type": "x", "uri": "sip", "label": "n"}])",
         "a:c1", ""},
        {"entries that are no array", R"("sip:ann@example.com")", "a:c1", ""},
        {"an entry that is no dictionary", R"(["sip:ann@example.com"])", "a:c1", ""},
    };
    conversations_test::History history;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The row's text is pasted in unquoted as the value of contactEntries, so it must be a
        // complete JSON value of its own. The record is declared before the participant that gets
        // its address and so outlives it.
        const qor::json::dict contact = softphone_test::contactRecord(
            std::string(R"({"src": "a", "contactId": "c1", "displayName": "Ann", "contactEntries": )") + row.entries +
            "}");
        const ContactParticipant participant(&contact);
        const EventHistory::StreamParty party = participant.streamParty();
        EXPECT_EQ(std::string(party.genericUri.c_str()), row.uri);
        EXPECT_EQ(std::string(party.contactLabel.c_str()), row.label);
        EXPECT_EQ(std::string(party.displayName.c_str()), "Ann");
    }
    // A null contact is allowed and yields a party equal to a default-constructed one.
    const ContactParticipant empty(nullptr);
    EXPECT_EQ(empty.streamParty(), EventHistory::StreamParty());
}

class ComposeChatSearchTest : public ComposeChatModelTest
{
protected:
    // The checks are EXPECT_ because the ASSERT_ macros return from the function, which a
    // constructor does not permit.
    ComposeChatSearchTest()
    {
        EXPECT_TRUE(contacts.open(world.history.sdk,
                                  {softphone_test::contactRecord(
                                       R"({"src": "a", "contactId": "c1", "displayName": "Ann Archer", "contactEntries":
                     [{"type": "tel", "uri": "+12015550101", "label": "mobile"}]})"),
                                   softphone_test::contactRecord(
                                       R"({"src": "b", "contactId": "c2", "displayName": "Bob Baker", "contactEntries":
                     [{"type": "x", "uri": "sip:bob@example.com", "label": "work"}]})")}));
        // The storage has to be created before it can be fetched and given records.
        world.history.sdk.engine.context.createQuickDialStorage();
        Softphone::QuickDial::Storage* quickDial = world.history.sdk.engine.context.getQuickDialStorage();
        // The names are picked for the searches: "ann" is found in Ann Archer and in Annex Desk
        // and so fills both sections, while "zoe" and "quick" are found in one quick-dial record
        // alone.
        for (const auto& [id, name, uri] :
             {std::tuple{"q1", "Zoe Quick", "+12015550199"}, std::tuple{"q2", "Annex Desk", "sip:desk@example.com"}}) {
            qor::xml::tree record(qor::stable_string::intern("item"));
            record.attributes["id"] = qor::stable_string::intern(id);
            record.children.add(qor::stable_string::intern("displayName"), qor::stable_string::intern(name));
            record.children.add(qor::stable_string::intern("uri"), qor::stable_string::intern(uri));
            record.children.add(qor::stable_string::intern("label"), qor::stable_string::intern("desk"));
            EXPECT_TRUE(quickDial->applyRecord(record));
        }
    }

    // Being a member of the derived class, this is destroyed before the world in the base class,
    // whose engine it was opened on.
    softphone_test::IndexedContacts contacts;
};

TEST_F(ComposeChatSearchTest, ASearchListsTheContactAndQuickDialSectionsThatHaveHits)
{
    struct Row
    {
        const char* text;
        std::vector<std::string> rows;
    };
    // A section's header appears only with at least one hit below it, contacts before quick dials.
    // Case and outer spaces do not matter for a match, and digits inside a number count: "550101"
    // is the end of +12015550101. When nothing matches, the text itself becomes the one row, as
    // name and as URI, without a header.
    const Row rows[] = {
        {"ann", {"# Address Book", "Ann Archer|+12015550101", "# Quick dial", "Annex Desk|sip:desk@example.com"}},
        {"zoe", {"# Quick dial", "Zoe Quick|+12015550199"}},
        {"QUICK", {"# Quick dial", "Zoe Quick|+12015550199"}},
        {"bob", {"# Address Book", "Bob Baker|sip:bob@example.com"}},
        {"  baker  ", {"# Address Book", "Bob Baker|sip:bob@example.com"}},
        {"550101", {"# Address Book", "Ann Archer|+12015550101"}},
        {"nobody here", {"nobody here|nobody here"}},
    };
    ComposeChatModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The spy is attached after the constructor has loaded the recents, so it counts the resets of
    // the searches alone, seven for the seven rows.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        model.setSearchString(QString::fromUtf8(row.text));
        // The text is given back as it was set, so "  baker  " keeps the spaces that the search
        // ignores.
        EXPECT_EQ(model.searchString(), QString::fromUtf8(row.text));
        EXPECT_EQ(listed(model), row.rows);
    }
    EXPECT_EQ(resets.count(), int(std::size(rows))) << "one reset for each change";

    // The quick-dial hit is linked to its record.
    model.setSearchString(QStringLiteral("zoe"));
    // Row 0 is the section's header, so the hit itself is row 1. Its contact id is the record's id
    // attribute, and its source marks it as a quick dial.
    const EventHistory::StreamParty quick = model.participantAt(1)->streamParty();
    EXPECT_EQ(std::string(quick.contactSource.c_str()), "qd");
    EXPECT_EQ(std::string(quick.contactId.c_str()), "q1");
    EXPECT_EQ(std::string(quick.contactLabel.c_str()), "desk");

    // The typed-text row is one participant for the text, asked for as often as the view likes.
    model.setSearchString(QStringLiteral("xyz 987"));
    ASSERT_EQ(model.rowCount(), 1);
    // The pointers are compared, not the parties: the model keeps the object it made for the text
    // and does not make a new one for each call.
    EXPECT_EQ(model.participantAt(0), model.participantAt(0));
    EXPECT_EQ(nameOf(model.participantAt(0)), "xyz 987");
    // The list is flat, so a row has no children. It offers no display text either; views get the
    // participant through Qt::UserRole.
    EXPECT_EQ(model.rowCount(model.index(0)), 0);
    EXPECT_FALSE(model.data(model.index(0), Qt::DisplayRole).isValid());

    model.setSearchString(QString());
    EXPECT_TRUE(model.searchString().isEmpty());
    EXPECT_EQ(model.rowCount(), 0) << "back to the (empty) recents";
}

TEST_F(ComposeChatSearchTest, AParticipantHandedOutLivesUntilTheNextResetHasBeenAnnounced)
{
    ComposeChatModel model;
    model.setSearchString(QStringLiteral("ann"));
    const ComposeChatParticipant* header = model.participantAt(0);
    const ComposeChatParticipant* typed = nullptr;
    std::vector<std::string> seen;
    // Both lambdas capture the pointers by reference and read the participants while the signal is
    // being sent. They are connected after the first search, so its reset is not recorded.
    QObject::connect(&model, &QAbstractItemModel::modelAboutToBeReset, &model,
                     [&] { seen.push_back("about " + nameOf(header) + " " + nameOf(typed)); });
    QObject::connect(&model, &QAbstractItemModel::modelReset, &model,
                     [&] { seen.push_back("reset " + nameOf(header) + " " + nameOf(typed)); });
    // The old header is read once more in modelReset, when the new rows are already in place. The
    // model must therefore keep the old participants until that signal has been delivered.
    model.setSearchString(QStringLiteral("xyz"));
    typed = model.participantAt(0);
    // The header's time ended with the last reset. It is set to null so that the lambdas do not
    // read it in the next one, which is the turn of the typed-text row.
    header = nullptr;
    model.setSearchString(QStringLiteral("xyzw"));
    EXPECT_EQ(seen, (std::vector<std::string>{"about Address Book <null>", "reset Address Book <null>",
                                              "about <null> xyz", "reset <null> xyz"}));
}
} // namespace
