// The security sub-interface between two engines registered at kamailio: alice's here, bob's in a process of its own
// started as a peer (ZrtpCalleeProbe), each with a ZRTP cache file of its own. Their call's media is keyed by ZRTP:
// both sides' "security" attributes say so with the same SAS; once alice confirmed it and verified bob, her saved
// cache file holds his entry with the verified bit, which her next call's status carries; after a reset of her cache
// her next call to him comes with a new identifier of hers and no cache mismatch.
#include "Call_TestCalls.h"
#include "Interface_TestObserver.h"
#include "Interface_TestPeers.h"
#include "Registrator_TestPeerEngine.h"
#include "Rtp_TestLoopback.h"
#include "Rtp_TestZrtpCache.h"

#include "Call/Call_State.h"
#include "EventHistory/EventHistory_Event.h"
#include "Interface/Softphone_Implementation.h"
#include "Registrator/Registrator_Agents.h"
#include "Rtp/Rtp_Bridge_Zrtp_Platform_Cache.h"
#include "Softphone/Softphone_Folders.h"
#include "core/qor_format.h"
#include "core/qor_hex.h"
#include "core/qor_message_loop.h"
#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"
#include "siphone/Siphone_SupportedCodecs.h"
#include "text/qor_json.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <optional>
#include <string>
#include <utility>

namespace
{
using Call::CallEventPointer;
using Softphone::test::Journal;
using Softphone::test::RecordingObserver;
using Softphone::test::text;
using Cache = Rtp::Bridge::Zrtp::Platform::Cache;
namespace State = Call::State;

constexpr uint32_t verifiedFlag = 0x20;

std::string hex(const Rtp::Bridge::Zrtp::Zid& zid)
{
    return text(qor::to_hex_string(qor::array_const_ref<unsigned char>(zid, sizeof(zid)), false));
}

std::string json(const qor::json::value& value)
{
    return text(qor::json::writer(value, {}).text());
}

// The value down the keys through nested objects; the shared null where one is missing.
const qor::json::value& at(const qor::json::value& value, std::initializer_list<const char*> keys)
{
    const qor::json::value* here = &value;
    for (const char* key : keys)
        here = &here->get_dict().get(key);
    return *here;
}

// One engine of the two: the SDK root over the desktop context, its phones on the platform's media sockets (the fake
// audio of the test kit) with a ZRTP cache of their own in the engine's data folder under the tests' fixed key, and
// the user's account at kamailio with ZRTP required both ways. Main thread; the test owns it.
struct ZrtpEngine
{
    static Siphone::Platform platform(Rtp::Bridge::Zrtp::ICache& cache)
    {
        Siphone::Platform made;
        made.audio = qor::auto_ptr<Siphone::Platform::AudioIo>(siphone_test::Phone::audio());
        made.zrtpCache = &cache;
        return made;
    }

    ~ZrtpEngine()
    {
        root = {};
        qor::message_loop::run_for(100);
        ::Siphone::SupportedCodecs::set({}, {});
    }
    // Made and registered within 10 s.
    ::testing::AssertionResult start(const std::string& user, uint16_t proxyPort)
    {
        parts.phones.setInterfaceRating(Rtp::Test::loopbackOnly());
        // The codecs the platform announces before the agents: they take their lists from them as they register.
        ::Siphone::SupportedCodecs::set(parts.phones.audioCodecs(), {});
        qor::xml::tree document;
        if (!document.parse(
                qor::formatted("<doc><testAccount type=\"sip\"><username>%{}</username><host>127.0.0.1</host>"
                               "<proxy>127.0.0.1:%{}</proxy><transport>udp</transport><icm>keepAwake</icm>"
                               "<zrtpOutgoing>required</zrtpOutgoing><zrtpIncoming>required</zrtpIncoming>"
                               "<addressSubstitute.ipv4>0.0.0.0</addressSubstitute.ipv4></testAccount></doc>",
                               Call::test::chars(user), proxyPort)))
            return ::testing::AssertionFailure() << "document";
        root = Softphone::test::startDesktopRoot(document, parts, contextJournal, journal, observer);
        if (!Registrator::test::PeerEngine::registeredAgent(*root->contextHolder->context().getAgents(), "a1"))
            return ::testing::AssertionFailure() << user << " did not register";
        return ::testing::AssertionSuccess();
    }

    // The engine's own ZRTP identifier as the attribute writes a peer's.
    std::string zid()
    {
        Rtp::Bridge::Zrtp::Zid own;
        cache.localZid(own);
        return hex(own);
    }
    // The "audio" member of the call's "security" attribute once it says "Encrypted" with a SAS; null when it does
    // not within 10 s.
    qor::json::value securedAudio(const CallEventPointer& event)
    {
        const auto audio = [&]() -> const qor::json::value& {
            return event->properties.get("security").get_dict().get("audio");
        };
        const bool secured = qor::message_loop::run_until(
            [&] {
                return text(at(audio(), {"state"}).get_string()) == "Encrypted" &&
                       !text(at(audio(), {"zrtp", "confirmInfoSas"}).get_string()).empty();
            },
            10000);
        return secured ? audio() : qor::json::value();
    }

    qor::message_loop loop;
    qor::test::temp_folder folder;
    // The engine's data folder is the test's own; the cache file lies in it as the engine's own would.
    Registrator::test::EngineUserData userData{folder};
    Rtp::Test::FixedStorageKey key;
    const qor::filesystem2::path cacheFile =
        Softphone::Folders::data(qor::array_const_ref<char>(Softphone::test::DesktopContext::applicationId)) /
        Cache::fileName;
    Cache cache{cacheFile, key};
    Registrator::test::WithoutRelayClient withoutRelayClient;
    Softphone::test::PeerParts parts{platform(cache)};
    Journal contextJournal;
    Journal journal;
    RecordingObserver* observer = nullptr;
    qor::auto_ptr<Softphone::Implementation> root;
};

// Bob's process: his engine registered at the kamailio whose port the caller's test names, printing "registered"
// with his ZRTP identifier. It answers as many calls as it is told to, printing for each the "audio" member of its
// "security" attribute once encrypted ("security <JSON>"), then "ended" once the caller hung up.
TEST(ZrtpCalleeProbe, Run)
{
    const char* port = std::getenv("QOR_ZRTP_CALLEE_PORT");
    const char* calls = std::getenv("QOR_ZRTP_CALLEE_CALLS");
    if (!port || !calls)
        GTEST_SKIP() << "runs only as the callee of another test's process";
    const auto say = [](const std::string& line) { std::cout << line << std::endl; };
    ZrtpEngine bob;
    ASSERT_TRUE(bob.start("bob", uint16_t(std::stoi(port))));
    say("registered " + bob.zid());
    for (int call = 0; call < std::stoi(calls); ++call) {
        const size_t before = bob.observer->newEvents.size();
        ASSERT_TRUE(qor::message_loop::run_until([&] { return bob.observer->newEvents.size() > before; }, 30000));
        const CallEventPointer event(bob.observer->newEvents[before]);
        Softphone::Instance::Calls& engineCalls = *bob.root->calls;
        ASSERT_TRUE(
            qor::message_loop::run_until([&] { return engineCalls.state(event) == State::IncomingRinging; }, 10000));
        ASSERT_TRUE(engineCalls.answer(event, 0));
        const qor::json::value audio = bob.securedAudio(event);
        say("security " + json(audio));
        ASSERT_TRUE(qor::message_loop::run_until([&] { return State::isTerminal(engineCalls.state(event)); }, 30000));
        EXPECT_TRUE(engineCalls.close(event));
        say("ended");
    }
}

// Alice's engine here, kamailio as registrar and proxy, bob's engine in a probe process answering three calls.
struct SoftphoneImplementationSecurityPeers : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE(folder.valid());
        QOR_REQUIRE_PEER_PROGRAM(kamailio);
        ASSERT_TRUE(qor::test::write_kamailio_record_route_config(folder, kamailio));
        QOR_START_PEER(kamailio);
        ASSERT_TRUE(bob.start()) << kamailio.output();
        const std::string output = bob.output();
        const size_t at = output.find("registered ") + std::string("registered ").size();
        bobZid = output.substr(at, output.find('\n', at) - at);
        ASSERT_TRUE(alice.start("alice", kamailio.port())) << kamailio.output();
    }

    std::string bobUri() const { return "sip:bob@127.0.0.1:" + std::to_string(kamailio.port()); }
    // Alice's call to bob posted through the events sub-interface, established; null when it was not.
    CallEventPointer callBob()
    {
        const CallEventPointer event = Softphone::test::postCall(*alice.root, bobUri());
        const bool established =
            event &&
            qor::message_loop::run_until([&] { return alice.root->calls->state(event) == State::Established; }, 10000);
        return established ? event : CallEventPointer();
    }
    // The "audio" member of bob's attribute in his next "security" line; null when none comes within 10 s.
    qor::json::value bobsAudio()
    {
        const std::string prefix = "\nsecurity ";
        const auto found = [&] { return bob.output().find(prefix, bobsLinesRead); };
        if (!qor::message_loop::run_until([&] { return found() != std::string::npos; }, 10000))
            return {};
        const std::string output = bob.output();
        const size_t start = found() + prefix.size();
        const size_t end = output.find('\n', start);
        if (end == std::string::npos)
            return {};
        bobsLinesRead = end;
        qor::json::value audio;
        EXPECT_TRUE(audio.parse(Call::test::chars(output.substr(start, end - start))));
        return audio;
    }
    // Alice hangs up; true once bob's process says it ended too.
    bool hangUp(const CallEventPointer& event)
    {
        const size_t ended = qor::test::occurrences(bob.output(), "\nended\n");
        return alice.root->calls->hangup(event, "") &&
               qor::message_loop::run_until([&] { return qor::test::occurrences(bob.output(), "\nended\n") > ended; },
                                            10000) &&
               alice.root->calls->close(event);
    }
    // The flags of bob's entry in alice's cache as her saved file holds it, read by a cache of its own; none
    // without an entry.
    std::optional<uint32_t> savedFlagsOfBob()
    {
        Cache saved(alice.cacheFile, alice.key);
        qor::array<unsigned char> bytes;
        Rtp::Bridge::Zrtp::Zid peer;
        if (qor::append_hex_decoded(bytes, Call::test::chars(bobZid)) != int32_t(bobZid.size()) ||
            bytes.size() != int32_t(sizeof(peer)))
            return std::nullopt;
        std::memcpy(peer, bytes.data(), sizeof(peer));
        Rtp::Bridge::Zrtp::CacheEntry entry;
        return saved.lookup(entry, peer) ? std::optional(entry.flags) : std::nullopt;
    }

    qor::test::temp_folder folder;
    qor::test::peer kamailio{qor::test::kamailio_peer(folder)};
    qor::test::peer bob{
        {.command = {std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=ZrtpCalleeProbe.Run"},
         .package = "korvane tests",
         .environment = {"QOR_ZRTP_CALLEE_PORT=" + std::to_string(kamailio.port()), "QOR_ZRTP_CALLEE_CALLS=3"},
         .ports = 0,
         .ready = qor::test::peer::prints("^registered ")}};
    size_t bobsLinesRead = 0;
    std::string bobZid;
    ZrtpEngine alice;
};

TEST_F(SoftphoneImplementationSecurityPeers, BothSeeTheSameSasTheVerifiedPeerIsSavedAndAResetMakesANewIdentity)
{
    Softphone::Instance::Security::ZRTP& zrtp = *alice.root->security->zrtp;
    const std::string aliceZid = alice.zid();
    const CallEventPointer first = callBob();
    ASSERT_NE(first, nullptr) << kamailio.output() << bob.output();
    const qor::json::value ours = alice.securedAudio(first);
    const qor::json::value theirs = bobsAudio();
    for (const qor::json::value* side : {&ours, &theirs}) {
        EXPECT_EQ(json(at(*side, {"state"})), R"("Encrypted")") << json(*side) << bob.output();
        EXPECT_EQ(json(at(*side, {"keyExchange"})), R"("ZRTP")") << json(*side);
    }
    const std::string sas = json(at(ours, {"zrtp", "confirmInfoSas"}));
    EXPECT_NE(sas, R"("")");
    EXPECT_EQ(json(at(theirs, {"zrtp", "confirmInfoSas"})), sas);
    EXPECT_EQ(json(at(ours, {"zrtp", "remoteZid"})), "\"" + bobZid + "\"");
    EXPECT_EQ(json(at(theirs, {"zrtp", "remoteZid"})), "\"" + aliceZid + "\"");

    const std::optional<uint32_t> exchanged = savedFlagsOfBob();
    ASSERT_TRUE(exchanged.has_value()) << "the key exchange saved bob's entry";
    EXPECT_EQ(*exchanged & verifiedFlag, 0u);
    EXPECT_TRUE(zrtp.confirmSas(first));
    EXPECT_TRUE(zrtp.isSasConfirmed(first));
    EXPECT_TRUE(zrtp.setPeerVerified(first, true));
    const std::optional<uint32_t> verified = savedFlagsOfBob();
    ASSERT_TRUE(verified.has_value());
    EXPECT_EQ(*verified & verifiedFlag, verifiedFlag);
    ASSERT_TRUE(hangUp(first)) << bob.output();

    // The next call keys against the secret both retained, and alice's status carries her verified bit.
    const CallEventPointer known = callBob();
    ASSERT_NE(known, nullptr) << kamailio.output() << bob.output();
    const qor::json::value remembered = alice.securedAudio(known);
    const qor::json::value bobsRemembered = bobsAudio();
    EXPECT_EQ(at(remembered, {"zrtp", "cache", "flags"}).get_int64() & verifiedFlag, verifiedFlag) << json(remembered);
    for (const qor::json::value* side : {&remembered, &bobsRemembered})
        EXPECT_EQ(json(at(*side, {"zrtp", "cache", "mismatch"})), "false") << json(*side);
    EXPECT_EQ(json(at(bobsRemembered, {"zrtp", "remoteZid"})), "\"" + aliceZid + "\"");
    ASSERT_TRUE(hangUp(known)) << bob.output();

    zrtp.resetCache();
    const std::string renewed = alice.zid();
    EXPECT_NE(renewed, aliceZid);
    EXPECT_FALSE(savedFlagsOfBob().has_value()) << "the reset cache knows no peer";
    const CallEventPointer second = callBob();
    ASSERT_NE(second, nullptr) << kamailio.output() << bob.output();
    const qor::json::value again = alice.securedAudio(second);
    const qor::json::value bobsAgain = bobsAudio();
    for (const qor::json::value* side : {&again, &bobsAgain}) {
        const qor::json::value& cache = at(*side, {"zrtp", "cache"});
        EXPECT_EQ(json(at(cache, {"mismatch"})), "false") << json(*side);
        EXPECT_EQ(at(cache, {"flags"}).get_int64() & verifiedFlag, 0) << "a peer new to both";
    }
    EXPECT_EQ(json(at(bobsAgain, {"zrtp", "remoteZid"})), "\"" + renewed + "\"");
    EXPECT_EQ(json(at(again, {"zrtp", "confirmInfoSas"})), json(at(bobsAgain, {"zrtp", "confirmInfoSas"})));
    ASSERT_TRUE(hangUp(second)) << bob.output();
    EXPECT_EQ(bob.wait_exit(std::chrono::seconds(5)), 0) << bob.output();
}
} // namespace
