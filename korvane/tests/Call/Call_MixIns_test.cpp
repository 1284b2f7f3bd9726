// The protocol calls' parts: the one-way-audio report, the rate check and the ZRTP trust operations.
#include "Call_TestCalls.h"
#include "Registrator_TestAccount.h"

#include "Account/Registrator_Account.h"
#include "Call/Call_Repository.h"
#include "core/qor_message_loop.h"
#include "core/qor_time.h"
#include "qor_test_dispatcher.h"

#include <gtest/gtest.h>

namespace
{
using namespace Call::test;

// The order of the members matters: the repository is built on the environment and, being last, is
// destroyed first. Reports and results are delivered through the loop, so the tests call
// clock.run_ready() before they look at them.
struct MixInFixture : ::testing::Test
{
    qor::test::manual_clock clock;
    qor::message_loop loop;
    TestEnvironment environment;
    Call::Repository repository{environment};
};

TEST_F(MixInFixture, OneWayAudioIsReportedOnlyForALongEnoughCallThatHeardNothing)
{
    struct Case
    {
        const char* name;
        double connectedAgo;
        int32_t remoteHold;
        int64_t received;
        int64_t sent;
        Call::State::Type state;
        bool reported;
    };
    // The first row meets all the conditions, and each row after it changes one field, so a
    // failure names the condition at fault. The time limit is strict: 5 s reports, exactly 4 s
    // does not.
    const Case cases[] = {
        {"after 5 s", 5, Call::HoldStates::active, 0, 100, Call::State::Established, true},
        {"after 3 s", 3, Call::HoldStates::active, 0, 100, Call::State::Established, false},
        {"exactly 4 s", 4, Call::HoldStates::active, 0, 100, Call::State::Established, false},
        {"held by the peer", 5, Call::HoldStates::held, 0, 100, Call::State::Established, false},
        {"packets came", 5, Call::HoldStates::active, 3, 100, Call::State::Established, false},
        {"nothing sent", 5, Call::HoldStates::active, 0, 0, Call::State::Established, false},
        {"not established", 5, Call::HoldStates::active, 0, 100, Call::State::Ringing, false},
    };
    std::vector<std::pair<std::string, const void*>> reports;
    repository.setOneWayAudioListener([&reports](const qor::string& account, const Call::CallEventPointer& event) {
        reports.emplace_back(text(account), event.get());
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The listener and the vector serve all rows, so what an earlier row reported has to go
        // first.
        reports.clear();
        // Seconds since 2001, as the history keeps the connect time; a whole second more keeps 4 s at 4.
        Call::CallEventPointer event = makeEvent(c.name, qor::time::absolute_time::now() - c.connectedAgo);
        TestCall* call = new TestCall(event, "acc", c.state);
        call->withParts();
        call->holdState.remote = c.remoteHold;
        call->stats.packetsReceived = c.received;
        call->stats.packetsSent = c.sent;
        // The repository takes ownership; the raw pointer stays usable because the call remains in
        // the repository while the row runs.
        repository.add(qor::auto_ptr<Call::Base>(call));
        // The two flags come back as the first and second indication. It is the first that arms
        // the report.
        call->oneWayAudio()->check(true, false);
        EXPECT_TRUE(call->oneWayAudio()->firstIndication());
        EXPECT_FALSE(call->oneWayAudio()->secondIndication());
        clock.run_ready();
        if (c.reported)
            EXPECT_EQ(reports, (std::vector<std::pair<std::string, const void*>>{{"acc", event.get()}}));
        else
            EXPECT_TRUE(reports.empty());
    }
}

TEST_F(MixInFixture, AnUnarmedOneWayPartReportsNothing)
{
    TestCall call(makeEvent("s", qor::time::absolute_time::now() - 10));
    call.withParts();
    call.stats.packetsSent = 5;
    // Connected for 10 s with packets sent, the call is past the time limit, but the first flag is
    // false. The second flag is remembered nonetheless.
    call.oneWayAudio()->check(false, true);
    clock.run_ready();
    EXPECT_TRUE(call.oneWayAudio()->secondIndication());
}

// Keeps each query for the test to answer; accounts other than "rated" have no rate service.
struct HeldChecker : Rate::Checker
{
    // Shared by all instances, since the part under test creates the checker itself and the test
    // has no other way to reach it.
    static inline std::vector<std::string> destinations;
    static inline HeldChecker* running = nullptr;

    HeldChecker() : Checker(2) {}
    ~HeldChecker() override
    {
        // Clears the pointer only if it still names this object, so that destroying an older
        // checker does not hide a newer one that has started.
        if (running == this)
            running = nullptr;
    }
    // Returning true reports a running query. No result follows until the test calls answer.
    bool start(qor::array_const_ref<char> destination) override
    {
        destinations.push_back(text(destination));
        running = this;
        return true;
    }
    void answer(const Rate::Record& record) { answered(record); }
    static qor::auto_ptr<Rate::Checker> make(const Registrator::Account& account)
    {
        // An empty pointer means that the account has no rate service, and checkRate then returns
        // false.
        return account.id == "rated" ? qor::auto_ptr<Rate::Checker>(new HeldChecker) : qor::auto_ptr<Rate::Checker>();
    }
};

TEST_F(MixInFixture, TheRateResultReachesTheListenerOnce)
{
    const Rate::CheckerFactories::Registration entry{"Held", nullptr, &HeldChecker::make};
    // The registry is shared beyond this test, so the entry is removed at the end; otherwise later
    // tests would find this checker.
    Rate::checkerFactories().add(entry);
    std::vector<std::pair<const void*, std::string>> heard;
    repository.setRateCheckListener(&heard, [&heard](const Call::CallEventPointer& event, const Rate::Record& record) {
        heard.emplace_back(event.get(), record.callRate ? text(record.callRate->texts[0]) : "-");
    });
    Call::CallEventPointer event = makeEvent();
    TestCall* call = new TestCall(event);
    call->withParts();
    repository.add(qor::auto_ptr<Call::Base>(call));
    const Registrator::test::Globals globals;
    const Registrator::Account none = globals.account();
    Registrator::Account rated = globals.account();
    rated.id = qor::string("rated");
    EXPECT_FALSE(call->rateCheck()->checkRate(none, *event));
    ASSERT_TRUE(call->rateCheck()->checkRate(rated, *event));
    // The destination comes from the event. One entry also shows that the account without a
    // service started no query.
    EXPECT_EQ(HeldChecker::destinations, std::vector<std::string>{"bob"});
    Rate::Record answer;
    answer.callRate.emplace();
    answer.callRate->texts[0] = qor::string("0.05");
    answer.smartMessageRate.emplace();
    ASSERT_TRUE(HeldChecker::running);
    HeldChecker::running->answer(answer);
    // The same record is changed and answered again before the loop runs. The listener must still
    // hear 0.05, so the first result was taken as a copy and the second was dropped.
    answer.callRate->texts[0] = qor::string("0.07");
    HeldChecker::running->answer(answer);
    clock.run_ready();
    EXPECT_EQ(heard, (std::vector<std::pair<const void*, std::string>>{{event.get(), "0.05"}}));
    EXPECT_TRUE(call->rateCheck()->record().smartMessageRate.has_value());
    // A rate the answer did not contain stays unset and does not turn into an empty record.
    EXPECT_FALSE(call->rateCheck()->record().messageRate.has_value());
    Rate::checkerFactories().remove(entry);
}

struct SecurityFixture : MixInFixture
{
    SecurityFixture()
    {
        call.withParts(&cache);
        Call::CallWithSecurity::Status status;
        // The two numbers read from the highest byte down give 01 to 08 and then 09 to 0c, the
        // same twelve bytes the loop below writes into peer. If either side changed, the cache
        // lookups would miss.
        status.audio.remoteZidHigh = 0x0102030405060708u;
        status.audio.remoteZidLow = 0x090a0b0cu;
        call.secure->setSecurityStatus(status);
        for (int i = 0; i < 12; ++i)
            peer[i] = static_cast<unsigned char>(i + 1);
    }
    // Looks among the persisted entries only, not the pending ones. Null means that nothing has
    // been adopted for the peer yet.
    Rtp::Bridge::Zrtp::CacheEntry* entry()
    {
        const auto found = cache.entries.find(MemoryZrtpCache::key(peer));
        return found == cache.entries.end() ? nullptr : &found->second;
    }

    // Declared before the call, which is given its address, so that the cache is destroyed after
    // it.
    MemoryZrtpCache cache;
    TestCall call;
    Rtp::Bridge::Zrtp::Zid peer;
};

TEST_F(SecurityFixture, TrustOperationsNeedAnEstablishedOrEndedCall)
{
    call.current = Call::State::Ringing;
    // A pending entry is available, so the refusals below are due to the state and not to a
    // missing entry. It must also remain pending.
    cache.pending[MemoryZrtpCache::key(peer)] = {};
    EXPECT_FALSE(call.security()->setPeerVerified(false));
    EXPECT_FALSE(call.security()->setPeerVerified(true));
    EXPECT_FALSE(call.security()->switchPeerTrust());
    EXPECT_FALSE(call.security()->confirmSecurity());
    EXPECT_EQ(cache.stores, 0);
    EXPECT_EQ(cache.pending.size(), 1u);
    EXPECT_FALSE(call.security()->isSecurityConfirmed());
    // Ended calls may still be verified, though only established ones are confirmed.
    call.current = Call::State::Terminated;
    // This adopts the pending entry that the ringing call left alone.
    EXPECT_TRUE(call.security()->setPeerVerified(true));
    EXPECT_FALSE(call.security()->isSecurityConfirmed());
    ASSERT_NE(entry(), nullptr);
    EXPECT_EQ(entry()->flags, Call::CallWithSecurity::verifiedFlag);
}

TEST_F(SecurityFixture, VerifyingAdoptsThePendingEntryAndSetsItsBit)
{
    Rtp::Bridge::Zrtp::CacheEntry pending;
    // A bit that is already set, to show that verifying keeps the others: 0x01 becomes 0x21, and
    // taking the verification back gives 0x01 again.
    pending.flags = 0x01;
    cache.pending[MemoryZrtpCache::key(peer)] = pending;
    int stateChanges = 0;
    // Armed before the operation, because the change is announced through this message, which the
    // loop delivers in run_ready.
    call.armStateChange(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&stateChanges] { ++stateChanges; })));
    EXPECT_TRUE(call.security()->setPeerVerified(true));
    ASSERT_NE(entry(), nullptr);
    EXPECT_EQ(entry()->flags, 0x21u);
    EXPECT_TRUE(call.security()->isSecurityConfirmed());
    clock.run_ready();
    EXPECT_EQ(stateChanges, 1);
    EXPECT_TRUE(call.security()->setPeerVerified(false));
    EXPECT_EQ(entry()->flags, 0x01u);
}

TEST_F(SecurityFixture, TrustSwitchesOnAndOff)
{
    // Switching trust does not adopt a pending entry, unlike verifying or naming.
    cache.pending[MemoryZrtpCache::key(peer)] = {};
    // Without a persisted entry nothing changes in the cache, though the switch is remembered.
    EXPECT_TRUE(call.security()->switchPeerTrust());
    EXPECT_TRUE(call.security()->wasPeerTrustSwitched());
    EXPECT_EQ(entry(), nullptr);
    cache.entries[MemoryZrtpCache::key(peer)] = {};
    EXPECT_TRUE(call.security()->switchPeerTrust());
    // The direction follows the entry's flags, not the number of switches: the earlier call found
    // no entry, so this one switches on and 0x00 becomes 0x30. The next switch clears both bits
    // again.
    EXPECT_EQ(entry()->flags, 0x30u);
    EXPECT_TRUE(call.security()->switchPeerTrust());
    EXPECT_EQ(entry()->flags, 0x00u);
}

TEST_F(SecurityFixture, NamingNeedsAnEntry)
{
    // Neither a persisted nor a pending entry exists, so there is nothing to name, and none is
    // created.
    EXPECT_FALSE(call.security()->setPeerName("Bob"));
    EXPECT_TRUE(cache.entries.empty());
    EXPECT_EQ(cache.stores, 0);
    EXPECT_TRUE(call.security()->peerName().empty());
    cache.pending[MemoryZrtpCache::key(peer)] = {};
    EXPECT_TRUE(call.security()->setPeerName("Bob"));
    EXPECT_EQ(text(call.security()->peerName()), "Bob");
    // Naming a peer also marks it as verified, though setPeerVerified was not called.
    EXPECT_EQ(entry()->flags, Call::CallWithSecurity::verifiedFlag);
}
} // namespace
