// The contact sync against a service inside the test, with a scripted single sign-on agent: the device registered,
// the layout taken from the service, the differing blocks sent from the highest id down and the vanished ones
// deleted, failures ending their sequence, sequences queued one after the other, and the pictures sent one at a time.
#include "Contacts_TestSyncService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{
using namespace Softphone::Contacts;
using Softphone::Contacts::test::contactInBlock;
using Softphone::Contacts::test::refOf;
using Softphone::Contacts::test::SyncService;
using Softphone::Contacts::test::textOf;
using Lines = std::vector<std::string>;

// Each test prepares the service, calls start and then settle(n). The number is the total of
// requests since the test began, so a second settle in the same test takes the earlier ones plus
// the new: settle(4) followed by settle(5) expects a single further request.
struct ContactSync : Softphone::Contacts::test::SyncTest
{
    ContactSync() : SyncTest("tok") {}

    // The device id holds a space and the device name holds quotes, so that the tests can tell
    // percent-encoding in a path (dev%201) from escaping in a JSON body.
    ContactSyncSettings settingsFor(const std::string& url) const
    {
        ContactSyncSettings s;
        s.baseUrl = refOf(url);
        s.deviceId = "dev 1";
        s.deviceName = "Desk \"A\"";
        s.platform = "Linux";
        s.defaultCC = "1";
        return s;
    }
    // storedBits is the layout the store begins with. At 0 bits all contacts fall into the one
    // block 0:0, whichever two-bit value contactsIn made them for; the service's layout can still
    // replace it during the sync.
    void start(std::vector<qor::json::dict> contacts, int32_t storedBits = 0)
    {
        startSync(std::move(contacts), storedBits, settingsFor(service.url()));
    }
    bool settle(size_t requests = 0)
    {
        return settleAfter([this] { return service.server.requests().size(); }, requests);
    }
    // The tests pass fragments as well as whole messages. A trailing newline in the text ties the
    // match to the end of the logged line.
    int count(const std::string& message) const { return logged(message); }
    // Contacts of "ws" in the blocks of these values at two bits, two each.
    std::vector<qor::json::dict> contactsIn(const std::vector<uint32_t>& values)
    {
        std::vector<qor::json::dict> out;
        for (uint32_t value : values)
            for (int i = 0; i < 2; ++i)
                out.push_back(contactInBlock("ws", value, 2, nextContact));
        return out;
    }

    SyncService service;
    // Handed to contactInBlock for each contact and not put back between calls of contactsIn; a
    // new fixture per test starts it at 0 again.
    int nextContact = 0;
};

TEST_F(ContactSync, AnUnknownDeviceIsRegisteredAndEveryContactGoesAsOneBlock)
{
    // Three values with two contacts each make the six contacts counted in the upload below. The
    // store is at 0 bits and the service holds no block, so they travel in one POST instead of one
    // PUT per block.
    start(contactsIn({0, 1, 3}));
    ASSERT_TRUE(settle(4));
    EXPECT_EQ(service.lines(), (Lines{"GET /devices/dev%201", "PUT /devices/dev%201", "GET /devices/dev%201/contacts",
                                      "POST /devices/dev%201/contacts"}));
    // Indexes follow the order of the lines above: 0 is the device query, 1 the registration, 2
    // the checksum read and 3 the upload.
    const std::vector<SyncService::request> requests = service.server.requests();
    // Parameters by place: URL-encoded in the path, JSON-escaped in the body.
    EXPECT_EQ(requests[1].body,
              "{\"deviceId\" : \"dev 1\", \"displayName\" : \"Desk \\\"A\\\"\", \"platform\" : \"Linux\", "
              "\"defaultCC\" : \"1\"}");
    // Just the 16 characters of the media type are compared, so a charset after it does not
    // matter.
    EXPECT_EQ(requests[1].header("Content-Type").substr(0, 16), "application/json");
    // Over plain http the token reads as masked.
    EXPECT_EQ(requests[0].header("x-vq-auth-token"), "*****");
    qor::json::value upload;
    ASSERT_TRUE(upload.parse(refOf(requests[3].body)));
    EXPECT_EQ(upload.as_dict()["contacts"].as_array().size(), 6);
    EXPECT_EQ(service.devices().at("dev 1"), "Desk \"A\"");
    EXPECT_EQ(sync->state(), Sync::Ready);
    EXPECT_EQ(completions, 1);

    // The service now holds what the device has: the next sequence skips the device and sends nothing.
    sync->syncNow();
    // One request more than before: a sync that is Ready goes straight to the checksums, and equal
    // checksums leave nothing to upload.
    ASSERT_TRUE(settle(5));
    EXPECT_EQ(service.lines().size(), 5u);
    EXPECT_EQ(service.lines().back(), "GET /devices/dev%201/contacts");
    // A block id is written value:bits, so 0:0 is the single block of the 0-bit layout.
    EXPECT_EQ(count("skip block 0:0"), 1);
    // A sequence that sends nothing does not tell the listeners, so the count stays where the
    // first upload left it.
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(sync->state(), Sync::Ready);
}

// One answer to the first device query and what must follow from it. The flags are turned into the
// full list of expected requests, so a request too many fails a case just as a missing one does.
struct DeviceCase
{
    const char* name;
    // Code and reason of the status line, given as text so that a case can hold a code that is not
    // a number.
    const char* status;
    const char* body;
    bool put;
    // Whether the sequence gets past the device step. The service holds no blocks in these cases,
    // so going on means a checksum read and then a POST of everything.
    bool reachesChecksums;
    // The state after the sequence has ended, Sync::Ready or Sync::Failed.
    int32_t state;
};

struct DeviceAnswer : ContactSync, ::testing::WithParamInterface<DeviceCase>
{};

TEST_P(DeviceAnswer, DecidesTheRegistration)
{
    const DeviceCase& c = GetParam();
    const SyncService::reply answer = SyncService::json(c.status, c.body);
    // Only the first request gets the case's answer. An empty optional leaves the request to the
    // service's own handling, so a registration or upload that follows succeeds as usual.
    service.setScript([answer](const SyncService::request&, int index) {
        return index == 0 ? std::optional<SyncService::reply>(answer) : std::optional<SyncService::reply>();
    });
    Lines expected{"GET /devices/dev%201"};
    if (c.put)
        expected.push_back("PUT /devices/dev%201");
    if (c.reachesChecksums) {
        expected.push_back("GET /devices/dev%201/contacts");
        expected.push_back("POST /devices/dev%201/contacts");
    }
    start(contactsIn({2}));
    // The list length is also the number of requests: SameName gives 1 + 2 = 3, OtherName and
    // Unknown give 1 + 1 + 2 = 4, and the failing cases give 1.
    ASSERT_TRUE(settle(expected.size()));
    EXPECT_EQ(service.lines(), expected);
    EXPECT_EQ(sync->state(), c.state);
}

// A 200 with the same name skips the registration, while a 200 with another name or a 404 leads to
// a PUT. Everything else ends the sequence as Failed after one request: a missing name, a name
// that is not text, a 500, and a status of "20x" even though its body has a usable name.
INSTANTIATE_TEST_SUITE_P(
    ContactSync, DeviceAnswer,
    ::testing::Values(
        DeviceCase{"SameName", "200 OK", "{\"displayName\":\"Desk \\\"A\\\"\"}", false, true, Sync::Ready},
        DeviceCase{"OtherName", "200 OK", "{\"displayName\":\"Old\"}", true, true, Sync::Ready},
        DeviceCase{"Unknown", "404 Not Found", "{}", true, true, Sync::Ready},
        DeviceCase{"NoName", "200 OK", "{\"name\":\"x\"}", false, false, Sync::Failed},
        DeviceCase{"NameNotText", "200 OK", "{\"displayName\":7}", false, false, Sync::Failed},
        DeviceCase{"ServerError", "500 Internal Server Error", "{}", false, false, Sync::Failed},
        DeviceCase{"StatusNotANumber", "20x OK", "{\"displayName\":\"Old\"}", false, false, Sync::Failed}),
    [](const ::testing::TestParamInfo<DeviceCase>& param) { return std::string(param.param.name); });

TEST_F(ContactSync, TheServiceLayoutIsKeptAndBlocksGoFromTheHighestIdDown)
{
    // The service holds four blocks at two bits; this device has contacts in blocks 0 and 3 only.
    service.knowDevice("dev 1", "Desk \"A\"");
    for (const char* id : {"0:2", "1:2", "2:2", "3:2"})
        service.setBlock(id, "0000000000000000");
    // The store starts at 0 bits, yet the uploads below are for 3:2 and 0:2: the sync builds its
    // local blocks in the two-bit layout that it read from the service.
    start(contactsIn({0, 3}));
    // Two reads, two uploads and two deletions. The uploads all come before the deletions, and
    // both groups run from the highest id down.
    ASSERT_TRUE(settle(6));
    EXPECT_EQ(service.lines(), (Lines{"GET /devices/dev%201", "GET /devices/dev%201/contacts",
                                      "PUT /devices/dev%201/contacts/3:2", "PUT /devices/dev%201/contacts/0:2",
                                      "DELETE /devices/dev%201/2:2", "DELETE /devices/dev%201/1:2"}));
    EXPECT_EQ(count("delete block 2:2\n"), 1);
    EXPECT_EQ(count("delete block 1:2\n"), 1);
    EXPECT_EQ(count("SYNC block 3:2: local "), 1);
    // Four blocks less the two deleted ones; those left are the blocks this device has contacts
    // for.
    EXPECT_EQ(service.blocks().size(), 2u);
    EXPECT_EQ(completions, 1);
    // Each upload carries its block's contacts as the store holds them, without what was attached locally.
    const std::string body = service.server.requests()[2].body;
    EXPECT_EQ(body.substr(0, 15), "{\"contacts\" : [");
    EXPECT_NE(body.find("\n   {\n"), std::string::npos) << "three-space indent";
    EXPECT_EQ(body.find("__aux"), std::string::npos);

    sync->syncNow();
    ASSERT_TRUE(settle(7));
    EXPECT_EQ(service.lines().size(), 7u);
    EXPECT_EQ(count("skip block "), 4);
    // The state below is still Ready, so this message alone does not mean that the sync has
    // failed; it must not be read as a sign of Sync::Failed.
    EXPECT_EQ(count("TessaronContactSync::continueOperationSequence - operation failed synchronously"), 1);
    EXPECT_EQ(sync->state(), Sync::Ready);
    EXPECT_EQ(completions, 1);
}

TEST_F(ContactSync, AFailedUploadDropsTheRestAndTellsTheListenersOnce)
{
    service.knowDevice("dev 1", "Desk \"A\"");
    service.setBlock("0:2", "0000000000000000");
    // rfind with position 0 is a prefix test. Here it picks the upload of block 1:2, the third of
    // the four uploads; the other requests are answered by the service itself.
    service.setScript([](const SyncService::request& r, int) {
        if (r.line.rfind("PUT /devices/dev%201/contacts/1", 0) == 0)
            return std::optional<SyncService::reply>(SyncService::json("500 Internal Server Error", "{\"e\":1}"));
        return std::optional<SyncService::reply>();
    });
    // The contacts fill all four two-bit values, so four uploads are due: 3, 2, 1, 0. The one for
    // value 1 fails and the one for value 0 must not be sent, which makes 2 reads + 3 uploads = 5
    // requests.
    start(contactsIn({0, 1, 2, 3}));
    ASSERT_TRUE(settle(5));
    EXPECT_EQ(service.lines(),
              (Lines{"GET /devices/dev%201", "GET /devices/dev%201/contacts", "PUT /devices/dev%201/contacts/3:2",
                     "PUT /devices/dev%201/contacts/2:2", "PUT /devices/dev%201/contacts/1:2"}));
    EXPECT_EQ(sync->state(), Sync::Failed);
    // A failure tells the listeners too, and once for the whole sequence rather than once for each
    // block.
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(count("TessaronContactSync::onSyncBlocksComplete received response:500\nbody:{\"e\":1}\n"), 1);

    // A failed sync starts again with the device.
    service.setScript({});
    sync->syncNow();
    // Four more requests: the device, the checksums, and the two blocks that the service has not
    // taken yet, 1:2 and 0:2. The uploads accepted before the failure are not repeated.
    ASSERT_TRUE(settle(9));
    EXPECT_EQ(service.lines()[5], "GET /devices/dev%201");
    EXPECT_EQ(sync->state(), Sync::Ready);
    EXPECT_EQ(completions, 2);
}

TEST_F(ContactSync, WithoutABaseUrlEveryStepFailsAtOnce)
{
    start(contactsIn({1}));
    // The first sequence runs normally with the URL in place: device, registration, checksums,
    // upload. It gives the request count that must not grow later.
    ASSERT_TRUE(settle(4));
    ContactSyncSettings none = settingsFor(service.url());
    none.baseUrl.clear();
    sync->updateSettings(none);
    // New settings take a Ready sync back to Idle, so the next sequence begins with the device
    // step again.
    EXPECT_EQ(sync->state(), Sync::Idle);
    // The log count runs from the start of the test, so the check below uses the difference.
    const int before = count("operation failed synchronously");
    sync->syncNow();
    ASSERT_TRUE(settle());
    EXPECT_EQ(service.lines().size(), 4u);
    // The device and checksum steps cannot make a request; the build runs, and the blocks step finds no state.
    EXPECT_EQ(count("operation failed synchronously") - before, 3);
}

// The settings change while an upload is still unanswered. The late answer belongs to the old
// sequence and must not cut short or replace the one started after it, which has to go through
// device, checksums and upload again.
TEST_F(ContactSync, NewSettingsDuringAnUploadLetTheNextSequenceRunWhole)
{
    service.knowDevice("dev 1", "Desk \"A\"");
    service.setScript([](const SyncService::request& r, int) {
        if (r.line.rfind("POST ", 0) == 0) {
            SyncService::reply held = SyncService::json("200 OK", "{}");
            // The service keeps this answer back until release is called, which leaves the upload
            // step under way for as long as the test needs.
            held.await_release = true;
            return std::optional<SyncService::reply>(held);
        }
        return std::optional<SyncService::reply>();
    });
    start(contactsIn({1}));
    // Waiting for the third request is all that can be done here: the sequence cannot finish while
    // its answer is held.
    ASSERT_TRUE(qor::test::pump_until([&] { return service.server.requests().size() == 3; }));
    // This has to come before the release, or the upload would be finished by the time the
    // settings change.
    sync->updateSettings(settingsFor(service.url()));
    // The held answer was chosen when the request arrived, so clearing the script affects later
    // requests only. The second POST is then answered by the service itself.
    service.setScript({});
    service.server.release();
    sync->syncNow();
    // Three requests of each sequence. The scripted answer did not store the first upload, so the
    // second sequence finds the service without blocks and sends everything again.
    ASSERT_TRUE(settle(6));
    EXPECT_EQ(service.lines(),
              (Lines{"GET /devices/dev%201", "GET /devices/dev%201/contacts", "POST /devices/dev%201/contacts",
                     "GET /devices/dev%201", "GET /devices/dev%201/contacts", "POST /devices/dev%201/contacts"}));
    EXPECT_EQ(sync->state(), Sync::Ready);
}

TEST_F(ContactSync, NoticesDuringASequenceQueueSequencesThatRunOneAfterTheOther)
{
    service.knowDevice("dev 1", "Desk \"A\"");
    // The first upload waits; after it, another device rewrites block 0:0 before each checksum read.
    service.setScript([this](const SyncService::request& r, int index) {
        // Index 2 is the first upload, after the device query and the checksum read. The scripted
        // answer stores nothing, so the script puts block 0:0 into the service itself.
        if (index == 2) {
            SyncService::reply held = SyncService::json("200 OK", "{}");
            held.await_release = true;
            service.setBlock("0:0", "0000000000000000");
            return std::optional<SyncService::reply>(held);
        }
        // The first checksum read comes before any block exists and is left alone. Each later one
        // finds the block changed, so each queued sequence has something to repair and its
        // requests can be counted.
        if (r.line.rfind("GET /devices/dev%201/contacts", 0) == 0 && service.blocks().count("0:0"))
            service.setBlock("0:0", "FFFFFFFFFFFFFFFF");
        return std::optional<SyncService::reply>();
    });
    start(contactsIn({0, 2}));
    ASSERT_TRUE(qor::test::pump_until([&] { return service.server.requests().size() == 3; }));
    // Ten notices while the first upload is under way.
    for (int i = 0; i < 10; ++i)
        store->notifyContactsListeners("ws");
    // Three steps for each of the ten notices: checksums, build and blocks. The device step is
    // left out, and notices that arrive together are not merged into one.
    EXPECT_EQ(sync->queuedSteps(), 30);
    service.server.release();
    // 3 requests of the first sequence + 10 sequences of 2 requests each = 23.
    ASSERT_TRUE(settle(23));
    // Never two requests at once: every sequence reads the checksums afresh, then repairs what the other device
    // changed, before the next one starts.
    Lines expected{"GET /devices/dev%201", "GET /devices/dev%201/contacts", "POST /devices/dev%201/contacts"};
    for (int i = 0; i < 10; ++i) {
        expected.push_back("GET /devices/dev%201/contacts");
        expected.push_back("POST /devices/dev%201/contacts");
    }
    EXPECT_EQ(service.lines(), expected);
    EXPECT_EQ(count("TessaronContactSync::onContactStorageChanged\n"), 10);
    // One for the first upload and one for each of the ten repairs.
    EXPECT_EQ(completions, 11);
}

TEST_F(ContactSync, ALayoutChangeDuringTheBuildGivesNoSetAndTheNextNoticeSyncs)
{
    // The contacts are stored and the store is opened by hand instead of through start, because
    // buildLocalBlocks is called first without any sync running.
    files.putAll(contactsIn({0, 3}), 0);
    store = Softphone::Contacts::test::openSyncStore(files, {"ws"});
    const qor::array<qor::string> sources{qor::string("ws")};
    store->changedAtRead = 2;
    // A change of layout in mid-build gives a null pointer, not a partly filled set, so a caller
    // has to test the result before using it.
    EXPECT_FALSE(TessaronContactSync::buildLocalBlocks(2, *store, sources));
    store->changedAtRead = 0;
    const qor::auto_ptr<ContactBlockSet> built = TessaronContactSync::buildLocalBlocks(2, *store, sources);
    ASSERT_TRUE(built);
    // Only values that have contacts get a block: two of the four possible at two bits.
    EXPECT_EQ(built->size(), 2);
    EXPECT_TRUE(built->contains(ContactBlockId{0, 2}));
    EXPECT_TRUE(built->contains(ContactBlockId{3, 2}));

    // In the sync: the sequence ends without sending and the state stays; the next notice sends.
    store->bitsReads = 0;
    store->changedAtRead = 2;
    // No syncNow follows: constructing the sync is enough to start its first sequence. The store
    // must therefore be prepared before this line.
    sync.reset(new TessaronContactSync(*store, *sso, engine.context.getAgentContext(), settingsFor(service.url())));
    ASSERT_TRUE(settle(3));
    EXPECT_EQ(service.lines().size(), 3u) << "the device, its registration, the checksums; nothing sent";
    EXPECT_EQ(sync->state(), Sync::Ready);
    store->notifyContactsListeners("ws");
    // The notice adds two requests, the checksum read and the upload. The device is not queried
    // again because the abandoned build left the state Ready.
    ASSERT_TRUE(settle(5));
    EXPECT_EQ(service.lines().back(), "POST /devices/dev%201/contacts");
}

TEST_F(ContactSync, TheBuildFiltersAndCleansTheSources)
{
    std::vector<qor::json::dict> mine = contactsIn({0});
    // Copied out before the vector is moved into the files on the next line.
    const qor::string firstId(textValue(mine[0], "contactId"));
    files.putAll(std::move(mine), 0);
    qor::json::dict other{{"src", qor::json::value("dav")}, {"contactId", qor::json::value("d1")}};
    files.putAll({other}, 0);
    store = Softphone::Contacts::test::openSyncStore(files, {"ws", "dav"});
    // Gives one contact locally attached data, so that the check for "__aux" in the built block
    // has something to find if the cleaning is left out.
    ASSERT_TRUE(store->setContactAux("ws", firstId, qor::json::dict{{"seen", qor::json::value("yes")}}));
    const auto texts = [](const qor::array<qor::string>& ids) {
        std::vector<std::string> out;
        for (const qor::string& id : ids)
            out.push_back(textOf(id));
        return out;
    };
    // Blanks around a name are dropped, and the result follows the order of the filter text, not
    // the order in which the sources were opened.
    EXPECT_EQ(texts(*TessaronContactSync::filteredSources(" dav ,ws", *store)),
              (std::vector<std::string>{"dav", "ws"}));
    EXPECT_EQ(texts(*TessaronContactSync::filteredSources("", *store)), texts(store->sourceIds()));
    // A named source the store does not hold gives no list: the set would lack its contacts.
    EXPECT_FALSE(TessaronContactSync::filteredSources(" dav , nosuch,ws", *store));
    const qor::auto_ptr<ContactBlockSet> all =
        TessaronContactSync::buildLocalBlocks(0, *store, *TessaronContactSync::filteredSources("", *store));
    ASSERT_TRUE(all);
    const ContactBlock& block = *all->at(0).value;
    // Two contacts from "ws" and one from "dav", all in the single block of the 0-bit layout.
    ASSERT_EQ(block.contacts.size(), 3);
    for (const qor::json::dict& contact : block.contacts) {
        EXPECT_EQ(contact.find("__aux"), nullptr);
        // computeContactChecksum writes into the contact it is given, so it works on a copy. Equal
        // results show that the checksum fits the contact as it stands in the block, without the
        // attached data.
        qor::json::dict again(contact);
        computeContactChecksum(again);
        EXPECT_EQ(textOf(textValue(again, "checksum")), textOf(textValue(contact, "checksum")));
    }
    const qor::auto_ptr<ContactBlockSet> onlyDav =
        TessaronContactSync::buildLocalBlocks(0, *store, *TessaronContactSync::filteredSources("dav", *store));
    EXPECT_EQ(onlyDav->at(0).value->contacts.size(), 1);
}

TEST_F(ContactSync, AFilteredSourceNotInTheStoreLeavesTheServiceBlocksAlone)
{
    // The filter names "ws", which the store does not hold yet: nothing is uploaded or deleted.
    service.knowDevice("dev 1", "Desk \"A\"");
    service.setBlock("0:0", "0000000000000000");
    ContactSyncSettings settings = settingsFor(service.url());
    settings.sourceFilter = "ws";
    // The store has only "dav" and no contacts. A set built in spite of the missing source would
    // be empty, and the sync would take the service's block for a vanished one.
    startSync({}, 0, settings, {"dav"});
    ASSERT_TRUE(settle(2));
    EXPECT_EQ(service.lines(), (Lines{"GET /devices/dev%201", "GET /devices/dev%201/contacts"}));
    EXPECT_EQ(service.blocks().size(), 1u);
    EXPECT_EQ(count("TessaronContactSync::refreshLocalContacts, a filtered source is not in the store\n"), 1);
    EXPECT_EQ(completions, 0);
}

TEST_F(ContactSync, DestroyedWhileBuildingItDeliversNothing)
{
    service.knowDevice("dev 1", "Desk \"A\"");
    start(contactsIn({0, 1}));
    store->holdReads = true;
    // Stops at one exact moment: the build has started reading and is held there, and one step,
    // the blocks step, is still queued behind it.
    ASSERT_TRUE(qor::test::pump_until([&] {
        engine.run();
        return store->bitsReads > 0 && sync->stepUnderWay() && sync->queuedSteps() == 1;
    }));
    // The sync has to go while the read is still held. Releasing the read first could let the
    // build finish and deliver its result before the destructor runs.
    sync.reset();
    store->holdReads = false;
    // The released read needs time to end and its result a chance to arrive; without this the zero
    // below would prove nothing.
    qor::message_loop::run_for(200);
    engine.run();
    EXPECT_EQ(count("TessaronContactSync::onLocalContactsLoaded"), 0);
    EXPECT_EQ(service.lines().size(), 2u);
}

// Pictures: stored ones are reported by the store; the sync sends them once each, the largest pair first, only
// while it is ready.
struct ContactSyncAvatars : ContactSync
{
    // Writes the picture into the source's avatar folder without telling anyone; report does that
    // separately, so a test can also report a key that has no picture. A failed ASSERT in here
    // ends this helper only, not the calling test.
    void storePicture(const std::string& source, const std::string& key, int32_t type)
    {
        AvatarImage image;
        image.type = type;
        image.name = refOf(key);
        if (type == AvatarImage::png)
            image.data = qor::array<unsigned char>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 1, 2};
        else
            image.data = qor::array<unsigned char>{0xFF, 0xD8, 0xFF, 0xE0, 3, 4};
        ASSERT_TRUE(FilesystemStorage::saveAvatarFile(store->avatarFolder(refOf(source)), image));
    }
    // Sends the notice alone and checks neither the source nor the key, which is how the tests
    // report pairs that do not exist.
    void report(const std::string& source, const std::string& key)
    {
        store->notifyAvatarListeners(qor::string(refOf(source)), "c", qor::string(refOf(key)));
    }
    // The bodies in the order the service received them, so index 0 is the picture sent first.
    std::vector<std::string> uploads() const
    {
        std::vector<std::string> out;
        for (const SyncService::request& r : service.server.requests())
            if (r.line.rfind("POST /avatars", 0) == 0)
                out.push_back(r.body);
        return out;
    }
};

TEST_F(ContactSyncAvatars, PicturesGoOnceEachLargestPairFirstOnceReady)
{
    service.knowDevice("dev 1", "Desk \"A\"");
    startSync({qor::json::dict{{"src", qor::json::value("ab")}, {"contactId", qor::json::value("a")}},
               qor::json::dict{{"src", qor::json::value("ws")}, {"contactId", qor::json::value("w")}}},
              0, settingsFor(service.url()), {"ab", "ws"});
    storePicture("ab", "pa", AvatarImage::jpeg);
    storePicture("ws", "pw", AvatarImage::png);
    // Reported while Idle: kept until the checksums are read. Twice the same pair, a source the store lacks, and a
    // key without a picture.
    report("ab", "pa");
    report("ws", "pw");
    report("ws", "pw");
    report("gone", "pg");
    report("ws", "none");
    EXPECT_FALSE(sync->uploadingAvatar());
    // Five reports make four pairs, as ("ws", "pw") is kept once. The unknown source and the
    // missing picture still count here; they drop out later without a request.
    EXPECT_EQ(sync->pendingAvatarCount(), 4);
    // The device, the checksums, the contacts, and then two pictures.
    ASSERT_TRUE(settle(5));
    const std::vector<std::string> sent = uploads();
    ASSERT_EQ(sent.size(), 2u);
    // The pairs compare by source first, so ("ws", "pw") is larger than ("ab", "pa") and goes
    // first although it was reported later.
    EXPECT_NE(sent[0].find("\r\n\r\npw\r\n"), std::string::npos) << "ws before ab";
    EXPECT_NE(sent[0].find("form-data;name=image;filename=avatarpng\r\nContent-Type: image/png\r\n"), std::string::npos)
        << sent[0];
    EXPECT_NE(sent[0].find("name=mimeType\r\n\r\nimage/png\r\n"), std::string::npos);
    EXPECT_NE(sent[0].find("name=deviceId\r\n\r\ndev 1\r\n"), std::string::npos);
    EXPECT_NE(sent[1].find("filename=avatarjpg\r\nContent-Type: image/jpeg\r\n"), std::string::npos);
    const std::vector<SyncService::request> requests = service.server.requests();
    // uploads returns bodies only, so the request is looked up again for its header. The size
    // check above guarantees that there is one to find.
    const auto avatarRequest = std::find_if(requests.begin(), requests.end(), [](const SyncService::request& r) {
        return r.line.rfind("POST /avatars", 0) == 0;
    });
    // The boundary itself follows these 30 characters and is not compared.
    EXPECT_EQ(avatarRequest->header("Content-Type").substr(0, 30), "multipart/form-data; boundary=");
    EXPECT_EQ(sync->pendingAvatarCount(), 0);
}

TEST_F(ContactSyncAvatars, AFailedExchangeIsLoggedAndNotTriedAgain)
{
    service.knowDevice("dev 1", "Desk \"A\"");
    service.setScript([](const SyncService::request& r, int) {
        if (r.line.rfind("POST /avatars", 0) == 0) {
            SyncService::reply cut;
            // The exchange breaks off without an HTTP answer, unlike the scripted 500 in the
            // upload tests.
            cut.reset = true;
            return std::optional<SyncService::reply>(cut);
        }
        return std::optional<SyncService::reply>();
    });
    start(contactsIn({0}));
    ASSERT_TRUE(settle(3));
    // The picture is stored and reported after the sync has become Ready, so it goes out without a
    // new sequence.
    storePicture("ws", "p1", AvatarImage::jpeg);
    report("ws", "p1");
    ASSERT_TRUE(settle(4));
    EXPECT_EQ(count("TessaronContactSync::onAvatarPutDone - failed\n"), 1);
    sync->syncNow();
    // The new sequence adds the checksum read and nothing else: the failed picture is no longer
    // pending, and its failure did not send the sync back to the device step.
    ASSERT_TRUE(settle(5));
    EXPECT_EQ(uploads().size(), 1u);
}
} // namespace
