// The Office 365 source over agents the test answers: the default folder found before the listed ones, a clone then
// pulls into the repository, the answers, sign-in states, failures, rejected delta links, a repository that cannot
// be read or written, and a hostile service.
#include "Contacts/Contacts_Office365Source.h"

#include "Communication_TestContacts.h"
#include "Context/Softphone_SettingsProviders.h"
#include "OAuth/OAuth_Office365AccountManager.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "Registrator_TestEngine.h"
#include "Softphone/Softphone_Folders.h"
#include "core/qor_time.h"
#include "files/qor_filesystem2_common.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace Softphone::Contacts;
using Registrator::test::ref;
using Registrator::test::text;
using Softphone::Communication::test::folderList;
using Softphone::Communication::test::Wire;
using Softphone::Communication::test::WireAgent;
using namespace std::chrono_literals;

// Base of the URLs below and also the endpoint the fixture hands to the manager, so the strings
// built here equal the ones the source asks for.
const std::string graph = "https://graph.test";
// A contact names the folder it lies in, so the parentFolderId of one item is enough to learn the
// default folder's id.
const std::string parent = graph + "/v1.0/me/contacts?$select=parentFolderId";
const std::string folders = graph + "/v1.0/me/contactFolders";
// Names "D" as the default folder. The item "x" serves only that lookup: it is not stored, so no
// expected list of ids holds it.
const std::string parentAnswer = R"({"value":[{"id":"x","parentFolderId":"D"}]})";

std::string delta(const std::string& folder)
{
    // The URL a folder's download begins with while no delta link is kept for it. The tests
    // compare URLs as exact strings, so the lower-case "contactfolders" here and the
    // "contactFolders" of the list above must both stay as they are.
    return graph + "/v1.0/me/contactfolders/" + folder + "/contacts/delta";
}
// Graph contacts named after their ids.
std::string contacts(const std::vector<std::string>& ids)
{
    std::string out;
    // For {"a1", "a2"} this gives {"id":"a1","givenName":"Na1"},{"id":"a2","givenName":"Na2"},
    // without the array brackets. No ids give an empty text, which the callers turn into an empty
    // page. Ids go in unescaped, so they must hold no quotes or backslashes.
    for (const std::string& id : ids)
        out += (out.empty() ? "" : ",") + std::string("{\"id\":\"") + id + "\",\"givenName\":\"N" + id + "\"}";
    return out;
}

// Replaces just the creation of agents. The folder lookup, paging, repository and answers under
// test are those of the base class.
class TestOffice365 : public Source::Office365
{
public:
    TestOffice365(Softphone::OAuth::Office365AccountManager& manager, Wire& wire) : Office365(manager), mWire(wire) {}

protected:
    qor::auto_ptr<Softphone::WebService::Agent> createAgent(const Softphone::WebService::Request& request,
                                                            qor::array_const_ref<char> accountId) override
    {
        // The agent context is taken from the current engine, so an engine must exist whenever the
        // source sends a request. The fixture's engine member provides it.
        return qor::auto_ptr<Softphone::WebService::Agent>(
            new WireAgent(mWire, Softphone::Engine::current()->getAgentContext(), request, accountId));
    }

private:
    // Held by reference: the wire must outlive the source and any agent made from it.
    Wire& mWire;
};

// Signs an account in through the preference keys and gives the tests one helper for each question
// they ask. The helpers append every answer to a vector, so a test can check both what was
// answered and how often. The answers arrive once the engine's loop runs.
struct Office365Source : ::testing::Test
{
    Office365Source()
    {
        // The manager's settings callback looks up these providers, so they must exist before
        // reloadSettings() below.
        engine.context.createSettingsProviders();
        keys().office365AccessToken.set(qor::string(R"({"token_type":"Bearer","access_token":"tok"})"));
        // The expiry lies ahead of now, so the tests start with a token that has not run out.
        keys().office365AccessTokenExpiry.set(qor::time::absolute_time::now() + 7200);
        manager = std::make_unique<Softphone::OAuth::Office365AccountManager>(
            engine.context, [this] { return engine.context.getSettingsProviders()->office365Settings(); }, nullptr,
            Softphone::OAuth::Office365Endpoints{"https://login.test", qor::string(ref(graph))});
        // The manager takes up the keys set above here. A test that changes the keys later has to
        // call this again before it makes a source.
        manager->reloadSettings();
    }
    ~Office365Source() override
    {
        // The source goes first, while the manager, the wire and the vectors its callbacks write
        // to still exist. The loop then runs what was still queued.
        source.reset();
        engine.run();
        std::error_code ignored;
        // One test puts a directory in the repository's place, hence remove_all and not remove.
        // The error code keeps a repository that was never written from throwing.
        std::filesystem::remove_all(repository(), ignored);
    }
    PreferenceKeys::Office365Keys& keys() { return engine.context.getPreferenceKeys()->office365; }
    qor::filesystem2::path repositoryPath()
    {
        return Softphone::Folders::data(engine.context.getApplicationId()) / u"office365Contacts.bson";
    }
    std::string repository() { return text(repositoryPath().to_native()); }
    void make()
    {
        // Builds a new source over the same manager and keys, so links and the cloned flag carry
        // over from the source before. The recorded answers, changes and logins carry over too: a
        // test that makes a second source compares the last entry or clears the vector.
        source = std::make_unique<TestOffice365>(*manager, wire);
        source->setOwnerCallbacks([this](Source::Base*) { ++changes; }, {},
                                  [this](Source::Base* from) { logins.push_back(from->loginState()); });
    }
    std::string stored() { return Softphone::Communication::test::storedIds(repositoryPath()); }
    std::string log() const { return Softphone::Contacts::test::loggedText(recorder); }
    // Where the folder's next download starts.
    std::string urlOf(const std::string& folder)
    {
        const std::string link = text(manager->getContactsDeltaLinks().get(ref(folder)).value);
        return link.empty() ? delta(folder) : link;
    }
    // Answers one whole pass: the default folder "D", the listed folders, then each folder's one page of items.
    void pass(const std::map<std::string, std::string>& items, const std::vector<std::string>& listed = {"A"})
    {
        // The order is fixed by the source: it asks for the folder list once the default folder is
        // answered, and for the folders' contacts once the list is there.
        wire.reply(parent, "200", parentAnswer);
        wire.reply(folders, "200", folderList(listed));
        // The items must name every folder of the set, with an empty body for one without changes,
        // or its request stays open and the pass does not end. The map runs in key order, so "A"
        // answers before "D" and its contacts are stored first. The counter gives each page a link
        // of its own: the first pass makes /d/A?t=1 and /d/D?t=2.
        for (const auto& [folder, body] : items)
            wire.reply(urlOf(folder), "200",
                       "{\"value\":[" + body + "],\"@odata.deltaLink\":\"" + graph + "/d/" + folder +
                           "?t=" + std::to_string(++linksMade) + "\"}");
        // The source answers its questions from the loop, so nothing is recorded until it runs.
        engine.run();
    }
    void clone(const std::vector<std::string>& a, const std::vector<std::string>& d = {})
    {
        // A count question starts a download just while the source is not cloned; afterwards it is
        // answered from the repository and asks for no URL. Call this helper on a source without a
        // clone.
        ASSERT_TRUE(source->queryTotalContactCount({}, count()));
        pass({{"A", contacts(a)}, {"D", contacts(d)}});
        ASSERT_EQ(counts.back().first, Source::RequestResult::success);
    }
    Source::Base::CountCallback count()
    {
        return [this](Source::Base*, Source::RequestResult result, int32_t n) { counts.push_back({result.code, n}); };
    }
    Source::Base::ChecksumsCallback checksums()
    {
        return [this](Source::Base*, Source::RequestResult result, qor::auto_ptr<ContactBlockChecksums> answer) {
            // Keeps whether checksums came along, so that a failure shows as {failure, false}.
            checksumAnswers.push_back({result.code, bool(answer)});
        };
    }
    Source::Base::BlocksCallback blocks()
    {
        return [this](Source::Base*, Source::RequestResult result, qor::auto_ptr<ContactBlockSet> answer) {
            // -1 marks an answer without a set, which keeps it apart from a set with no blocks in
            // it.
            blockAnswers.push_back({result.code, answer ? answer->size() : -1});
        };
    }

    // Declared first and so destroyed last: the manager holds a reference to its context.
    Registrator::test::Engine engine;
    Wire wire;
    qor_test::incident_recorder recorder;
    std::unique_ptr<Softphone::OAuth::Office365AccountManager> manager;
    std::unique_ptr<TestOffice365> source;
    std::vector<std::pair<int32_t, int32_t>> counts;
    std::vector<std::pair<int32_t, bool>> checksumAnswers;
    std::vector<std::pair<int32_t, int32_t>> blockAnswers;
    std::vector<int32_t> logins;
    // Change notifications since the fixture was made, over all sources a test makes.
    int32_t changes = 0;
    // Numbers the delta links of pass(), so that a link from an earlier pass does not match a
    // later one.
    int32_t linksMade = 0;
};

TEST_F(Office365Source, AFreshInstallClonesThenEachRefreshPullsTheChanges)
{
    make();
    ASSERT_EQ(source->loginState(), Source::signedIn);
    ASSERT_TRUE(source->queryTotalContactCount({}, count()));
    // The download opens with the default folder alone. The list is not asked for yet.
    ASSERT_EQ(wire.urls(), std::vector<std::string>{parent});
    EXPECT_EQ(wire.sent[0].headers, "Accept:application/json\nAuthorization:Bearer tok");
    EXPECT_TRUE(source->isRequestPending());
    wire.reply(parent, "200", parentAnswer);
    wire.reply(folders, "200", folderList({"A"}));
    EXPECT_EQ(wire.urls(), (std::vector<std::string>{delta("A"), delta("D")})) << "the default folder too";
    EXPECT_EQ(text(source->communicator().defaultFolderId()), "D");
    // "D" answers first although "A" was asked for first, which lets the check of the stored ids
    // tell the two orders apart.
    wire.reply(delta("D"), "200", "{\"value\":[" + contacts({"d1"}) + "],\"@odata.deltaLink\":\"" + graph + "/d/D\"}");
    wire.reply(delta("A"), "200",
               "{\"value\":[" + contacts({"a1", "a2"}) + "],\"@odata.deltaLink\":\"" + graph + "/d/A\"}");
    EXPECT_TRUE(counts.empty()) << "answered from the loop";
    engine.run();
    // Three contacts, one from "D" and two from "A", in a single answer: the count waits for both
    // folders.
    EXPECT_EQ(counts, (std::vector<std::pair<int32_t, int32_t>>{{Source::RequestResult::success, 3}}));
    // One notification for the whole pass, not one for each folder or contact.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(source->state(), Source::done);
    EXPECT_EQ(stored(), "d1,a1,a2") << "in the order the folders answered";
    EXPECT_TRUE(keys().office365IsCloned.get());
    EXPECT_EQ(urlOf("A"), graph + "/d/A");
    EXPECT_FALSE(source->isRequestPending());

    // A refresh without changes: the checksums pull, the blocks come from the repository, nothing is notified.
    ASSERT_TRUE(source->queryContactChecksums({}, ContactBlockId::allForBits(0), checksums()));
    // Even a refresh without changes asks for the default folder and the list again, since either
    // may have changed the set of folders.
    pass({{"A", ""}, {"D", ""}});
    EXPECT_EQ(checksumAnswers, (std::vector<std::pair<int32_t, bool>>{{Source::RequestResult::success, true}}));
    ASSERT_TRUE(source->queryContactBlocks(ContactBlockId::allForBits(0), blocks()));
    EXPECT_TRUE(wire.urls().empty());
    engine.run();
    // The 1 is the number of blocks, not of contacts: with 0 bits one block holds all three
    // contacts.
    EXPECT_EQ(blockAnswers, (std::vector<std::pair<int32_t, int32_t>>{{Source::RequestResult::success, 1}}));
    EXPECT_EQ(changes, 1);

    // Changes: a removal, a new contact, a renamed one.
    ASSERT_TRUE(source->queryContactChecksums({}, ContactBlockId::allForBits(0), checksums()));
    // From "d1,a1,a2" the removal takes out a1, the renamed a2 keeps its place and d2 goes to the
    // end, which gives "d1,a2,d2". The three edits raise one notification.
    pass({{"A", R"({"id":"a1","@removed":{"reason":"deleted"}},{"id":"a2","givenName":"Renamed"})"},
          {"D", contacts({"d2"})}});
    EXPECT_EQ(stored(), "d1,a2,d2");
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(source->queryAvatar({}, {}));
}

TEST_F(Office365Source, TheDefaultFolderAndAChangedFolderSet)
{
    make();
    // No item names its folder: only the listed folders are fetched.
    ASSERT_TRUE(source->queryTotalContactCount({}, count()));
    // Neither item gives a folder: the first has no parentFolderId and the second is no object.
    // The download goes on with the listed folders and does not fail.
    wire.reply(parent, "200", R"({"value":[{"id":"x"},7]})");
    EXPECT_NE(log().find("Could not find parent folder id!"), std::string::npos);
    wire.reply(folders, "200", folderList({"A"}));
    EXPECT_EQ(wire.urls(), std::vector<std::string>{delta("A")});
    wire.reply(delta("A"), "200", "{\"value\":[" + contacts({"a1"}) + "],\"@odata.deltaLink\":\"" + graph + "/d\"}");
    engine.run();
    EXPECT_EQ(stored(), "a1");

    // The default folder joins the set: the pull stops, and a clone follows 250 ms later.
    ASSERT_TRUE(source->queryContactChecksums({}, ContactBlockId::allForBits(0), checksums()));
    // The set was {A} at the clone and becomes {A, D} here. A pull would have no link for "D", and
    // the source starts over.
    wire.reply(parent, "200", parentAnswer);
    wire.reply(folders, "200", folderList({"A"}));
    EXPECT_NE(log().find("Folders on the remote have changed. Resetting and cloning again..."), std::string::npos);
    EXPECT_FALSE(keys().office365IsCloned.get());
    EXPECT_TRUE(wire.urls().empty());
    // 249 ms and then 1 ms more pin the delay to the millisecond: nothing is asked for before the
    // 250th.
    engine.advance(249ms);
    EXPECT_TRUE(wire.urls().empty());
    engine.advance(1ms);
    EXPECT_EQ(wire.urls(), std::vector<std::string>{parent});
    pass({{"A", contacts({"a2"})}, {"D", contacts({"d1"})}});
    // The question asked before the reset is still waiting and gets its one answer from the clone,
    // with no failure in between.
    EXPECT_EQ(checksumAnswers, (std::vector<std::pair<int32_t, bool>>{{Source::RequestResult::success, true}}));
    EXPECT_EQ(stored(), "a2,d1") << "the clone replaces the repository";
    EXPECT_TRUE(keys().office365IsCloned.get());
}

TEST_F(Office365Source, FailuresAnswerTheWaitingQueriesAndALaterOneDownloadsAgain)
{
    make();
    // Cancelled: the question is dropped unanswered.
    ASSERT_TRUE(source->queryTotalContactCount({}, count()));
    EXPECT_FALSE(source->queryTotalContactCount({}, count())) << "one of a kind at a time";
    source->cancelRequest();
    // Cancelling also withdraws the open request, and the state becomes done, not failed.
    EXPECT_TRUE(wire.urls().empty());
    EXPECT_EQ(source->state(), Source::done);
    engine.run();
    EXPECT_TRUE(counts.empty());

    // A refused token: result 2 and state 4; the next settings change downloads.
    ASSERT_TRUE(source->queryTotalContactCount({}, count()));
    // The refusal of the very first request ends the download: the folder list is not asked for,
    // and the waiting question gets a count of 0 with the result.
    wire.reply(parent, "401", R"({"error":{"code":"InvalidAuthenticationToken"}})");
    engine.run();
    EXPECT_EQ(counts, (std::vector<std::pair<int32_t, int32_t>>{{Source::RequestResult::unauthorized, 0}}));
    EXPECT_EQ(source->state(), Source::failed);
    source->settingsChanged();
    // settingsChanged() starts a download of its own here, with no question waiting.
    EXPECT_EQ(wire.urls(), std::vector<std::string>{parent});

    // A stall ends as a time-out does: result 3, state 4, and the next question works.
    wire.stall(parent);
    ASSERT_TRUE(source->queryTotalContactCount({}, count()));
    engine.run();
    // The question gets its failure from the loop, like any other answer, and is not left waiting.
    EXPECT_EQ(counts.back(), (std::pair<int32_t, int32_t>{Source::RequestResult::failure, 0}));
    EXPECT_EQ(source->state(), Source::failed);
    ASSERT_TRUE(source->queryTotalContactCount({}, count()));
    pass({{"A", contacts({"a1"})}, {"D", ""}});
    EXPECT_EQ(counts.back(), (std::pair<int32_t, int32_t>{Source::RequestResult::success, 1}));
    EXPECT_EQ(source->state(), Source::done);
}

TEST_F(Office365Source, ARejectedDeltaLinkLeadsToACloneThatDropsContactsDeletedMeanwhile)
{
    // 410 and 400 lead to the same outcome. Each round starts with a new source and no clone.
    for (const char* status : {"410", "400"}) {
        make();
        clone({"a1", "a2"});
        // a1 is deleted while the stored link is no longer valid.
        ASSERT_TRUE(source->queryContactChecksums({}, ContactBlockId::allForBits(0), checksums()));
        wire.reply(parent, "200", parentAnswer);
        wire.reply(folders, "200", folderList({"A"}));
        // urlOf("A") is the link stored by clone() here, not the plain delta URL. The request for
        // "D" is left unanswered: one rejected link is enough to end the pass.
        wire.reply(urlOf("A"), status, "{}");
        engine.run();
        EXPECT_EQ(checksumAnswers.back(), (std::pair<int32_t, bool>{Source::RequestResult::failure, false}));
        // The link of "D" goes as well, although just that of "A" was rejected. A clone has to
        // start every folder from the beginning.
        EXPECT_EQ(manager->getContactsDeltaLinks().size(), 0) << status;
        EXPECT_FALSE(keys().office365IsCloned.get()) << status;
        EXPECT_FALSE(source->isCloned()) << status;

        ASSERT_TRUE(source->queryContactChecksums({}, ContactBlockId::allForBits(0), checksums()));
        wire.reply(parent, "200", parentAnswer);
        wire.reply(folders, "200", folderList({"A"}));
        EXPECT_EQ(wire.urls(), (std::vector<std::string>{delta("A"), delta("D")})) << "a clone from the start";
        // The answer simply lacks a1 and carries no removal for it. A pull would have kept the
        // contact; a clone replaces the repository and so drops it.
        wire.reply(delta("A"), "200",
                   "{\"value\":[" + contacts({"a2"}) + "],\"@odata.deltaLink\":\"" + graph + "/n\"}");
        wire.reply(delta("D"), "200", "{\"value\":[],\"@odata.deltaLink\":\"" + graph + "/m\"}");
        engine.run();
        EXPECT_EQ(stored(), "a2") << status;
        EXPECT_TRUE(keys().office365IsCloned.get());
        source.reset();
        manager->resetContactsDeltaLinks();
        // Without the flag cleared, the count question in the next round's clone() would be
        // answered from the repository and start no download.
        keys().office365IsCloned.set(false);
    }
}

TEST_F(Office365Source, ARepositoryThatCannotBeReadOrWrittenLeavesTheSourceToClone)
{
    make();
    clone({"a1"});
    const qor::string garbage("not bson at all");
    // Overwrites the repository with text that does not parse, behind the source's back. The links
    // and the cloned flag stay as they were.
    const auto spoil = [&] {
        const std::string path = repository();
        ASSERT_TRUE(qor::filesystem2::file::save_atomically(
            Registrator::test::ref(path), qor::array_const_ref<unsigned char>(
                                              reinterpret_cast<const unsigned char*>(garbage.data()), garbage.size())));
    };

    // While answering from it.
    spoil();
    ASSERT_TRUE(source->queryTotalContactCount({}, count()));
    // No URL is answered here: the source is cloned, so the count comes from the file, and the
    // failed parse gives {failure, 0}.
    engine.run();
    EXPECT_EQ(counts.back(), (std::pair<int32_t, int32_t>{Source::RequestResult::failure, 0}));
    EXPECT_NE(log().find("Source::Office365::doHandleQueries - Error while trying to parse local repository\n"),
              std::string::npos);

    // During a pull: the pulled changes cannot be kept, so the links go and the next download clones.
    ASSERT_TRUE(source->queryContactChecksums({}, ContactBlockId::allForBits(0), checksums()));
    // The failed count above left the source cloned, so this is still a pull, as the onPullResult
    // message shows. A pull merges into the stored contacts and has to read them first.
    pass({{"A", contacts({"a2"})}, {"D", ""}});
    EXPECT_EQ(checksumAnswers.back(), (std::pair<int32_t, bool>{Source::RequestResult::failure, false}));
    EXPECT_NE(log().find("Source::Office365::onPullResult - Error while trying to parse local repository\n"),
              std::string::npos);
    EXPECT_FALSE(source->isCloned());

    // The next download clones; one that cannot be written leaves the source not cloned either.
    ASSERT_TRUE(source->queryContactChecksums({}, ContactBlockId::allForBits(0), checksums()));
    std::filesystem::remove(repository());
    // A directory at the repository's path makes saving fail. The spoiled file has to go first, as
    // a directory cannot be made over it.
    std::filesystem::create_directory(repository());
    pass({{"A", contacts({"a3"})}, {"D", ""}});
    EXPECT_NE(log().find("Source::Office365::onCloneResult - Error while trying to save local repository\n"),
              std::string::npos);
    EXPECT_EQ(checksumAnswers.back(), (std::pair<int32_t, bool>{Source::RequestResult::failure, false}));
    EXPECT_FALSE(source->isCloned());
    std::filesystem::remove_all(repository());
    ASSERT_TRUE(source->queryContactChecksums({}, ContactBlockId::allForBits(0), checksums()));
    // With the path free again the next clone is saved. It needs nothing from the earlier file, so
    // the source recovers without help.
    pass({{"A", contacts({"a1", "a2"})}, {"D", ""}});
    EXPECT_EQ(stored(), "a1,a2");
    EXPECT_TRUE(source->isCloned());
}

TEST_F(Office365Source, SignInStates)
{
    {
        // No token and no asking: signed out, answered empty at once.
        keys().office365AccessToken.set(qor::string());
        manager->reloadSettings();
        make();
        EXPECT_EQ(source->loginState(), Source::signedOut);
        ASSERT_TRUE(source->queryTotalContactCount({}, count()));
        EXPECT_TRUE(wire.urls().empty());
        engine.run();
        // Being signed out is no error: the answer is a success with no contacts, and still comes
        // from the loop.
        EXPECT_EQ(counts, (std::vector<std::pair<int32_t, int32_t>>{{Source::RequestResult::success, 0}}));
        EXPECT_EQ(source->state(), Source::done);
        source.reset();
    }
    {
        // Asking for a sign-in, not signed in: the question waits.
        keys().office365AskForLogin.set(true);
        manager->reloadSettings();
        make();
        // make() keeps the recorded answers, and the block above left one.
        counts.clear();
        ASSERT_TRUE(source->queryTotalContactCount({}, count()));
        EXPECT_NE(log().find("Source::Office365::fetchContacts - account is not logged in\n"), std::string::npos);
        engine.run();
        EXPECT_TRUE(counts.empty());
        source.reset();
    }
    keys().office365AskForLogin.set(false);
    keys().office365AccessToken.set(qor::string(R"({"token_type":"Bearer","access_token":"tok"})"));
    keys().office365AccessTokenExpiry.set(qor::time::absolute_time::now() + 7300);
    manager->reloadSettings();
    make();
    clone({"a1"});
    EXPECT_TRUE(source->isCloned());

    // Sign-in asked while a download runs: the download ends, and a later one starts.
    ASSERT_TRUE(source->queryContactChecksums({}, ContactBlockId::allForBits(0), checksums()));
    EXPECT_EQ(source->state(), Source::fetching);
    source->login();
    EXPECT_EQ(source->loginState(), Source::signingIn);
    // login() gives up the running download but not its question, which is why the refresh timer
    // below starts nothing.
    EXPECT_EQ(source->state(), Source::done);
    EXPECT_TRUE(wire.urls().empty());
    source->onRefreshTimer();
    EXPECT_TRUE(wire.urls().empty()) << "the question still waits";
    source->fetchContacts(false);
    EXPECT_EQ(wire.urls(), std::vector<std::string>{parent});
    // Settings while signing in and downloading: signed out again.
    source->settingsChanged();
    EXPECT_EQ(source->loginState(), Source::signedOut);

    // Logout: the next download after signing in again is a clone.
    source->logout();
    EXPECT_EQ(manager->getContactsDeltaLinks().size(), 0);
    EXPECT_FALSE(keys().office365IsCloned.get());
    EXPECT_FALSE(source->isCloned());
    EXPECT_EQ(source->loginState(), Source::signedOut);
    EXPECT_EQ(source->state(), Source::done);
    // Two changes in all: login() and the settings change. The logout adds none, since the source
    // was signed out already.
    EXPECT_EQ(logins, (std::vector<int32_t>{Source::signingIn, Source::signedOut}));
}

TEST_F(Office365Source, AHostileService)
{
    make();
    // A next link that repeats one already asked for ends the pass as a failure.
    ASSERT_TRUE(source->queryTotalContactCount({}, count()));
    wire.reply(parent, "200", parentAnswer);
    wire.reply(folders, "200", folderList({"A"}));
    wire.reply(delta("A"), "200", R"({"value":[],"@odata.nextLink":")" + graph + R"(/p2"})");
    wire.reply(delta("D"), "200", R"({"value":[],"@odata.deltaLink":")" + graph + R"(/dD"})");
    // The second page of "A" points back to its first, which would go round for ever. "D" has
    // ended well by then, yet the pass as a whole fails.
    wire.reply(graph + "/p2", "200", R"({"value":[],"@odata.nextLink":")" + delta("A") + R"("})");
    engine.run();
    EXPECT_EQ(counts.back(), (std::pair<int32_t, int32_t>{Source::RequestResult::failure, 0}));
    EXPECT_TRUE(wire.urls().empty());

    // Items of the wrong kinds, and answers that are no pages.
    ASSERT_TRUE(source->queryTotalContactCount({}, count()));
    wire.reply(parent, "200", R"({"value":"x"})");
    // Just the first entry is a folder: the others are an object with a number as id, a string and
    // a null. They are skipped and do not end the download.
    wire.reply(folders, "200", R"({"value":[{"id":"A"},{"id":7},"B",null]})");
    wire.reply(delta("D"), "200", R"({"value":[],"@odata.deltaLink":")" + graph + R"(/dD"})");
    // Items that are no objects are passed over. The last one is kept although its phones, mail
    // addresses and home address have the wrong kinds, so the count is 1.
    wire.reply(delta("A"), "200",
               R"({"value":[1,"two",[3],{"id":"a1","givenName":"A","homePhones":"+1",)"
               R"("emailAddresses":[5],"homeAddress":"x"}],"@odata.deltaLink":")" +
                   graph + R"(/dA"})");
    engine.run();
    EXPECT_EQ(counts.back(), (std::pair<int32_t, int32_t>{Source::RequestResult::success, 1}));
    source->cancelRequest();
    manager->resetContactsDeltaLinks();
    // The pass above ended in a clone. Clearing the links and the flag makes the next count
    // question download again and not read the repository.
    keys().office365IsCloned.set(false);

    // 10^5 contacts over 100 pages.
    ASSERT_TRUE(source->queryTotalContactCount({}, count()));
    wire.reply(parent, "200", parentAnswer);
    wire.reply(folders, "200", folderList({}));
    wire.reply(delta("D"), "200", R"({"value":[],"@odata.nextLink":")" + graph + R"(/big/1"})");
    for (int32_t p = 1; p <= 100; ++p) {
        std::vector<std::string> ids;
        // The ids run from "1-0" to "100-999". The page number in front keeps them distinct, so
        // 100 pages of 1000 must count as 100,000.
        for (int32_t i = 0; i < 1000; ++i)
            ids.push_back(std::to_string(p) + "-" + std::to_string(i));
        // Pages 1 to 99 lead on to the next one. Page 100 carries the delta link, which ends the
        // folder.
        const std::string next = p < 100 ? R"("@odata.nextLink":")" + graph + "/big/" + std::to_string(p + 1) + "\""
                                         : R"("@odata.deltaLink":")" + graph + "/dD\"";
        wire.reply(graph + "/big/" + std::to_string(p), "200", "{\"value\":[" + contacts(ids) + "]," + next + "}");
    }
    engine.run();
    EXPECT_EQ(counts.back(), (std::pair<int32_t, int32_t>{Source::RequestResult::success, 100'000}));
}

TEST_F(Office365Source, TheContextMakesItOverItsOffice365Manager)
{
    // The context's own manager must exist before the source is made over it. The fixture's
    // manager plays no part here; the token comes from the keys both read.
    engine.context.createOAuthAccountManagers();
    const qor::auto_ptr<Source::Base> made = engine.context.createContactSource("office365");
    ASSERT_TRUE(made);
    EXPECT_EQ(text(made->name()), "office365");
    EXPECT_EQ(made->loginState(), Source::signedIn) << "the stored token";
}
} // namespace
