/*
 * Builds sessions on a manual clock with fake networks, audio I/O and tones, then checks what a
 * session keeps, reports, logs and cancels. A probe with access to private members lets a test
 * play the part of the offer/answer code, the networks and the media streams. Posted work waits
 * until the fixture's clock is run or advanced, so a test changes state first, runs the clock next
 * and compares counters last. Notifications are one-shot messages that add to a counter; a test
 * sets a new one for each run it expects. Status types, codec lists and the loss window are
 * checked as plain values, without a session.
 */
#include "rtp/Rtp_Session.h"

#include "Rtp_TestSession.h"
#include "qor_test_dispatcher.h"
#include "qor_test_incidents.h"
#include "rtp/Rtp_Dtls.h"
#include "text/qor_xml_tree.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace Rtp
{
// Drives what the offer/answer code will drive: state changes, failures, the tick and the posted work.
struct SessionProbe
{
    // Goes straight to the private transition. The tests want its side effects as much as the new
    // state: it posts the state notification, collects the status, fills the origin address and
    // ends pending name lookups.
    static void setState(Session& s, Session::State state) { s.setState(state); }
    // The bare number becomes an error code of the session's own category here, which is why
    // callers can pass the enumerators of Session::Error directly.
    static void fail(Session& s, int32_t code, const char* note) { s.fail(Session::Error::make(code), note); }
    static void startTicker(Session& s) { s.startTicker(); }
    static bool ticking(const Session& s) { return bool(s.mTick); }
    // The sender is handed out by reference so that a test posts through the session's own one.
    // That ties the posted work to the life of the session.
    static qor::message::sender& streamUpdates(Session& s) { return s.mStreamUpdateSender; }
    static qor::message::sender& noNetwork(Session& s) { return s.mNoNetworkSender; }
    static qor::sdp::session_description& description(Session& s) { return s.mOurDescription; }
    // The result is a view into the session's own array, so it may be read only while the session
    // exists.
    static qor::array_const_ref<Session::SdesCrypto> sdes(const Session& s, bool video)
    {
        return video ? s.mVideoStream.sdes : s.mAudioStream.sdes;
    }
    static const qor::network::ice::local_info& ice(const Session& s, bool video)
    {
        return video ? s.mVideoStream.ice : s.mAudioStream.ice;
    }
    static uint64_t tieBreaker(const Session& s) { return s.mIce->tieBreaker(); }
    static uint32_t ssrc(Session& s, bool video)
    {
        Private::StreamState& state = video ? s.mVideoStream.streamState : s.mAudioStream.streamState;
        // The stream state is shared with the stream's own work, so it is read under its lock; the
        // number is copied out before the lock is given up on return.
        const qor::thread::mutex::lock hold(state.lock);
        return state.ssrc;
    }
    static void noNetworkTimeout(Session& s) { s.noNetworkTimeout(); }
    static void setNetwork(Session& s, bool video, qor::auto_ptr<Private::Network> network)
    {
        // The audio and video streams are of different types, and the conditional operator needs
        // one common type, hence the casts to the shared base. The result is a reference, so the
        // assignment below reaches the session's own stream.
        Session::MediaStream& stream = video ? static_cast<Session::MediaStream&>(s.mVideoStream)
                                             : static_cast<Session::MediaStream&>(s.mAudioStream);
        const qor::thread::mutex::lock hold(stream.networkLock);
        stream.network = std::move(network);
    }
    // What the stream's key exchange writes into the state it shares with the session.
    static void secure(Session& s, bool video, Rtp::KeyExchange exchange)
    {
        Private::StreamState& record = video ? s.mVideoStream.streamState : s.mAudioStream.streamState;
        const qor::thread::mutex::lock hold(record.lock);
        // Status and kind are written under one lock. A reader that takes the same lock cannot see
        // a completed exchange paired with the kind of an earlier one.
        record.keyExchange.status = Private::KeyExchangeRecord::Status::Completed;
        record.keyExchange.kind = exchange;
    }
    // What the text-message stream delivers.
    static void received(Session& s, const char* id)
    {
        // Only the identifier is filled in, since the tests use it to tell the messages and their
        // order apart.
        qor::auto_ptr<Session::TextMessage> message(new Session::TextMessage);
        message->messageId = id;
        s.mIncomingTextMessages.push(std::move(message));
    }
    static void finished(Session& s, const char* id, int32_t status)
    {
        // Success is derived from the status: 0 counts as success and any other number as failure,
        // so status 4 gives a result with success false and status 4.
        s.mTextMessageResults.push(
            qor::auto_ptr<Session::TextMessageResult>(new Session::TextMessageResult{id, status == 0, status}));
    }
    static void setDnsRequests(Session& s, qor::auto_ptr<qor::handle> a, qor::auto_ptr<qor::handle> aaaa)
    {
        // The session takes over both handles. Destroying a handle is what ends its lookup, so
        // ownership decides how long the lookup lives.
        s.mDnsRequestA = std::move(a);
        s.mDnsRequestAaaa = std::move(aaaa);
    }
    static bool pictureFastUpdate(Session& s)
    {
        // Taken because the flag belongs to video state that is guarded by its own lock, separate
        // from the stream state's lock used above.
        const qor::thread::mutex::lock hold(s.mVideo.lock);
        return s.mVideo.pictureFastUpdate;
    }
    // What the tick does when the video decoder needs a full picture.
    static void decoderNeedsPicture(Session& s) { s.mVideoStream.fastUpdateNotifier.notify(); }
    static void setAudioIo(Session& s, qor::auto_ptr<Private::AudioIo::Session> io)
    {
        // Puts the I/O session in place and does nothing else: no kept tone source, energy period
        // or group is passed on to it. Use audioIoMade() when a test needs that hand-over.
        s.mAudioStream.io = std::move(io);
    }
    // What the audio stream's start does once the audio I/O made its session.
    static void audioIoMade(Session& s, qor::auto_ptr<Private::AudioIo::Session> io) { s.audioIoMade(std::move(io)); }
    // A network's state change posts this; the constructor armed it.
    static void networkChanged(Session& s) { s.mNetworkChangedNotifier.notify(); }
    static void setNetworkCheck(Session& s, qor::auto_ptr<qor::message> message)
    {
        // Whatever is set here is posted when a network check is due. The tests put a counter in
        // this place, so a check is counted and no network is rebuilt; it has to be set again for
        // each further check.
        s.mNetworkCheckNotifier.set(std::move(message));
    }
    static void networkFailed(Session& s, qor::array<Session::ErrorEntry> errors)
    {
        // The whole list goes in at once because the session judges the errors of one failure
        // together, not one by one.
        s.networkFailed(std::move(errors));
    }
    static bool hasNetwork(Session& s, bool video)
    {
        Session::MediaStream& stream = video ? static_cast<Session::MediaStream&>(s.mVideoStream)
                                             : static_cast<Session::MediaStream&>(s.mAudioStream);
        const qor::thread::mutex::lock hold(stream.networkLock);
        return bool(stream.network);
    }
    // A reference into the session, valid only as long as the session is.
    static const Private::SessionSharedInfo& zrtp(const Session& s) { return *s.mZrtp; }
};
} // namespace Rtp

namespace
{
using qor::array_const_ref;
using Rtp::Session;
using Rtp::SessionProbe;
using Rtp::Settings;
using State = Session::State;

// Copies a view into a standard string by pointer and length, so the view needs no terminating
// zero and the copy stays valid after the session's text changes. It also gives the test macros
// something they can print.
std::string text(array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

using rtp_test::FakeNetwork;
using rtp_test::FakeNetworks;

qor::auto_ptr<Rtp::Private::Network> networkIn(Rtp::Private::Network::State state)
{
    FakeNetwork* network = new FakeNetwork;
    // The state has to be set before the pointer is given away, because the base type returned
    // below does not let a test reach the field.
    network->current = state;
    return qor::auto_ptr<Rtp::Private::Network>(network);
}

// Makes a fake network that reports the given NAT findings. A null relay means that none is used,
// and the relay address then stays at its default; an empty local string stands for a network that
// exists but has no local address yet.
qor::auto_ptr<Rtp::Private::Network> natNetwork(const char* local, bool nat, bool symmetric, const char* relay)
{
    Rtp::Private::Network::NatTraversalData data;
    data.localInterface.address = qor::network::address::parse(local);
    data.localInterface.name = "eth0";
    data.natDetected = nat;
    data.symmetricNatDetected = symmetric;
    data.usingRelay = relay != nullptr;
    if (relay)
        data.relayAddress = qor::network::address::parse(relay);
    return qor::auto_ptr<Rtp::Private::Network>(new FakeNetwork(data));
}

// An audio I/O session in an audio group that records what it is told.
struct FakeAudioGroup final : Rtp::Private::AudioIo::Session::Group
{
    // The three events are recorded as "remove", "on" and "off" in the order they arrive, so a
    // test can compare the whole history in one go.
    void remove(Rtp::Private::AudioIo::Session&) override { events.push_back("remove"); }
    void activate(bool active) override { events.push_back(active ? "on" : "off"); }
    std::vector<std::string> events;
};

// Links every pair of I/O sessions it is asked for in one group.
struct FakeAudioIo final : Rtp::Private::AudioIo
{
    const Rtp::Codec::List& codecs() const noexcept override { return list; }
    // Inside this class Session means the audio I/O session inherited from the base, not the alias
    // for the RTP session. The order of the pair matters: the newly added session comes first, the
    // member it is linked with second. The same group is returned for whatever pair is asked for,
    // so its events add up over a whole test.
    Session::Group* groupOf(Session& added, Session& member) override
    {
        linked.emplace_back(&added, &member);
        return &group;
    }
    Rtp::Codec::List list;
    FakeAudioGroup group;
    // Plain pointers kept for comparison; they own nothing and are not followed.
    std::vector<std::pair<Session*, Session*>> linked;
};

// Keeps the last value it was told of each kind. A period of 0 or a null source therefore means
// that the session has not passed one on, or has taken the source back.
struct FakeAudioSession final : Rtp::Private::AudioIo::Session
{
    explicit FakeAudioSession(FakeAudioGroup* g) : inGroup(g) {}
    Group* group() const noexcept override { return inGroup; }
    // The incoming and outgoing figures differ so that a mix-up of the two directions would show;
    // the same holds for the two codec names below.
    int32_t incomingEnergy() const noexcept override { return 7; }
    int32_t outgoingEnergy() const noexcept override { return 9; }
    void setIncomingAudioEnergyUpdatePeriod(double seconds) override { incomingPeriod = seconds; }
    void setOutgoingAudioEnergyUpdatePeriod(double seconds) override { outgoingPeriod = seconds; }
    // The pointer is only noted. The tone belongs to the RTP session, and a test compares
    // addresses to see which tone is in use.
    void setMusicOnHoldSource(Rtp::Bridge::IIndependentAudioDataSource* source) override { moh = source; }
    void setRingBackToneSource(Rtp::Bridge::IIndependentAudioDataSource* source) override { rbt = source; }
    // Appends instead of assigning, so the caller gets the bare names only if it passes empty
    // strings.
    void codecNames(qor::string& incoming, qor::string& outgoing) const override
    {
        incoming.append(decoding);
        outgoing.append(encoding);
    }
    // Fixed at construction: linking through groupOf() does not change it. A fake made with a null
    // group reports none even after it was linked.
    FakeAudioGroup* inGroup;
    const char* decoding = "PCMU/8000";
    const char* encoding = "opus/48000/2";
    double incomingPeriod = 0;
    double outgoingPeriod = 0;
    Rtp::Bridge::IIndependentAudioDataSource* moh = nullptr;
    Rtp::Bridge::IIndependentAudioDataSource* rbt = nullptr;
};

// A tone source that counts its destruction.
struct FakeTone final : Rtp::Bridge::IIndependentAudioDataSource
{
    // The destructor writes to the counter, so the counter must still exist when the tone goes.
    // Tests that declare it after the session therefore reset the session by hand.
    explicit FakeTone(int& destroyed) : count(destroyed) {}
    ~FakeTone() override { ++count; }
    int32_t audioDataSourceRead(int32_t, int16_t*, int32_t, int32_t, uint64_t) override { return 0; }
    void audioDataSourceReset() override {}
    void setSampleRate(int32_t) override {}
    int& count;
};

// Everything a session needs around it. A test declares the fixture before its sessions, so at the
// end of the scope the sessions go first and the fixture's reference to the shared object is
// released last. Several sessions can be made from one fixture, which the group tests rely on.
struct Fixture
{
    Fixture()
    {
        // The raw pointer is kept on the side because ownership of the audio I/O moves to the
        // shared object on the next line. It is good for as long as the shared object lives.
        qor::auto_ptr<FakeAudioIo> audio(audioIo = new FakeAudioIo);
        shared = new Rtp::Shared(dispatcher, std::move(audio), {},
                                 qor::auto_ptr<Rtp::Private::NetworkFactory>(new FakeNetworks));
        // The fixture's own reference. With it the count is 1 when no session exists and 2 while
        // one does, and it keeps the shared object alive between the sessions of a test.
        shared->addReference();
    }
    ~Fixture() { shared->release(); }

    // Every session gets number 3, our side on hold, audio and text messages as wanted media, and
    // a name that starts with "Call[1]". Only the settings and the direction vary, and the
    // direction decides whether the incoming or the outgoing SRTP settings apply.
    qor::auto_ptr<Session> make(qor::auto_ptr<Settings> settings = qor::auto_ptr<Settings>(new Settings),
                                Rtp::Direction direction = Rtp::Direction::Outgoing)
    {
        return qor::auto_ptr<Session>(new Session(*shared, 3, std::move(settings), direction, Rtp::HoldState::Held,
                                                  Rtp::MediaKind::Audio | Rtp::MediaKind::TextMessage, nullptr,
                                                  "Call[1]"));
    }

    // Declared first, so it is set up before the dispatcher and is still there when the dispatcher
    // goes.
    qor::test::manual_clock clock;
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    Rtp::Shared* shared = nullptr;
    FakeAudioIo* audioIo = nullptr;
};

// Builds a message that adds one to the counter each time it runs. It holds the counter by
// reference, so the counter has to outlive the message or the session that would post it.
qor::auto_ptr<qor::message> counting(int& runs)
{
    return qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&runs] { ++runs; }));
}

TEST(RtpSession, ANewSession)
{
    // Starts before the session is made, because the entry checked at the end is written by the
    // constructor.
    qor_test::incident_recorder log;
    Fixture f;
    qor::auto_ptr<Settings> settings(new Settings);
    settings->accountId = "alice";
    qor::auto_ptr<Session> s = f.make(std::move(settings), Rtp::Direction::Incoming);
    // One reference from the fixture and one from the session.
    EXPECT_EQ(f.shared->references(), 2);
    EXPECT_EQ(s->state(), State::NotInitialized);
    EXPECT_EQ(s->errors().size(), 0);
    EXPECT_EQ(s->direction(), Rtp::Direction::Incoming);
    EXPECT_EQ(s->number(), 3u);
    // Audio and TextMessage are two separate bits, 1 and 8 between them, so the combined value is
    // 9.
    EXPECT_EQ(s->desiredMedia(), 9u);
    EXPECT_EQ(s->holdState().ours, Rtp::HoldState::Held);
    // Only our half of the hold state comes from the constructor argument; the remote half starts
    // as Active.
    EXPECT_EQ(s->holdState().remote, Rtp::HoldState::Active);
    EXPECT_EQ(text(s->settings().accountId), "alice");
    EXPECT_TRUE(text(s->name()).starts_with("Call[1]RtpSession["));
    EXPECT_EQ(s->incomingAudioEnergy(), 0);

    const qor::auto_ptr<qor::sdp::session_description> offer = s->ourOffer();
    EXPECT_EQ(text(offer->version), "0");
    EXPECT_EQ(text(offer->origin.username), "-");
    // The identifier differs from session to session, so only its form is fixed: ten characters,
    // all of them decimal digits.
    const std::string id = text(offer->origin.session_id);
    ASSERT_EQ(id.size(), 10u);
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos);
    const int version = std::stoi(text(offer->origin.session_version));
    // The range is that of a 16-bit number without zero: 1 and 65535 are both allowed, 0 is not.
    EXPECT_GE(version, 1);
    EXPECT_LE(version, 65535);
    EXPECT_EQ(text(offer->origin.network_type), "IN");
    // The address is still unknown in a new session, so its type and text stay empty. The change
    // to a state with a finished description fills them in.
    EXPECT_EQ(text(offer->origin.address_type), "");
    EXPECT_EQ(text(offer->origin.address), "");
    const std::string name = text(offer->session_name);
    // Again only the form is checked: seven lowercase letters.
    ASSERT_EQ(name.size(), 7u);
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos);
    ASSERT_EQ(offer->timings.size(), 1);
    EXPECT_EQ(text(offer->timings[0]->start_time), "0");

    // Each stream starts its own ICE state: fresh credentials of 6 and 32 hexadecimal digits, nothing else.
    for (bool video : {false, true}) {
        const qor::network::ice::local_info& ice = SessionProbe::ice(*s, video);
        EXPECT_EQ(ice.local_credentials.ufrag.size(), 6);
        EXPECT_EQ(ice.local_credentials.password.size(), 32);
        EXPECT_TRUE(ice.local_credentials.is_conforming());
        EXPECT_EQ(ice.local_candidates.size(), 0);
        EXPECT_EQ(ice.checks.pairs.size(), 0);
        EXPECT_EQ(ice.checks.state, qor::network::ice::check_list_state::running);
        // Sizes cannot be negative, so a sum of 0 proves that both lists are empty.
        EXPECT_EQ(ice.valid_list.size() + ice.triggered_checks.size(), 0);
        EXPECT_FALSE(ice.selected_rtp || ice.selected_rtcp);
    }
    // The two streams must not share credentials. Thirty-two hexadecimal digits hold 128 bits, so
    // two fresh passwords do not come out equal by chance in practice.
    EXPECT_NE(text(SessionProbe::ice(*s, false).local_credentials.password),
              text(SessionProbe::ice(*s, true).local_credentials.password));
    EXPECT_NE(SessionProbe::tieBreaker(*s), 0u);

    // The construction entry carries the settings tree.
    ASSERT_EQ(log.count("Rtp::Session::Session"), 1);
    // Exactly one entry was asserted before this loop, which matters because the checks inside
    // would be skipped without a word if no entry matched.
    for (const qor_test::logged_entry& e : log.entries()) {
        if (e.message != "Rtp::Session::Session")
            continue;
        EXPECT_EQ(e.attribute("State"), "NotInitialized");
        EXPECT_EQ(e.attribute("Direction"), "Incoming");
        // Written as ours first, then remote.
        EXPECT_EQ(e.attribute("Hold State"), "Held / Active");
        EXPECT_EQ(e.attribute("Desired Media"), "Audio,TextMessage");
        qor::xml::tree tree;
        // An assertion and not an expectation, since the name and attribute checks below make
        // sense only for a tree that was parsed.
        ASSERT_TRUE(tree.parse(
            qor::array_const_ref<char>(e.attribute("Settings").data(), int32_t(e.attribute("Settings").size()))));
        EXPECT_EQ(text(tree.name.view()), "RtpSettings");
        EXPECT_EQ(text(tree.attributes.get("AccountId").value.view()), "alice");
    }
}

TEST(RtpSession, SdesCryptosOnePerEnabledSuite)
{
    Fixture f;
    qor::auto_ptr<Settings> settings(new Settings);
    // Without SDES there are no keys to carry.
    EXPECT_TRUE(SessionProbe::sdes(*f.make(qor::auto_ptr<Settings>(new Settings(*settings))), false).empty());
    settings->outgoingSrtp.sdes.mode = Settings::Srtp::Mode::BestEffort;
    Settings::EntryList& suites = settings->outgoingSrtp.sdes.cipherSuites;
    // Switches on one more suite than the defaults do. The index counts before the insertion
    // below, which moves every later entry up by one.
    suites[2].second_flag = 1;
    // A name that no suite has, at the front and switched on. It must be passed over and must not
    // use up a tag, so the first real suite still gets tag 1.
    suites.insert(0, Settings::Entry{qor::string("NOT_A_SUITE"), 1, 1});
    // After the insertion, index 7 is the entry that was at 6.
    suites[7].second_flag = 1;
    const qor::auto_ptr<Session> s = f.make(std::move(settings));
    for (const bool video : {false, true}) {
        const array_const_ref<Session::SdesCrypto> cryptos = SessionProbe::sdes(*s, video);
        // Both streams offer the same four suites in the order of the settings list, with tags
        // counted up from 1 in that order.
        ASSERT_EQ(cryptos.size(), 4);
        const struct
        {
            const char* tag;
            qor::srtp::crypto_suite suite;
        } expected[] = {{"1", qor::srtp::crypto_suite::aes_cm_128_hmac_sha1_80},
                        {"2", qor::srtp::crypto_suite::aes_cm_128_hmac_sha1_32},
                        {"3", qor::srtp::crypto_suite::aes_192_cm_hmac_sha1_80},
                        {"4", qor::srtp::crypto_suite::aead_aes_128_gcm}};
        for (int32_t i = 0; i < 4; ++i) {
            const Session::SdesCrypto& c = cryptos[i];
            EXPECT_EQ(text(c.tag), expected[i].tag);
            EXPECT_EQ(c.keys.suite, expected[i].suite);
            qor::srtp::policy policy{};
            // Key and salt lengths depend on the suite, so the expected sizes come from the SRTP
            // library's policy and not from fixed numbers.
            qor::srtp::make_policy(expected[i].suite, policy);
            EXPECT_EQ(c.keys.masterKey.size(), policy.master_key_length);
            EXPECT_EQ(c.keys.masterSalt.size(), policy.master_salt_length);
            // The top bit of the first byte has to be set in key and salt alike: 0x80 to 0xff
            // pass, 0x7f does not. A key or salt thus never begins with a zero byte.
            EXPECT_NE(c.keys.masterKey.data()[0] & 0x80, 0);
            EXPECT_NE(c.keys.masterSalt.data()[0] & 0x80, 0);
        }
    }
    // The streams share the suites but not the keys.
    EXPECT_FALSE(SessionProbe::sdes(*s, false)[0].keys.masterKey == SessionProbe::sdes(*s, true)[0].keys.masterKey);
}

TEST(RtpSession, TwoChangesInOneTurnPostOneNotificationAndTheFirstErrorWins)
{
    Fixture f;
    qor::auto_ptr<Session> s = f.make();
    int runs = 0;
    s->setStateNotification(counting(runs));
    // Both changes happen before the dispatcher gets a turn. The first one uses up the message, so
    // the second finds nothing to post and the owner is told once; it reads the current state for
    // itself.
    SessionProbe::setState(*s, State::PreparingOurOffer);
    SessionProbe::setState(*s, State::OurOfferChanged);
    f.clock.run_ready();
    EXPECT_EQ(runs, 1);

    s->setStateNotification(counting(runs));
    // The second failure finds the session already in Error and leaves the list alone, so code and
    // note both stay those of the first.
    SessionProbe::fail(*s, Session::Error::NoNetwork, "first");
    SessionProbe::fail(*s, Session::Error::NoAcceptableMediaStream, "second");
    f.clock.run_ready();
    // One run from the first part and one from this failure.
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(s->state(), State::Error);
    ASSERT_EQ(s->errors().size(), 1);
    EXPECT_EQ(s->errors()[0].error, Session::Error::make(Session::Error::NoNetwork));
    EXPECT_EQ(text(s->errors()[0].note), "first");
    qor::string formatted;
    s->errors()[0].error.format(formatted);
    // The format is the category, the number in brackets and the name; NoNetwork is number 1.
    EXPECT_EQ(text(formatted), "RTP(1): NoNetwork");

    // A cancelled notification does not run.
    s->setStateNotification(counting(runs));
    s->cancelStateNotification();
    f.clock.run_ready();
    EXPECT_EQ(runs, 2);

    // The state names are looked up by number. 7 lies past the last state, Error at 6, and shows
    // the text used for numbers without a name.
    const struct
    {
        int32_t state;
        const char* name;
    } names[] = {{0, "NotInitialized"}, {3, "OurOfferChanged"}, {5, "NotInTransaction"}, {6, "Error"}, {7, "!!!"}};
    for (const auto& n : names)
        EXPECT_EQ(text(Session::stateName(State(n.state))), n.name);
    // An error number without a name still shows its number, so it can be found in a log.
    qor::string unknown;
    Session::Error::make(2).format(unknown);
    EXPECT_EQ(text(unknown), "RTP(2): !!!");
}

TEST(RtpSession, OriginAddressFollowsTheConnection)
{
    const struct
    {
        const char* sessionType;
        const char* mediaType;
        const char* type;
        const char* address;
    } cases[] = {
        {"IP6", nullptr, "IP6", "::1"},
        {"IP4", nullptr, "IP4", "172.26.170.170"},
        {nullptr, "IP6", "IP6", "::1"},
        {nullptr, nullptr, "IP4", "172.26.170.170"},
    };
    for (const auto& c : cases) {
        Fixture f;
        qor::auto_ptr<Session> s = f.make();
        qor::sdp::session_description& d = SessionProbe::description(*s);
        if (c.sessionType) {
            d.connection = qor::sdp::value_ptr<qor::sdp::connection>(new qor::sdp::connection);
            d.connection->address_type = c.sessionType;
        }
        qor::sdp::value_ptr<qor::sdp::media_description> media(new qor::sdp::media_description);
        if (c.mediaType) {
            qor::sdp::value_ptr<qor::sdp::connection> connection(new qor::sdp::connection);
            connection->address_type = c.mediaType;
            media->connections.push_back(std::move(connection));
        }
        // An extra section without a connection goes in front, so the third case passes only if
        // the search carries on to the next section.
        d.media.push_back(qor::sdp::value_ptr<qor::sdp::media_description>(new qor::sdp::media_description));
        d.media.push_back(std::move(media));
        // The origin is filled in by this change of state, so the description has to be complete
        // before it.
        SessionProbe::setState(*s, State::OurAnswerReady);
        EXPECT_EQ(text(s->ourOffer()->origin.address_type), c.type);
        EXPECT_EQ(text(s->ourOffer()->origin.address), c.address);
    }
}

// Leaves one piece of work pending of each kind: posted at once, posted with a delay, the tick and
// the state notification. Nothing runs the clock before the session goes, so all of them are still
// waiting at that moment.
TEST(RtpSession, DestroyedWithPostedWorkRunsNoneOfIt)
{
    Fixture f;
    qor::auto_ptr<Session> s = f.make();
    int runs = 0;
    SessionProbe::streamUpdates(*s).post(counting(runs));
    SessionProbe::noNetwork(*s).post_delayed(counting(runs), 60000);
    SessionProbe::startTicker(*s);
    EXPECT_TRUE(SessionProbe::ticking(*s));
    s->setStateNotification(counting(runs));
    SessionProbe::setState(*s, State::PreparingOurOffer);
    s.reset();
    // The session has given back its reference and only the fixture's is left; pending work does
    // not hold one.
    EXPECT_EQ(f.shared->references(), 1);
    // Twice the 60000 ms delay, so the delayed message would have come due long before the end.
    f.clock.advance(std::chrono::milliseconds(120000));
    EXPECT_EQ(runs, 0);
}

// A pending lookup that counts its cancellation.
struct CountedHandle final : qor::handle
{
    // Ending a lookup means destroying its handle, so the destructor is the place to count.
    explicit CountedHandle(int& destroyed) : count(destroyed) {}
    ~CountedHandle() override { ++count; }
    int& count;
};

// Leaving a preparing state ends both lookups, whether it leads to a finished description or to an
// error. Going to the same preparing state again, entering one, or moving between other states
// leaves them running.
TEST(RtpSession, ServerNameLookupsEndWhenThePreparationEnds)
{
    struct Case
    {
        State from;
        State to;
        int cancelled;
    };
    const Case cases[] = {
        {State::PreparingOurOffer, State::OurOfferChanged, 2},
        {State::PreparingOurAnswer, State::OurAnswerReady, 2},
        {State::PreparingOurOffer, State::Error, 2},
        {State::PreparingOurOffer, State::PreparingOurOffer, 0},
        {State::NotInTransaction, State::PreparingOurOffer, 0},
        {State::OurOfferChanged, State::NotInTransaction, 0},
    };
    Fixture f;
    for (const Case& c : cases) {
        qor::auto_ptr<Session> s = f.make();
        // The starting state is reached before the handles are set, so only the change under test
        // can end them.
        SessionProbe::setState(*s, c.from);
        int destroyed = 0;
        SessionProbe::setDnsRequests(*s, qor::auto_ptr<qor::handle>(new CountedHandle(destroyed)),
                                     qor::auto_ptr<qor::handle>(new CountedHandle(destroyed)));
        SessionProbe::setState(*s, c.to);
        EXPECT_EQ(destroyed, c.cancelled)
            << Session::stateName(c.from).data() << " > " << Session::stateName(c.to).data();
        // The session is reset by hand because the counter was declared after it and would
        // otherwise be gone first. Whatever the change did, both handles are destroyed by now and
        // neither is counted twice.
        s.reset();
        EXPECT_EQ(destroyed, 2);
    }
}

TEST(RtpSession, NoNetworkInTimeEndsTheSessionOnce)
{
    qor_test::incident_recorder log;
    Fixture f;
    qor::auto_ptr<Settings> settings(new Settings);
    // Sets the number that appears in the log text below; the time-out is called directly here, so
    // no clock is involved.
    settings->maxTimeToWaitForWorkingNetworkInMilliSeconds = 1500;
    qor::auto_ptr<Session> s = f.make(std::move(settings));
    SessionProbe::setState(*s, State::PreparingOurOffer);
    SessionProbe::noNetworkTimeout(*s);
    EXPECT_EQ(s->state(), State::Error);
    ASSERT_EQ(s->errors().size(), 1);
    EXPECT_EQ(s->errors()[0].error, Session::Error::make(Session::Error::NoNetwork));
    EXPECT_EQ(text(s->errors()[0].note), "");
    // A second time-out in the Error state must not add another error.
    SessionProbe::noNetworkTimeout(*s);
    EXPECT_EQ(s->errors().size(), 1);
    int found = 0;
    // Both calls write their entry although only the first one changes the session, so there are
    // two entries for one error.
    for (const qor_test::logged_entry& entry : log.entries())
        found += entry.message ==
                 "Rtp::Session::noNetworkTimeout\nThe network down condition exceeded the configured amount of time: "
                 "1500 ms.\nReporting error.";
    EXPECT_EQ(found, 2);
}

TEST(RtpSession, TonesAndEnergyPeriodsReachTheAudioSession)
{
    qor_test::incident_recorder log;
    Fixture f;
    qor::auto_ptr<Session> s = f.make();
    int destroyed = 0;
    FakeTone* first = new FakeTone(destroyed);
    // Before the stream has an I/O session the session only keeps them.
    s->setMohSource(qor::auto_ptr<Rtp::Bridge::IIndependentAudioDataSource>(first))
        .setIncomingAudioEnergyUpdatePeriod(0.5);
    // Put in place directly, without the hand-over of audioIoMade(), so it knows neither the first
    // tone nor the 0.5 s period. Only setters called from now on reach it.
    FakeAudioSession* io = new FakeAudioSession(nullptr);
    SessionProbe::setAudioIo(*s, qor::auto_ptr<Rtp::Private::AudioIo::Session>(io));
    EXPECT_EQ(io->moh, nullptr);
    EXPECT_EQ(io->incomingPeriod, 0);

    FakeTone* second = new FakeTone(destroyed);
    FakeTone* ring = new FakeTone(destroyed);
    // Setting a new source destroys the old one: the first tone goes, which makes the count 1,
    // while the second and the ring tone are now owned by the session. Each setter returns the
    // session, so the calls can be chained.
    s->setMohSource(qor::auto_ptr<Rtp::Bridge::IIndependentAudioDataSource>(second))
        .setRbtSource(qor::auto_ptr<Rtp::Bridge::IIndependentAudioDataSource>(ring))
        .setIncomingAudioEnergyUpdatePeriod(0.125)
        .setOutgoingAudioEnergyUpdatePeriod(2);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(io->moh, second);
    EXPECT_EQ(io->rbt, ring);
    EXPECT_EQ(io->incomingPeriod, 0.125);
    EXPECT_EQ(io->outgoingPeriod, 2);

    // An empty pointer removes the source. The I/O session is told null, so it does not keep the
    // address of a tone that is destroyed, and the count goes to 2.
    s->setRbtSource({});
    EXPECT_EQ(io->rbt, nullptr);
    EXPECT_EQ(destroyed, 2);
    // The second tone is still owned by the session and goes with it as the third. The reset comes
    // before the counter leaves its scope.
    s.reset();
    EXPECT_EQ(destroyed, 3);

    std::vector<std::string> periods;
    std::vector<std::string> sources;
    for (const qor_test::logged_entry& entry : log.entries()) {
        if (entry.message == "Rtp::Session::setIncomingAudioEnergyUpdatePeriod" ||
            entry.message == "Rtp::Session::setOutgoingAudioEnergyUpdatePeriod")
            periods.push_back(entry.attribute("Update Period"));
        if (entry.message == "Rtp::Session::setRbtSource")
            sources.push_back(entry.attribute("Rbt Source"));
    }
    // The entries follow the order of the calls, including the one made before there was an I/O
    // session. Whole numbers keep one decimal, so 2 is written as 2.0.
    EXPECT_EQ(periods, (std::vector<std::string>{"0.5 s", "0.125 s", "2.0 s"}));
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_TRUE(sources[0].starts_with("@0x")) << sources[0];
    // Clearing the source is logged too, as a null address of sixteen digits.
    EXPECT_EQ(sources[1], "@0x0000000000000000");
}

TEST(RtpSession, AnEnergyReportComesOnePeriodAfterItIsSet)
{
    using namespace std::chrono_literals;
    Fixture f;
    qor::auto_ptr<Session> s = f.make();
    int incoming = 0;
    int outgoing = 0;
    const auto report = [](int& count) {
        return qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&count] { ++count; }));
    };
    // No incoming period was set, so the default of 0.25 s applies: nothing at 249 ms, the report
    // at 250 ms. The outgoing period is 0.5 s, so that report comes at 500 ms. Both times count
    // from the setting of the message.
    s->setIncomingAudioEnergyNotification(report(incoming));
    s->setOutgoingAudioEnergyUpdatePeriod(0.5).setOutgoingAudioEnergyNotification(report(outgoing));
    f.clock.advance(249ms);
    EXPECT_EQ(incoming, 0);
    f.clock.advance(1ms);
    EXPECT_EQ(incoming, 1);
    f.clock.advance(249ms);
    EXPECT_EQ(outgoing, 0);
    f.clock.advance(1ms);
    EXPECT_EQ(outgoing, 1);
    // Eight incoming and four outgoing periods go by, and nothing more comes: a report is used up
    // by its one run.
    f.clock.advance(2s);
    EXPECT_EQ(incoming + outgoing, 2) << "one report each until set again";

    // Setting a report again replaces the one on its way.
    s->setIncomingAudioEnergyNotification(report(incoming));
    f.clock.advance(200ms);
    // The first report was due 250 ms after it was set. At 400 ms it still has not run because
    // this call replaced it; the new one has waited 200 ms by then and comes after another 50 ms.
    s->setIncomingAudioEnergyNotification(report(incoming));
    f.clock.advance(200ms);
    EXPECT_EQ(incoming, 1);
    f.clock.advance(50ms);
    EXPECT_EQ(incoming, 2);

    // Without a positive period the report waits for one.
    s->setIncomingAudioEnergyUpdatePeriod(0).setIncomingAudioEnergyNotification(report(incoming));
    // Zero and negative periods are treated alike: the message is kept and no timer runs, however
    // long the clock goes on.
    s->setOutgoingAudioEnergyUpdatePeriod(-1).setOutgoingAudioEnergyNotification(report(outgoing));
    f.clock.advance(10s);
    EXPECT_EQ(incoming, 2);
    EXPECT_EQ(outgoing, 1);
    // A positive period starts the timer for the message that was waiting, and it comes 0.1 s from
    // now. The outgoing side still has no usable period, so its count does not move.
    s->setIncomingAudioEnergyUpdatePeriod(0.1);
    f.clock.advance(100ms);
    EXPECT_EQ(incoming, 3);

    // A session that goes takes its reports with it.
    s->setIncomingAudioEnergyNotification(report(incoming));
    s.reset();
    f.clock.advance(10s);
    EXPECT_EQ(incoming, 3);
    EXPECT_EQ(outgoing, 1);
}

TEST(RtpSession, TextMessageQueuesNotifyWhenArmedOverAFullQueue)
{
    Fixture f;
    qor::auto_ptr<Session> s = f.make();
    int incoming = 0;
    int results = 0;
    s->setIncomingTextMessageNotification(counting(incoming));
    s->setTextMessageResultNotification(counting(results));
    // Setting a notification over an empty queue posts nothing, and taking from an empty queue
    // gives a null pointer, not an empty message.
    f.clock.run_ready();
    EXPECT_EQ(incoming + results, 0);
    EXPECT_FALSE(s->takeIncomingTextMessage());
    EXPECT_FALSE(s->takeTextMessageResult());

    // Two messages and one result wait before the notifications are set. Setting one finds a queue
    // that is not empty and posts at once, so an owner that sets it late misses nothing.
    SessionProbe::received(*s, "m1");
    SessionProbe::received(*s, "m2");
    SessionProbe::finished(*s, "o1", 4);
    s->setIncomingTextMessageNotification(counting(incoming));
    s->setTextMessageResultNotification(counting(results));
    f.clock.run_ready();
    // Two waiting messages give one notification. The owner therefore has to take messages until
    // it gets null, or the second would be left in the queue.
    EXPECT_EQ(incoming, 1);
    EXPECT_EQ(results, 1);
    // Messages come out in the order they arrived.
    EXPECT_EQ(text(s->takeIncomingTextMessage()->messageId), "m1");
    EXPECT_EQ(text(s->takeIncomingTextMessage()->messageId), "m2");
    EXPECT_FALSE(s->takeIncomingTextMessage());
    const qor::auto_ptr<Session::TextMessageResult> result = s->takeTextMessageResult();
    ASSERT_TRUE(result);
    EXPECT_EQ(text(result->messageId), "o1");
    EXPECT_FALSE(result->success);
    EXPECT_EQ(result->status, 4);

    // One posted over a queue that still holds a message dies with the session.
    SessionProbe::received(*s, "m3");
    s->setIncomingTextMessageNotification(counting(incoming));
    s.reset();
    f.clock.run_ready();
    // Still the one run from before: the message was posted when it was set, and the session took
    // it along.
    EXPECT_EQ(incoming, 1);
}

TEST(RtpSession, SecurityChangesAreNotifiedOnceUnlessTheOwnerSawThem)
{
    qor_test::incident_recorder log;
    Fixture f;
    qor::auto_ptr<Session> s = f.make();
    int runs = 0;
    s->setStatusNotification(counting(runs));

    // Nothing changed since construction.
    SessionProbe::setState(*s, State::OurOfferChanged);
    f.clock.run_ready();
    EXPECT_EQ(runs, 0);

    // Gives the audio stream a completed exchange and an I/O session, so there is something new to
    // collect. Two changes of state follow, yet the owner hears of it once because the message is
    // used up.
    SessionProbe::secure(*s, false, Rtp::KeyExchange::Sdes);
    SessionProbe::setAudioIo(*s, qor::auto_ptr<Rtp::Private::AudioIo::Session>(new FakeAudioSession(nullptr)));
    SessionProbe::setState(*s, State::NotInTransaction);
    SessionProbe::setState(*s, State::OurAnswerReady);
    f.clock.run_ready();
    EXPECT_EQ(runs, 1);
    Session::SecurityStatus audio;
    Session::SecurityStatus video;
    // Fills both arguments in one call, audio first. The video stream has had no exchange and
    // keeps its initial zeros.
    s->securityStatus(audio, video);
    EXPECT_EQ(audio.active, 1);
    EXPECT_EQ(audio.state, 2);
    EXPECT_EQ(audio.keyExchange, Rtp::KeyExchange::Sdes);
    EXPECT_EQ(video.active, 0);
    EXPECT_EQ(video.state, 0);

    // Unarmed, a change is only collected; read by the owner first, it is not notified afterwards.
    SessionProbe::secure(*s, true, Rtp::KeyExchange::Dtls);
    SessionProbe::setState(*s, State::NotInTransaction);
    SessionProbe::setState(*s, State::OurOfferChanged);
    s->setStatusNotification(counting(runs));
    SessionProbe::secure(*s, true, Rtp::KeyExchange::Zrtp);
    // This read collects the change to Zrtp, which the owner now knows. The changes of state after
    // it find no difference from what was last collected, so the message that was set stays unused
    // and the count remains 1.
    s->securityStatus(audio, video);
    EXPECT_EQ(video.keyExchange, Rtp::KeyExchange::Zrtp);
    SessionProbe::setState(*s, State::NotInTransaction);
    SessionProbe::setState(*s, State::OurAnswerReady);
    f.clock.run_ready();
    EXPECT_EQ(runs, 1);
    // One entry for each collected change: Sdes on audio, Dtls on video while no message was set,
    // and Zrtp on video through the owner's own read.
    EXPECT_EQ(log.count("Rtp::Session::collectSecurityStatus\nSecurity status changed."), 3);
}

TEST(RtpSession, NatTraversalStatusFromBothNetworks)
{
    // The first fields describe the two fake networks, the last four what the session should make
    // of them.
    struct Case
    {
        const char* audioLocal;
        bool audioNat;
        const char* audioRelay;
        const char* videoLocal;
        bool videoSymmetric;
        const char* videoRelay;
        const char* local;
        bool nat;
        bool symmetric;
        const char* relay;
    };
    // Null local address: no network.
    const Case cases[] = {
        {nullptr, false, nullptr, nullptr, false, nullptr, "", false, false, ""},
        {"192.0.2.1:4000", true, nullptr, nullptr, false, nullptr, "192.0.2.1:4000", true, false, ""},
        {"", false, nullptr, "192.0.2.2:4002", true, "198.51.100.9:3478", "192.0.2.2:4002", false, true,
         "198.51.100.9:3478"},
        {"192.0.2.1:4000", false, "198.51.100.1:3478", "192.0.2.2:4002", false, "198.51.100.9:3478", "192.0.2.1:4000",
         false, false, "198.51.100.1:3478"},
    };
    Fixture f;
    for (const Case& c : cases) {
        qor::auto_ptr<Session> s = f.make();
        if (c.audioLocal)
            SessionProbe::setNetwork(*s, false, natNetwork(c.audioLocal, c.audioNat, false, c.audioRelay));
        if (c.videoLocal)
            SessionProbe::setNetwork(*s, true, natNetwork(c.videoLocal, false, c.videoSymmetric, c.videoRelay));
        const Session::NatTraversalStatus nat = s->natTraversalStatus();
        // An unspecified address is compared through unspecified() below, so its text is not
        // looked at here.
        const std::string local = c.local[0] ? text(nat.localInterface.address.text()) : "";
        EXPECT_EQ(local, c.local);
        EXPECT_EQ(nat.localInterface.address.unspecified(), c.local[0] == 0);
        EXPECT_EQ(nat.detectedNat, c.nat);
        EXPECT_EQ(nat.detectedSymmetricNat, c.symmetric);
        EXPECT_EQ(nat.usingRelayServer, c.relay[0] != 0);
        EXPECT_EQ(nat.relayServer.empty() ? "" : text(nat.relayServer.text()), c.relay);
        EXPECT_EQ(nat.iceState, Rtp::CheckListState::Off);
        EXPECT_FALSE(nat.iceFoundSomeValidPair);
    }

    // A change notifies the armed owner once, and the entry names what changed.
    qor_test::incident_recorder log;
    qor::auto_ptr<Session> s = f.make();
    int runs = 0;
    s->setStatusNotification(counting(runs));
    SessionProbe::setNetwork(*s, false, natNetwork("192.0.2.1:4000", true, false, "198.51.100.1:3478"));
    // Three changes of state with the same network in place: the first difference is collected
    // once, which gives one notification and one entry.
    SessionProbe::setState(*s, State::OurOfferChanged);
    SessionProbe::setState(*s, State::NotInTransaction);
    SessionProbe::setState(*s, State::OurAnswerReady);
    f.clock.run_ready();
    EXPECT_EQ(runs, 1);
    int found = 0;
    for (const qor_test::logged_entry& entry : log.entries())
        if (entry.message == "Rtp::Session::collectNatTraversalStatus\nNAT traversal status changed.") {
            ++found;
            // The interface is written as its name, then in brackets the address, an @ and the
            // second text. The fake sets no second text, so nothing follows the @.
            EXPECT_EQ(entry.attribute("Local Address"), "eth0[192.0.2.1:4000@]");
            EXPECT_EQ(entry.attribute("Detected NAT"), "Yes");
            EXPECT_EQ(entry.attribute("Using Relay Server"), "Yes");
            EXPECT_EQ(entry.attribute("Relay Server Address"), "198.51.100.1:3478");
            EXPECT_EQ(entry.attribute("Ice State"), "Off");
            EXPECT_EQ(entry.attribute("Ice Found Some Valid Pair"), "No");
        }
    // Without this count the attribute checks in the loop would pass unnoticed if the entry were
    // missing.
    EXPECT_EQ(found, 1);
}

TEST(RtpSession, VideoFastUpdatesBothWays)
{
    Fixture f;
    qor::auto_ptr<Session> s = f.make();
    EXPECT_FALSE(SessionProbe::pictureFastUpdate(*s));
    // Asks the other side for a full picture: the request is only a flag in the video state here.
    // The notification tested below goes the opposite way, from our decoder to the owner.
    s->requestVideoFastUpdate();
    EXPECT_TRUE(SessionProbe::pictureFastUpdate(*s));

    // Only the last message set is posted, on the session's dispatcher, once.
    int replaced = 0;
    int runs = 0;
    s->setVideoFastUpdateNotification(counting(replaced));
    s->setVideoFastUpdateNotification(counting(runs));
    // The first call uses up the message and the second finds none, so the owner gets one request.
    // The replaced message is dropped and never posted.
    SessionProbe::decoderNeedsPicture(*s);
    SessionProbe::decoderNeedsPicture(*s);
    f.clock.run_ready();
    EXPECT_EQ(replaced, 0);
    EXPECT_EQ(runs, 1);

    // A posted request dies with the session.
    s->setVideoFastUpdateNotification(counting(runs));
    SessionProbe::decoderNeedsPicture(*s);
    // The message has been posted but not run, and the reset takes it back before the dispatcher's
    // turn.
    s.reset();
    f.clock.run_ready();
    EXPECT_EQ(runs, 1);
}

TEST(RtpSession, GroupsDissolveWhenOneSessionIsLeft)
{
    Fixture f;
    qor::auto_ptr<Session> a = f.make();
    qor::auto_ptr<Session> b = f.make();
    qor::auto_ptr<Session> c = f.make();
    FakeAudioGroup audioGroup;
    // Only this session gets an audio I/O session, and that one is in a group of its own. Whatever
    // the RTP group passes down therefore shows up in one list of events.
    SessionProbe::setAudioIo(*b, qor::auto_ptr<Rtp::Private::AudioIo::Session>(new FakeAudioSession(&audioGroup)));
    EXPECT_EQ(b->incomingAudioEnergy(), 7);
    EXPECT_EQ(b->outgoingAudioEnergy(), 9);

    // Neither session is in a group yet, so joining creates one and puts both into it.
    b->joinGroup(*a);
    ASSERT_TRUE(a->group());
    EXPECT_EQ(a->group(), b->group());
    EXPECT_EQ(a->group()->sessions().size(), 2);
    // Switching the RTP group also switches the audio I/O group, reached through the one member
    // that has I/O.
    a->group()->setActive(false);
    EXPECT_FALSE(a->group()->active());
    EXPECT_EQ(audioGroup.events, std::vector<std::string>({"off"}));

    // Any member will do to join its group: the new session is added at the end, at index 2, to
    // the same group the first two share.
    c->joinGroup(*b);
    EXPECT_EQ(a->group()->sessions().size(), 3);
    EXPECT_EQ(a->group()->sessions()[2], c.get());
    c->leaveGroup();
    EXPECT_FALSE(c->group());
    // With two members left the group goes on; only the next departure ends it.
    EXPECT_EQ(a->group()->sessions().size(), 2);

    // The audio I/O session is taken out of its group first-hand, seen as "remove". That leaves
    // one RTP session, and a group of one is given up, so the member that stayed has no group
    // either. A pointer from group() must not be kept across such a call.
    b->leaveGroup();
    EXPECT_EQ(audioGroup.events, std::vector<std::string>({"off", "remove"}));
    EXPECT_FALSE(a->group());
    EXPECT_FALSE(b->group());

    // Destroying a member dissolves the group too.
    b->joinGroup(*a);
    a.reset();
    EXPECT_FALSE(b->group());
}

TEST(RtpSession, RequiredDtlsWithoutACertificateEndsInError)
{
    // The same failure with two settings. BestEffort goes on without DTLS, and the session's own
    // mode becomes Disabled; Required leaves the mode as it is and starts the session in Error.
    const struct
    {
        Settings::Srtp::Mode mode;
        State state;
        Settings::Srtp::Mode effective;
    } cases[] = {
        {Settings::Srtp::Mode::BestEffort, State::NotInitialized, Settings::Srtp::Mode::Disabled},
        {Settings::Srtp::Mode::Required, State::Error, Settings::Srtp::Mode::Required},
    };
    for (const auto& c : cases) {
        Fixture f;
        qor::auto_ptr<Settings> settings(new Settings);
        settings->outgoingSrtp.dtls.mode = c.mode;
        // A modulus of 0 bits cannot give a key, so making the certificate fails in both rows.
        settings->outgoingSrtp.dtls.tlsOptions.min_rsa_modulus_bits = 0;
        const qor::auto_ptr<Session> s = f.make(std::move(settings));
        // Checked straight after construction, as the failure happens in the constructor and no
        // change of state is needed to see it.
        EXPECT_EQ(s->state(), c.state);
        EXPECT_EQ(s->srtp().dtls.mode, c.effective);
        EXPECT_FALSE(s->srtp().dtls.certificate);
        if (c.state == State::Error) {
            ASSERT_EQ(s->errors().size(), 1);
            EXPECT_EQ(s->errors()[0].error, qor::generic_error::make(qor::generic_error::subcomponent_failure));
            EXPECT_EQ(text(s->errors()[0].note), "The DTLS certificate could not be made.");
        }
    }

    // With a certificate made, the session's record carries it and the settings' record does not.
    Fixture f;
    qor::auto_ptr<Settings> settings(new Settings);
    settings->enableWmsSemantic = true;
    // The session below is an incoming one, so the incoming record is the one that counts; the
    // loop above used the outgoing one.
    settings->incomingSrtp.dtls.mode = Settings::Srtp::Mode::Required;
    const qor::auto_ptr<Session> s = f.make(std::move(settings), Rtp::Direction::Incoming);
    EXPECT_EQ(s->state(), State::NotInitialized);
    EXPECT_TRUE(s->srtp().dtls.certificate);
    // The session works on its own copy of the SRTP settings, so what it adds there does not show
    // in the settings it was given.
    EXPECT_FALSE(s->settings().incomingSrtp.dtls.certificate);
}

TEST(RtpSessionStatus, EqualityCopyAndReset)
{
    Session::MediaStatus media;
    Session::MediaStatus otherMedia;
    otherMedia.incomingFormat = "PCMU";
    EXPECT_FALSE(media == otherMedia);
    media.incomingFormat = "PCMU";
    EXPECT_TRUE(media == otherMedia);
    media.outgoingActive = true;
    EXPECT_FALSE(media == otherMedia);

    Session::SecurityStatus security;
    security.active = 1;
    security.state = 2;
    security.keyExchange = Rtp::KeyExchange::Zrtp;
    security.name = "AES_CM_128_HMAC_SHA1_80";
    security.remoteZidLow = 5;
    // Differs from the 2 that a reset leaves in each element, so the last loop can tell whether
    // the array was set back.
    security.secretStates[3] = 0;
    security.mitm = true;
    security.confirmInfoFromMitm.sas = "abcd";
    const Session::SecurityStatus copy = security;
    EXPECT_TRUE(copy == security);
    // Equality has to reach into the nested confirmation record and into each element of the
    // array. A field left out of the comparison would mean changes that are never reported to the
    // owner.
    Session::SecurityStatus changed = security;
    changed.confirmInfoFromMitm.flag = true;
    EXPECT_FALSE(changed == security);
    changed = security;
    changed.secretStates[0] = 1;
    EXPECT_FALSE(changed == security);
    security.reset();
    EXPECT_EQ(security.active, 0);
    EXPECT_EQ(security.keyExchange, Rtp::KeyExchange::None);
    EXPECT_TRUE(security.name.empty());
    EXPECT_TRUE(security.confirmInfoFromMitm.sas.empty());
    EXPECT_FALSE(security.mitm);
    for (int32_t state : security.secretStates)
        EXPECT_EQ(state, 2);

    Session::NatTraversalStatus nat;
    nat.localInterface.address = qor::network::address::parse("192.0.2.7:4000");
    nat.localInterface.secondText = "eth0";
    Session::NatTraversalStatus other = nat;
    // Number and name of the interface do not take part in equality; its address and second text
    // do. Two records that differ only in the first two count as the same, so such a difference is
    // no change of status.
    other.localInterface.number = 4;
    other.localInterface.name = "wlan";
    EXPECT_TRUE(other == nat);
    other.localInterface.secondText = "eth1";
    EXPECT_FALSE(other == nat);
    other = nat;
    other.iceState = Rtp::CheckListState::Completed;
    EXPECT_FALSE(other == nat);
    other = nat;
    // A port alone makes a difference, even with no relay address set.
    other.relayServer.port = 3478;
    EXPECT_FALSE(other == nat);

    // Starts with some text in place to show that appendText() adds to the string and does not
    // replace it.
    qor::string entry("x");
    nat.localInterface.name = "eth0";
    nat.localInterface.appendText(entry);
    qor::string address;
    nat.localInterface.address.append_text(address);
    EXPECT_EQ(text(entry), "xeth0[" + text(address) + "@eth0]");
}

TEST(RtpShared, CodecListsSortedByIdentifierWithoutDuplicates)
{
    // Sets only the identifier and the rate. The media kind is left out on purpose of the
    // comparison at the end, where the builder has to have filled it in.
    const auto codec = [](const char* id, int32_t rate) {
        Rtp::Codec::Description d;
        d.identifier = id;
        d.sampleRateInHertz = rate;
        return d;
    };
    Rtp::Codec::List audio;
    // The identifiers are ordered as text, not as numbers: 0, 10, 101, 8. Of the two entries with
    // identifier 0 the first one, at 8000 Hz, is kept, and the one with rate 2 is dropped.
    for (const auto& d : {codec("8", 8000), codec("0", 8000), codec("101", 8000), codec("10", 1), codec("0", 2)})
        audio.push_back(d);
    Rtp::Codec::List video;
    video.push_back(codec("96", 90000));
    Rtp::Codec::List audioOut;
    Rtp::Codec::List videoOut;
    Rtp::Shared::buildCodecLists(audio, video, audioOut, videoOut);
    std::string ids;
    for (const Rtp::Codec::Description& d : audioOut)
        ids += text(d.identifier) + "/" + std::to_string(d.sampleRateInHertz) + " ";
    EXPECT_EQ(ids, "0/8000 10/1 101/8000 8/8000 ");
    EXPECT_EQ(audioOut[0].media, Rtp::Codec::Media::Audio);
    ASSERT_EQ(videoOut.size(), 1);
    EXPECT_EQ(videoOut[0].media, Rtp::Codec::Media::Video);
    // Video entries lose their sample rate: 90000 goes in and 0 comes out, while audio rates are
    // kept.
    EXPECT_EQ(videoOut[0].sampleRateInHertz, 0);
}
} // namespace

namespace
{
using NetState = Rtp::Private::Network::State;

// The networks a session holds when a state change is posted, and how the wait for a network goes on.
TEST(RtpSession, SomeNetworkChangedSweepsFailedNetworksAndWaitsOnlyWithoutAny)
{
    // A marker for this table alone: no network is put into the stream at all, as opposed to one
    // that has failed.
    const NetState none = NetState(-1);
    const struct
    {
        NetState audio;
        NetState video;
        bool audioKept;
        bool videoKept;
        bool waits;
        // Every network left has gathered: the offer is finished.
        bool finishes;
    } cases[] = {
        {none, none, false, false, true, false},
        {NetState::Failed, none, false, false, true, false},
        {NetState::Failed, NetState::Failed, false, false, true, false},
        {NetState::Gathering, NetState::Ready, true, true, false, false},
        {NetState::Failed, NetState::Gathering, false, true, false, false},
        {NetState::Ready, NetState::Failed, true, false, false, true},
        {none, NetState::Running, false, true, false, true},
    };
    // A failed network is removed and any other is kept. If none is left, the wait begins; if one
    // is left but still gathers, nothing ends yet; if all that are left have gathered, the offer
    // is finished. In the fifth row audio is removed and video still gathers, so the session stays
    // in PreparingOurOffer.
    for (const auto& c : cases) {
        qor_test::incident_recorder log;
        Fixture f;
        qor::auto_ptr<Settings> settings(new Settings);
        settings->maxTimeToWaitForWorkingNetworkInMilliSeconds = 1500;
        qor::auto_ptr<Session> s = f.make(std::move(settings));
        SessionProbe::setState(*s, State::PreparingOurOffer);
        if (c.audio != none)
            SessionProbe::setNetwork(*s, false, networkIn(c.audio));
        if (c.video != none)
            SessionProbe::setNetwork(*s, true, networkIn(c.video));
        int checks = 0;
        // Set before the change is posted, so the check that follows counts here and brings no new
        // network. The wait can then run to its end.
        SessionProbe::setNetworkCheck(*s, counting(checks));
        SessionProbe::networkChanged(*s);
        f.clock.run_ready();
        EXPECT_EQ(log.count("Rtp::Session::someNetworkChanged"), 1);
        EXPECT_EQ(SessionProbe::hasNetwork(*s, false), c.audioKept);
        EXPECT_EQ(SessionProbe::hasNetwork(*s, true), c.videoKept);
        // The rebuild is tried 500 ms later, and the wait ends in NoNetwork.
        f.clock.advance(std::chrono::milliseconds(499));
        EXPECT_EQ(checks, 0);
        // The check is due 500 ms after the change was handled, and only where no network is left.
        f.clock.advance(std::chrono::milliseconds(1));
        EXPECT_EQ(checks, c.waits ? 1 : 0);
        // Brings the total to 499 + 1 + 1000 = 1500 ms, exactly the configured limit, so rows that
        // wait have just ended in Error.
        f.clock.advance(std::chrono::milliseconds(1000));
        EXPECT_EQ(s->state(), c.waits ? State::Error : c.finishes ? State::OurOfferChanged : State::PreparingOurOffer);
    }
}

TEST(RtpSession, TheWaitForANetworkIsArmedOnceAndEndsWithTheFirstReadyNetwork)
{
    for (const bool readyInTime : {false, true}) {
        qor_test::incident_recorder log;
        Fixture f;
        qor::auto_ptr<Settings> settings(new Settings);
        settings->maxTimeToWaitForWorkingNetworkInMilliSeconds = 2000;
        qor::auto_ptr<Session> s = f.make(std::move(settings));
        SessionProbe::setState(*s, State::PreparingOurAnswer);
        int checks = 0;
        // Changes come at 0, 600 and 1200 ms with no network each time. Every round is longer than
        // the 500 ms to its check, so each check has run before the next message is set, which
        // makes three.
        for (int round = 0; round < 3; ++round) {
            SessionProbe::setNetworkCheck(*s, counting(checks));
            SessionProbe::networkChanged(*s);
            f.clock.advance(std::chrono::milliseconds(600));
        }
        EXPECT_EQ(checks, 3);
        // 1800 ms after the first check, which alone armed the time-out.
        if (readyInTime)
            SessionProbe::setNetwork(*s, false, networkIn(NetState::Ready));
        // At 1800 ms. If a change without a network started the wait anew, the time-out would come
        // far later than 2000 ms; the 199 + 1 ms below show that the start at 0 still counts.
        SessionProbe::networkChanged(*s);
        f.clock.advance(std::chrono::milliseconds(199));
        EXPECT_EQ(s->state(), readyInTime ? State::OurAnswerReady : State::PreparingOurAnswer);
        f.clock.advance(std::chrono::milliseconds(1));
        // A ready network finishes the answer.
        EXPECT_EQ(s->state(), readyInTime ? State::OurAnswerReady : State::Error);
        if (!readyInTime) {
            // Five more full waits go by with a single log entry: once it has ended the session,
            // the time-out does not start again.
            f.clock.advance(std::chrono::milliseconds(10000));
            EXPECT_EQ(log.count("Rtp::Session::noNetworkTimeout\nThe network down condition exceeded the configured "
                                "amount of time: 2000 ms.\nReporting error."),
                      1);
            continue;
        }
        // A network that was ready in time has called off the time-out, so nothing happens when
        // its moment passes.
        f.clock.advance(std::chrono::milliseconds(10000));
        EXPECT_EQ(s->errors().size(), 0);

        // A later loss of every network starts a new wait of the full length.
        SessionProbe::setNetwork(*s, false, {});
        // The clock starts from here with the whole 2000 ms; what was used up of the first wait
        // does not count. The time-out ends the session even though its answer was already
        // finished.
        SessionProbe::networkChanged(*s);
        f.clock.advance(std::chrono::milliseconds(1999));
        EXPECT_EQ(s->state(), State::OurAnswerReady);
        f.clock.advance(std::chrono::milliseconds(1));
        EXPECT_EQ(s->state(), State::Error);
    }
}

// The fixed note lets a test see that an entry came through from the network's list and was not
// made by the session itself.
Session::ErrorEntry entryOf(qor::error_code error)
{
    return Session::ErrorEntry{error, qor::string("from the network")};
}

TEST(RtpSession, ANetworkFailureEndsTheCallOnlyForARequiredKeyExchange)
{
    using Mode = Settings::Srtp::Mode;
    const qor::error_code dtls = Rtp::Dtls::Error::make(Rtp::Dtls::Error::CertificateFingerprintMismatch);
    const qor::error_code zrtp = Rtp::Zrtp::Error::make(0x70);
    const qor::error_code socket = qor::generic_error::make(qor::generic_error::subcomponent_failure);
    // A failure ends the call if at least one error in the list belongs to a key exchange that is
    // Required. Its place in the list does not matter: in the first row the DTLS error comes
    // second. An error of the other exchange, or of the socket, does not end it, and neither does
    // a DTLS error under BestEffort.
    const struct
    {
        Mode dtlsMode;
        Mode zrtpMode;
        qor::error_code errors[2];
        bool ends;
    } cases[] = {
        {Mode::Required, Mode::Disabled, {socket, dtls}, true},
        {Mode::BestEffort, Mode::Disabled, {dtls, dtls}, false},
        {Mode::Required, Mode::Required, {socket, socket}, false},
        {Mode::Disabled, Mode::Required, {zrtp, socket}, true},
        {Mode::Disabled, Mode::Required, {dtls, socket}, false},
        {Mode::Required, Mode::BestEffort, {zrtp, zrtp}, false},
    };
    for (const auto& c : cases) {
        Fixture f;
        qor::auto_ptr<Settings> settings(new Settings);
        settings->outgoingSrtp.dtls.mode = c.dtlsMode;
        settings->outgoingSrtp.dtls.certificate =
            Settings::Srtp::Certificate(qor::auto_ptr<qor::public_key_cryptography::pem::binary_data>(
                new qor::public_key_cryptography::pem::binary_data));
        settings->outgoingSrtp.zrtp.mode = c.zrtpMode;
        qor::auto_ptr<Session> s = f.make(std::move(settings));
        SessionProbe::setState(*s, State::NotInTransaction);
        int checks = 0;
        SessionProbe::setNetworkCheck(*s, counting(checks));
        qor::array<Session::ErrorEntry> errors;
        for (const qor::error_code& e : c.errors)
            errors.push_back(entryOf(e));
        SessionProbe::networkFailed(*s, std::move(errors));
        // No time has to pass here: after a failure that does not end the call the network check
        // runs at once, unlike the one that follows a change of network.
        f.clock.run_ready();
        EXPECT_EQ(checks, c.ends ? 0 : 1);
        EXPECT_EQ(s->state(), c.ends ? State::Error : State::NotInTransaction);
        // If the call ends, the whole list is kept, including errors that would not have ended it
        // alone. If it goes on, none of them is recorded.
        ASSERT_EQ(s->errors().size(), c.ends ? 2 : 0);
        if (c.ends) {
            EXPECT_EQ(s->errors()[1].error, c.errors[1]);
            EXPECT_EQ(text(s->errors()[1].note), "from the network");
            // The first error wins: a second failure adds nothing.
            qor::array<Session::ErrorEntry> more;
            more.push_back(entryOf(c.errors[1]));
            SessionProbe::networkFailed(*s, std::move(more));
            EXPECT_EQ(s->errors().size(), 2);
        }
    }
}

// Each session's key agreement context has to work on the same dispatcher as the session, and it
// reports itself as not complete until there has been an exchange.
TEST(RtpSession, TheZrtpContextStartsIncompleteOnTheSessionsDispatcher)
{
    Fixture f;
    const qor::auto_ptr<Session> s = f.make();
    const Rtp::Private::SessionSharedInfo& zrtp = SessionProbe::zrtp(*s);
    EXPECT_EQ(zrtp.dispatcher().get(), f.dispatcher.get());
    EXPECT_FALSE(zrtp.complete());
}

using IoPair = std::pair<Rtp::Private::AudioIo::Session*, Rtp::Private::AudioIo::Session*>;

// A new audio I/O session gets what the session kept and joins the I/O group of the last other member.
TEST(RtpSession, ANewAudioIoSessionGetsThePeriodsTheSourcesAndTheGroup)
{
    Fixture f;
    qor::auto_ptr<Session> a = f.make();
    qor::auto_ptr<Session> b = f.make();
    qor::auto_ptr<Session> c = f.make();
    int destroyed = 0;
    FakeTone* moh = new FakeTone(destroyed);
    // Set while the session has no I/O session, so tone and period are only kept for later. The
    // incoming period is left at its default of 0.25 s.
    b->setMohSource(qor::auto_ptr<Rtp::Bridge::IIndependentAudioDataSource>(moh))
        .setOutgoingAudioEnergyUpdatePeriod(1.5);
    FakeAudioSession* ofA = new FakeAudioSession(nullptr);
    SessionProbe::audioIoMade(*a, qor::auto_ptr<Rtp::Private::AudioIo::Session>(ofA));
    EXPECT_EQ(ofA->incomingPeriod, 0.25);
    EXPECT_EQ(ofA->outgoingPeriod, 0.25);
    // The first session is in no group, so there is nobody to link its I/O session with.
    EXPECT_TRUE(f.audioIo->linked.empty());

    // Joining links nothing as long as the joining session has no I/O session of its own. The
    // linking is made up for when that session is created.
    b->joinGroup(*a);
    c->joinGroup(*a);
    EXPECT_TRUE(f.audioIo->linked.empty());
    a->group()->setActive(false);
    FakeAudioSession* ofB = new FakeAudioSession(nullptr);
    // The group is a, b and c in this order. Going back from the end, c has no I/O session, so b
    // is linked with a. The I/O group then learns that the RTP group was switched off earlier,
    // which gives the one "off".
    SessionProbe::audioIoMade(*b, qor::auto_ptr<Rtp::Private::AudioIo::Session>(ofB));
    EXPECT_EQ(ofB->incomingPeriod, 0.25);
    EXPECT_EQ(ofB->outgoingPeriod, 1.5);
    EXPECT_EQ(ofB->moh, moh);
    EXPECT_EQ(ofB->rbt, nullptr);
    ASSERT_EQ(f.audioIo->linked.size(), 1u);
    EXPECT_EQ(f.audioIo->linked[0], IoPair(ofB, ofA));
    EXPECT_EQ(f.audioIo->group.events, std::vector<std::string>({"off"}));

    // Joining with an I/O session already made links it with the last member that has one.
    qor::auto_ptr<Session> d = f.make();
    FakeAudioSession* ofD = new FakeAudioSession(nullptr);
    SessionProbe::audioIoMade(*d, qor::auto_ptr<Rtp::Private::AudioIo::Session>(ofD));
    // The group is now a, b, c and d. Here too c has no I/O session, so d is linked with b and not
    // with the session it named in the call; the I/O group is told "off" once more.
    d->joinGroup(*c);
    ASSERT_EQ(f.audioIo->linked.size(), 2u);
    EXPECT_EQ(f.audioIo->linked[1], IoPair(ofD, ofB));
    EXPECT_EQ(f.audioIo->group.events, std::vector<std::string>({"off", "off"}));
    // The tone set before the I/O session existed still belongs to the RTP session and goes with
    // it.
    b.reset();
    EXPECT_EQ(destroyed, 1);
}
} // namespace

namespace
{
// Which ways audio flows, by their direction, and what the owner is told of it.
TEST(RtpSession, MediaStatusFollowsTheirDirectionAndKeepsTheLastCodecs)
{
    using Direction = qor::sdp::direction_kind;
    // Their direction is seen from their side: if they only send, audio comes in here and none
    // goes out. Without stream information, as in the first row, nothing flows, but the codec
    // names are still those of the I/O session.
    const struct
    {
        bool info;
        Direction::kind theirs;
        bool incoming;
        bool outgoing;
        const char* logged;
    } cases[] = {
        {false, Direction::none, false, false, "Inactive; PCMU/8000|Inactive; opus/48000/2"},
        {true, Direction::none, false, false, "Inactive; PCMU/8000|Inactive; opus/48000/2"},
        {true, Direction::sendrecv, true, true, "Active; PCMU/8000|Active; opus/48000/2"},
        {true, Direction::sendonly, true, false, "Active; PCMU/8000|Inactive; opus/48000/2"},
        {true, Direction::recvonly, false, true, "Inactive; PCMU/8000|Active; opus/48000/2"},
        {true, Direction::inactive, false, false, "Inactive; PCMU/8000|Inactive; opus/48000/2"},
    };
    for (const auto& c : cases) {
        qor_test::incident_recorder log;
        Fixture f;
        qor::auto_ptr<Session> s = f.make();
        Session::MediaStatus audio;
        Session::MediaStatus video;
        // Reading a new session finds nothing that differs from the initial status, so no entry is
        // written.
        s->mediaStatus(audio, video);
        EXPECT_EQ(log.count("Rtp::Session::collectMediaStatus\nMedia status changed."), 0);

        int posted = 0;
        s->setStatusNotification(counting(posted));
        if (c.info) {
            Rtp::NegotiationProbe::info(*s, false).reset(new Session::StreamInfo);
            Rtp::NegotiationProbe::info(*s, false)->remoteDirection = c.theirs;
        }
        // Brings the two codec names, which are what makes even the inactive rows a change.
        SessionProbe::setAudioIo(*s, qor::auto_ptr<Rtp::Private::AudioIo::Session>(new FakeAudioSession(nullptr)));
        SessionProbe::setState(*s, State::PreparingOurOffer);
        SessionProbe::setState(*s, State::OurOfferChanged);
        f.clock.run_ready();
        // Every row names the codecs, so every row is a change.
        EXPECT_EQ(posted, 1);
        // Adds nothing to the log, since the status was already collected during the change of
        // state.
        s->mediaStatus(audio, video);
        EXPECT_EQ(audio.incomingActive, c.incoming);
        EXPECT_EQ(audio.outgoingActive, c.outgoing);
        EXPECT_EQ(text(audio.incomingFormat), "PCMU/8000");
        EXPECT_EQ(text(audio.outgoingFormat), "opus/48000/2");
        EXPECT_FALSE(video.incomingActive || video.outgoingActive);
        std::vector<std::string> logged;
        for (const qor_test::logged_entry& e : log.entries())
            if (e.message == "Rtp::Session::collectMediaStatus\nMedia status changed.") {
                logged.push_back(e.attribute("Audio Incoming") + "|" + e.attribute("Audio Outgoing"));
                EXPECT_EQ(e.attribute("Video Incoming"), "Inactive; -");
                // The status was collected on reaching the finished offer, not on entering
                // PreparingOurOffer, where nothing was written.
                EXPECT_EQ(e.attribute("State"), "OurOfferChanged");
            }
        EXPECT_EQ(logged, std::vector<std::string>({c.logged}));

        // Their direction alone changing is news to the owner too.
        s->setStatusNotification(counting(posted));
        Rtp::NegotiationProbe::info(*s, false).reset(new Session::StreamInfo);
        // Picks a direction that turns the incoming side around in every row: rows with incoming
        // audio get recvonly, which stops it, and the others get sendonly, which starts it.
        Rtp::NegotiationProbe::info(*s, false)->remoteDirection =
            c.incoming ? Direction::recvonly : Direction::sendonly;
        SessionProbe::setState(*s, State::OurAnswerReady);
        f.clock.run_ready();
        EXPECT_EQ(posted, 2);

        // Without the I/O session nothing flows and the codec names stay; the owner's own reads collect the
        // changes first, so no notification follows them.
        s->setStatusNotification(counting(posted));
        // Takes the I/O session away, so audio is inactive whatever their direction says.
        SessionProbe::setAudioIo(*s, {});
        s->mediaStatus(audio, video);
        Session::SecurityStatus audioSecurity;
        Session::SecurityStatus videoSecurity;
        // The notification covers media, security and NAT status alike, so all three are read
        // here; a change left in one of them would use up the message in the next change of state.
        s->securityStatus(audioSecurity, videoSecurity);
        s->natTraversalStatus();
        EXPECT_FALSE(audio.incomingActive || audio.outgoingActive);
        EXPECT_EQ(text(audio.outgoingFormat), "opus/48000/2");
        SessionProbe::setState(*s, State::OurOfferChanged);
        f.clock.run_ready();
        EXPECT_EQ(posted, 2);
    }
}
} // namespace

namespace
{
TEST(RtpSession, TheirOfferHasAcceptableVideoWhenASectionFromTheLastNegotiates)
{
    // A section counts only if its port is not 0 and one of its codecs is among those of the
    // settings for the given network type. Sections are tried one by one, so in the last row the
    // refused VP8 section leaves the earlier H264 section to decide.
    const struct
    {
        const char* media;
        bool noVideoCodecs;
        bool acceptable;
    } cases[] = {
        {"m=video 6000 RTP/AVP 125\r\na=rtpmap:125 H264/90000\r\n", false, true},
        {"m=video 6000 RTP/AVP 125\r\na=rtpmap:125 H264/90000\r\n", true, false},
        {"m=video 0 RTP/AVP 125\r\na=rtpmap:125 H264/90000\r\n", false, false},
        {"m=video 6000 RTP/AVP 96\r\na=rtpmap:96 VP8/90000\r\n", false, false},
        {"m=audio 6000 RTP/AVP 0\r\n", false, false},
        // A refused section does not hide an earlier one.
        {"m=video 6000 RTP/AVP 125\r\na=rtpmap:125 H264/90000\r\nm=video 6002 RTP/AVP 96\r\na=rtpmap:96 "
         "VP8/90000\r\n",
         false, true},
    };
    for (const auto& c : cases) {
        // The fixture of the shared test support, not the one defined above; the name has to be
        // qualified for that.
        rtp_test::Fixture f;
        // The part of the offer up to the timing line is the same for all rows, and each row adds
        // its media sections to it.
        const qor::sdp::session_description theirs = rtp_test::parsed(
            std::string("v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\n") + c.media);
        qor::auto_ptr<Settings> settings = rtp_test::defaultSettings();
        // Cleared for the same network type that is asked about below, since each type has its own
        // codec list.
        if (c.noVideoCodecs)
            settings->forNetwork(Rtp::NetworkType::ThreeG).videoCodecs.clear();
        // A static function: the offer can be judged from the shared object and the settings
        // before any session exists.
        EXPECT_EQ(Session::theirOfferHasAcceptableVideo(*f.shared, *settings, Rtp::NetworkType::ThreeG, theirs),
                  c.acceptable)
            << c.media;
    }
}
} // namespace

namespace
{
TEST(RtpSessionLossWindow, FullAfterFiveSamplesWithTheMedianOfTheLastFive)
{
    // The median is the third of the five values in order: 20, 0, 5, 60, 7 sorts to 0, 5, 7, 20,
    // 60 and gives 7. After eight samples the window holds three nines and two ones, which gives
    // 9. Negative samples are ordered like any other number.
    const struct
    {
        std::vector<int32_t> samples;
        bool full;
        int32_t median;
    } cases[] = {
        {{}, false, 0},
        {{20, 20, 20, 20}, false, 20},
        {{20, 0, 5, 60, 7}, true, 7},
        {{-5, 3, -1, 2, 9}, true, 2},
        // The sixth sample replaces the first.
        {{100, 1, 2, 3, 4, 0}, true, 2},
        {{1, 1, 1, 1, 1, 9, 9, 9}, true, 9},
    };
    for (const auto& c : cases) {
        Session::LossWindow window;
        for (const int32_t sample : c.samples)
            window.add(sample);
        // Becomes true with the fifth sample and stays so when older ones are overwritten.
        EXPECT_EQ(window.full, c.full) << c.samples.size();
        EXPECT_EQ(window.median(), c.median) << c.samples.size();
        // The place of the next sample goes round in five: 5 samples lead back to 0, 6 to 1 and 8
        // to 3.
        EXPECT_EQ(window.next, int32_t(c.samples.size() % 5));
    }
}
} // namespace
