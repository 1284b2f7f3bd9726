// Keypad digits to a call group: the methods each account lists, the capability and state rules of SIP INFO, the
// first-method rule without "dtmfAll", the mark, and the flags the media bridge gets.
#include "Call_TestCalls.h"
#include "Registrator_TestAccount.h"

#include "Call/Call_DtmfDispatch.h"
#include "Call/Call_Repository.h"
#include "core/qor_message_loop.h"
#include "qor_test_dispatcher.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace
{
using namespace Call::test;

// A call with scripted DTMF capabilities (2 telephone events, 4 SIP INFO) that journals the INFO it sends and each
// time it reports its state.
class DtmfCall : public TestCall
{
public:
    using TestCall::TestCall;

    // The value is a sum of bits: 6 means both telephone events and INFO, 0 means neither. The
    // using-declaration after it keeps other overloads of the base visible, which this override
    // would otherwise hide.
    int32_t dtmfMethods() const override { return capabilities; }
    using TestCall::dtmfMethods;
    bool sendDtmfInfo(char digit, int32_t milliseconds) override
    {
        // Digit 7 gives "info 7 250". Success is always reported, so an empty journal means that
        // the dispatch never asked for an INFO, not that sending failed.
        journal.push_back(std::string("info ") + digit + " " + std::to_string(milliseconds));
        return true;
    }
    void notifyStateChanged(qor::location where) override
    {
        journal.push_back("report");
        // Goes on to the base, so the journal entry is added to the normal report and doesn't
        // replace it.
        TestCall::notifyStateChanged(where);
    }

    int32_t capabilities = 0;
};

struct DtmfDispatch : ::testing::Test
{
    // A new call of the account in the state, in the group with the id; its audio flows unless `silent`.
    DtmfCall& add(const std::string& account, Call::State::Type state, int32_t capabilities,
                  const std::string& groupId = "g", bool silent = false)
    {
        // The counter gives each call an event key of its own: "s1", "s2" and so on.
        Call::CallEventPointer event = makeEvent("s" + std::to_string(++calls));
        event->properties["callGroupId"] = groupId.c_str();
        auto* call = new DtmfCall(event, account, state);
        call->capabilities = capabilities;
        call->codecs.audio.sending = !silent;
        call->codecs.audio.receiving = !silent;
        // The repository owns the call from here; the returned reference is good only as long as
        // the call stays in it.
        repository.add(qor::auto_ptr<Call::Base>(call));
        return *call;
    }
    // The account as its stored element would give it.
    void account(const std::string& id, const char* order, bool all)
    {
        // Replaces an account that has the same id, so a test can change its methods midway. Map
        // elements keep their address when others are inserted, which keeps the pointers in
        // accountRecords valid.
        const auto made =
            accounts.insert_or_assign(id, globals.account({{"dtmfOrder", order}, {"dtmfAll", all ? "1" : "0"}}));
        environment.accountRecords[id] = &made.first->second;
    }
    std::string group(const DtmfCall& call) { return text(repository.groupIdOf(*call.event())); }

    qor::test::manual_clock clock;
    qor::message_loop loop;
    Registrator::test::Globals globals;
    std::map<std::string, Registrator::Account> accounts;
    TestEnvironment environment;
    // Declared after the environment and the accounts it relies on: members are destroyed in
    // reverse order, so the repository goes first while both still exist.
    Call::Repository repository{environment};
    int calls = 0;
};

TEST_F(DtmfDispatch, NoGroupStillPlaysTheDigitLocally)
{
    EXPECT_EQ(Call::dispatchDtmf(repository, {}, '5', true), Call::DtmfKeyTone);
    // The journal line ends in a space because the group id after it is empty.
    EXPECT_EQ(environment.journal, (std::vector<std::string>{"play 1 5 "}));
}

TEST_F(DtmfDispatch, EachAccountsMethodsDecideTheFlags)
{
    const struct
    {
        const char* name;
        const char* order;
        bool all;
        Call::State::Type state;
        int32_t capabilities;
        bool silent;
        // These bits differ from the capability bits: 1 is the key tone, 2 in-band audio, 4 the
        // telephone event. "rfc2833,audio" with every method gives 4 + 2 = 6. An INFO call adds 1,
        // and 1 is also what remains when no method applies.
        int32_t flags;
        std::vector<std::string> sent;
    } cases[] = {
        {"telephone events first, only the first", "rfc2833,audio", false, Call::State::Established, 2, false, 4, {}},
        {"telephone events first, every method", "rfc2833,audio", true, Call::State::Established, 2, false, 6, {}},
        {"INFO on an established call", "info", false, Call::State::Established, 6, false, 1, {"info 7 250"}},
        {"INFO on a ringing call falls through", "info,audio", false, Call::State::Ringing, 6, false, 2, {}},
        {"INFO without active media falls through", "info,audio", false, Call::State::Established, 6, true, 2, {}},
        {"INFO the call cannot send", "info,rfc2833", false, Call::State::Established, 2, false, 4, {}},
        {"names compare exactly, pieces are trimmed",
         "INFO, info ",
         false,
         Call::State::Established,
         4,
         false,
         1,
         {"info 7 250"}},
        {"no telephone events and nothing else", "rfc2833", false, Call::State::Established, 0, false, 1, {}},
        {"an empty order", "", true, Call::State::Established, 6, false, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter is read before add raises it, so the rows use "acc0", "acc1" and so on. The
        // id also names the group, which keeps the calls of earlier rows out of this row's
        // dispatch.
        const std::string id = std::string("acc") + std::to_string(calls);
        account(id, c.order, c.all);
        DtmfCall& call = add(id, c.state, c.capabilities, id, c.silent);
        // Cleared after the call is added, so the comparison below sees only what the dispatch
        // itself journals.
        environment.journal.clear();
        EXPECT_EQ(Call::dispatchDtmf(repository, qor::string(group(call).c_str()), '7', false), c.flags);
        EXPECT_EQ(call.journal, c.sent);
        EXPECT_EQ(environment.journal,
                  (std::vector<std::string>{"play " + std::to_string(c.flags) + " 7 " + group(call)}));
    }
}

TEST_F(DtmfDispatch, ALaterCallOfTheGroupStopsAtItsFirstMethodWithoutDtmfAll)
{
    account("first", "rfc2833", false);
    account("second", "audio,info", false);
    DtmfCall& one = add("first", Call::State::Established, 2);
    DtmfCall& two = add("second", Call::State::Established, 4);
    ASSERT_EQ(group(one), group(two));
    // The first call gives 4 for its telephone event, the second 2 for "audio", together 6. The
    // second list ends there, so "info" is not reached although the call could send it.
    EXPECT_EQ(Call::dispatchDtmf(repository, qor::string(group(one).c_str()), '1', false),
              Call::DtmfTelephoneEvent | Call::DtmfInBand)
        << "the second call's first method still counts";
    EXPECT_TRUE(two.journal.empty()) << "but not its INFO after it";

    // With "dtmfAll" the second call goes on to INFO too.
    account("second", "audio,info", true);
    // Only the second account changed: the first call still gives 4, the second now 2 for audio
    // and 1 for its INFO, together 7.
    EXPECT_EQ(Call::dispatchDtmf(repository, qor::string(group(one).c_str()), '2', false),
              Call::DtmfTelephoneEvent | Call::DtmfInBand | Call::DtmfKeyTone);
    // Digit 2 alone: an INFO left over from the first dispatch would show up here as "info 1 250".
    EXPECT_EQ(two.journal, (std::vector<std::string>{"info 2 250"}));
}

TEST_F(DtmfDispatch, ACallWhoseAccountIsGoneSendsNothing)
{
    // No account is stored under "gone", so there is no method list to go by. The call is
    // established and has both capabilities, yet just the key tone remains.
    DtmfCall& orphan = add("gone", Call::State::Established, 6);
    EXPECT_EQ(Call::dispatchDtmf(repository, qor::string(group(orphan).c_str()), '9', false), Call::DtmfKeyTone);
    EXPECT_TRUE(orphan.journal.empty());
}

TEST_F(DtmfDispatch, TheMarkRecordsTheDigitAndRingingAndEstablishedCallsReport)
{
    // With "audio" as the sole method no INFO is sent, so the journals below can hold nothing but
    // reports.
    account("a", "audio", false);
    DtmfCall& ringing = add("a", Call::State::Ringing, 0);
    DtmfCall& established = add("a", Call::State::Established, 0);
    // This call is in Trying, neither ringing nor established: it belongs to the group and is
    // counted, but must not report.
    DtmfCall& held = add("a", Call::State::Trying, 0);
    const qor::string id(group(ringing).c_str());
    ASSERT_EQ(repository.groupCallCount(id), 3);

    Call::dispatchDtmf(repository, id, '3', false);
    // Without the mark the digit is dispatched but not recorded, and no call reports.
    EXPECT_EQ(text(repository.groupDtmfDigit(id)), "");
    EXPECT_TRUE(ringing.journal.empty());

    Call::dispatchDtmf(repository, id, '4', true);
    EXPECT_EQ(text(repository.groupDtmfDigit(id)), "4");
    EXPECT_EQ(ringing.journal, (std::vector<std::string>{"report"}));
    EXPECT_EQ(established.journal, (std::vector<std::string>{"report"}));
    EXPECT_TRUE(held.journal.empty());
    clock.run_ready();
}
} // namespace
