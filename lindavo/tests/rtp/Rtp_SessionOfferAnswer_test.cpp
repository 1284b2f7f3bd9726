/*
 * Drives a session through SDP offer/answer transactions against fake networks, fake I/O and a
 * manual clock, checking its state, session version, answers, log entries and recorded errors. A
 * transaction starts with our offer or with theirs, and closes when their final answer is
 * processed, our concluded answer is taken, or our offer is reported as failed. Preparation
 * finishes on the clock's queue, so most tests start an operation, call run_ready() and then look
 * at the state. Call bundles that sequence for sessions whose fake networks are ready, while the
 * probe reads and sets session internals that would otherwise need a long setup.
 */
#include "Rtp_TestSession.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Rtp
{
// Works on the session's own members, so a test can place it in a chosen state without walking
// there. setState writes mState and nothing else: no offer, answer, error or timer comes with it,
// and the expectations of the table test depend on that.
struct OfferAnswerProbe
{
    static void setState(Session& s, Session::State state) { s.mState = state; }
    // Runs the tick handler directly, so a test sees its effect without moving the clock.
    static void tick(Session& s) { s.onTick(1); }
    static void askForOffer(Session& s) { s.mIce->setUpdateOurOffer(true); }
    static bool offerAsked(const Session& s) { return s.mIce->updateOurOffer(); }
    static bool ticking(const Session& s) { return bool(s.mTick); }
    static uint32_t version(const Session& s) { return s.mVersion; }
    static Session::StreamInfo* info(Session& s, bool video)
    {
        // The pointer is borrowed from the session and is null while the stream has no info, so a
        // caller checks it before use and does not keep it across an update.
        return video ? s.mVideoStream.info.get() : s.mAudioStream.info.get();
    }
    static void networksChecked(Session& s) { s.someNetworkChanged(); }
};
} // namespace Rtp

namespace
{
using Rtp::NegotiationProbe;
using Rtp::OfferAnswerProbe;
using Rtp::Session;
using Rtp::Settings;
using rtp_test::FakeNetwork;
using rtp_test::Fixture;
using rtp_test::parsed;
using rtp_test::sdp;
using rtp_test::text;
using rtp_test::written;
using State = Session::State;
using NetState = Rtp::Private::Network::State;

constexpr Rtp::MediaKinds audioOnly = Rtp::MediaKind::Audio;

// Plain RTP only: one audio line per offer.
qor::auto_ptr<Settings> plainSettings()
{
    // The caller owns the result and may still change it before a session takes it over; the ZRTP
    // and WMS tests switch on one feature this way.
    qor::auto_ptr<Settings> s = rtp_test::defaultSettings();
    s->outgoingSrtp.sdes.mode = Settings::Srtp::Mode::Disabled;
    s->incomingSrtp.sdes.mode = Settings::Srtp::Mode::Disabled;
    return s;
}

qor::sdp::session_description audioAnswer(const char* direction = "a=sendrecv")
{
    return sdp({"v=0", "o=peer 1 1 IN IP4 198.51.100.1", "s=-", "c=IN IP4 198.51.100.1", "t=0 0",
                "m=audio 6000 RTP/AVP 0 101", "a=rtpmap:101 telephone-event/8000", direction});
}

// Same peer and formats as audioAnswer(), with the parts a test varies as parameters. An empty
// direction leaves the attribute out altogether, which SDP reads as sendrecv; a null direction is
// not allowed, because its first character is read.
qor::sdp::session_description audioOffer(const char* direction = "a=sendrecv", const char* address = "198.51.100.1",
                                         const char* port = "6000")
{
    const std::string c = std::string("c=IN IP4 ") + address;
    const std::string m = std::string("m=audio ") + port + " RTP/AVP 0 101";
    std::vector<std::string> lines = {"v=0", "o=peer 1 1 IN IP4 198.51.100.1",   "s=-", c, "t=0 0",
                                      m,     "a=rtpmap:101 telephone-event/8000"};
    if (direction[0])
        lines.push_back(direction);
    // SDP lines end in CRLF, so the terminator is added to each one, including the last.
    std::string body;
    for (const std::string& line : lines)
        body.append(line).append("\r\n");
    return parsed(body);
}

// A session whose networks are made by the factory, ready with one host candidate per component.
struct Call
{
    explicit Call(qor::auto_ptr<Settings> settings = plainSettings(), Rtp::MediaKinds media = audioOnly,
                  Rtp::Direction direction = Rtp::Direction::Outgoing)
    {
        // Set before the session is constructed, so that whatever it requests from these
        // factories, then or later, finds them already making objects.
        f.networks->makes = true;
        f.audioIo->maker.makes = true;
        f.videoIo->maker.makes = true;
        s.reset(new Session(*f.shared, 1, std::move(settings), direction, Rtp::HoldState::Active, media, nullptr,
                            "Call[1]"));
    }
    // Our first offer, finished once the networks are ready.
    void offer()
    {
        // Preparation only begins here; the queued work run by the next line lets the networks
        // become ready and the offer be completed.
        s->prepareOurOffer();
        f.clock.run_ready();
        // A fatal assertion inside a helper returns from the helper, not from the calling test, so
        // a test continues after a failure here.
        ASSERT_EQ(s->state(), State::OurOfferChanged);
    }
    void answered(const qor::sdp::session_description& answer = audioAnswer())
    {
        // The answer is matched with a description of the offer it belongs to, so our current
        // offer goes in with it. This needs a session in OurOfferChanged; in the other states an
        // answer is refused with an error.
        s->processTheirFinalAnswer(*s->ourOffer(), answer);
        f.clock.run_ready();
    }
    // Their offer answered and the answer taken.
    qor::auto_ptr<qor::sdp::session_description> answer(const qor::sdp::session_description& offer,
                                                        bool conclude = true)
    {
        // With conclude true, taking the answer closes the transaction. With false the session
        // stays in OurAnswerReady and the answer can be taken again.
        s->processTheirOfferAndConclude(offer, conclude);
        f.clock.run_ready();
        EXPECT_EQ(s->state(), State::OurAnswerReady);
        // May be null when the offer had nothing acceptable, so callers assert the result before
        // they dereference it.
        qor::auto_ptr<qor::sdp::session_description> taken = s->takeOurAnswer();
        f.clock.run_ready();
        return taken;
    }

    // Declared before the session, because members are destroyed in reverse order: the session was
    // built on the fixture's shared objects and has to go first.
    Fixture f;
    qor::auto_ptr<Session> s;
};

// The index is not checked here; the caller makes sure the description has that many media lines.
std::string direction(const qor::sdp::session_description& d, int32_t index)
{
    return text(qor::sdp::direction_name(d.media[index]->attributes.direction));
}

// SDP carries the version as text. A value that is not a number makes stoul throw, which fails the
// test.
uint32_t sessionVersion(const qor::sdp::session_description& d)
{
    return uint32_t(std::stoul(text(d.origin.session_version)));
}

// A refused operation leaves exactly one error behind. The size is asserted first because the
// lines below index the list.
void expectUnexpectedState(const Session& s)
{
    EXPECT_EQ(s.state(), State::Error);
    ASSERT_EQ(s.errors().size(), 1);
    EXPECT_EQ(s.errors()[0].error, qor::generic_error::make(qor::generic_error::precondition_violation));
    EXPECT_EQ(text(s.errors()[0].note), "Unexpected state.");
}

enum class Operation
{
    Prepare,
    Force,
    TheirOffer,
    TheirAnswer,
};

// Every operation of the transaction table in every state: the state it leaves, or Error for a refusal.
TEST(RtpOfferAnswer, TheLegalStateTable)
{
    // The order matters: position i here is column i of each row's after array, so a state added
    // or moved here must be added or moved in all four rows, and the array size and loop bound of
    // 7 must follow.
    const State states[] = {State::NotInitialized,
                            State::PreparingOurOffer,
                            State::PreparingOurAnswer,
                            State::OurOfferChanged,
                            State::OurAnswerReady,
                            State::NotInTransaction,
                            State::Error};
    struct Row
    {
        Operation operation;
        const char* name;
        State after[7];
    };
    // Reading example: their answer is legal in column 3 alone, OurOfferChanged, and leads to
    // NotInTransaction. Their offer is refused in columns 1 and 3, where an offer of our own is
    // under way. Preparing or forcing our offer is never refused; in a busy state it leaves that
    // state as it was.
    const Row rows[] = {
        {Operation::Prepare,
         "Rtp::Session::prepareOurOffer",
         {State::PreparingOurOffer, State::PreparingOurOffer, State::PreparingOurAnswer, State::OurOfferChanged,
          State::OurAnswerReady, State::PreparingOurOffer, State::Error}},
        {Operation::Force,
         "Rtp::Session::forceOurOffer",
         {State::PreparingOurOffer, State::PreparingOurOffer, State::PreparingOurAnswer, State::OurOfferChanged,
          State::OurAnswerReady, State::PreparingOurOffer, State::Error}},
        {Operation::TheirOffer,
         "Rtp::Session::processTheirOffer",
         {State::PreparingOurAnswer, State::Error, State::PreparingOurAnswer, State::Error, State::PreparingOurAnswer,
          State::PreparingOurAnswer, State::Error}},
        {Operation::TheirAnswer,
         "Rtp::Session::processTheirAnswer",
         {State::Error, State::Error, State::Error, State::NotInTransaction, State::Error, State::Error, State::Error}},
    };
    for (const Row& row : rows) {
        for (int32_t i = 0; i < 7; ++i) {
            // Recorder, fixture and session are new for each of the 28 combinations, so a log
            // count of 1 or an empty error list speaks for one operation and nothing before it.
            qor_test::incident_recorder log;
            Fixture f;
            qor::auto_ptr<Session> s = f.make(plainSettings(), audioOnly);
            // Set after construction, so the session lacks what the real path would have built,
            // the running tick included.
            OfferAnswerProbe::setState(*s, states[i]);
            switch (row.operation) {
            case Operation::Prepare:
                s->prepareOurOffer();
                break;
            case Operation::Force:
                s->forceOurOffer();
                break;
            case Operation::TheirOffer:
                s->processTheirOffer(audioOffer());
                break;
            case Operation::TheirAnswer:
                s->processTheirAnswer(*s->ourOffer(), audioAnswer(), true, true);
                break;
            }
            const std::string where = std::string(row.name) + " in " + text(Session::stateName(states[i]));
            EXPECT_EQ(s->state(), row.after[i]) << where;
            EXPECT_EQ(log.count(row.name), 1) << where;
            // A session already in Error stays there without being refused anew. Their offer in
            // PreparingOurOffer gives true, hence one log entry and one error; the same offer in
            // Error gives false, hence neither.
            const bool refused = row.after[i] == State::Error && states[i] != State::Error;
            EXPECT_EQ(log.count(std::string(row.name) + "\nCannot start/update RTP session."), refused ? 1 : 0)
                << where;
            if (refused) {
                expectUnexpectedState(*s);
                // The loop checks nothing if no entry matches, but the count above has already
                // demanded exactly one.
                for (const qor_test::logged_entry& e : log.entries()) {
                    if (e.message == std::string(row.name) + "\nCannot start/update RTP session.") {
                        EXPECT_EQ(e.attribute("Reason"), "Logic error.");
                    }
                }
            } else if (states[i] == State::Error) {
                // The probe set Error without recording a reason, so an empty list shows that the
                // operation added none.
                EXPECT_EQ(s->errors().size(), 0) << where;
            }
            // The first transaction starts the 200 ms tick.
            EXPECT_EQ(OfferAnswerProbe::ticking(*s), states[i] == State::NotInitialized && !refused) << where;
        }
    }
}

TEST(RtpOfferAnswer, OperationsAcceptedInEveryState)
{
    for (const State state : {State::NotInitialized, State::PreparingOurOffer, State::PreparingOurAnswer,
                              State::OurOfferChanged, State::OurAnswerReady, State::NotInTransaction, State::Error}) {
        Fixture f;
        qor::auto_ptr<Session> s = f.make(plainSettings(), audioOnly);
        OfferAnswerProbe::setState(*s, state);
        s->concludeEarlySession(false).setDesiredMedia(audioOnly).setHoldState(Rtp::HoldState::Active);
        // Null even in OurAnswerReady, since the probe set the state but no answer was ever built.
        EXPECT_FALSE(s->takeOurAnswer());
        s->ourOfferFailed(*s->ourOffer());
        EXPECT_TRUE(s->errors().empty()) << text(Session::stateName(state));
        // Reporting a failed offer is tolerated without one outstanding: even NotInitialized ends
        // in NotInTransaction, and Error alone is kept.
        EXPECT_EQ(s->state(), state == State::Error ? State::Error : State::NotInTransaction);
    }
}

TEST(RtpOfferAnswer, AnOutgoingCallFromOfferToAnswer)
{
    qor_test::incident_recorder log;
    Call c;
    // Versions are checked relative to this value, so the test does not depend on where a session
    // starts counting.
    const uint32_t before = OfferAnswerProbe::version(*c.s);
    c.offer();
    const qor::auto_ptr<qor::sdp::session_description> offer = c.s->ourOffer();
    EXPECT_EQ(sessionVersion(*offer), before + 1);
    ASSERT_EQ(offer->media.size(), 1);
    EXPECT_EQ(text(offer->media[0]->line.port), "4000");
    // The shared connection moved to the session level.
    ASSERT_TRUE(offer->connection);
    EXPECT_EQ(text(offer->connection->address), "192.0.2.10");
    // Writing the offer and parsing it back must give an equal description, so nothing is lost on
    // the wire.
    EXPECT_TRUE(parsed(written(*offer)) == *offer);

    c.answered();
    EXPECT_EQ(c.s->state(), State::NotInTransaction);
    ASSERT_NE(OfferAnswerProbe::info(*c.s, false), nullptr);
    ASSERT_EQ(c.f.audioIo->maker.sessions.size(), 1u);
    EXPECT_EQ(c.f.audioIo->maker.sessions[0]->encoding, "PCMU/8000");
    EXPECT_TRUE(c.f.audioIo->maker.sessions[0]->earlyConcluded);
    FakeNetwork* network = c.f.networks->made[0];
    ASSERT_EQ(network->calls.size(), 1u);
    // The remote address joins the answer's c= address with its m= port; the local one is the host
    // candidate already seen in our offer.
    EXPECT_EQ(network->calls[0].remote[0], qor::network::address::parse("198.51.100.1:6000"));
    EXPECT_EQ(network->calls[0].local[0], qor::network::address::parse("192.0.2.10:4000"));
    EXPECT_EQ(c.s->holdState().remote, Rtp::HoldState::Active);

    // A failed re-offer keeps what was sent, with its version.
    c.s->forceOurOffer();
    c.f.clock.run_ready();
    ASSERT_EQ(c.s->state(), State::OurOfferChanged);
    const uint32_t sent = sessionVersion(*c.s->ourOffer());
    // Counting from before: the first offer is +1 and this forced one +2. The failure keeps +2,
    // because the peer may have seen that number, and the next offer is +3, so no version is used
    // for two different offers.
    EXPECT_EQ(sent, before + 2);
    c.s->ourOfferFailed(*c.s->ourOffer());
    EXPECT_EQ(c.s->state(), State::NotInTransaction);
    EXPECT_EQ(sessionVersion(*c.s->ourOffer()), sent);
    c.s->prepareOurOffer();
    c.f.clock.run_ready();
    EXPECT_EQ(sessionVersion(*c.s->ourOffer()), sent + 1);
}

TEST(RtpOfferAnswer, AnEarlyAnswerThenTheFinalOneUpdatesTheStreamsTwice)
{
    qor_test::incident_recorder log;
    Call c;
    c.offer();
    int stateChanges = 0;
    // Installed after the offer is finished, so the changes leading up to OurOfferChanged are not
    // counted. The notification is a posted message, which is why the count is read after
    // run_ready().
    c.s->setStateNotification(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&] { ++stateChanges; })));
    // An answer that is not final updates the streams but leaves the transaction open; otherwise
    // the final answer below would be refused. The I/O session exists as soon as this call
    // returns, with no clock turn needed.
    c.s->processTheirAnswer(*c.s->ourOffer(), audioAnswer(), false, false);
    EXPECT_EQ(c.s->state(), State::OurOfferChanged);
    EXPECT_FALSE(c.f.audioIo->maker.sessions.at(0)->earlyConcluded);
    c.s->processTheirFinalAnswer(*c.s->ourOffer(), audioAnswer());
    EXPECT_EQ(c.s->state(), State::NotInTransaction);
    c.f.clock.run_ready();
    // The early answer kept the state, so the single change is the one to NotInTransaction.
    EXPECT_EQ(stateChanges, 1);
    EXPECT_EQ(log.count("Rtp::Session::updateAudioStream\nChosen outgoing audio format."), 2);
    // The same format: the I/O session is kept and now concluded.
    EXPECT_EQ(c.f.audioIo->maker.sessions.size(), 1u);
    EXPECT_TRUE(c.f.audioIo->maker.sessions[0]->earlyConcluded);
}

TEST(RtpOfferAnswer, AnAnswerWithNothingAcceptableKeepsTheStreams)
{
    qor_test::incident_recorder log;
    Call c;
    c.offer();
    c.answered();
    c.s->forceOurOffer();
    c.f.clock.run_ready();
    // A copy, so it can serve both as the offer being answered and as the reference for what the
    // session must still hold afterwards.
    const qor::sdp::session_description before = *c.s->ourOffer();
    // Port 0 rejects a media line in SDP, and it is the only line here. The transaction still
    // closes, and the refusal is logged rather than recorded as a session error, so the running
    // call survives a failed re-offer.
    c.s->processTheirFinalAnswer(before, sdp({"v=0", "o=peer 1 2 IN IP4 198.51.100.1", "s=-", "c=IN IP4 198.51.100.1",
                                              "t=0 0", "m=audio 0 RTP/AVP 0"}));
    EXPECT_EQ(c.s->state(), State::NotInTransaction);
    EXPECT_TRUE(c.s->errors().empty());
    EXPECT_TRUE(*c.s->ourOffer() == before);
    EXPECT_NE(OfferAnswerProbe::info(*c.s, false), nullptr);
    int found = 0;
    // Adds one for each refusal entry with exactly this reason; an entry with another reason adds
    // nothing and would leave the count short.
    for (const qor_test::logged_entry& e : log.entries())
        if (e.message == "Rtp::Session::processTheirAnswer\nCannot start/update RTP session.")
            found += e.attribute("Reason") == "No acceptable audio, video or text message stream.";
    EXPECT_EQ(found, 1);
}

TEST(RtpOfferAnswer, AnIncomingCallTakesACopyWhileRingingAndTheAnswerOnAcceptance)
{
    qor_test::incident_recorder log;
    Call c(plainSettings(), audioOnly, Rtp::Direction::Incoming);
    const uint32_t before = OfferAnswerProbe::version(*c.s);
    c.s->processTheirOfferAndConclude(audioOffer(), false);
    c.f.clock.run_ready();
    ASSERT_EQ(c.s->state(), State::OurAnswerReady);
    const qor::auto_ptr<qor::sdp::session_description> early = c.s->takeOurAnswer();
    ASSERT_TRUE(early);
    // Not concluded yet, so taking the answer handed out a copy and left the transaction open.
    EXPECT_EQ(c.s->state(), State::OurAnswerReady);
    EXPECT_EQ(sessionVersion(*early), before + 1);
    // The streams start one turn after the answer is finished.
    ASSERT_EQ(c.f.audioIo->maker.sessions.size(), 1u);
    EXPECT_FALSE(c.f.audioIo->maker.sessions[0]->earlyConcluded);

    // The repeated offer changes nothing; the early session ends.
    const int networksBefore = int(c.f.networks->made.size());
    // The same offer again, now concluding. No clock turn follows, so the kept networks and the
    // concluded I/O session are direct effects of this call.
    c.s->processTheirOfferAndConclude(audioOffer(), true);
    EXPECT_EQ(int(c.f.networks->made.size()), networksBefore);
    EXPECT_TRUE(c.f.audioIo->maker.sessions[0]->earlyConcluded);
    const qor::auto_ptr<qor::sdp::session_description> final = c.s->takeOurAnswer();
    ASSERT_TRUE(final);
    EXPECT_TRUE(*final == *early);
    // Once concluded, taking the answer closes the transaction, and a further take returns null.
    EXPECT_EQ(c.s->state(), State::NotInTransaction);
    EXPECT_FALSE(c.s->takeOurAnswer());
}

TEST(RtpOfferAnswer, TheSameOfferTwiceWhilePreparingChangesNothingAnotherPreparesAgain)
{
    qor_test::incident_recorder log;
    Call c(plainSettings(), audioOnly, Rtp::Direction::Incoming);
    // The clock stands still until all three offers are in, so each later one meets a session in
    // PreparingOurAnswer. The count of network initializations tells whether preparation started
    // over: 1 after the repeat, 2 after the changed direction.
    c.s->processTheirOffer(audioOffer());
    c.s->processTheirOffer(audioOffer());
    EXPECT_EQ(log.count("Rtp::Session::initializeNetworks"), 1);
    c.s->processTheirOffer(audioOffer("a=sendonly"));
    EXPECT_EQ(log.count("Rtp::Session::initializeNetworks"), 2);
    EXPECT_EQ(c.s->state(), State::PreparingOurAnswer);
    c.f.clock.run_ready();
    const qor::auto_ptr<qor::sdp::session_description> answer = c.s->takeOurAnswer();
    ASSERT_TRUE(answer);
    // The answer follows the latest offer: sendonly from them becomes recvonly from us. The first
    // offer would have given sendrecv.
    EXPECT_EQ(direction(*answer, 0), "recvonly");
}

TEST(RtpOfferAnswer, AnOfferWithNothingAcceptableLeavesNoAnswer)
{
    qor_test::incident_recorder log;
    Call c(plainSettings(), audioOnly, Rtp::Direction::Incoming);
    // Payload type 18 is the only format offered and these settings accept none of it. The session
    // still reaches OurAnswerReady, so the caller learns of the failure from the null answer;
    // taking it closes the transaction and no error is recorded.
    c.s->processTheirOfferAndConclude(sdp({"v=0", "o=peer 1 1 IN IP4 198.51.100.1", "s=-", "c=IN IP4 198.51.100.1",
                                           "t=0 0", "m=audio 6000 RTP/AVP 18"}),
                                      true);
    c.f.clock.run_ready();
    EXPECT_EQ(c.s->state(), State::OurAnswerReady);
    EXPECT_FALSE(c.s->takeOurAnswer());
    EXPECT_EQ(c.s->state(), State::NotInTransaction);
    EXPECT_TRUE(c.s->errors().empty());
    EXPECT_EQ(log.count("Rtp::Session::finishOurAnswer\nCannot start/update RTP session."), 1);
}

// Our answer's direction by theirs and our hold state; c=0.0.0.0 without a direction holds us.
TEST(RtpOfferAnswer, AnswerDirectionsFollowTheTable)
{
    const struct
    {
        const char* theirs;
        const char* address;
        Rtp::HoldState ours;
        const char* answered;
        bool theyHold;
    } rows[] = {
        {"a=inactive", "198.51.100.1", Rtp::HoldState::Active, "inactive", true},
        {"a=sendonly", "198.51.100.1", Rtp::HoldState::Active, "recvonly", true},
        {"a=recvonly", "198.51.100.1", Rtp::HoldState::Active, "sendonly", false},
        {"a=sendrecv", "198.51.100.1", Rtp::HoldState::Active, "sendrecv", false},
        {"a=inactive", "198.51.100.1", Rtp::HoldState::Held, "inactive", true},
        {"a=sendonly", "198.51.100.1", Rtp::HoldState::Held, "inactive", true},
        {"a=recvonly", "198.51.100.1", Rtp::HoldState::Held, "inactive", false},
        {"a=sendrecv", "198.51.100.1", Rtp::HoldState::Held, "sendonly", false},
        {"", "198.51.100.1", Rtp::HoldState::Active, "sendrecv", false},
        {"", "0.0.0.0", Rtp::HoldState::Active, "recvonly", true},
    };
    for (const auto& row : rows) {
        Call c(plainSettings(), audioOnly, Rtp::Direction::Incoming);
        // Has to come before the offer. With no transaction open the value applies at once; during
        // one it would wait, and the answer would still be given as Active.
        c.s->setHoldState(row.ours);
        const qor::auto_ptr<qor::sdp::session_description> answer = c.answer(audioOffer(row.theirs, row.address));
        const std::string where = std::string(row.theirs) + " " + row.address;
        ASSERT_TRUE(answer) << where;
        EXPECT_EQ(direction(*answer, 0), row.answered) << where;
        EXPECT_EQ(c.s->holdState().remote, row.theyHold ? Rtp::HoldState::Held : Rtp::HoldState::Active) << where;
        // Converted to a string so that the contents are compared, not the pointers.
        if (text(row.address) == "0.0.0.0") {
            for (FakeNetwork* network : c.f.networks->made)
                for (const FakeNetwork::Call& call : network->calls)
                    EXPECT_TRUE(call.remote[0].unspecified());
        }
    }
}

TEST(RtpOfferAnswer, ZrtpHashOnlyOnLinesWhoseOfferHadOne)
{
    qor::auto_ptr<Settings> settings = plainSettings();
    settings->incomingSrtp.zrtp.mode = Settings::Srtp::Mode::BestEffort;
    // Video is allowed in both directions so that the second line is accepted too; its missing
    // hash then comes from the offer having none, not from the line being rejected.
    Call c(std::move(settings), Rtp::MediaKind::Audio | Rtp::MediaKind::IncomingVideo | Rtp::MediaKind::OutgoingVideo,
           Rtp::Direction::Incoming);
    const qor::auto_ptr<qor::sdp::session_description> answer = c.answer(
        sdp({"v=0", "o=peer 1 1 IN IP4 198.51.100.1", "s=-", "c=IN IP4 198.51.100.1", "t=0 0", "m=audio 6000 RTP/AVP 0",
             "a=zrtp-hash:1.10 0123", "m=video 6002 RTP/AVP 125", "a=rtpmap:125 H264/90000"}));
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->media.size(), 2);
    const auto hasHash = [](const qor::sdp::media_description& line) {
        for (const qor::string& a : line.attributes.other)
            if (text(a).starts_with("zrtp-hash:"))
                return true;
        return false;
    };
    EXPECT_TRUE(hasHash(*answer->media[0]));
    EXPECT_FALSE(hasHash(*answer->media[1]));
}

TEST(RtpOfferAnswer, WmsSemanticGetsNewIdentifiersPerOfferAndAnswer)
{
    qor::auto_ptr<Settings> settings = plainSettings();
    settings->enableWmsSemantic = true;
    Call c(std::move(settings));
    c.offer();
    // Expects exactly one WMS value. On failure it returns an empty string instead of
    // dereferencing null, so the test can run on and report.
    const auto wms = [](const qor::sdp::session_description& d) {
        const qor::sdp::text_list* values = d.attributes.msid_semantics.find_entry("WMS")
                                                ? &d.attributes.msid_semantics.find_entry("WMS")->value
                                                : nullptr;
        EXPECT_TRUE(values && values->size() == 1);
        return values && values->size() == 1 ? text((*values)[0]) : std::string();
    };
    const std::string first = wms(*c.s->ourOffer());
    EXPECT_EQ(first.size(), 36u);
    c.answered();
    c.s->forceOurOffer();
    c.f.clock.run_ready();
    const std::string second = wms(*c.s->ourOffer());
    EXPECT_NE(first, second);
    // Closes our re-offer first; their offer would be refused while the session is in
    // OurOfferChanged.
    c.answered();
    const qor::auto_ptr<qor::sdp::session_description> answer = c.answer(audioOffer());
    ASSERT_TRUE(answer);
    const std::string third = wms(*answer);
    EXPECT_NE(third, second);
}

TEST(RtpOfferAnswer, PendingHoldAndForcedOffersWaitForTheTransaction)
{
    qor_test::incident_recorder log;
    {
        // Before any transaction the value is current at once and no offer starts.
        Call c;
        int holds = 0;
        // Counted through a posted message, so the value is read after the clock has run.
        c.s->setHoldStateNotification(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&] { ++holds; })));
        c.s->setHoldState(Rtp::HoldState::Held);
        c.f.clock.run_ready();
        EXPECT_EQ(c.s->holdState().ours, Rtp::HoldState::Held);
        EXPECT_EQ(c.s->state(), State::NotInitialized);
        EXPECT_EQ(holds, 1);
        // The same value again only logs.
        c.s->setHoldState(Rtp::HoldState::Held).setDesiredMedia(audioOnly);
        EXPECT_EQ(log.count("Rtp::Session::setHoldState"), 2);
        EXPECT_EQ(log.count("Rtp::Session::setDesiredMedia"), 1);
        EXPECT_EQ(log.count("Rtp::Session::handlePendingChanges"), 0);
    }
    // The request is kept aside while their offer is being answered, so the hold state still reads
    // Active when the answer is ready. Taking the concluded answer closes the transaction and
    // starts our re-offer in the same call. That offer says sendonly for the hold and sendrecv for
    // the plain forced offer.
    for (const bool hold : {true, false}) {
        // Held (or a forced offer) while the answer is prepared: a re-offer once the concluded answer is taken.
        Call c(plainSettings(), audioOnly, Rtp::Direction::Incoming);
        c.s->processTheirOfferAndConclude(audioOffer(), true);
        if (hold)
            c.s->setHoldState(Rtp::HoldState::Held);
        else
            c.s->forceOurOffer();
        c.f.clock.run_ready();
        EXPECT_EQ(c.s->state(), State::OurAnswerReady);
        EXPECT_EQ(c.s->holdState().ours, Rtp::HoldState::Active);
        ASSERT_TRUE(c.s->takeOurAnswer());
        EXPECT_EQ(c.s->state(), State::PreparingOurOffer);
        c.f.clock.run_ready();
        ASSERT_EQ(c.s->state(), State::OurOfferChanged);
        EXPECT_EQ(direction(*c.s->ourOffer(), 0), hold ? "sendonly" : "sendrecv");
        if (hold) {
            // The audio I/O session is told of the hold as well; only the last value it received
            // matters here.
            const std::vector<std::pair<Rtp::HoldState, bool>>& told = c.f.audioIo->maker.sessions.at(0)->holds;
            ASSERT_FALSE(told.empty());
            EXPECT_EQ(told.back().first, Rtp::HoldState::Held);
        }
    }
    {
        // Without a stream in use a hold changes nothing on the wire.
        Call c(plainSettings(), audioOnly, Rtp::Direction::Incoming);
        // The unaccepted format leaves no stream, so there is nothing to renegotiate: taking the
        // null answer applies the waiting hold and ends in NotInTransaction, not in
        // PreparingOurOffer.
        c.s->processTheirOfferAndConclude(sdp({"v=0", "o=peer 1 1 IN IP4 198.51.100.1", "s=-", "c=IN IP4 198.51.100.1",
                                               "t=0 0", "m=audio 6000 RTP/AVP 18"}),
                                          true);
        c.s->setHoldState(Rtp::HoldState::Held);
        c.f.clock.run_ready();
        EXPECT_FALSE(c.s->takeOurAnswer());
        EXPECT_EQ(c.s->state(), State::NotInTransaction);
        EXPECT_EQ(c.s->holdState().ours, Rtp::HoldState::Held);
    }
}

TEST(RtpOfferAnswer, IceAsksForAnOfferOnlyInNotInTransaction)
{
    Call c;
    c.offer();
    // Asked for in the middle of a transaction, so the tick must neither start an offer nor clear
    // the request.
    OfferAnswerProbe::askForOffer(*c.s);
    OfferAnswerProbe::tick(*c.s);
    EXPECT_EQ(c.s->state(), State::OurOfferChanged);
    EXPECT_TRUE(OfferAnswerProbe::offerAsked(*c.s));
    const uint32_t version = sessionVersion(*c.s->ourOffer());
    // The answer brings ICE in line, which turns it off while no stream takes part.
    c.answered();
    EXPECT_EQ(c.s->state(), State::NotInTransaction);
    EXPECT_FALSE(OfferAnswerProbe::offerAsked(*c.s));
    OfferAnswerProbe::askForOffer(*c.s);
    // Now the tick takes up the request and clears it. The networks are already ready, so the
    // offer is finished within this call, one version higher and without a clock turn.
    OfferAnswerProbe::tick(*c.s);
    EXPECT_EQ(c.s->state(), State::OurOfferChanged);
    EXPECT_FALSE(OfferAnswerProbe::offerAsked(*c.s));
    EXPECT_EQ(sessionVersion(*c.s->ourOffer()), version + 1);
}

TEST(RtpOfferAnswer, TheTickRunsEvery200Milliseconds)
{
    Call c;
    c.offer();
    c.answered();
    // The pending request makes the tick visible as a state change. Time has stood still since the
    // first offer started the timer, so 199 ms is just short of the first tick and one more
    // millisecond reaches it.
    OfferAnswerProbe::askForOffer(*c.s);
    c.f.clock.advance(std::chrono::milliseconds(199));
    EXPECT_EQ(c.s->state(), State::NotInTransaction);
    c.f.clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(c.s->state(), State::OurOfferChanged);
}

// The offer waits for the text-message transport as for a network; a failed one is left out.
TEST(RtpOfferAnswer, ReadinessWaitsForTheMsrpSession)
{
    using MsrpState = Msrp::Core::PrivateSession::State;
    const struct
    {
        MsrpState msrp;
        State after;
    } rows[] = {
        {MsrpState::Initializing, State::PreparingOurOffer},
        {MsrpState::Ready, State::OurOfferChanged},
        {MsrpState::Error, State::OurOfferChanged},
    };
    for (const auto& row : rows) {
        Fixture f;
        qor::auto_ptr<Session> s = f.make();
        // The session takes ownership of the fake transport, whose state is fixed at construction.
        NegotiationProbe::setMsrpSession(*s, qor::auto_ptr<Msrp::Core::Session>(new rtp_test::FakeMsrpSession(
                                                 "msrp://192.0.2.10:2855/abc;tcp", row.msrp)));
        OfferAnswerProbe::setState(*s, State::PreparingOurOffer);
        // Repeats the readiness check that follows a network change. It acts at once, so the
        // resulting state can be read without running the clock.
        OfferAnswerProbe::networksChecked(*s);
        EXPECT_EQ(s->state(), row.after) << int(row.msrp);
    }
}
} // namespace
