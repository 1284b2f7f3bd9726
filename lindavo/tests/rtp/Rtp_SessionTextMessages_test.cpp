/*
 * Tests how Rtp::Session runs its text-message stream: when it starts the MSRP session, how it
 * assembles incoming chunks and files, and how it ends each outgoing item. The earlier tests feed
 * a fake MSRP session with chunks, reports and state changes, let the fake clock run what is due,
 * and then empty the session's queues of messages and results. TextMessageProbe gives them the
 * inner steps and counts, such as the tick, the stop and the open assemblies. The last tests run a
 * real MSRP user agent against the scripted relay, so there the relay must be served between the
 * clock's steps.
 */
#include "rtp/Rtp_Session.h"

#include "Msrp_TestRelay.h"
#include "Msrp_TestStorage.h"
#include "Rtp_TestTextMessages.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace
{
using namespace rtp_test;
using Msrp::Core::Chunk;
using Msrp::Core::Continuation;
using MsrpState = Msrp::Core::Session::State;
using Rtp::Session;
using Rtp::TextMessageProbe;
using rtp_test::text_message::Call;
using rtp_test::text_message::chunk;
using State = Rtp::Session::State;

struct Delivered
{
    std::string id;
    std::string body;

    friend bool operator==(const Delivered&, const Delivered&) = default;
};

// Empties the queue, so a second call returns only what came since. The order is the one in which
// the session hands the messages out.
std::vector<Delivered> delivered(Session& s)
{
    std::vector<Delivered> out;
    while (qor::auto_ptr<Session::TextMessage> m = s.takeIncomingTextMessage())
        out.push_back({text(m->messageId), text(m->body)});
    return out;
}

struct Result
{
    std::string id;
    bool success;
    // 0 goes with success. The failures seen in these tests are 2 after a stop or a failed MSRP
    // session, 3 when the answer has no text-message line, and 4 after a report with code 413.
    int32_t status;

    friend bool operator==(const Result&, const Result&) = default;
};

std::vector<Result> results(Session& s)
{
    std::vector<Result> out;
    while (qor::auto_ptr<Session::TextMessageResult> r = s.takeTextMessageResult())
        out.push_back({text(r->messageId), r->success, r->status});
    return out;
}

qor::auto_ptr<qor::message> counting(int& runs)
{
    // The message refers to the caller's counter and doesn't copy it, which is how the test sees
    // the count rise.
    return qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&runs] { ++runs; }));
}

TEST(RtpSessionTextMessages, TheMsrpSessionListensOrConnectsAsNegotiatedAndRestartsOnlyOnANewPath)
{
    struct Case
    {
        MsrpState before;
        bool answered;
        bool samePath;
        const char* started;
    };
    // When a start is due, the side that answered listens and the other connects. An established,
    // listening or connecting session is left alone on the same path and started again on a new
    // one, as far as the rows cover it. While initializing or after an error nothing is started,
    // even though the path is new.
    const Case cases[] = {
        {MsrpState::Ready, true, false, "listen"},     {MsrpState::Ready, false, false, "connect"},
        {MsrpState::Established, false, true, ""},     {MsrpState::Established, false, false, "connect"},
        {MsrpState::Listening, true, false, "listen"}, {MsrpState::Connecting, false, true, ""},
        {MsrpState::Initializing, false, false, ""},   {MsrpState::Error, true, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.before));
        Fixture f;
        qor::auto_ptr<Session> s = f.make();
        // The path the MSRP session already has. A row with samePath passes the same text again,
        // the others a path that ends in "new".
        EXPECT_TRUE(f.msrp->remote.parse("msrp://198.51.100.7:2855/old;tcp"));
        f.msrp->now = c.before;
        qor_test::incident_recorder log;
        TextMessageProbe::update(*s, c.answered,
                                 c.samePath ? "msrp://198.51.100.7:2855/old;tcp" : "msrp://198.51.100.7:2855/new;tcp");
        EXPECT_EQ(f.msrp->starts.empty() ? "" : f.msrp->starts.back(), std::string(c.started));
        EXPECT_LE(f.msrp->starts.size(), 1u);
        // The update is recorded once in each case, also when it starts nothing.
        EXPECT_EQ(log.count("Rtp::Session::updateTextMessageStream"), 1);
    }
}

TEST(RtpSessionTextMessages, IncomingChunksAreAssembledAndDelivered)
{
    struct Case
    {
        const char* name;
        std::vector<Chunk> chunks;
        std::vector<Delivered> expected;
        std::vector<std::string> ignored;
        int32_t left;
    };
    // The numbers in a chunk are its offset, counted from 0, and the size of the whole message, or
    // -1 while that is unknown. In "end first", "world" fills bytes 6 to 10 and "hello " then
    // fills 0 to 5, which completes the 11. The bodies of 19 bytes are cut to the limit of 16, and
    // their id, if there is one, goes to the ignored list.
    const Case cases[] = {
        {"one chunk with an id", {chunk("m1", "hello", 0, 5)}, {{"m1", "hello"}}, {}, 0},
        {"no id", {chunk("", "bare", 0, 4)}, {{"", "bare"}}, {}, 0},
        {"no id over the limit", {chunk("", "0123456789abcdefXYZ", 0, 19)}, {{"", "0123456789abcdef"}}, {}, 0},
        {"end first, then the gap",
         {chunk("m2", "world", 6, 11), chunk("m2", "hello ", 0, 11, Continuation::More)},
         {{"m2", "hello world"}},
         {},
         0},
        {"end first only", {chunk("m3", "world", 6, 11)}, {}, {}, 1},
        {"aborted",
         {chunk("m4", "hel", 0, -1, Continuation::More), chunk("m4", "lo", 3, -1, Continuation::Aborted)},
         {},
         {"m4"},
         0},
        {"empty binding request", {chunk("m5", "", 0, 0)}, {}, {}, 0},
        {"over the limit", {chunk("m6", "0123456789abcdefXYZ", 0, 19)}, {{"m6", "0123456789abcdef"}}, {"m6"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets the size limit to 16 bytes, which only the two "over the limit" rows exceed.
        Call call(16);
        for (const Chunk& one : c.chunks)
            call.f.msrp->receive(one);
        call.f.clock.run_ready();
        EXPECT_EQ(delivered(*call.s), c.expected);
        // No row delivers more than one message, so one notification is expected where something
        // is delivered and none where nothing is.
        EXPECT_EQ(call.notified, c.expected.empty() ? 0 : 1);
        EXPECT_EQ(call.f.msrp->ignored, c.ignored);
        // Only the message that still lacks its beginning stays open. Delivered, aborted and empty
        // ones leave no assembly behind.
        EXPECT_EQ(TextMessageProbe::assemblies(*call.s), c.left);
    }
}

struct FloodRow
{
    const char* what;
    // The first byte of every flooding chunk, and its size.
    int64_t offset;
    // The offset and the length together decide how far a message reaches: one byte at offset
    // 1048575 reaches as far as a whole mebibyte does.
    int64_t length;
    int32_t chunks;
    // Whether a message that has a chunk among every eight of the others outlasts them.
    bool keptWhole;
};

// A peer that opens messages under fresh ids, each announcing the largest size, never makes the session hold more
// than the bound in count or bytes; the idlest are dropped, and among small ones a message that keeps coming is
// assembled and delivered whole.
TEST(RtpSessionTextMessages, AssembliesStayWithinTheirCountAndBytesUnderFreshIds)
{
    // Each row presses on a different bound. 3000 tiny messages test the count, while the other
    // two test the bytes: 20 chunks of 1,048,575 bytes come to almost 20 MiB. Each chunk of the
    // last row stops one byte short of the announced size, so those messages never complete.
    const FloodRow rows[] = {
        {"one-byte first chunks", 0, 1, 3000, true},
        {"one byte at the end of each message", 1048575, 1, 200, false},
        {"a mebibyte under each id", 0, 1048575, 20, false},
    };
    for (const FloodRow& row : rows) {
        SCOPED_TRACE(row.what);
        Call call;
        const std::string flood(size_t(row.length), 'f');
        const std::string kept = "kept message ";
        // The index of the next byte to send of the message that keeps coming.
        int32_t keptAt = 0;
        int32_t mostAssemblies = 0;
        int64_t mostBytes = 0;
        for (int32_t i = 0; i < row.chunks; ++i) {
            const std::string id = "f" + std::to_string(i);
            call.f.msrp->receive(chunk(id.c_str(), flood.c_str(), row.offset, 1048576, Continuation::More));
            // Every eighth chunk one more byte of the message that keeps coming.
            if (i % 8 == 0 && keptAt < int32_t(kept.size())) {
                // The 13 bytes go out at i = 0, 8 and so on up to 96, the last one with the end
                // flag. The row with 20 chunks gets only as far as i = 16, so just three of them
                // are sent there.
                const std::string byte(1, kept[size_t(keptAt)]);
                call.f.msrp->receive(
                    chunk("kept", byte.c_str(), keptAt, int64_t(kept.size()),
                          keptAt + 1 == int32_t(kept.size()) ? Continuation::Complete : Continuation::More));
                ++keptAt;
            }
            // Run after every round, so that the highest count and size are measured throughout
            // the flood and not just at its end.
            call.f.clock.run_ready();
            mostAssemblies = std::max(mostAssemblies, TextMessageProbe::assemblies(*call.s));
            mostBytes = std::max(mostBytes, TextMessageProbe::assembledBytes(*call.s));
        }
        EXPECT_LE(mostAssemblies, Session::maxTextMessageAssemblies);
        EXPECT_LE(mostBytes, Session::textMessageAssemblyBytes);
        const std::vector<Delivered> received = delivered(*call.s);
        if (row.keptWhole) {
            EXPECT_EQ(received, (std::vector<Delivered>{{"kept", kept}}));
        }
        // Holds for all rows: a flooding message that is dropped must not be delivered, not even
        // in part.
        for (const Delivered& message : received)
            EXPECT_EQ(message.id, "kept");
    }
}

TEST(RtpSessionTextMessages, AnIncompleteMessageWaitsOnlyWhileEstablishedAndIsThenDeliveredAsItIs)
{
    using std::chrono::milliseconds;
    Call call;
    // Bytes 0 to 5 are missing, so the message has to wait for them.
    call.f.msrp->receive(chunk("m1", "world", 6, 11));
    call.f.clock.run_ready();
    call.f.clock.advance(milliseconds(30000));
    // A tick counts the time that has passed so far, and it must come before the state changes so
    // that these 30 seconds count as established.
    TextMessageProbe::tick(*call.s);
    // The MSRP session fails for 100 s: that time does not count.
    call.f.msrp->enter(MsrpState::Error);
    call.f.clock.run_ready();
    call.f.clock.advance(milliseconds(100000));
    TextMessageProbe::tick(*call.s);
    EXPECT_TRUE(delivered(*call.s).empty());
    call.f.msrp->enter(MsrpState::Established);
    call.f.clock.run_ready();
    // Together with the first 30 seconds this makes exactly 60,000 ms of established time, which
    // isn't enough yet. The next millisecond ends the wait.
    call.f.clock.advance(milliseconds(30000));
    TextMessageProbe::tick(*call.s);
    EXPECT_TRUE(delivered(*call.s).empty());
    call.f.clock.advance(milliseconds(1));
    TextMessageProbe::tick(*call.s);
    // Six spaces stand for the six bytes that never came, so the text keeps its position.
    const std::vector<Delivered> expected = {{"m1", "      world"}};
    EXPECT_EQ(delivered(*call.s), expected);
    EXPECT_EQ(TextMessageProbe::assemblies(*call.s), 0);
}

TEST(RtpSessionTextMessages, FilesGoToTheStorageOrAreRefusedWithoutOne)
{
    Call call;
    int transfers = 0;
    call.s->setIncomingTransferNotification(counting(transfers));
    // An image isn't assembled as text but handled as a file. Without a storage there is nowhere
    // to put it, so no transfer is made and its id goes to the ignored list.
    call.f.msrp->receive(chunk("f1", "data", 0, 8, Continuation::More, "image/png"));
    call.f.clock.run_ready();
    EXPECT_EQ(transfers, 0);
    EXPECT_FALSE(call.s->takeIncomingTransfer());
    EXPECT_EQ(call.f.msrp->ignored, std::vector<std::string>{"f1"});

    Msrp::Test::Factory storage;
    call.f.shared->setBinaryStorage(&storage);
    call.f.msrp->receive(chunk("f2", "data", 0, 8, Continuation::More, "image/png"));
    call.f.clock.run_ready();
    EXPECT_EQ(transfers, 1);
    qor::auto_ptr<Msrp::BinaryMessage::IncomingTransfer> transfer = call.s->takeIncomingTransfer();
    ASSERT_TRUE(transfer);
    // The file counts as open after its first 4 of 8 bytes, although the test has already taken
    // the transfer.
    EXPECT_EQ(TextMessageProbe::files(*call.s), 1);
    call.f.msrp->receive(chunk("f2", "more", 4, 8, Continuation::Complete, "image/png"));
    call.f.clock.run_ready();
    EXPECT_EQ(transfer->shared().state, Msrp::BinaryMessage::State::Complete);
    EXPECT_EQ(storage.last->bytes, "datamore");
    // The session lets go of a finished file by itself, while the test still holds the transfer
    // and can read its state.
    EXPECT_EQ(TextMessageProbe::files(*call.s), 0);
    // A completed file's id goes to the ignored list too, so an entry there doesn't by itself mean
    // that the file was refused.
    EXPECT_EQ(call.f.msrp->ignored, (std::vector<std::string>{"f1", "f2"}));
    EXPECT_FALSE(call.s->takeIncomingTransfer());
    // The storage was declared after the call and is destroyed before it, so the pointer is taken
    // back first.
    call.f.shared->setBinaryStorage(nullptr);
}

TEST(RtpSessionTextMessages, OutgoingItemsGoOneAtATimeAndEndWithTheReportsResult)
{
    Call call;
    const qor::string first = call.send("one");
    const qor::string second = call.send("two");
    // The second message waits in the queue until the first one has ended.
    ASSERT_EQ(call.f.msrp->sent.size(), 1u);
    EXPECT_EQ(text(call.f.msrp->sent[0].data), "one");

    // A response of the transaction in flight, then a REPORT naming the message.
    call.f.msrp->report("t1", "", "200");
    call.f.clock.run_ready();
    ASSERT_EQ(call.f.msrp->sent.size(), 2u);
    call.f.msrp->report("", text(second).c_str(), "413");
    call.f.clock.run_ready();
    const std::vector<Result> expected = {{text(first), true, 0}, {text(second), false, 4}};
    EXPECT_EQ(results(*call.s), expected);

    // A file beside a text message: each kind has its own request in flight.
    Msrp::Test::MemoryStorage* bytes = new Msrp::Test::MemoryStorage;
    // Sent in two chunks, 2048 bytes and then the remaining 952, so the second one starts at
    // offset 2048.
    bytes->bytes = std::string(3000, 'x');
    qor::auto_ptr<Msrp::BinaryMessage::Info> info(new Msrp::BinaryMessage::Info);
    info->messageId = "file1";
    EXPECT_TRUE(info->contentType.parse("application/octet-stream"));
    info->storage.reset(bytes);
    qor::shared_ptr<Msrp::BinaryMessage::OutgoingTransfer::Shared> file =
        Msrp::BinaryMessage::OutgoingTransfer::Shared::make(std::move(info));
    call.s->sendFile(file);
    call.send("three");
    // Index 2 is the file's first chunk and index 3 the text "three", sent without waiting for the
    // file.
    ASSERT_EQ(call.f.msrp->sent.size(), 4u);
    EXPECT_EQ(call.f.msrp->sent[2].end, Continuation::More);
    // Transactions are numbered in the order of sending, so t3 belongs to the file's first chunk.
    // Its 200 doesn't end the file but releases the next chunk, which is t5.
    call.f.msrp->report("t3", "", "200");
    call.f.clock.run_ready();
    ASSERT_EQ(call.f.msrp->sent.size(), 5u);
    EXPECT_EQ(call.f.msrp->sent[4].offset, 2048);
    call.f.msrp->report("t5", "", "200");
    call.f.clock.run_ready();
    EXPECT_EQ(file->state, Msrp::BinaryMessage::State::Complete);
    // Only the file has ended. Transaction t4, the text "three", was never answered, so it has no
    // result yet.
    EXPECT_EQ(results(*call.s), (std::vector<Result>{{"file1", true, 0}}));
}

TEST(RtpSessionTextMessages, AStopFailsTheQueueAndDeliversWhatWasAssembledLastEntryFirst)
{
    Call call;
    Msrp::Test::Factory storage;
    call.f.shared->setBinaryStorage(&storage);
    // Leaves one message without its beginning, one without its end and one unfinished file, so
    // the stop meets each kind.
    call.f.msrp->receive(chunk("a", "tail", 4, 8));
    call.f.msrp->receive(chunk("b", "head", 0, 8, Continuation::More));
    call.f.msrp->receive(chunk("f", "data", 0, 8, Continuation::More, "image/png"));
    call.f.clock.run_ready();
    const qor::string first = call.send("one");
    const qor::string second = call.send("two");
    qor_test::incident_recorder log;
    TextMessageProbe::stop(*call.s);
    EXPECT_EQ(log.count("Rtp::Session::stopTextMessageStream"), 1);
    // The message opened last comes out first. A gap at the front is filled, here with four spaces
    // for bytes 0 to 3, while a missing end is simply left off, so "head" stays 4 bytes long.
    const std::vector<Delivered> expected = {{"b", "head"}, {"a", "    tail"}};
    EXPECT_EQ(delivered(*call.s), expected);
    EXPECT_EQ(TextMessageProbe::files(*call.s), 0);
    // The message in flight and the one still queued fail alike, in the order in which they were
    // sent.
    EXPECT_EQ(results(*call.s), (std::vector<Result>{{text(first), false, 2}, {text(second), false, 2}}));
    // A stop ends the work but keeps the MSRP session object.
    EXPECT_TRUE(TextMessageProbe::hasMsrp(*call.s));
    call.f.shared->setBinaryStorage(nullptr);
}

TEST(RtpSessionTextMessages, AnMsrpErrorWhilePreparingDestroysTheSessionAndFailsTheQueue)
{
    Fixture f;
    qor::auto_ptr<Session> s = f.make();
    // The probe sets the state directly, and stateChanged() then lets the session react to it as
    // it would in a real negotiation.
    TextMessageProbe::setState(*s, State::PreparingOurOffer);
    TextMessageProbe::stateChanged(*s);
    qor::mime::content_type type;
    EXPECT_TRUE(type.parse("text/plain"));
    const qor::string id = s->sendTextMessage(type, "queued");
    // While the offer is being prepared an item is only queued.
    EXPECT_TRUE(f.msrp->sent.empty());
    f.msrp->enter(MsrpState::Error);
    f.clock.run_ready();
    // An error during preparation removes the MSRP session, unlike the error in the waiting test
    // above, after which the same session went on.
    EXPECT_FALSE(TextMessageProbe::hasMsrp(*s));
    EXPECT_EQ(results(*s), (std::vector<Result>{{text(id), false, 2}}));
}
} // namespace

namespace
{
TEST(RtpSessionTextMessages, AnAnswerWithoutOurTextLineEndsThePendingWorkWithStatus3)
{
    Fixture f;
    qor::auto_ptr<Rtp::Settings> settings = defaultSettings();
    // The answer below has a plain RTP/AVP audio line, so the offer is made without SDES keys.
    settings->outgoingSrtp.sdes.mode = Rtp::Settings::Srtp::Mode::Disabled;
    f.networks->makes = true;
    f.audioIo->maker.makes = true;
    qor::auto_ptr<Session> s(new Session(*f.shared, 1, std::move(settings), Rtp::Direction::Outgoing,
                                         Rtp::HoldState::Active, Rtp::MediaKind::Audio | Rtp::MediaKind::TextMessage,
                                         nullptr, "Call[1]"));
    // Made when the networks are, as the MSRP user agent would.
    s->prepareOurOffer();
    // The session has no user agent to make one from, so the probe puts in a fake that is Ready
    // and has a path. This must happen before the clock runs, because the offer is completed in
    // that run and would otherwise lack its m=message line.
    Rtp::NegotiationProbe::setMsrpSession(*s, qor::auto_ptr<Msrp::Core::Session>(new FakeMsrpSession(
                                                  "msrp://192.0.2.10:2855/abc;tcp", MsrpState::Ready, f.dispatcher)));
    f.clock.run_ready();
    ASSERT_EQ(s->state(), State::OurOfferChanged);
    ASSERT_NE(written(*s->ourOffer()).find("m=message"), std::string::npos);
    qor::mime::content_type type;
    EXPECT_TRUE(type.parse("text/plain"));
    const qor::string id = s->sendTextMessage(type, "queued");

    // The peer answers the audio line and leaves the text-message line out. The queued message
    // can't be sent any more, and it ends with 3 where a failed MSRP session would give 2.
    s->processTheirFinalAnswer(*s->ourOffer(), sdp({"v=0", "o=peer 1 1 IN IP4 198.51.100.1", "s=-",
                                                    "c=IN IP4 198.51.100.1", "t=0 0", "m=audio 6000 RTP/AVP 0"}));
    f.clock.run_ready();
    EXPECT_EQ(results(*s), (std::vector<Result>{{text(id), false, 3}}));
}
} // namespace

namespace
{
// A session on the tests' fake networks whose text-message stream runs on a real MSRP user agent against the
// scripted relay.
struct RelayedSession
{
    RelayedSession()
    {
        // The auto_ptrs handed to Shared take over ownership of the fakes. The plain pointers are
        // kept to set them up and are valid only as long as shared is.
        audioIo = new FakeAudioIo;
        audioIo->maker.makes = true;
        networks = new FakeNetworks;
        networks->makes = true;
        shared = new Rtp::Shared(relay.dispatcher, qor::auto_ptr<Rtp::Private::AudioIo>(audioIo),
                                 qor::auto_ptr<Rtp::Private::VideoIo>(new FakeVideoIo),
                                 qor::auto_ptr<Rtp::Private::NetworkFactory>(networks));
        // Shared is counted by references: this one is given back in the destructor, after the
        // session that uses it is gone.
        shared->addReference();
        qor::auto_ptr<Rtp::Settings> settings = defaultSettings();
        settings->outgoingSrtp.sdes.mode = Rtp::Settings::Srtp::Mode::Disabled;
        EXPECT_TRUE(settings->msrp.contentTypes.emplace_back().parse("text/html"));
        s.reset(new Session(*shared, 1, std::move(settings), Rtp::Direction::Outgoing, Rtp::HoldState::Active,
                            Rtp::MediaKind::Audio | Rtp::MediaKind::TextMessage, relay.agent.get(), "Call[1]"));
    }
    ~RelayedSession()
    {
        s.reset();
        shared->release();
    }

    // Moves the relay's clock on by 1 ms, which runs the work that is due. What comes over the
    // real socket needs the relay's calls or a pumped loop.
    void run() { relay.clock.advance(std::chrono::milliseconds(1)); }
    Msrp::Core::PrivateSession* msrp() const
    {
        // The cast is right only because this session gets its MSRP session from the real user
        // agent. Null stays null, so tests can check the result first.
        return static_cast<Msrp::Core::PrivateSession*>(TextMessageProbe::msrp(*s));
    }
    // Our offer answered with audio alone, or with a text-message line too.
    void answer(bool withText)
    {
        // Both answers reply to the offer as it stands now, so call this only when an offer is
        // ready.
        if (withText)
            s->processTheirFinalAnswer(*s->ourOffer(),
                                       sdp({"v=0", "o=peer 1 1 IN IP4 198.51.100.1", "s=-", "c=IN IP4 198.51.100.1",
                                            "t=0 0", "m=audio 6000 RTP/AVP 0", "m=message 7000 TCP/MSRP *",
                                            "a=accept-types:text/plain", "a=path:msrp://198.51.100.1:7000/peer;tcp"}));
        else
            s->processTheirFinalAnswer(*s->ourOffer(),
                                       sdp({"v=0", "o=peer 1 1 IN IP4 198.51.100.1", "s=-", "c=IN IP4 198.51.100.1",
                                            "t=0 0", "m=audio 6000 RTP/AVP 0"}));
        run();
    }

    Msrp::Test::ScriptedRelay relay;
    FakeAudioIo* audioIo = nullptr;
    FakeNetworks* networks = nullptr;
    Rtp::Shared* shared = nullptr;
    qor::auto_ptr<Session> s;
};

TEST(RtpSessionTextMessages, TheFirstItemToSendMakesTheMsrpSessionWhoseOfferFollows)
{
    RelayedSession r;
    r.s->prepareOurOffer();
    r.run();
    ASSERT_EQ(r.s->state(), State::OurOfferChanged);
    // Nothing asks for a text-message stream yet.
    EXPECT_EQ(written(*r.s->ourOffer()).find("m=message"), std::string::npos);
    EXPECT_FALSE(r.msrp());
    r.answer(false);
    ASSERT_EQ(r.s->state(), State::NotInTransaction);

    qor::mime::content_type type;
    ASSERT_TRUE(type.parse("text/plain"));
    // Queueing the item makes the MSRP session and starts a new offer within this call, as the
    // checks below come before the next run.
    const qor::string id = r.s->sendTextMessage(type, "hello");
    EXPECT_EQ(r.s->state(), State::PreparingOurOffer);
    ASSERT_TRUE(r.msrp());
    // Kept to show at the end that the whole negotiation used this one object.
    Msrp::Core::PrivateSession& made = *r.msrp();
    // The settings' types follow what the MSRP session accepts already.
    ASSERT_FALSE(made.acceptedTypes.empty());
    qor::string last;
    // Only the last entry is checked, since the settings' type is added behind those the MSRP
    // session starts with.
    EXPECT_EQ(text(made.acceptedTypes[made.acceptedTypes.size() - 1].format(last)), "text/html");
    // The offer waits for the MSRP session's path.
    r.run();
    EXPECT_EQ(r.s->state(), State::PreparingOurOffer);
    const int fd = r.relay.accept();
    ASSERT_GE(fd, 0);
    // The relay hands out its path here. The next run can then finish the offer, which has waited
    // for it.
    r.relay.authenticate(fd, made);
    r.run();
    ASSERT_EQ(r.s->state(), State::OurOfferChanged);
    const std::string offer = written(*r.s->ourOffer());
    EXPECT_NE(offer.find("m=message"), std::string::npos) << offer;
    EXPECT_NE(offer.find("a=path:" + r.relay.usePath()), std::string::npos) << offer;
    r.answer(true);
    EXPECT_EQ(r.s->state(), State::NotInTransaction);
    // The offer under way carried the path: no second one follows.
    r.run();
    EXPECT_EQ(r.s->state(), State::NotInTransaction);
    EXPECT_EQ(r.msrp(), &made);
    // The message got no report, and the negotiation itself must not end it with a failure.
    EXPECT_TRUE(results(*r.s).empty()) << text(id);
}

TEST(RtpSessionTextMessages, AnMsrpSessionThatFailsDuringTheCallIsMadeAnew)
{
    RelayedSession r;
    r.s->prepareOurOffer();
    r.run();
    r.answer(false);
    qor::mime::content_type type;
    ASSERT_TRUE(type.parse("text/plain"));
    r.s->sendTextMessage(type, "first");
    // Valid only until the session is made anew, so it isn't used after the run that follows the
    // failure.
    Msrp::Core::PrivateSession* first = r.msrp();
    ASSERT_TRUE(first);
    int fd = r.relay.accept();
    ASSERT_GE(fd, 0);
    r.relay.authenticate(fd, *first);
    r.run();
    ASSERT_EQ(r.s->state(), State::OurOfferChanged);
    r.answer(true);
    ASSERT_EQ(r.s->state(), State::NotInTransaction);
    // The relay goes away: the MSRP session fails during the call.
    ::close(fd);
    // The closed connection is noticed through the real socket, so the loop is pumped here and the
    // clock alone wouldn't do. Our session replaces the failed one in the run after this.
    ASSERT_TRUE(qor::test::pump_until([&] { return first->state() == MsrpState::Error; }));
    r.run();
    // The failure re-runs the pending changes, which make the session anew for the line in use.
    // The new session may take the failed one's memory: it is told apart by its state, the failed one's being Error.
    ASSERT_TRUE(r.msrp());
    EXPECT_NE(r.msrp()->state(), MsrpState::Error);
    // The new MSRP session needs a new path from the relay, so a new offer is being prepared. The
    // test stops here and doesn't serve the relay again.
    EXPECT_EQ(r.s->state(), State::PreparingOurOffer);
}
} // namespace
