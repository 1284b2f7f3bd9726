// The security sub-interface over the test engine and the scripted calls with their security parts: the "security"
// attribute it writes on each media-status change before it tells the observer, and the ZRTP operations on a call's
// peer entry in a memory cache and on the process's cache.
#include "Interface_TestEngine.h"

#include "Call/Call_Repository.h"
#include "Call/Call_WithSecurity.h"
#include "EventHistory/EventHistory_Event.h"
#include "Interface/Softphone_Implementation.h"
#include "Rtp/Rtp_Bridge_Zrtp_Platform_Cache.h"
#include "text/qor_json.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
using Call::CallEventPointer;
using Softphone::test::callEvent;
using Softphone::test::Journal;
using Softphone::test::SdkEngine;
using Softphone::test::text;
using Status = Call::CallWithSecurity::Status;
using Zid = Rtp::Bridge::Zrtp::Zid;
namespace State = Call::State;

// The expected texts show compact JSON with each object's keys in alphabetical order. Comparing
// whole texts means that a key added, renamed or dropped in the attribute fails the test, not just
// a wrong value.
std::string json(const qor::json::value& value)
{
    return text(qor::json::writer(value, {}).text());
}

// A ZRTP-secured audio stream's status of the peer 0x0102…0C.
Rtp::Session::SecurityStatus zrtpAudio()
{
    // This one sample feeds the attribute test, the fixture's calls and the fixture's peer
    // identifier. A change to its ZID therefore moves the cache key as well as the expected
    // "remoteZid" text.
    Rtp::Session::SecurityStatus audio;
    audio.active = 1;
    audio.state = 2;
    audio.keyExchange = Rtp::KeyExchange::Zrtp;
    audio.name = "AES-256";
    audio.description = "AES 256 with HMAC-SHA1";
    // The attribute joins both parts as fixed-width hex, 16 digits for the high part and 8 for the
    // low one, giving 0102030405060708090A0BFC. Both parts begin with a zero digit, so lost
    // padding would show in the text.
    audio.remoteZidHigh = 0x0102030405060708ull;
    audio.remoteZidLow = 0x090A0BFCu;
    // The attribute prints this as the decimal 33. It belongs to the stream's status alone: the
    // entry in the memory cache gets its flags separately, through `storePeer`.
    audio.flags = 0x21;
    audio.mismatch = true;
    audio.mitm = true;
    audio.confirmInfo.valid = true;
    // The two SAS texts differ, and only the first info is marked valid. If the attribute mixed up
    // the stream's own info and the one from the MitM, both the texts and the valid members would
    // come out wrong.
    audio.confirmInfo.sas = "ab12";
    audio.confirmInfoFromMitm.sas = "cd34";
    return audio;
}

// Two exact texts fix the full shape of the attribute, one for a filled stream and one for a
// nearly empty one. The rows after them go through the remaining state and method names, reusing
// the same status.
TEST(SoftphoneImplementationSecurity, TheAttributeHoldsBothMediaWithTheirZrtpMembers)
{
    Status status;
    status.audio = zrtpAudio();
    status.video.state = 3;
    status.video.keyExchange = Rtp::KeyExchange::None;
    const qor::json::value attribute = Softphone::Implementation::Security::attribute(status);
    EXPECT_EQ(json(attribute.get_dict().get("audio")),
              R"({"active":true,"cipherSuite":{"description":"AES 256 with HMAC-SHA1","name":"AES-256"},)"
              R"("keyExchange":"ZRTP","state":"Encrypted","zrtp":{"cache":{"flags":33,"mismatch":true},)"
              R"("confirmInfoFromMitmSas":"cd34","confirmInfoFromMitmValid":false,"confirmInfoSas":"ab12",)"
              R"("confirmInfoValid":true,"mitm":true,"pbxEnrollment":false,"remoteZid":"0102030405060708090A0BFC"}})");
    EXPECT_EQ(json(attribute.get_dict().get("video")),
              R"({"active":false,"cipherSuite":{"description":"","name":""},"zrtp":{"cache":{"flags":0,)"
              R"("mismatch":false},"confirmInfoFromMitmSas":"","confirmInfoFromMitmValid":false,)"
              R"("confirmInfoSas":"","confirmInfoValid":false,"mitm":false,"pbxEnrollment":false,)"
              R"("remoteZid":"000000000000000000000000"}})")
        << "status 3 and method 0 leave their keys out";

    struct Row
    {
        int32_t state;
        Rtp::KeyExchange method;
        const char* stateName;
        const char* methodName;
    };
    // State 2 and ZRTP are covered by the exact audio text above, so these rows take the other
    // names. The last row's -1 and 4 have no name and read back as empty strings. That check can't
    // tell a missing key from an empty one; the exact video text does.
    for (const Row& row :
         {Row{0, Rtp::KeyExchange::Dtls, "Unencrypted", "DTLS"}, Row{1, Rtp::KeyExchange::Sdes, "KeyExchange", "SDES"},
          Row{-1, Rtp::KeyExchange(4), "", ""}}) {
        SCOPED_TRACE(row.stateName);
        status.audio.state = row.state;
        status.audio.keyExchange = row.method;
        const qor::json::value made = Softphone::Implementation::Security::attribute(status);
        const qor::json::dict& audio = made.get_dict().get("audio").get_dict();
        EXPECT_EQ(text(audio.get("state").get_string()), row.stateName);
        EXPECT_EQ(text(audio.get("keyExchange").get_string()), row.methodName);
    }
}

// The order of the members matters. `cache` comes before `sdk`, so it is destroyed after the
// engine that holds the calls pointing at it, and `zrtp` comes last because it is bound through
// the engine's root.
struct SdkSecurityFixture : ::testing::Test
{
    // A call of the state with the security part over the memory cache, its peer that of `zrtpAudio`.
    Call::test::ScriptedCall& secured(State::Type state)
    {
        auto* call = sdk.hold(new Call::test::ScriptedCall(callEvent("sip:bob@example.com"), "a1", state));
        // This has to come before `secure` is used below: a call held without it, like the plain
        // one in the first test, has no security part.
        call->withParts(&cache);
        Status status;
        status.audio = zrtpAudio();
        call->secure->setSecurityStatus(status);
        return *call;
    }
    // The peer's entry in the cache, stored when `flags` is given.
    void storePeer(uint32_t flags)
    {
        Rtp::Bridge::Zrtp::CacheEntry entry;
        entry.flags = flags;
        cache.store(entry, peer(), false);
    }
    // A missing entry gives all bits set, so it can't be mistaken for an entry whose flags are
    // zero.
    uint32_t peerFlags()
    {
        Rtp::Bridge::Zrtp::CacheEntry entry;
        return cache.lookup(entry, peer()) ? entry.flags : 0xFFFFFFFFu;
    }
    // The ZID is static so that the returned reference outlives the call. Each call fills it again
    // with the same bytes. Every call made by `secured` has this peer, so they all work on one
    // cache entry.
    static const Zid& peer()
    {
        static Zid zid;
        Call::CallWithSecurity::remoteZid(zrtpAudio(), zid);
        return zid;
    }

    Call::test::MemoryZrtpCache cache;
    SdkEngine sdk;
    Softphone::Instance::Security::ZRTP& zrtp = *sdk.root->security->zrtp;
};

// The hook reads the call's event at the moment the observer is told, which proves the order of
// the two steps. Reading the attribute only at the end would also pass if it were written too
// late.
TEST_F(SdkSecurityFixture, AMediaChangeWritesTheAttributeBeforeTheObserverHearsOfIt)
{
    auto& call = secured(State::Established);
    std::string seen;
    sdk.observer->during = [&](const std::string& operation) {
        if (operation == "onSecurityStatusChanged")
            seen = json(call.event()->properties.get("security").get_dict().get("audio").get_dict().get("state"));
    };
    // A plain string stands where the attribute's dictionary belongs, so the code must replace the
    // value and can't merge into what it finds.
    call.event()->properties["security"] = "stale";
    call.notifyMediaStatusChanged();
    // The checks wait until the engine has run, so that a report delivered late, or a second one,
    // is counted too.
    sdk.engine.run();
    EXPECT_EQ(seen, R"("Encrypted")");
    EXPECT_EQ(
        std::count(sdk.journal.begin(), sdk.journal.end(), "observer onSecurityStatusChanged sip:bob@example.com"), 1);
    EXPECT_EQ(call.event()->properties.get("security").get_dict().get("video").get_dict().get("active").get_bool(),
              false)
        << "replaced whole";

    // A call without a security part: nothing written, nothing told.
    auto* plain = sdk.hold(new Call::test::ScriptedCall(callEvent("sip:carol@example.com"), "a1", State::Established));
    sdk.journal.clear();
    plain->notifyMediaStatusChanged();
    sdk.engine.run();
    EXPECT_EQ(plain->event()->properties.find("security"), nullptr);
    EXPECT_EQ(
        std::count(sdk.journal.begin(), sdk.journal.end(), "observer onSecurityStatusChanged sip:carol@example.com"),
        0);
}

// The cache stays empty throughout this test, so confirming the SAS needs no entry for the peer.
// The refused attempt while ringing must also leave nothing behind: the SAS still reads as
// unconfirmed.
TEST_F(SdkSecurityFixture, TheSasIsConfirmedOnlyWhileTheCallIsEstablished)
{
    auto& call = secured(State::Ringing);
    EXPECT_FALSE(zrtp.confirmSas(call.event()));
    EXPECT_FALSE(zrtp.isSasConfirmed(call.event()));
    call.current = State::Established;
    EXPECT_TRUE(zrtp.confirmSas(call.event()));
    EXPECT_TRUE(zrtp.isSasConfirmed(call.event()));

    // No held call has this event, so each operation has to answer with false or an empty name.
    const CallEventPointer none = callEvent("sip:nobody@example.com");
    EXPECT_FALSE(zrtp.confirmSas(none));
    EXPECT_FALSE(zrtp.setPeerVerified(none, true));
    EXPECT_FALSE(zrtp.toggleCacheMark(none));
    EXPECT_FALSE(zrtp.wasCacheMarkToggled(none));
    EXPECT_EQ(text(zrtp.peerName(none)), "");
    EXPECT_FALSE(zrtp.setPeerName(none, "Bob"));
}

// Three calls in different states share one peer entry. Its flags go 0x01, 0x21, 0x01, 0x31, 0x01:
// verifying adds 0x20, the toggle adds 0x30, and the reverse operation takes the same bits away.
// The bit 0x01 must survive every step.
TEST_F(SdkSecurityFixture, TheTrustOperationsChangeThePeersEntry)
{
    auto& ended = secured(State::Terminated);
    storePeer(0x01);
    EXPECT_TRUE(zrtp.setPeerVerified(ended.event(), true));
    EXPECT_EQ(peerFlags(), 0x21u);
    EXPECT_FALSE(zrtp.isSasConfirmed(ended.event())) << "a terminated call's SAS stays unconfirmed";
    EXPECT_TRUE(zrtp.setPeerVerified(ended.event(), false));
    EXPECT_EQ(peerFlags(), 0x01u);

    EXPECT_TRUE(zrtp.toggleCacheMark(ended.event()));
    EXPECT_EQ(peerFlags(), 0x31u);
    EXPECT_TRUE(zrtp.wasCacheMarkToggled(ended.event()));
    EXPECT_TRUE(zrtp.toggleCacheMark(ended.event()));
    EXPECT_EQ(peerFlags(), 0x01u) << "both marks cleared together";

    // The entry exists at this point, so the refusals come from the ringing state and not from a
    // missing peer. The flags are read again to show that a refusal changes nothing.
    auto& ringing = secured(State::Ringing);
    EXPECT_FALSE(zrtp.setPeerVerified(ringing.event(), true));
    EXPECT_FALSE(zrtp.toggleCacheMark(ringing.event()));
    EXPECT_EQ(peerFlags(), 0x01u);

    auto& established = secured(State::Established);
    EXPECT_TRUE(zrtp.setPeerName(established.event(), "Bob"));
    EXPECT_EQ(text(zrtp.peerName(established.event())), "Bob");
    cache.entries.clear();
    EXPECT_FALSE(zrtp.setPeerName(established.event(), "Bob")) << "no entry for the peer";
    // This test never calls `confirmSas`, so the confirmation comes from `setPeerName`. It belongs
    // to the call and doesn't depend on the cache entry, which is gone by now.
    EXPECT_TRUE(zrtp.isSasConfirmed(established.event())) << "confirmed all the same";
    EXPECT_EQ(text(zrtp.peerName(established.event())), "");
}

TEST_F(SdkSecurityFixture, AResetCacheHasANewIdentifierAndNoPeers)
{
    // `resetCache` takes no call and works on the process's cache for the application's data
    // folder, so this test looks there and leaves the fixture's memory cache aside.
    Rtp::Bridge::Zrtp::Platform::Cache& shared =
        Rtp::Bridge::Zrtp::Platform::Cache::instance(Softphone::Folders::data(sdk.engine.context.getApplicationId()));
    Zid before;
    shared.localZid(before);
    // The peer is stored first; otherwise the failed lookup at the end would prove nothing about
    // the reset.
    shared.store(Rtp::Bridge::Zrtp::CacheEntry(), peer(), false);
    zrtp.resetCache();
    Zid after;
    shared.localZid(after);
    EXPECT_NE(std::memcmp(before, after, sizeof(Zid)), 0);
    Rtp::Bridge::Zrtp::CacheEntry entry;
    EXPECT_FALSE(shared.lookup(entry, peer()));
}
} // namespace
