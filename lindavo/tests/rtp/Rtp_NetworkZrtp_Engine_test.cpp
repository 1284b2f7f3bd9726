/*
 * Runs two ZRTP engines against each other in one process and checks their states, errors, keys,
 * cache entries and sent packets. Time moves by a manual clock, mostly in 50 ms ticks: the clock
 * is advanced, the packets each side has sent are taken out, and they are handed to the other side
 * through a filter that may drop or rewrite them. Some tests run whole exchanges this way, others
 * feed one engine hand-built messages. Settings have to be changed before make(), which builds a
 * fresh engine from them while the side's cache stays; start() follows, and flags in the engine's
 * own Hello are set between the two.
 */
#include "rtp/Rtp_NetworkZrtp.h"

#include "Rtp_TestZrtp.h"
#include "core/qor_hash_crc32c.h"
#include "core/qor_message_loop.h"
#include "qor_test_dispatcher.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Rtp::Test;
using State = Zrtp::State;
using KA = Zrtp::KeyAgreementType;
using MT = Zrtp::MessageType;

using Side = EngineSide;

MT typeOf(const Packet& packet)
{
    // The type block is 8 bytes at offset 16: 12 bytes of packet header, then 4 bytes of preamble
    // and length word. The packet must hold at least 24 bytes, as nothing here checks its size. An
    // unknown type fails the test but does not end it.
    MT type{};
    EXPECT_TRUE(Zrtp::parseMessageType(bytes_view(packet.data() + 16, 8), type));
    return type;
}

std::vector<MT> typesOf(const std::vector<Packet>& packets)
{
    // The sending order is kept, so comparing the result with a list checks the order and the
    // number of packets as well as their types.
    std::vector<MT> out;
    for (const Packet& packet : packets)
        out.push_back(typeOf(packet));
    return out;
}

// A message in a packet, its CRC right.
Packet wrap(const qor::array<unsigned char>& message)
{
    qor::array<unsigned char> bytes;
    // Packets built here all carry the number 7, so a Hello and a HelloACK fed one after the other
    // have equal numbers, and the tests expect the engine to take both.
    Zrtp::wrapMessage(bytes, 7, 0x55667788, message);
    return Packet(bytes.data(), bytes.data() + bytes.size());
}

Packet simple(MT type)
{
    qor::array<unsigned char> message;
    Zrtp::writeSimpleMessage(message, type);
    return wrap(message);
}

Packet errorPacket(uint32_t code, int32_t extraWords = 0)
{
    // A plain Error is 16 bytes, or 4 words; with extraWords 1 it becomes 20 bytes with length 5,
    // a form whose size and length word still agree.
    qor::array<unsigned char> message;
    Zrtp::writeErrorMessage(message, code);
    for (int32_t i = 0; i < extraWords; ++i)
        message.append_uint32_le(0);
    // The length counts 4-byte words and this is its low byte, which is enough below 256 words.
    message[3] = (unsigned char)(message.size() / 4);
    return wrap(message);
}

// The CRC after an edit in transit.
void fixCrc(Packet& packet)
{
    qor::hash::crc32c::computer crc;
    const uint32_t value = crc.update(packet.data(), uint32_t(packet.size() - 4)).finish();
    // The CRC covers everything before the last four bytes and is stored lowest byte first:
    // 0x11223344 goes out as 44 33 22 11.
    for (int i = 0; i < 4; ++i)
        packet[packet.size() - 4 + size_t(i)] = (unsigned char)(value >> (8 * i));
}

class ZrtpEngineTest : public ::testing::Test
{
protected:
    // Gives both sides an engine with their initial settings. A test that edits settings
    // afterwards calls make() again, or the edit would come after the engine was built.
    void SetUp() override
    {
        for (Side* side : {&a, &b})
            side->make();
    }

    // A tick of 50 ms on both sides, and what each sent delivered to the other unless the filter drops it.
    template <typename Filter>
    void tick(Filter filter)
    {
        // The clock goes first, because the engines send from their timers.
        clock.advance(std::chrono::milliseconds(50));
        // Both lists are taken before anything is delivered. A reply caused by this tick's packets
        // therefore travels in a later tick, and messages sent at the same time, such as two
        // Commits, really cross.
        std::vector<Packet> fromA = a.takeSent(), fromB = b.takeSent();
        // The first filter argument is true for packets from a. The packet is passed by reference,
        // so an edit made in the filter is what the other side receives.
        for (Packet& packet : fromA)
            if (filter(true, packet))
                b.zrtp->processIncomingPacket(packet.data(), int32_t(packet.size()));
        for (Packet& packet : fromB)
            if (filter(false, packet))
                a.zrtp->processIncomingPacket(packet.data(), int32_t(packet.size()));
    }
    void tick()
    {
        tick([](bool, Packet&) { return true; });
    }
    template <typename Filter>
    void run(int ticks, Filter filter)
    {
        // Each tick gets its own copy of the filter, so a filter that counts must keep its counter
        // outside and capture it by reference.
        for (int i = 0; i < ticks; ++i)
            tick(filter);
    }
    void run(int ticks)
    {
        run(ticks, [](bool, Packet&) { return true; });
    }
    static bool confirmed(const Side& side)
    {
        // The two end states belong to the two roles: the initiator ends in Confirmed1, the
        // responder in Confirmed2.
        const State state = side.zrtp->state();
        return state == State::Confirmed1 || state == State::Confirmed2;
    }
    void startBoth()
    {
        a.zrtp->start(false);
        b.zrtp->start(false);
    }
    void expectConfirmedAlike()
    {
        // A failed ASSERT leaves this helper but not the calling test, which goes on with its next
        // line.
        ASSERT_TRUE(confirmed(a)) << text(Zrtp::stateName(a.zrtp->state())) << " " << a.lastErrorCode();
        ASSERT_TRUE(confirmed(b)) << text(Zrtp::stateName(b.zrtp->state())) << " " << b.lastErrorCode();
        // Different end states mean one initiator and one responder; equal ones would mean that
        // both sides took the same role.
        EXPECT_NE(a.zrtp->state(), b.zrtp->state());
        EXPECT_EQ(a.stream.succeeded, 1);
        EXPECT_EQ(b.stream.succeeded, 1);
        EXPECT_EQ(a.stream.outcome.sas, b.stream.outcome.sas);
        // What one side sends with, the other must receive with, while the two directions have
        // different keys.
        EXPECT_EQ(a.stream.sendKey, b.stream.receiveKey);
        EXPECT_EQ(b.stream.sendKey, a.stream.receiveKey);
        EXPECT_NE(a.stream.sendKey, a.stream.receiveKey);
        // SRTP media flows both ways on the keys.
        EXPECT_TRUE(srtpCarries(a.stream.keys, b.stream.keys));
        EXPECT_TRUE(srtpCarries(b.stream.keys, a.stream.keys));
    }

    // Members are built in this order and destroyed in reverse, so the clock, the loop and the
    // dispatcher are there before the engines that are given the dispatcher, and outlive them.
    qor::test::manual_clock clock;
    qor::message_loop loop;
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    Side a{0xAA, dispatcher};
    Side b{0xBB, dispatcher};
};

// Every Diffie-Hellman type: one initiator, one responder, equal SAS and mirrored keys, the key exchange
// record and the cache filled, the session's shared info published.
TEST_F(ZrtpEngineTest, DiffieHellmanExchangesConfirmBothSides)
{
    const struct
    {
        const char* agreement;
        const char* shortName;
        // Passed to b's start(), so that the table covers both a peer started like a and a passive
        // one.
        bool passiveB;
    } cases[] = {
        {"DH_P3072", "DH3k", false},  {"DH_P2048", "DH2k", true},  {"ECDH_P256", "EC25", false},
        {"ECDH_P384", "EC38", false}, {"ECDH_P521", "EC52", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.agreement);
        for (Side* side : {&a, &b}) {
            side->settings.keyAgreements = entries({c.agreement});
            side->make();
            // Emptied for each row, so that the single entry expected below comes from this row's
            // exchange.
            side->cache.persisted.clear();
        }
        a.zrtp->start(false);
        b.zrtp->start(c.passiveB);
        run(20);
        expectConfirmedAlike();
        const std::string description = text(a.stream.outcome.description);
        // The text looked for is, for the first row, ", ZRTP DH3k".
        EXPECT_NE(description.find(std::string(", ZRTP ") + c.shortName), std::string::npos) << description;
        EXPECT_FALSE(text(a.stream.outcome.sas).empty());
        EXPECT_EQ(a.cache.persisted.size(), 1u);
        EXPECT_EQ(b.cache.persisted.size(), 1u);
        // The shared info is required one tick after the confirmed state, not together with it.
        run(1);
        EXPECT_TRUE(a.shared.complete());
        EXPECT_EQ(hex(a.shared.zrtpSess.view()), hex(a.zrtp->keys().zrtpSess.view()));
        EXPECT_EQ(a.zrtp->errors().size(), 0);
    }
}

// A second call between the same two matches the retained secret; with the SAS verified on both sides and
// preshared offered, the third goes preshared, in the standard and the Zfone form.
TEST_F(ZrtpEngineTest, RetainedSecretsMatchThenPresharedFollows)
{
    for (const bool zfone : {false, true}) {
        SCOPED_TRACE(zfone);
        for (Side* side : {&a, &b}) {
            side->cache.persisted.clear();
            side->settings.keyAgreements = entries({"ECDH_P256"});
            // The first pass ends with preshared switched on, so it has to be switched off again
            // or the second pass would offer it from its first call.
            side->settings.enablePreShared = false;
            side->settings.zfone092Compatibility = zfone;
            side->make();
        }
        startBoth();
        run(20);
        expectConfirmedAlike();
        // New engines over the same caches: the secret saved by the first call is what the second
        // one finds.
        for (Side* side : {&a, &b})
            side->make();
        startBoth();
        run(20);
        expectConfirmedAlike();
        EXPECT_EQ(a.stream.outcome.secretMatch[0], 0);
        EXPECT_FALSE(a.stream.outcome.cacheMismatch);
        for (Side* side : {&a, &b}) {
            // Sets the flag straight in the stored entries, in place of users comparing the SAS.
            // It is done on both sides and before make(), so that the third call's engines start
            // from verified entries.
            for (auto& [zid, entry] : side->cache.persisted)
                entry.flags |= Zrtp::SasVerified;
            side->settings.enablePreShared = true;
            side->make();
        }
        startBoth();
        run(20);
        expectConfirmedAlike();
        EXPECT_EQ(a.zrtp->keys().keyAgreement, KA::PreShared);
        EXPECT_NE(text(a.stream.outcome.description).find(", ZRTP " + text(Zrtp::keyAgreementShortName(KA::PreShared))),
                  std::string::npos);
        // The peer's M flag makes us the initiator whatever the nonces.
        for (int i = 0; i < 3; ++i) {
            for (Side* side : {&a, &b})
                side->make();
            // Set after make(), which would replace the engine and lose the flag, and before
            // start(), so that b's Hello carries it to a.
            b.zrtp->keys().ownHello.mitm = true;
            startBoth();
            run(20);
            expectConfirmedAlike();
            EXPECT_EQ(a.zrtp->keys().keyAgreement, KA::PreShared);
            EXPECT_EQ(a.zrtp->state(), State::Confirmed1);
        }
    }
}

// A video stream's engine waits for the audio stream's session key and then runs Multistream.
TEST_F(ZrtpEngineTest, MultistreamWaitsForTheSessionKey)
{
    // The audio engines are started but no packet has been exchanged yet, so there is no session
    // key when the video engines start below.
    startBoth();
    Side videoA{0xAA, dispatcher}, videoB{0xBB, dispatcher};
    // The video engines share the audio engines' session.
    Zrtp::Options options;
    // Built by hand and not with make(), because the hashes and the shared session info must point
    // at the audio side of the same party. Those are plain pointers: the audio sides belong to the
    // fixture and outlive these locals.
    for (auto [video, audio] : {std::pair{&videoA, &a}, std::pair{&videoB, &b}}) {
        options.settings = &video->settings;
        options.cache = &video->cache;
        options.totalHashes = &audio->hashes;
        options.sessionShared = &audio->shared;
        options.audioStream = false;
        options.stream = &video->stream;
        options.dispatcher = dispatcher;
        video->zrtp = std::make_unique<Zrtp>(options);
        video->zrtp->start(false);
        EXPECT_EQ(video->zrtp->state(), State::WaitingForSessionSharedInfo);
    }
    // videoB plays the PBX whose relayed SAS is tried at the end. The flag is set before its Hello
    // is written.
    videoB.zrtp->keys().ownHello.mitm = true;
    // While it waits a Hello gets no HelloACK.
    qor::array<unsigned char> hello;
    videoB.zrtp->writeOwnHelloMessage(hello);
    const Packet early = wrap(hello);
    videoA.zrtp->processIncomingPacket(early.data(), int32_t(early.size()));
    // 40 ticks, twice the 20 that a single exchange gets elsewhere, since video can begin only
    // after audio has produced its key.
    for (int i = 0; i < 40; ++i) {
        // This carries packets between the audio engines alone, but its clock step drives the
        // video engines too; their packets are exchanged by hand below.
        tick();
        if (i == 0) {
            // After the first tick videoA has sent nothing at all: no answer to the early Hello
            // and no Hello of its own.
            EXPECT_TRUE(videoA.stream.sent.empty());
        }
        std::vector<Packet> fromA = videoA.takeSent(), fromB = videoB.takeSent();
        for (Packet& packet : fromA)
            videoB.zrtp->processIncomingPacket(packet.data(), int32_t(packet.size()));
        for (Packet& packet : fromB)
            videoA.zrtp->processIncomingPacket(packet.data(), int32_t(packet.size()));
    }
    expectConfirmedAlike();
    for (Side* side : {&videoA, &videoB})
        ASSERT_TRUE(confirmed(*side)) << text(Zrtp::stateName(side->zrtp->state())) << side->lastErrorCode();
    EXPECT_EQ(videoA.zrtp->keys().keyAgreement, KA::MultiStream);
    EXPECT_EQ(videoA.stream.sendKey, videoB.stream.receiveKey);
    EXPECT_TRUE(srtpCarries(videoA.stream.keys, videoB.stream.keys));
    EXPECT_TRUE(srtpCarries(videoB.stream.keys, videoA.stream.keys));
    // Both streams belong to one session, yet each must have its own media keys.
    EXPECT_NE(videoA.stream.sendKey, a.stream.sendKey);
    // The audio exchange has already given the SAS and filled the cache, so Multistream yields
    // neither.
    EXPECT_TRUE(videoA.stream.outcome.sas.empty());
    EXPECT_TRUE(videoA.cache.persisted.empty());

    // A SAS relay on a secondary stream is acknowledged, logged and ignored.
    qor_test::incident_recorder log;
    // Built only now, because the message is made from the keys videoB holds once its exchange is
    // over.
    const Packet relay = wrap([&] {
        qor::array<unsigned char> message;
        message.append(view(sasRelayMessage(videoB.zrtp->keys(), "B32 ", 0xAB)));
        return message;
    }());
    // With both PBX flags set, the same kind of relay is accepted on an audio stream in
    // SasRelayOnlyFromATrustedPbx, so what remains as the reason for ignoring it is the secondary
    // stream.
    videoA.zrtp->keys().cacheEntry.flags |= Zrtp::PbxPresent | Zrtp::PbxTrusted;
    videoA.zrtp->processIncomingPacket(relay.data(), int32_t(relay.size()));
    clock.advance(std::chrono::milliseconds(50));
    EXPECT_EQ(typesOf(videoA.takeSent()), std::vector<MT>{MT::SasRelayAck});
    EXPECT_TRUE(videoA.stream.relayedSas.empty());
    bool logged = false;
    for (const qor_test::logged_entry& entry : log.entries())
        logged |=
            entry.message.find("Ignored SasRelay message received on a secondary media stream.") != std::string::npos;
    EXPECT_TRUE(logged);
}

// The ticks (counted from the first, at 0 ms) at which a lone engine sends its Hello, and those of a Commit
// that nobody answers.
TEST_F(ZrtpEngineTest, RetransmissionSchedules)
{
    // High enough that the retransmission limit does not cut the schedule short.
    a.settings.maxPacketRetransmissionCount = 100;
    a.make();
    a.zrtp->start(false);
    std::vector<int> helloTicks;
    // The 25 ticks cover 0 to 1200 ms. The gaps between Hellos are 100, 150 and then 250 ms, so
    // the next one, at 1250 ms, falls just outside.
    for (int i = 0; i < 25; ++i) {
        clock.advance(std::chrono::milliseconds(50));
        for (const Packet& packet : a.takeSent())
            if (typeOf(packet) == MT::Hello)
                helloTicks.push_back(i * 50);
    }
    EXPECT_EQ(helloTicks, (std::vector<int>{0, 100, 250, 500, 750, 1000}));

    // The peer's Hello and HelloACK, then silence: the Commit's schedule.
    qor::array<unsigned char> hello;
    // b is never started here; its engine only lends a valid Hello.
    b.zrtp->writeOwnHelloMessage(hello);
    const Packet peerHello = wrap(hello), ack = simple(MT::HelloAck);
    a.zrtp->processIncomingPacket(peerHello.data(), int32_t(peerHello.size()));
    a.zrtp->processIncomingPacket(ack.data(), int32_t(ack.size()));
    EXPECT_EQ(a.zrtp->state(), State::WaitingForCommitOrDhPart1);
    std::vector<int> commitTicks;
    // Counted anew from the first tick after the HelloACK. The gaps are 200, 350, 650 and then
    // 1250 ms; the next Commit, at 4950 ms, lies beyond the last tick at 3950 ms.
    for (int i = 0; i < 80; ++i) {
        clock.advance(std::chrono::milliseconds(50));
        for (const Packet& packet : a.takeSent())
            if (typeOf(packet) == MT::Commit)
                commitTicks.push_back(i * 50);
    }
    EXPECT_EQ(commitTicks, (std::vector<int>{0, 200, 550, 1200, 2450, 3700}));
}

// Two ways of giving up on a silent peer, both ending in error 0xB0: running out of
// retransmissions before anything was heard, and the protocol time-out after the peer has answered
// once.
TEST_F(ZrtpEngineTest, TimeOuts)
{
    // No retransmissions: the first tick ends the exchange, and nothing is sent.
    a.settings.maxPacketRetransmissionCount = 0;
    a.make();
    a.zrtp->start(false);
    clock.advance(std::chrono::milliseconds(50));
    EXPECT_EQ(a.zrtp->state(), State::Error);
    ASSERT_EQ(a.zrtp->errors().size(), 1);
    EXPECT_EQ(a.lastErrorCode(), 0xB0u);
    EXPECT_EQ(text(a.zrtp->errors()[0].note), "No response to ZRTP Hello packet.");
    EXPECT_TRUE(a.takeSent().empty());

    // The protocol time-out: 300 ticks without a change once the peer was heard, an Error sent; 0 never.
    for (const int seconds : {15, 0}) {
        SCOPED_TRACE(seconds);
        // Far more than 300 ticks can use up, so that the protocol time-out alone can end the
        // exchange.
        a.settings.maxPacketRetransmissionCount = 10000;
        a.settings.protocolTimeoutInSeconds = seconds;
        a.make();
        a.zrtp->start(false);
        // Drops everything, which keeps b out of it while a sends its first Hellos.
        run(3, [](bool, Packet&) { return false; });
        const Packet ack = simple(MT::HelloAck);
        a.zrtp->processIncomingPacket(ack.data(), int32_t(ack.size()));
        EXPECT_EQ(a.zrtp->state(), State::WaitingForHello);
        a.takeSent();
        // 299 ticks make 14950 ms, one tick short of the 15 s limit; the state must still be
        // unchanged there, and the next tick reaches 15000 ms.
        for (int i = 0; i < 299; ++i)
            clock.advance(std::chrono::milliseconds(50));
        EXPECT_EQ(a.zrtp->state(), State::WaitingForHello);
        clock.advance(std::chrono::milliseconds(50));
        if (seconds == 0) {
            EXPECT_EQ(a.zrtp->state(), State::WaitingForHello);
            continue;
        }
        EXPECT_EQ(a.zrtp->state(), State::Error);
        EXPECT_EQ(a.lastErrorCode(), 0xB0u);
        // One more tick lets the Error packet leave. The list holds everything sent since the last
        // takeSent(), so the Error is searched for and not compared with the whole list.
        clock.advance(std::chrono::milliseconds(50));
        const std::vector<MT> sent = typesOf(a.takeSent());
        EXPECT_NE(std::find(sent.begin(), sent.end(), MT::Error), sent.end());
    }
}

// What a datagram does to an engine waiting for the peer's Hello, by its form.
TEST_F(ZrtpEngineTest, IncomingDatagrams)
{
    qor_test::incident_recorder log;
    a.zrtp->start(false);
    clock.advance(std::chrono::milliseconds(50));
    a.takeSent();
    // The first byte tells the protocols apart: 0x10 opens these ZRTP packets, and 0x80, put in
    // below, makes an otherwise valid HelloACK look like RTP.
    Packet shortOne(15, 0x10), rtp = simple(MT::HelloAck);
    rtp[0] = 0x80;
    // Marked as ZRTP by its first byte and by the magic at offset 4, but with zeros where the CRC
    // of its 12 header bytes belongs.
    Packet badCrc(16, 0);
    badCrc[0] = 0x10;
    badCrc[4] = 'Z', badCrc[5] = 'R', badCrc[6] = 'T', badCrc[7] = 'P';
    Packet badLength = simple(MT::HelloAck);
    // A HelloACK is 3 words long and this claims 4. The CRC is made right again afterwards, so
    // that the length check refuses the packet and not the CRC check.
    badLength[15] = 4;
    fixCrc(badLength);
    Packet badType = simple(MT::HelloAck);
    badType[16] = 'X';
    fixCrc(badType);
    qor::array<unsigned char> ping;
    Zrtp::writeSimpleMessage(ping, MT::Ping);
    ping.append_uint32_le(0x30312E31);
    ping.append_uint32_le(1);
    ping.append_uint32_le(2);
    // 12 bytes of preamble, length and type and three words of 4 bytes give 24 bytes, or 6 words.
    // The 20-byte form below is cut from the same message, so the first has to be wrapped before
    // the resize.
    ping[3] = 6;
    const Packet ping24 = wrap(ping);
    ping.resize(20);
    ping[3] = 5;
    const Packet ping20 = wrap(ping);
    // The rows run in order on one engine: "Error 0x57" puts it into the Error state, and the last
    // row, a Hello arriving in that state, depends on it.
    const struct
    {
        const char* name;
        Packet packet;
        // The expected return value: whether the datagram is ZRTP at all, not whether it was
        // accepted. A packet with a wrong CRC still gives true.
        bool zrtp;
        std::vector<MT> answers;
        State after;
    } cases[] = {
        {"15 bytes", shortOne, false, {}, State::WaitingForHelloOrHelloAck},
        {"RTP", rtp, false, {}, State::WaitingForHelloOrHelloAck},
        {"wrong CRC", badCrc, true, {}, State::WaitingForHelloOrHelloAck},
        {"wrong length word", badLength, true, {}, State::WaitingForHelloOrHelloAck},
        {"unknown type", badType, true, {}, State::WaitingForHelloOrHelloAck},
        {"24-byte Ping", ping24, true, {MT::PingAck}, State::WaitingForHelloOrHelloAck},
        {"20-byte Ping", ping20, true, {}, State::WaitingForHelloOrHelloAck},
        {"20-byte Error", errorPacket(0x10, 1), true, {MT::ErrorAck}, State::WaitingForHelloOrHelloAck},
        {"Error 0x57", errorPacket(0x57), true, {MT::ErrorAck}, State::Error},
        {"Hello in Error",
         wrap([&] {
             qor::array<unsigned char> hello;
             b.zrtp->writeOwnHelloMessage(hello);
             return hello;
         }()),
         true,
         {MT::HelloAck},
         State::Error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        EXPECT_EQ(a.zrtp->processIncomingPacket(c.packet.data(), int32_t(c.packet.size())), c.zrtp);
        // Answers leave on the next tick, not during processIncomingPacket, so what was sent
        // before that tick is thrown away.
        a.stream.sent.clear();
        clock.advance(std::chrono::milliseconds(50));
        std::vector<MT> answers;
        for (const Packet& packet : a.takeSent())
            if (typeOf(packet) != MT::Hello)
                answers.push_back(typeOf(packet));
        EXPECT_EQ(answers, c.answers);
        EXPECT_EQ(a.zrtp->state(), c.after);
        // Malformed packets must be dropped before message handling, so no log entry may name
        // processIncomingMessage.
        if (std::string(c.name).starts_with("wrong") || std::string(c.name) == "unknown type") {
            for (const qor_test::logged_entry& entry : log.entries())
                EXPECT_EQ(entry.message.find("processIncomingMessage"), std::string::npos) << entry.message;
        }
    }
    // One error over all rows: neither the 20-byte Error, which is acknowledged without ending
    // anything, nor the Hello in the last row adds one.
    ASSERT_EQ(a.zrtp->errors().size(), 1);
    // The peer's 0x57 is recorded as 0x20, while the 0x30 sent to the inactive engine below is
    // recorded unchanged.
    EXPECT_EQ(a.lastErrorCode(), 0x20u);
    EXPECT_EQ(text(a.zrtp->errors()[0].note), "Received Error packet from the peer.");

    // Inactive: no answer to anything, and a peer's Error still ends it.
    b.make();
    const Packet hello = wrap([&] {
        qor::array<unsigned char> message;
        a.zrtp->writeOwnHelloMessage(message);
        return message;
    }());
    const Packet error = errorPacket(0x30);
    for (const Packet* packet : {&hello, &error})
        EXPECT_TRUE(b.zrtp->processIncomingPacket(packet->data(), int32_t(packet->size())));
    clock.advance(std::chrono::milliseconds(100));
    EXPECT_TRUE(b.takeSent().empty());
    EXPECT_EQ(b.zrtp->state(), State::Error);
    EXPECT_EQ(b.lastErrorCode(), 0x30u);
}

// An unauthenticated Error does not end a confirmed exchange; it is still acknowledged.
TEST_F(ZrtpEngineTest, ConfirmedIgnoresErrors)
{
    startBoth();
    run(20);
    expectConfirmedAlike();
    const Packet error = errorPacket(0x70);
    // One side is the initiator and the other the responder, so both confirmed states are tried.
    for (Side* side : {&a, &b}) {
        const State before = side->zrtp->state();
        side->zrtp->processIncomingPacket(error.data(), int32_t(error.size()));
        EXPECT_EQ(side->zrtp->state(), before);
        EXPECT_EQ(side->stream.failed, 0);
        clock.advance(std::chrono::milliseconds(50));
        // The exact list also shows that no message of the finished exchange is still being
        // resent.
        EXPECT_EQ(typesOf(side->takeSent()), std::vector<MT>{MT::ErrorAck});
    }
}

// The key agreement or the error of our lists against the peer's Hello.
TEST_F(ZrtpEngineTest, Negotiation)
{
    // Rows two and three have two common types in opposite orders. DH_P2048, first in the peer's
    // list, wins the second; ECDH_P256, first in ours, wins the third, so neither side's order
    // decides alone. No call has filled the caches, so preshared is passed over in the third row,
    // and with nothing else offered the fourth gives 0x53.
    const struct
    {
        std::vector<const char*> ours;
        bool oursPreshared;
        std::vector<const char*> theirs;
        bool theirsPreshared;
        KA chosen;
        uint32_t error;
    } cases[] = {
        {{"DH_P3072", "ECDH_P384", "ECDH_P256"}, false, {"DH_P2048", "DH_P3072"}, false, KA::Dh3072, 0},
        {{"DH_P3072", "ECDH_P384", "DH_P2048"}, false, {"DH_P2048", "DH_P3072"}, false, KA::Dh2048, 0},
        {{"ECDH_P256", "DH_P3072"}, true, {"DH_P3072", "ECDH_P256"}, true, KA::Ecdh256, 0},
        {{}, true, {}, true, KA::Unspecified, 0x53},
        {{"ECDH_P384"}, false, {"ECDH_P384"}, false, KA::Ecdh384, 0},
    };
    for (const auto& c : cases) {
        a.settings.keyAgreements = Rtp::Settings::EntryList();
        for (const char* name : c.ours)
            a.settings.keyAgreements.push_back(entries({name})[0]);
        a.settings.enablePreShared = c.oursPreshared;
        b.settings.keyAgreements = Rtp::Settings::EntryList();
        for (const char* name : c.theirs)
            b.settings.keyAgreements.push_back(entries({name})[0]);
        b.settings.enablePreShared = c.theirsPreshared;
        a.make();
        b.make();
        // Started passive, so a waits for the peer's Commit, as the state expected below shows.
        a.zrtp->start(true);
        qor::array<unsigned char> message;
        b.zrtp->writeOwnHelloMessage(message);
        const Packet hello = wrap(message);
        a.zrtp->processIncomingPacket(hello.data(), int32_t(hello.size()));
        if (c.error != 0) {
            EXPECT_EQ(a.lastErrorCode(), c.error);
            // Rows that end in an error have no agreement to compare; their chosen value is not
            // looked at.
            continue;
        }
        EXPECT_EQ(a.zrtp->state(), State::WaitingForHelloAckOrCommit);
        EXPECT_EQ(a.zrtp->keys().keyAgreement, c.chosen);
    }

    // EC38 needs SHA-384, which this peer does not list.
    a.settings.keyAgreements = entries({"ECDH_P384"});
    a.settings.enablePreShared = false;
    a.make();
    a.zrtp->start(true);
    // A copy of a's own Hello, which matches in everything but the two fields changed here: the
    // ZID, so that the peer is not a itself, and the hash list.
    Zrtp::HelloRecord peer = a.zrtp->keys().ownHello;
    peer.zid[0] ^= 1;
    peer.hashes = {};
    peer.hashes.append(Zrtp::HashType::Sha256);
    qor::array<unsigned char> message;
    // A Hello is authenticated with h2, which the sender reveals later in its Commit; the Commit
    // in turn is authenticated with h1.
    const qor::auto_ptr<Zrtp::Hash> mac = Zrtp::createHmac(Zrtp::HashType::Sha256, bytes_view(b.zrtp->keys().h2, 32));
    Zrtp::writeHelloMessage(message, peer, *mac);
    const Packet hello = wrap(message);
    a.zrtp->processIncomingPacket(hello.data(), int32_t(hello.size()));
    EXPECT_EQ(a.lastErrorCode(), 0x51u);
}

// A Confirm altered in transit: the receiver sends Error 0x70, and a bad Confirm2 gets no Conf2ACK.
TEST_F(ZrtpEngineTest, BadConfirmMacs)
{
    for (const MT target : {MT::Confirm1, MT::Confirm2}) {
        SCOPED_TRACE(int(target));
        for (Side* side : {&a, &b})
            side->make();
        startBoth();
        bool conf2AckSeen = false;
        run(20, [&](bool, Packet& packet) {
            if (typeOf(packet) == target) {
                // Byte 40 of the message, after the 12-byte packet header, lies in the encrypted
                // part that the Confirm's MAC covers. With the CRC repaired the damage shows up at
                // the MAC check. Each copy is altered, so a resend cannot repair it.
                packet[12 + 40] ^= 1;
                fixCrc(packet);
            }
            conf2AckSeen |= typeOf(packet) == MT::Conf2Ack;
            return true;
        });
        // The nonces and hvi settle which side is the initiator, so the side to look at is found
        // by its state.
        Side& receiver = a.zrtp->state() == State::Error ? a : b;
        EXPECT_EQ(receiver.zrtp->state(), State::Error);
        EXPECT_EQ(receiver.lastErrorCode(), 0x70u);
        EXPECT_FALSE(conf2AckSeen);
        EXPECT_EQ(a.stream.succeeded + b.stream.succeeded, 0);
    }
}

// A Confirm1 whose MAC is right but whose h0 does not authenticate the responder's DHPart1.
TEST_F(ZrtpEngineTest, ConfirmRevealingAWrongHashImage)
{
    startBoth();
    Side* initiatorSide = nullptr;
    run(20, [&](bool fromA, Packet& packet) {
        if (typeOf(packet) != MT::Confirm1)
            return true;
        Side& responder = fromA ? a : b;
        initiatorSide = fromA ? &b : &a;
        // A reference to the responder's live keys. One bit of h0 is flipped so that the Confirm
        // is encrypted and authenticated correctly around a wrong value, then flipped back so that
        // the responder's own state stays as it was.
        Zrtp::Keys& k = responder.zrtp->keys();
        k.h0[0] ^= 1;
        qor::array<unsigned char> forged;
        responder.zrtp->writeConfirmPacket(forged, 9, 0x11223344, true);
        k.h0[0] ^= 1;
        // The forged bytes are a whole packet with header and CRC, so they replace the original
        // without fixCrc.
        packet.assign(forged.data(), forged.data() + forged.size());
        return true;
    });
    // Stays null if no Confirm1 was sent; without this check the lines below would dereference it.
    ASSERT_NE(initiatorSide, nullptr);
    EXPECT_EQ(initiatorSide->zrtp->state(), State::Error);
    const qor::array<Rtp::Private::ErrorEntry> errors = initiatorSide->zrtp->errors();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].error.code, 0x20);
}

// Without Conf2ACK the initiator finishes on the first media under the new keys, not under the old ones.
TEST_F(ZrtpEngineTest, MediaUnderTheNewKeysStandsForConf2Ack)
{
    startBoth();
    // Each Conf2ACK is lost, resends included. The responder is done once Confirm2 has arrived,
    // while the initiator is left waiting.
    run(20, [](bool, Packet& packet) { return typeOf(packet) != MT::Conf2Ack; });
    Side& initiator = a.zrtp->state() == State::WaitingForConf2Ack ? a : b;
    Side& responder = &initiator == &a ? b : a;
    ASSERT_EQ(initiator.zrtp->state(), State::WaitingForConf2Ack);
    ASSERT_EQ(responder.zrtp->state(), State::Confirmed2);
    // Any bytes other than the trial key count here as media under the old keys, and they must
    // leave the state alone.
    const std::string sdes = "old SDES media";
    initiator.zrtp->secureMediaReceived(bytes_view((const unsigned char*)sdes.data(), int32_t(sdes.size())));
    EXPECT_EQ(initiator.zrtp->state(), State::WaitingForConf2Ack);
    // In this test the bytes of the trial key themselves stand for a packet protected with the new
    // keys.
    const std::string& key = initiator.stream.trialKey;
    initiator.zrtp->secureMediaReceived(bytes_view((const unsigned char*)key.data(), int32_t(key.size())));
    EXPECT_EQ(initiator.zrtp->state(), State::Confirmed1);
    EXPECT_EQ(initiator.stream.sendKey, responder.stream.receiveKey);
}

// The observer hears of a change at the next tick; after reset nothing until it registers again.
TEST_F(ZrtpEngineTest, StateObserver)
{
    int heard = 0;
    // Each registration gets a message of its own, since one registration reports one change.
    const auto observe = [&] {
        return qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&heard] { ++heard; }));
    };
    a.zrtp->setStateObserver(State::Inactive, observe());
    a.zrtp->start(false);
    clock.advance(std::chrono::milliseconds(60));
    EXPECT_EQ(heard, 1);
    // The state passed is the one the observer already knows. The engine has left Inactive by now,
    // so the change is due at once and run_ready() delivers it without time passing.
    a.zrtp->setStateObserver(State::Inactive, observe());
    clock.run_ready();
    EXPECT_EQ(heard, 2);
    // Registered with the current state, so nothing is due yet. The reset drops the registration,
    // and the state changes of the reset and the new start go unheard.
    a.zrtp->setStateObserver(State::WaitingForHelloOrHelloAck, observe());
    a.zrtp->reset();
    a.zrtp->start(false);
    clock.advance(std::chrono::milliseconds(200));
    EXPECT_EQ(heard, 2);
}
} // namespace

namespace
{
Packet wrapBytes(const std::vector<unsigned char>& message)
{
    qor::array<unsigned char> bytes;
    bytes.append(view(message));
    return wrap(bytes);
}

// One word less in transit, its length word and CRC made to fit.
void dropLastWord(Packet& packet)
{
    // Removes the last word of the message and keeps the CRC field behind it: of a 40-byte packet,
    // bytes 32 to 35 go.
    packet.erase(packet.end() - 8, packet.end() - 4);
    // Byte 15 is the low byte of the length word. It must not be zero, as nothing is borrowed from
    // the byte above it.
    packet[15] = (unsigned char)(packet[15] - 1);
    fixCrc(packet);
}

// A relayed SAS counts only from a trusted PBX, and only once; it is acknowledged either way.
TEST_F(ZrtpEngineTest, SasRelayOnlyFromATrustedPbx)
{
    const struct
    {
        uint32_t flags;
        bool relayed;
    } cases[] = {{0, false}, {Zrtp::PbxPresent, false}, {Zrtp::PbxPresent | Zrtp::PbxTrusted, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        for (Side* side : {&a, &b})
            side->make();
        // Announced in b's Hello, so it has to be set before start(); a then finds the SAS marked
        // as belonging in the second slot.
        b.zrtp->keys().ownHello.mitm = true;
        startBoth();
        run(20);
        expectConfirmedAlike();
        EXPECT_TRUE(a.stream.outcome.sasInSecondSlot);
        // Flags are only added, never taken away, so the rows go from none to both.
        a.zrtp->keys().cacheEntry.flags |= c.flags;
        a.stream.relayedSas.clear();
        const Packet relay = wrapBytes(sasRelayMessage(b.zrtp->keys(), "B32 ", 0xAB));
        for (int i = 0; i < 2; ++i) {
            a.zrtp->processIncomingPacket(relay.data(), int32_t(relay.size()));
            clock.advance(std::chrono::milliseconds(50));
            EXPECT_EQ(typesOf(a.takeSent()), std::vector<MT>{MT::SasRelayAck});
            // The second is ignored.
            EXPECT_EQ(a.stream.relayedSas.empty(), !(c.relayed && i == 0));
            a.stream.relayedSas.clear();
            a.zrtp->keys().sasValue = 0;
        }
    }
}

// Faults of the exchange in transit, and the repetitions that repair a loss.
TEST_F(ZrtpEngineTest, ExchangeFaultsAndRepairs)
{
    // A DHPart1 one word short.
    startBoth();
    Side* initiator = nullptr;
    // The responder sends DHPart1, so its receiver is the initiator. Length word and CRC fit the
    // shortened packet, which leaves the size of the message itself as the fault, reported as
    // 0x10.
    run(20, [&](bool fromA, Packet& packet) {
        if (typeOf(packet) == MT::DhPart1) {
            dropLastWord(packet);
            initiator = fromA ? &b : &a;
        }
        return true;
    });
    ASSERT_NE(initiator, nullptr);
    EXPECT_EQ(initiator->zrtp->state(), State::Error);
    EXPECT_EQ(initiator->lastErrorCode(), 0x10u);
    EXPECT_EQ(initiator->zrtp->errors().size(), 1);

    // The first Confirm1 lost: the repeated DHPart2 brings it again.
    for (Side* side : {&a, &b})
        side->make();
    startBoth();
    int confirm1Sent = 0;
    run(30, [&](bool, Packet& packet) {
        if (typeOf(packet) != MT::Confirm1)
            return true;
        // Drops the first Confirm1, where the count becomes 1, and passes the second and later
        // ones.
        return ++confirm1Sent > 1;
    });
    EXPECT_GE(confirm1Sent, 2);
    expectConfirmedAlike();
}

// A Commit naming a cipher that our Hello did not offer, from a peer whose larger hvi makes us responder.
TEST_F(ZrtpEngineTest, CommitOutsideOurHello)
{
    a.settings.ciphers = entries({"AES_128_CM"});
    a.make();
    a.zrtp->start(false);
    qor::array<unsigned char> hello;
    b.zrtp->writeOwnHelloMessage(hello);
    const Packet peerHello = wrap(hello), ack = simple(MT::HelloAck);
    a.zrtp->processIncomingPacket(peerHello.data(), int32_t(peerHello.size()));
    a.zrtp->processIncomingPacket(ack.data(), int32_t(ack.size()));
    ASSERT_EQ(a.zrtp->state(), State::WaitingForCommitOrDhPart1);
    Zrtp::CommitRecord commit;
    // h2 and the ZID are those behind the Hello that a has already taken, so the Commit fits that
    // Hello.
    std::memcpy(commit.h2, b.zrtp->keys().h2, 32);
    std::memcpy(commit.zid, b.zrtp->keys().ownHello.zid, 12);
    commit.hash = Zrtp::HashType::Sha256;
    // The one field outside what a offered, which was AES_128_CM alone.
    commit.cipher = Zrtp::CipherType::Aes256;
    commit.authTag = Zrtp::AuthTagType::HmacSha1_80;
    commit.keyAgreement = a.zrtp->keys().keyAgreement;
    commit.sasType = Zrtp::SasType::Base32;
    // The largest possible hvi: a's own cannot exceed it, so a gives way, becomes responder and
    // goes on to check the Commit.
    std::memset(commit.hvi, 0xFF, 32);
    qor::array<unsigned char> message;
    const qor::auto_ptr<Zrtp::Hash> mac = Zrtp::createHmac(Zrtp::HashType::Sha256, bytes_view(b.zrtp->keys().h1, 32));
    Zrtp::writeCommitMessage(message, commit, *mac);
    const Packet packet = wrap(message);
    a.zrtp->processIncomingPacket(packet.data(), int32_t(packet.size()));
    EXPECT_EQ(a.zrtp->state(), State::Error);
    EXPECT_EQ(a.lastErrorCode(), 0x52u);
}
} // namespace

// Two DH Commits with equal hvi: neither is larger, so we stay responder and answer with DHPart1.
TEST_F(ZrtpEngineTest, EqualHviMakesUsResponder)
{
    a.zrtp->start(false);
    qor::array<unsigned char> hello;
    b.zrtp->writeOwnHelloMessage(hello);
    const Packet peerHello = wrap(hello), ack = simple(MT::HelloAck);
    a.zrtp->processIncomingPacket(peerHello.data(), int32_t(peerHello.size()));
    a.zrtp->processIncomingPacket(ack.data(), int32_t(ack.size()));
    ASSERT_EQ(a.zrtp->state(), State::WaitingForCommitOrDhPart1);
    // a's own Commit leaves on this tick and is read back below, because its hvi is needed for the
    // copy.
    clock.advance(std::chrono::milliseconds(50));
    Zrtp::CommitRecord ours;
    for (const Packet& packet : a.takeSent()) {
        bytes_view message;
        uint16_t sequence = 0;
        uint32_t ssrc = 0;
        if (typeOf(packet) == MT::Commit && Zrtp::unwrapPacket(view(packet), message, sequence, ssrc)) {
            ASSERT_TRUE(Zrtp::parseCommitMessage(ours, message));
        }
    }
    ASSERT_EQ(ours.keyAgreement, a.zrtp->keys().keyAgreement);
    // Keeps a's hvi and agreement and changes just the identity to b's. The message is then
    // authenticated with b's h1, as b's own Commit would be.
    Zrtp::CommitRecord commit = ours;
    std::memcpy(commit.h2, b.zrtp->keys().h2, 32);
    std::memcpy(commit.zid, b.zrtp->keys().ownHello.zid, 12);
    qor::array<unsigned char> message;
    const qor::auto_ptr<Zrtp::Hash> mac = Zrtp::createHmac(Zrtp::HashType::Sha256, bytes_view(b.zrtp->keys().h1, 32));
    Zrtp::writeCommitMessage(message, commit, *mac);
    const Packet packet = wrap(message);
    a.zrtp->processIncomingPacket(packet.data(), int32_t(packet.size()));
    EXPECT_EQ(a.zrtp->state(), State::WaitingForDhPart2);
    // The first Commit was already taken out, so this list shows what a sends as responder: a
    // DHPart1, and no further resend of its Commit.
    clock.advance(std::chrono::milliseconds(50));
    const std::vector<MT> sent = typesOf(a.takeSent());
    EXPECT_NE(std::find(sent.begin(), sent.end(), MT::DhPart1), sent.end());
    EXPECT_EQ(std::find(sent.begin(), sent.end(), MT::Commit), sent.end());
}

// Every packet leaves numbered after the one before it, resends too: a peer that drops packets numbered before
// the last one it took would otherwise never see a Hello resent after our HelloACK, or a Commit resent after it.
TEST_F(ZrtpEngineTest, ResentPacketsAreNumberedInSendingOrder)
{
    std::vector<uint16_t> numbers;
    std::vector<MT> types;
    // b's first HelloACKs are lost: a answers b's Hello and then resends its own.
    int lostAcks = 0;
    startBoth();
    run(60, [&](bool fromA, Packet& packet) {
        if (fromA) {
            // The packet number is in bytes 2 and 3, high byte first: 0x12 0x34 reads as 0x1234.
            numbers.push_back(uint16_t(packet[2] << 8 | packet[3]));
            types.push_back(typeOf(packet));
            return true;
        }
        // Packets other than HelloACK pass without being counted. The first three HelloACKs are
        // dropped, and from the fourth on they get through.
        return typeOf(packet) != MT::HelloAck || ++lostAcks > 3;
    });
    expectConfirmedAlike();
    // The lines below index the first two entries, so an empty list has to stop the test here.
    ASSERT_GT(types.size(), 4u);
    EXPECT_EQ(types[0], MT::Hello);
    EXPECT_EQ(types[1], MT::HelloAck);
    // More than one Hello shows that a resend really happened after the HelloACK; without it the
    // number check would not cover that case.
    EXPECT_GT(std::count(types.begin(), types.end(), MT::Hello), 1);
    // The difference is taken modulo 65536 and read as signed, so a wrap still counts as forward:
    // 65535 to 0 gives 1. An equal number gives 0 and a step back from 5 to 4 gives -1, and both
    // fail.
    for (size_t i = 1; i < numbers.size(); ++i)
        EXPECT_GT(int16_t(uint16_t(numbers[i] - numbers[i - 1])), 0) << i;
}
