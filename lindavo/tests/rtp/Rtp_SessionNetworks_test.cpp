/*
 * Drives sessions through offers, answers, network failures and signalling changes, and checks
 * when they make, drop and rebuild their media networks. The tests up to the unbound one use fake
 * networks: prepareOurOffer or an incoming offer makes the session ask for networks, a test then
 * moves a fake to another state, and the manual clock has to run before the follow-up work shows.
 * NetworksProbe reads and sets session members directly, so a test can start from a chosen state.
 * Server names are resolved first through a scripted resolver, then through the DNS client against
 * unbound. The last tests use real loopback sockets, where a message loop has to run instead of
 * the clock.
 */
#include "Rtp_TestLoopback.h"
#include "Rtp_TestSession.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"
#include "qor_test_incidents.h"
#include "qor_test_interfaces.h"
#include "qor_test_name_servers.h"
#include "qor_test_peer.h"
#include "qor_test_resolver.h"
#include "qor_test_sockets.h"

#include "rtp/Rtp_Dtls.h"
#include "rtp/Rtp_Network.h"
#include "rtp/Rtp_NetworkZrtp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Rtp
{
// Goes straight to the session's members, with no checks on the way. Where a video flag is taken,
// it picks the stream; defaultAddress, localCandidates and startOrUpdate work on the audio stream
// only.
struct NetworksProbe
{
    // Assigns the field and nothing else: no networks are made, no timers are started and no offer
    // is built, so the rest of the session stays as the previous steps left it.
    static void setState(Session& s, Session::State state) { s.mState = state; }
    static bool pendingNetworkChange(const Session& s) { return s.mPendingNetworkParametersChanged; }
    // Null means that the stream has no network at the moment. The pointer is borrowed from the
    // stream, so fetch it again after any step that can drop or rebuild the network.
    static Private::Network* network(Session& s, bool video)
    {
        Session::MediaStream& stream = NegotiationProbe::stream(s, video);
        // Covers the read of the pointer only; the lock is released on return.
        const qor::thread::mutex::lock hold(stream.networkLock);
        return stream.network.get();
    }
    // Refers into the session's own record, so a held reference shows later changes and ends with
    // the session.
    static const qor::network::address& defaultAddress(Session& s, bool rtcp)
    {
        const Session::MediaNetwork& record = NegotiationProbe::stream(s, false).networkRecord;
        return rtcp ? record.defaultRtcp : record.defaultRtp;
    }
    static int32_t localCandidates(Session& s)
    {
        return NegotiationProbe::stream(s, false).ice.local_candidates.size();
    }
    static void interfaces(Session& s, qor::network::interface_snapshot& out) { s.selectFeasibleInterfaces(out); }
    // An empty info keeps what the stream already has. Passing {} therefore repeats the call with
    // unchanged data, which is how the tests show that nothing is sent twice.
    static void startOrUpdate(Session& s, qor::auto_ptr<Session::StreamInfo> info)
    {
        Session::MediaStream& stream = s.mAudioStream;
        if (info)
            stream.info = std::move(info);
        stream.startOrUpdateNetwork(s, stream.network.get());
    }
    // The session's working list, not the one in settings(). Entries leave it when their names do
    // not resolve, so indexes from before the lookups no longer hold afterwards.
    static const qor::array<Settings::NatTraversal::TurnServer>& servers(const Session& s)
    {
        return s.mNatTraversal.servers;
    }
    // Can differ from settings().natTraversal.mode: the working mode becomes Disabled when no
    // server is left, while the settings keep the configured one.
    static Settings::NatTraversal::Mode natMode(const Session& s) { return s.mNatTraversal.mode; }
    static Private::StreamState& streamState(Session& s, bool video)
    {
        return NegotiationProbe::stream(s, video).streamState;
    }
};
} // namespace Rtp

namespace
{
using qor::network::address;
using qor::network::interface_kind;
using Rtp::NetworksProbe;
using Rtp::Session;
using Rtp::Settings;
using rtp_test::FakeNetwork;
using rtp_test::Fixture;
using rtp_test::parsed;
using rtp_test::sdp;
using rtp_test::text;
using State = Session::State;
using NetState = Rtp::Private::Network::State;
using NatMode = Settings::NatTraversal::Mode;

// SDES is turned off for both directions, so the outcome does not hang on SDES keys. A test that
// needs DTLS or ZRTP switches it on in its own copy.
qor::auto_ptr<Settings> plainSettings()
{
    qor::auto_ptr<Settings> s = rtp_test::defaultSettings();
    s->outgoingSrtp.sdes.mode = Settings::Srtp::Mode::Disabled;
    s->incomingSrtp.sdes.mode = Settings::Srtp::Mode::Disabled;
    return s;
}

// One audio line on port 6000 without an RTCP attribute. It serves as the final answer to our
// offer in one test and as an unexpected offer of theirs in another.
const qor::sdp::session_description audioAnswer =
    sdp({"v=0", "o=peer 1 1 IN IP4 198.51.100.1", "s=-", "c=IN IP4 198.51.100.1", "t=0 0", "m=audio 6000 RTP/AVP 0"});

// The session is built on the fixture's shared object, so the fixture is declared first and is
// destroyed last.
struct Call
{
    explicit Call(qor::auto_ptr<Settings> settings = plainSettings(), Rtp::MediaKinds media = Rtp::MediaKind::Audio,
                  NetState initial = NetState::Ready)
    {
        // Both switches are set before the session exists, so they already hold for the first
        // network it asks for. With Ready as the initial state an offer completes without further
        // help; with Gathering the test has to call become itself.
        f.networks->makes = true;
        f.networks->initial = initial;
        s.reset(new Session(*f.shared, 1, std::move(settings), Rtp::Direction::Outgoing, Rtp::HoldState::Active, media,
                            nullptr, "Call[1]"));
    }
    // Indexed in the order of creation, audio before video when both are made. The list counts
    // creations, not networks still in use, so it keeps growing over rebuilds. An index that was
    // not reached yet throws through at().
    FakeNetwork& made(size_t i) { return *f.networks->made.at(i); }

    Fixture f;
    qor::auto_ptr<Session> s;
};

// The audio line is the same in both rounds, so the count depends on the video profile alone:
// RTP/AVP gives two networks, TCP/MSRP leaves just the one for audio.
TEST(RtpNetworks, OnlyIncomingVideoMakesAVideoNetworkForTheirRtpVideo)
{
    for (const char* profile : {"TCP/MSRP", "RTP/AVP"}) {
        Call c(plainSettings(), Rtp::MediaKind::Audio | Rtp::MediaKind::IncomingVideo);
        const std::string video = std::string("m=video 6002 ") + profile + " 125";
        c.s->processTheirOffer(parsed("v=0\r\no=peer 1 1 IN IP4 198.51.100.1\r\ns=-\r\nc=IN IP4 198.51.100.1\r\n"
                                      "t=0 0\r\nm=audio 6000 RTP/AVP 0\r\n" +
                                      video + "\r\n"));
        c.f.clock.run_ready();
        EXPECT_EQ(c.f.networks->made.size(), text(profile) == "RTP/AVP" ? 2u : 1u) << profile;
    }
}

// A network that ends gathering without an RTCP candidate is destroyed; the session rebuilds every 500 ms and
// gives up with NoNetwork after the network wait, not before.
TEST(RtpNetworks, WithoutAnyNetworkARebuildEvery500MillisecondsUntilNoNetwork)
{
    qor_test::incident_recorder log;
    Call c;
    c.f.networks->withRtcp = false;
    c.s->prepareOurOffer();
    // The fake starts out Ready but lacks RTCP, so it is already gone when prepareOurOffer
    // returns. The count of 1 below shows that it had been made.
    EXPECT_EQ(NetworksProbe::network(*c.s, false), nullptr);
    c.f.clock.run_ready();
    ASSERT_EQ(c.f.networks->made.size(), 1u);
    // 499 ms and then 1 ms more pin the interval from both sides: no second network just before
    // 500 ms, and one exactly at it.
    c.f.clock.advance(std::chrono::milliseconds(499));
    EXPECT_EQ(c.f.networks->made.size(), 1u);
    c.f.clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(c.f.networks->made.size(), 2u);
    // Brings the total to 59999 ms. One network was made at 0 and one at each multiple of 500 up
    // to 59500, which is 1 + 119 = 120. The last millisecond reaches 60000, where the wait ends in
    // the error.
    c.f.clock.advance(std::chrono::milliseconds(60000 - 500 - 1));
    EXPECT_EQ(c.s->state(), State::PreparingOurOffer);
    EXPECT_EQ(c.f.networks->made.size(), 120u);
    c.f.clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(c.s->state(), State::Error);
    ASSERT_EQ(c.s->errors().size(), 1);
    EXPECT_EQ(c.s->errors()[0].error, Session::Error::make(Session::Error::NoNetwork));
}

TEST(RtpNetworks, TheDefaultCandidateHasTheTypeOfHighestMerit)
{
    const struct
    {
        int32_t host;
        int32_t reflexive;
        int32_t relayed;
        const char* rtp;
    } rows[] = {
        {0, 1, 2, "203.0.113.9:7000"},
        {2, 1, 0, "192.0.2.10:4000"},
        {0, 2, 1, "198.51.100.7:5000"},
        {1, 1, 1, "192.0.2.10:4000"},
    };
    for (const auto& row : rows) {
        qor::auto_ptr<Settings> settings = plainSettings();
        Rtp::Settings::NatTraversal::Ice& ice = settings->natTraversal.ice;
        ice.meritOfTypeOfDefaultCandidate.host = row.host;
        ice.meritOfTypeOfDefaultCandidate.server_reflexive = row.reflexive;
        ice.meritOfTypeOfDefaultCandidate.relayed = row.relayed;
        // Starts in Gathering, since the candidates have to be added before the network reports
        // Ready.
        Call c(std::move(settings), Rtp::MediaKind::Audio, NetState::Gathering);
        c.s->prepareOurOffer();
        FakeNetwork& n = c.made(0);
        using Type = qor::network::ice::candidate_type;
        // The first argument is the ICE component, 1 for RTP and 2 for RTCP. Each type needs both,
        // or it could not serve as a complete default pair.
        n.gather(1, "198.51.100.7:5000", Type::server_reflexive).gather(1, "203.0.113.9:7000", Type::relayed);
        n.gather(2, "198.51.100.7:5001", Type::server_reflexive).gather(2, "203.0.113.9:7001", Type::relayed);
        n.become(NetState::Ready);
        // Checked before the clock runs: the default address is recorded while the network reports
        // Ready, whereas the session's own change of state comes with the queued work.
        EXPECT_EQ(NetworksProbe::defaultAddress(*c.s, false), address::parse(row.rtp)) << row.rtp;
        // Three types times two components: four candidates gathered above and the two host
        // candidates that the fake brings itself.
        EXPECT_EQ(NetworksProbe::localCandidates(*c.s), 6);
        c.f.clock.run_ready();
        EXPECT_EQ(c.s->state(), State::OurOfferChanged);
    }
}

// One network being ready is not enough, so the session stays in PreparingOurOffer until the
// second has ended either way. A failed video network does not fail the offer; it only costs the
// video line.
TEST(RtpNetworks, ReadinessWaitsForEveryNetworkAndAFailedOneIsLeftOut)
{
    for (const bool videoFails : {false, true}) {
        Call c(plainSettings(), Rtp::MediaKind::Audio | Rtp::MediaKind::OutgoingVideo, NetState::Gathering);
        c.s->prepareOurOffer();
        ASSERT_EQ(c.f.networks->made.size(), 2u);
        c.made(0).become(NetState::Ready);
        c.f.clock.run_ready();
        EXPECT_EQ(c.s->state(), State::PreparingOurOffer);
        c.made(1).become(videoFails ? NetState::Failed : NetState::Ready);
        // A failed network is dropped during the change of state itself, before any queued work
        // has run.
        EXPECT_EQ(NetworksProbe::network(*c.s, true) != nullptr, !videoFails);
        c.f.clock.run_ready();
        ASSERT_EQ(c.s->state(), State::OurOfferChanged);
        const qor::auto_ptr<qor::sdp::session_description> offer = c.s->ourOffer();
        int videoLines = 0;
        // In SDP a port of 0 marks a stream that is not in use, so a video line with that port
        // counts the same as no line at all.
        for (const auto& line : offer->media)
            videoLines += text(line->line.media) == "video" && text(line->line.port) != "0";
        EXPECT_EQ(videoLines, videoFails ? 0 : 1);
    }
}

// During a call a failure ends the session only for an error of a required key exchange; any other is a rebuild
// and a new offer.
TEST(RtpNetworks, AFailureDuringACallEndsItOrRebuildsTheNetworks)
{
    // Three kinds of failure are crossed with the modes. The same DTLS error ends the call when
    // DTLS is Required and leads to a rebuild when it is BestEffort; the socket error leads to a
    // rebuild even though DTLS is Required.
    const qor::error_code dtls = Rtp::Dtls::Error::make(Rtp::Dtls::Error::CertificateFingerprintMismatch);
    const qor::error_code zrtp = Rtp::Zrtp::Error::make(0x70);
    const qor::error_code socket = qor::generic_error::make(qor::generic_error::subcomponent_failure);
    const struct
    {
        Settings::Srtp::Mode dtlsMode;
        Settings::Srtp::Mode zrtpMode;
        qor::error_code error;
        bool ends;
    } rows[] = {
        {Settings::Srtp::Mode::Required, Settings::Srtp::Mode::Disabled, dtls, true},
        {Settings::Srtp::Mode::Disabled, Settings::Srtp::Mode::Required, zrtp, true},
        {Settings::Srtp::Mode::Required, Settings::Srtp::Mode::Disabled, socket, false},
        {Settings::Srtp::Mode::BestEffort, Settings::Srtp::Mode::Disabled, dtls, false},
    };
    for (const auto& row : rows) {
        qor_test::incident_recorder log;
        qor::auto_ptr<Settings> settings = plainSettings();
        settings->outgoingSrtp.dtls.mode = row.dtlsMode;
        settings->outgoingSrtp.dtls.certificate =
            Settings::Srtp::Certificate(qor::auto_ptr<qor::public_key_cryptography::pem::binary_data>(
                new qor::public_key_cryptography::pem::binary_data));
        settings->outgoingSrtp.zrtp.mode = row.zrtpMode;
        Call c(std::move(settings));
        c.s->prepareOurOffer();
        c.f.clock.run_ready();
        ASSERT_EQ(c.s->state(), State::OurOfferChanged);
        // Puts the session in the middle of a call without an answer having been processed. In the
        // state OurOfferChanged the failure would meet a transaction that is still open.
        NetworksProbe::setState(*c.s, State::NotInTransaction);
        FakeNetwork& n = c.made(0);
        // The error goes in before the failure is announced, so it is there whenever the session
        // looks for the cause. The session's error list must later hold this same code.
        n.errors.push_back(Rtp::Private::ErrorEntry{row.error, qor::string("broken")});
        n.become(NetState::Failed);
        EXPECT_EQ(log.count("Rtp::Session::audioNetworkStateChanged"), 1);
        c.f.clock.run_ready();
        if (row.ends) {
            EXPECT_EQ(c.s->state(), State::Error);
            ASSERT_EQ(c.s->errors().size(), 1);
            EXPECT_EQ(c.s->errors()[0].error, row.error);
            continue;
        }
        // Rebuilt, and offered again.
        EXPECT_EQ(c.f.networks->made.size(), 2u);
        EXPECT_EQ(c.s->state(), State::OurOfferChanged);
        EXPECT_TRUE(c.s->errors().empty());
        // Another failure, while the offer waits, is a rebuild too.
        NetworksProbe::setState(*c.s, State::NotInTransaction);
        // The test gives this second network no error entry, and it is replaced all the same: the
        // count goes from 2 to 3.
        c.made(1).become(NetState::Failed);
        c.f.clock.run_ready();
        EXPECT_EQ(c.f.networks->made.size(), 3u);
    }
}

// The state decides among three outcomes. With an offer of ours pending, the change is only
// marked; while preparing, with an answer ready or between transactions, the networks are rebuilt
// at once; before initialization and after an error nothing happens. The call is logged in each
// case.
TEST(RtpNetworks, ASignallingNetworkChangeByState)
{
    const struct
    {
        State from;
        State to;
        bool rebuilt;
        bool marked;
    } rows[] = {
        {State::OurOfferChanged, State::OurOfferChanged, false, true},
        {State::OurAnswerReady, State::PreparingOurAnswer, true, false},
        {State::NotInTransaction, State::PreparingOurOffer, true, false},
        {State::PreparingOurOffer, State::PreparingOurOffer, true, false},
        {State::NotInitialized, State::NotInitialized, false, false},
        {State::Error, State::Error, false, false},
    };
    for (const auto& row : rows) {
        Call c;
        c.s->prepareOurOffer();
        c.f.clock.run_ready();
        // Created after the first offer is done, so the count of 1 below covers the one call under
        // test.
        qor_test::incident_recorder log;
        const size_t before = c.f.networks->made.size();
        // The state is forced after a normal offer has made one network. Each row therefore starts
        // with something to rebuild, including the two rows where nothing may be rebuilt.
        NetworksProbe::setState(*c.s, row.from);
        c.s->networkParametersChanged();
        const std::string where = text(Session::stateName(row.from));
        // No clock step comes between the call and these checks: the new state, the new network
        // and the mark are all in place when networkParametersChanged returns.
        EXPECT_EQ(c.s->state(), row.to) << where;
        EXPECT_EQ(c.f.networks->made.size(), before + (row.rebuilt ? 1 : 0)) << where;
        EXPECT_EQ(NetworksProbe::pendingNetworkChange(*c.s), row.marked) << where;
        EXPECT_EQ(log.count("Rtp::Session::networkParametersChanged"), 1) << where;
        if (!row.marked)
            continue;
        // The marked change runs when the transaction ends, and a new offer follows.
        c.s->processTheirFinalAnswer(*c.s->ourOffer(), audioAnswer);
        // The mark is cleared and the rebuild done within the processing of the answer. Only the
        // new offer waits for the clock, so the count goes from 1 to 2 before run_ready and the
        // state follows after it.
        EXPECT_FALSE(NetworksProbe::pendingNetworkChange(*c.s));
        EXPECT_EQ(c.f.networks->made.size(), before + 1);
        c.f.clock.run_ready();
        EXPECT_EQ(c.s->state(), State::OurOfferChanged);
    }
}

// The first call with addresses starts the network, a later call with changed data updates it, and
// a call that brings nothing new does not reach it.
TEST(RtpNetworks, StartOrUpdateActsOnlyOnAChange)
{
    qor_test::incident_recorder log;
    Call c;
    c.s->prepareOurOffer();
    c.f.clock.run_ready();
    FakeNetwork& n = c.made(0);
    qor::auto_ptr<Session::StreamInfo> info(new Session::StreamInfo);
    // The addresses are set by hand, so the test needs no answer from the other side.
    info->theirRtp = address::parse("198.51.100.1:6000");
    info->theirRtcp = address::parse("198.51.100.1:6001");
    NetworksProbe::startOrUpdate(*c.s, std::move(info));
    ASSERT_EQ(n.calls.size(), 1u);
    EXPECT_FALSE(n.calls[0].update);
    // Index 0 is RTP and index 1 RTCP, so local port 4001 is paired with remote port 6001.
    EXPECT_EQ(n.calls[0].local[1], address::parse("192.0.2.10:4001"));
    EXPECT_EQ(n.calls[0].remote[1], address::parse("198.51.100.1:6001"));
    NetworksProbe::startOrUpdate(*c.s, {});
    EXPECT_EQ(n.calls.size(), 1u);
    EXPECT_EQ(log.count("Rtp::Session::MediaStream::startOrUpdateNetwork"), 4);

    // A new SDES key is handed over once, even at the same addresses.
    Session::StreamInfo& current = *rtp_test::NegotiationProbe::info(*c.s, false);
    // Takes a negotiated SDES entry when there is one and a default one otherwise, because
    // plainSettings turns SDES off.
    current.sdes.reset(new Session::SdesCrypto(rtp_test::NegotiationProbe::sdes(*c.s, false).empty()
                                                   ? Session::SdesCrypto()
                                                   : rtp_test::NegotiationProbe::sdes(*c.s, false)[0]));
    // Makes the key differ from what the network was last given. The addresses are untouched, so
    // the update that follows can come from the key alone, and the repeat after it finds the key
    // already delivered.
    current.sdes->keys.masterKey.resize(16);
    current.sdes->keys.masterKey.data()[0] = 1;
    NetworksProbe::startOrUpdate(*c.s, {});
    ASSERT_EQ(n.calls.size(), 2u);
    EXPECT_TRUE(n.calls[1].update);
    EXPECT_TRUE(n.calls[1].keys);
    NetworksProbe::startOrUpdate(*c.s, {});
    EXPECT_EQ(n.calls.size(), 2u);
}

// A host with five interfaces, of which three are feasible: lo is a loopback interface and down0
// has no flags set, so neither is offered. The three others keep the order in which they were
// added.
struct Interfaces
{
    Interfaces()
    {
        listed->add("eth0", address::parse("192.0.2.1"), interface_kind::cable);
        listed->add("wlan0", address::parse("192.0.2.2"), interface_kind::wifi);
        listed->add("lo", address::parse("127.0.0.1"), interface_kind::loopback,
                    qor::network::interface_flags::up | qor::network::interface_flags::loopback);
        listed->add("eth1", address::parse("192.0.2.3"), interface_kind::cable);
        listed->add("down0", address::parse("192.0.2.4"), interface_kind::cable, 0);
        // Set after the session inside c was built; the session still finds the communicator when
        // it later asks for interfaces.
        c.f.shared->setCommunicator(&comm);
    }
    // The session's lookups end before the communicator.
    ~Interfaces() { c.s.reset(); }
    std::string names(const qor::network::interface_snapshot& list)
    {
        std::string out;
        for (const qor::network::interface_info& e : list)
            out.append(out.empty() ? "" : ",").append(text(e.name));
        return out;
    }

    Call c;
    // Shared with the resolver below, which therefore sees the entries that the constructor adds
    // afterwards. Both stand after c, because the resolver also needs the fixture's dispatcher.
    qor::shared_ptr<qor::test::listed_interfaces> listed = qor::make_shared<qor::test::listed_interfaces>();
    qor::test::scripted_resolver comm{{{}, listed, {}}, c.f.dispatcher};
};

TEST(RtpNetworks, FeasibleInterfacesPutTheSignallingOneFirst)
{
    const struct
    {
        const char* signalling;
        const char* names;
        uint32_t firstFlags;
    } rows[] = {
        {"", "eth0,wlan0,eth1", 1},
        {"192.0.2.3:5060", "eth1,eth0,wlan0", 1},
        {"192.0.2.1:5060", "eth0,wlan0,eth1", 1},
        {"203.0.113.5:5060", "Signaling,eth0,wlan0,eth1", 1},
        {"127.0.0.1:5060", "Signaling,eth0,wlan0,eth1", 3},
        {"127.4.5.6:5060", "Signaling,eth0,wlan0,eth1", 3},
        {"[::1]:5060", "Signaling,eth0,wlan0,eth1", 3},
        {"[2001:db8::5]:5060", "Signaling,eth0,wlan0,eth1", 1},
    };
    for (const auto& row : rows) {
        Interfaces i;
        Rtp::HintAddresses::SignallingChannel channel;
        channel.local = address::parse(row.signalling);
        i.c.s->setSignallingChannel(channel);
        qor::network::interface_snapshot list;
        NetworksProbe::interfaces(*i.c.s, list);
        EXPECT_EQ(i.names(list), row.names) << row.signalling;
        ASSERT_FALSE(list.empty());
        EXPECT_EQ(list[0].flags, row.firstFlags) << row.signalling;
        if (i.names(list).starts_with("Signaling")) {
            EXPECT_TRUE(list[0].address.same_ip(channel.local));
            EXPECT_EQ(list[0].prefix_length, 32);
        }
    }
}

// Audio and video networks are both made, yet the rating runs once and both get its result.
// Erasing the first entry turns eth0,wlan0,eth1 into wlan0,eth1.
TEST(RtpNetworks, TheRatingFunctionsListIsUsedAndLoggedOncePerInitialization)
{
    qor_test::incident_recorder log;
    Interfaces i;
    int rated = 0;
    i.c.f.shared->setInterfaceRating(Rtp::Shared::InterfaceRating(
        [&rated](qor::network::interface_snapshot& list, qor::array_const_ref<char> account,
                 const Rtp::HintAddresses::SignallingChannel&) {
            ++rated;
            EXPECT_EQ(text(account), "account-7");
            list.erase(0);
        }));
    qor::auto_ptr<Settings> settings = plainSettings();
    settings->accountId = "account-7";
    // The account and the media kinds are fixed when a session is built, so the one made by Call
    // is replaced. The interface rating belongs to the shared object and stays in place.
    i.c.s.reset(new Session(*i.c.f.shared, 2, std::move(settings), Rtp::Direction::Outgoing, Rtp::HoldState::Active,
                            Rtp::MediaKind::Audio | Rtp::MediaKind::OutgoingVideo, nullptr, "Call[2]"));
    i.c.s->prepareOurOffer();
    EXPECT_EQ(rated, 1);
    ASSERT_EQ(i.c.f.networks->interfaces.size(), 2u);
    EXPECT_EQ(i.names(i.c.f.networks->interfaces[0]), "wlan0,eth1");
    EXPECT_EQ(i.names(i.c.f.networks->interfaces[1]), "wlan0,eth1");
    int found = 0;
    for (const qor_test::logged_entry& e : log.entries()) {
        // The message has to match in full, including the note about the custom function. The
        // entry shows the list before and after the rating, so eth0 appears in the first attribute
        // and is missing from the second.
        if (e.message != "Selected feasible network interfaces.\nNOTE: Using custom interface rating function.")
            continue;
        ++found;
        EXPECT_NE(e.attribute("Initial Feasible Network Interfaces").find("eth0"), std::string::npos);
        EXPECT_EQ(e.attribute("Final Feasible Network Interfaces").find("eth0"), std::string::npos);
    }
    EXPECT_EQ(found, 1);
}

// Without an IP the entry has only a name and must be looked up. Host and port are set after the
// parse, since the parsed value replaces the whole address.
Settings::NatTraversal::TurnServer server(const char* host, const char* ip = nullptr)
{
    Settings::NatTraversal::TurnServer entry;
    if (ip)
        entry.address = address::parse(ip);
    entry.address.host = host;
    entry.address.port = 3478;
    return entry;
}

// Lookups go one name at a time, stun2 before stun1, with A before AAAA. Names without an address
// leave the list, and the entry that came with an address stays in any case, so the three rows
// keep 2, 3 and 1 servers.
TEST(RtpNetworks, ServerNamesResolveFromTheLastAndUnresolvedOnesAreDropped)
{
    const struct
    {
        bool firstResolves;
        bool secondResolves;
        int32_t kept;
        NatMode mode;
    } rows[] = {
        {false, true, 2, NatMode::IceWithStun},
        {true, true, 3, NatMode::IceWithStun},
        {false, false, 1, NatMode::IceWithStun},
    };
    for (const auto& row : rows) {
        qor_test::incident_recorder log;
        Interfaces i;
        qor::auto_ptr<Settings> settings = plainSettings();
        settings->natTraversal.mode = NatMode::IceWithStun;
        settings->natTraversal.servers.push_back(server("stun1.example"));
        settings->natTraversal.servers.push_back(server("stun2.example"));
        // Already an address: never looked up.
        settings->natTraversal.servers.push_back(server("v6.example", "[2001:db8::9]"));
        i.comm.a["stun1.example"] = row.firstResolves ? std::vector<uint32_t>{0xC0000201} : std::vector<uint32_t>{};
        i.comm.aaaa["stun1.example"] = {};
        i.comm.a["stun2.example"] = row.secondResolves ? std::vector<uint32_t>{0xC0000202} : std::vector<uint32_t>{};
        i.comm.aaaa["stun2.example"] = {};
        i.c.s.reset(new Session(*i.c.f.shared, 2, std::move(settings), Rtp::Direction::Outgoing, Rtp::HoldState::Active,
                                Rtp::MediaKind::Audio, nullptr, "Call[2]"));
        i.c.s->prepareOurOffer();
        // Networks wait for the lookups, because the list of servers is not final before then.
        EXPECT_TRUE(i.c.f.networks->made.empty());
        i.c.f.clock.run_ready();
        EXPECT_EQ(i.comm.asked, (std::vector<std::string>{"A stun2.example", "AAAA stun2.example", "A stun1.example",
                                                          "AAAA stun1.example"}));
        const qor::array<Settings::NatTraversal::TurnServer>& servers = NetworksProbe::servers(*i.c.s);
        ASSERT_EQ(servers.size(), row.kept);
        EXPECT_EQ(text(servers[servers.size() - 1].address.host), "v6.example");
        // The entry for stun2 stands just before v6.example, at index 0 when two servers are kept
        // and at index 1 when three are.
        if (row.secondResolves) {
            EXPECT_EQ(servers[servers.size() - 2].address.ipv4, 0xC0000202u);
        }
        // Even the row where both names fail keeps its mode, because the server given by address
        // is still usable.
        EXPECT_EQ(NetworksProbe::natMode(*i.c.s), row.mode);
        EXPECT_EQ(i.c.f.networks->made.size(), 1u);
        EXPECT_EQ(i.c.s->state(), State::OurOfferChanged);
        EXPECT_EQ(log.count("DNS A record is not available or unusable."),
                  int(!row.firstResolves) + int(!row.secondResolves));
    }
}

// With no server left, the session works on with its own NAT traversal mode set to Disabled and
// still reaches an offer. The configured settings keep Stun, so the change does not reach beyond
// this session.
TEST(RtpNetworks, NoServerResolvingTurnsNatTraversalOffForTheSessionOnly)
{
    Interfaces i;
    qor::auto_ptr<Settings> settings = plainSettings();
    settings->natTraversal.mode = NatMode::Stun;
    settings->natTraversal.servers.push_back(server("stun1.example"));
    settings->natTraversal.servers.push_back(server(""));
    i.comm.a["stun1.example"] = {};
    i.comm.aaaa["stun1.example"] = {};
    i.c.s.reset(new Session(*i.c.f.shared, 2, std::move(settings), Rtp::Direction::Outgoing, Rtp::HoldState::Active,
                            Rtp::MediaKind::Audio, nullptr, "Call[2]"));
    i.c.s->prepareOurOffer();
    i.c.f.clock.run_ready();
    EXPECT_TRUE(NetworksProbe::servers(*i.c.s).empty());
    EXPECT_EQ(NetworksProbe::natMode(*i.c.s), NatMode::Disabled);
    EXPECT_EQ(i.c.s->settings().natTraversal.mode, NatMode::Stun);
    EXPECT_EQ(i.c.s->state(), State::OurOfferChanged);
}

// Only the two questions for stun2 are out when the session ends. The clock then runs 100 seconds:
// no question for stun1 follows, and the scripted answer for stun2 is not written into the list.
TEST(RtpNetworks, LeavingThePreparationCancelsTheLookups)
{
    Interfaces i;
    qor::auto_ptr<Settings> settings = plainSettings();
    settings->natTraversal.mode = NatMode::Stun;
    settings->natTraversal.servers.push_back(server("stun1.example"));
    settings->natTraversal.servers.push_back(server("stun2.example"));
    // Both names have a real A record here, so a late answer would show up as a nonzero address in
    // the check below.
    i.comm.a["stun1.example"] = {0xC0000201};
    i.comm.a["stun2.example"] = {0xC0000202};
    i.c.s.reset(new Session(*i.c.f.shared, 2, std::move(settings), Rtp::Direction::Outgoing, Rtp::HoldState::Active,
                            Rtp::MediaKind::Audio, nullptr, "Call[2]"));
    i.c.s->prepareOurOffer();
    EXPECT_EQ(i.comm.asked.size(), 2u);
    // Their offer while ours is prepared ends the session before the answers come.
    i.c.s->processTheirOffer(audioAnswer);
    EXPECT_EQ(i.c.s->state(), State::Error);
    i.c.f.clock.advance(std::chrono::milliseconds(100000));
    EXPECT_EQ(i.comm.asked.size(), 2u);
    const qor::array<Settings::NatTraversal::TurnServer>& servers = NetworksProbe::servers(*i.c.s);
    ASSERT_EQ(servers.size(), 2);
    EXPECT_EQ(servers[1].address.ipv4, 0u);
    EXPECT_TRUE(i.c.f.networks->made.empty());
}

// STUN server names resolved through the DNS client against unbound on 127.0.0.1.
struct StunNames
{
    // The DNS client is pointed at a free loopback port, and the test starts unbound on that same
    // port. This has to be done before the first lookup.
    StunNames()
    {
        f.networks->makes = true;
        const qor::array<qor::network::address> servers{qor::test::loopback(port)};
        comm.set_dns_servers(servers);
        f.shared->setCommunicator(&comm);
    }
    ~StunNames() { s.reset(); }

    // An offer prepared with one STUN server given by name; true once the networks were made.
    bool prepare(const char* host)
    {
        qor::auto_ptr<Settings> settings = rtp_test::defaultSettings();
        settings->natTraversal.mode = NatMode::Stun;
        Settings::NatTraversal::TurnServer server;
        server.address.host = host;
        server.address.port = 3478;
        settings->natTraversal.servers.push_back(server);
        s.reset(new Session(*f.shared, 1, std::move(settings), Rtp::Direction::Outgoing, Rtp::HoldState::Active,
                            Rtp::MediaKind::Audio, nullptr, "Call[1]"));
        // The fixture outlives the sessions, so networks from an earlier call are still counted.
        // Comparing with the count at the start keeps a second call from succeeding at once.
        const size_t before = f.networks->made.size();
        s->prepareOurOffer();
        // The DNS client's own time-outs run on the manual clock.
        return qor::test::pump_until([this, before] {
            // Each round moves the manual clock 50 ms while the real socket gets time to deliver.
            // A time-out of one second therefore takes 20 rounds, not a second of waiting.
            f.clock.advance(std::chrono::milliseconds(50));
            return f.networks->made.size() > before;
        });
    }

    rtp_test::Fixture f;
    const uint16_t port = qor::test::free_port();
    qor::network::communicator2 comm{{}, f.dispatcher};
    qor::auto_ptr<Session> s;
};

TEST(RtpSessionServersPeer, AStunNameResolvesThroughUnboundOrIsDroppedWithoutIt)
{
    qor::test::temp_folder folder;
    StunNames t;
    // Only names under qor.test are answered from local data and the root zone is refused, so
    // unbound does not pass any question on to outside servers. The single name with data has both
    // an A and an AAAA record.
    qor::test::peer unbound(qor::test::unbound_peer(folder, t.port,
                                                    "  access-control: 127.0.0.0/8 allow\n"
                                                    "  local-zone: \".\" refuse\n"
                                                    "  local-zone: \"qor.test.\" static\n"
                                                    "  local-data: \"stun.qor.test. 60 IN A 192.0.2.77\"\n"
                                                    "  local-data: \"stun.qor.test. 60 IN AAAA 2001:db8::77\"\n"));
    QOR_START_PEER(unbound);
    {
        qor_test::incident_recorder log;
        ASSERT_TRUE(t.prepare("stun.qor.test"));
        const qor::array<Settings::NatTraversal::TurnServer>& servers = NetworksProbe::servers(*t.s);
        ASSERT_EQ(servers.size(), 1);
        EXPECT_EQ(servers[0].address.ipv4, 0xC000024Du);
        qor::network::ipv6_address v6;
        ASSERT_TRUE(qor::network::ipv6_address::parse("2001:db8::77", v6));
        EXPECT_EQ(servers[0].address.ipv6, v6);
        EXPECT_EQ(log.count("DNS A query finished."), 1);
        EXPECT_EQ(log.count("DNS AAAA query finished."), 1);
    }
    unbound.stop();
    {
        // Without the server the client fails, the entry goes and the session goes on without NAT traversal (a
        // name the client has not cached).
        qor_test::incident_recorder log;
        // The communicator and its cache are the ones from the first part. Repeating stun.qor.test
        // could be answered from the cache although unbound has stopped.
        ASSERT_TRUE(t.prepare("turn.qor.test"));
        EXPECT_TRUE(NetworksProbe::servers(*t.s).empty());
        EXPECT_EQ(NetworksProbe::natMode(*t.s), NatMode::Disabled);
        EXPECT_EQ(log.count("DNS A record is not available or unusable."), 1);
    }
}
} // namespace

namespace
{
using Rtp::Test::evenFreePort;
using Rtp::Test::LoopbackSide;
} // namespace

// The session makes network streams from its settings: a stream on the port range, over the stream state it
// shares with the media side, gathering on real media sockets.
TEST(RtpNetworkStreams, TheSessionMakesAStreamOnItsPortRangeOverItsStreamState)
{
    // Exists before the sockets and the session, and does its work only inside run_until. Until
    // that call nothing from the real sockets is handled.
    qor::message_loop loop;
    const qor::shared_ptr<qor::network::low_latency::communicator> sockets =
        qor::network::low_latency::make_platform_communicator();
    const uint16_t port = evenFreePort();
    LoopbackSide caller(sockets, Rtp::Direction::Outgoing, port);
    caller.session->prepareOurOffer();
    // The cast succeeds only for the real stream class, so this also shows that no fake network
    // was used.
    Rtp::Private::NetworkStream* ours =
        dynamic_cast<Rtp::Private::NetworkStream*>(NetworksProbe::network(*caller.session, false));
    ASSERT_NE(ours, nullptr);
    EXPECT_EQ(ours->rtpPort(), port);
    EXPECT_TRUE(qor::message_loop::run_until([&] { return ours->state() == NetState::Ready; }, 5000));
    qor::network::ice::candidate_list gathered;
    ours->appendLocalCandidates(gathered);
    // One host candidate each for RTP and RTCP, with RTCP on the next port up. No server is
    // involved, so no other types are expected.
    ASSERT_EQ(gathered.size(), 2);
    EXPECT_EQ(gathered[0]->address, qor::test::loopback(port));
    EXPECT_EQ(gathered[1]->address, qor::test::loopback(uint16_t(port + 1)));
    Rtp::Private::StreamState& state = NetworksProbe::streamState(*caller.session, false);
    // The state is shared with the media side, so its fields are read under its lock, which is
    // held to the end of the test.
    const qor::thread::mutex::lock hold(state.lock);
    EXPECT_NE(state.ssrc, 0u);
    EXPECT_NE(text(state.tag).find("RtpAudioStream"), std::string::npos) << text(state.tag);
}

// What a stream takes from the session's settings: ports, CNAME, the NAT traversal in use with its first enabled
// server, the SRTP of the call's direction and the RFC 4733 volume within its six bits.
TEST(RtpNetworkStreams, TheConfigurationComesFromTheSessionsSettings)
{
    Rtp::Private::NetworkStreamFactory factory({});
    Settings settings;
    settings.rtpPortRangeStart = 20000;
    settings.rtpPortRangeEnd = 20100;
    settings.cName = "me@example";
    // Above the six-bit maximum of 63 on purpose. The expected result is 63, so the value is
    // limited; cutting it to its low six bits would give 8 instead.
    settings.dtmfRfc2833.volume = 200;
    settings.dtmfRfc2833.enforceDurationIn8kHzTimestampUnits = true;
    // Passed beside the settings, not inside them: the session's working copy decides, and that
    // one can differ from what was configured.
    Settings::NatTraversal nat;
    nat.mode = NatMode::Stun;
    Settings::NatTraversal::TurnServer off;
    off.enabled = false;
    off.address = address::parse("192.0.2.1:3478");
    Settings::NatTraversal::TurnServer on;
    on.address = address::parse("192.0.2.2:3478");
    on.userName = "user";
    nat.servers.push_back(off);
    nat.servers.push_back(on);
    Settings::Srtp srtp;
    srtp.zrtp.mode = Settings::Srtp::Mode::BestEffort;
    Rtp::Private::StreamState state;
    Rtp::Private::NetworkParameters parameters;
    // The parameters hold plain pointers to the locals above, which have to stay alive while
    // configFor reads them.
    parameters.streamState = &state;
    parameters.audio = false;
    parameters.settings = &settings;
    parameters.srtp = &srtp;
    parameters.natTraversal = &nat;
    const Rtp::Private::NetworkStream::Config config = factory.configFor(parameters);
    EXPECT_FALSE(config.audio);
    EXPECT_EQ(config.lowestPort, 20000);
    EXPECT_EQ(config.highestPort, 20100);
    EXPECT_EQ(text(config.cname), "me@example");
    EXPECT_EQ(config.natTraversalMode, Rtp::Private::UdpSocket::NatTraversalMode::Stun);
    EXPECT_TRUE(config.serverSettings.enabled);
    EXPECT_EQ(config.serverSettings.server, on.address);
    EXPECT_EQ(text(config.serverSettings.userName), "user");
    EXPECT_EQ(config.zrtp.mode, Settings::Srtp::Mode::BestEffort);
    EXPECT_EQ(config.telephoneEventVolume, 63);
    EXPECT_TRUE(config.eightKhzEventDurations);
    // Parameters that name no stream state or settings give no network, and the factory returns
    // null instead of a half-configured stream.
    EXPECT_FALSE(factory.create(Rtp::Private::NetworkParameters()));
}

// The session waits for its stream's host candidates and offers them: the port of the stream and RTCP above it.
TEST(RtpNetworkStreams, TheOfferCarriesTheGatheredPorts)
{
    qor::message_loop loop;
    const qor::shared_ptr<qor::network::low_latency::communicator> sockets =
        qor::network::low_latency::make_platform_communicator();
    const uint16_t port = evenFreePort();
    LoopbackSide caller(sockets, Rtp::Direction::Outgoing, port);
    caller.session->prepareOurOffer();
    // The port numbers are known only after real gathering, so the offer is read once the session
    // has reached OurOfferChanged. On a time-out the message names the state it stopped in.
    ASSERT_TRUE(qor::message_loop::run_until([&] { return caller.session->state() == State::OurOfferChanged; }, 5000))
        << Session::stateName(caller.session->state()).data();
    EXPECT_EQ(NetworksProbe::defaultAddress(*caller.session, false), qor::test::loopback(port));
    EXPECT_EQ(NetworksProbe::defaultAddress(*caller.session, true), qor::test::loopback(uint16_t(port + 1)));
    const qor::auto_ptr<qor::sdp::session_description> offer = caller.session->ourOffer();
    ASSERT_TRUE(offer);
    ASSERT_GE(offer->media.size(), 1);
    EXPECT_EQ(text(offer->media[0]->line.media), "audio");
    EXPECT_EQ(text(offer->media[0]->line.port), std::to_string(port));
    // RTCP sits on the RTP port plus one, which is what a receiver assumes by default, so the
    // offer does not need to state it.
    EXPECT_TRUE(offer->media[0]->attributes.rtcp.port.empty());
}
